#pragma once
// The retry of an operation that stopped on a blocked item (a file held by another
// program, or access denied): the request names the operation and all its inputs
// again, and the operation runs anew under its usual rules.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

enum class BlockedOperationKind { Rename, Move, Delete, Replace };
enum class FailureSimulation { None, FileInUse, PermissionDenied, SaveReplacement };

std::string_view blocked_operation_name(BlockedOperationKind kind);

struct RetryBlockedOperationRequest {
  BlockedOperationKind operation = BlockedOperationKind::Rename;
  std::optional<std::string> record_id;
  std::optional<std::string> source_path;
  std::optional<std::string> target_directory;
  std::optional<std::string> new_name;
  ConflictPolicy conflict = ConflictPolicy::AutoRename;
  FailureSimulation simulate_failure = FailureSimulation::None;
};

struct RetryOperationResult {
  BlockedOperationKind operation = BlockedOperationKind::Rename;
  std::optional<storage::FileRecord> record;
  std::optional<FileOperationOutcome> operation_outcome;
  std::optional<storage::RecycleEntry> recycle_entry;
};
// {"operation","message","record","operationOutcome","recycleEntry"}.
void write_retry_operation_result(std::string& out, const RetryOperationResult& result);

// A field a retried operation needs: present and not blank once trimmed. The value
// comes back untrimmed; otherwise INVALID_ARGUMENT with details {"field"}.
Result<std::string> validate_retry_request(const std::optional<std::string>& value, std::string_view field);

using WorkspaceSource = std::function<Result<std::shared_ptr<storage::OpenWorkspace>>()>;

// A simulated failure answers first, touching nothing; then the open workspace is
// taken from `workspace`, the operation's fields are checked and the operation runs.
Result<RetryOperationResult> retry_blocked_operation(const RetryBlockedOperationRequest& request,
                                                     const WorkspaceSource& workspace);

}  // namespace qv::workspace
