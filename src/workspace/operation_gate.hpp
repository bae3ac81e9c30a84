#pragma once
// One gate per workspace between journalled file operations and the recovery pass.
// Operations pass it shared (they run side by side); recovery passes it alone, so it
// never removes the temporary copy of an operation that is still running, whether
// that operation runs in this process (another command, a second handle of the same
// workspace) or in another process (an advisory lock on ".quorvane/operations.lock").
// A thread that already holds the gate of a workspace passes it again at no cost.
#include <filesystem>
#include <memory>

namespace qv::workspace {

class OperationGate {
 public:
  OperationGate() = default;
  OperationGate(OperationGate&&) noexcept;
  OperationGate& operator=(OperationGate&&) noexcept;
  ~OperationGate();

  struct State;

 private:
  friend OperationGate enter_file_operation(const std::filesystem::path&);
  friend OperationGate enter_recovery(const std::filesystem::path&);
  std::unique_ptr<State> state_;
};

// `root` is the canonical workspace root.
OperationGate enter_file_operation(const std::filesystem::path& root);
OperationGate enter_recovery(const std::filesystem::path& root);

}  // namespace qv::workspace
