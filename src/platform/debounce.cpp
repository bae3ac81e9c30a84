/*
 * Blocks for one batch from the channel, then keeps merging further batches into one set until the
 * channel stays quiet for `window`.
 */
#include "platform/debounce.hpp"

#include <unordered_set>

namespace qv::platform {

std::optional<std::vector<std::string>> collect_debounced_paths(PathBatchChannel& channel,
                                                                std::chrono::milliseconds window) {
  auto first = channel.receive();
  if (!first) return std::nullopt;
  std::unordered_set<std::string> set(first->begin(), first->end());
  auto deadline = std::chrono::steady_clock::now() + window;
  for (;;) {
    auto next = channel.receive_until(deadline);
    if (!next) break;
    set.insert(next->begin(), next->end());
    // The deadline restarts after each batch, so steady traffic keeps the batch open. The returned
    // order follows the unordered set.
    deadline = std::chrono::steady_clock::now() + window;
  }
  return std::vector<std::string>(set.begin(), set.end());
}

}  // namespace qv::platform
