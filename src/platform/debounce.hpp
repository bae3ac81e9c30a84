#pragma once
// Folds the change lists of one burst into one set of paths: the batch stays open
// while changes keep coming less than `window` apart.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/batch_channel.hpp"

namespace qv::platform {

using PathBatchChannel = BatchChannel<std::vector<std::string>>;
inline constexpr std::size_t kPathBatchCapacity = 256;
inline constexpr std::chrono::milliseconds kDebounceWindow{400};

// The next merged batch (duplicates collapse, exact comparison), or nothing when the
// channel is closed and empty.
std::optional<std::vector<std::string>> collect_debounced_paths(PathBatchChannel& channel,
                                                                std::chrono::milliseconds window = kDebounceWindow);

}  // namespace qv::platform
