/*
 * Reruns an operation that stopped on a blocked item and reports the result as JSON.
 * retry_blocked_operation first answers any requested simulated failure, then opens the workspace.
 * It checks the fields the chosen operation needs with validate_retry_request and calls the
 * rename, move, copy or recycle routine. On success exactly one of the result's three optional
 * fields is filled, and write_retry_operation_result writes the other two as null.
 */
#include "workspace/retry_ops.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/move_ops.hpp"
#include "workspace/recycle.hpp"
#include "workspace/rename_ops.hpp"

namespace qv::workspace {

namespace {

// The same message accompanies every successful retry result, whatever the operation.
constexpr std::string_view kRetried = "操作已由用户主动重试。";

// The details {"simulated": true} let a caller tell these apart from real failures with the same
// code.
AppError simulated(std::string_view code, std::string_view message) {
  return set_error_details(app_error(code, message, true), nlohmann::json::object({{"simulated", true}}));
}

}  // namespace

std::string_view blocked_operation_name(BlockedOperationKind kind) {
  switch (kind) {
    case BlockedOperationKind::Rename: return "rename";
    case BlockedOperationKind::Move: return "move";
    case BlockedOperationKind::Delete: return "delete";
    case BlockedOperationKind::Replace: return "replace";
  }
  // Reached only for a value outside the four enumerators.
  return "rename";
}

void write_retry_operation_result(std::string& out, const RetryOperationResult& r) {
  json::ObjectWriter w(out);
  w.str("operation", blocked_operation_name(r.operation)).str("message", kRetried);
  // Each optional part is written as an object or an explicit null, so all five keys are always
  // present.
  if (r.record) storage::write_file_record(w.value("record"), *r.record);
  else w.null("record");
  if (r.operation_outcome) write_file_operation_outcome(w.value("operationOutcome"), *r.operation_outcome);
  else w.null("operationOutcome");
  if (r.recycle_entry) storage::write_recycle_entry(w.value("recycleEntry"), *r.recycle_entry);
  else w.null("recycleEntry");
  w.end();
}

Result<std::string> validate_retry_request(const std::optional<std::string>& value, std::string_view field) {
  if (value && !text::is_blank(*value)) return *value;
  return fail(set_error_details(app_error("INVALID_ARGUMENT", "重试请求缺少必要字段，未执行任何文件操作。", false),
                                nlohmann::json::object({{"field", std::string(field)}})));
}

Result<RetryOperationResult> retry_blocked_operation(const RetryBlockedOperationRequest& request,
                                                     const WorkspaceSource& workspace) {
  // Simulations fail before the workspace is opened, so they neither touch it nor need it to be
  // available.
  switch (request.simulate_failure) {
    case FailureSimulation::None: break;
    case FailureSimulation::FileInUse: return fail(simulated("FILE_IN_USE", "文件可能正在被其他程序使用。"));
    case FailureSimulation::PermissionDenied:
      return fail(simulated("PERMISSION_DENIED", "当前用户没有修改该文件的权限。"));
    case FailureSimulation::SaveReplacement:
      return fail(simulated("FILE_CHANGED_DURING_OPERATION",
                            "文件在保存瞬间被外部程序替换，本次操作已停止，请刷新后重试。"));
  }
  auto opened = workspace();
  if (!opened) return fail(opened.error());
  const storage::OpenWorkspace& ws = **opened;

  RetryOperationResult result;
  result.operation = request.operation;
  switch (request.operation) {
    case BlockedOperationKind::Rename: {
      // Fields are checked in order, so a request lacking both reports only "recordId".
      auto id = validate_retry_request(request.record_id, "recordId");
      if (!id) return fail(id.error());
      auto name = validate_retry_request(request.new_name, "newName");
      if (!name) return fail(name.error());
      auto renamed = rename_managed_file(ws, *id, *name, request.conflict);
      if (!renamed) return fail(renamed.error());
      result.record = std::move(*renamed);
      break;
    }
    case BlockedOperationKind::Move:
    case BlockedOperationKind::Replace: {
      auto source = validate_retry_request(request.source_path, "sourcePath");
      if (!source) return fail(source.error());
      auto target = validate_retry_request(request.target_directory, "targetDirectory");
      if (!target) return fail(target.error());
      // Replace copies the source over the target with ConflictPolicy::Replace regardless of
      // request.conflict, leaving the source in place; Move follows the request's policy.
      auto outcome = request.operation == BlockedOperationKind::Move
                         ? move_path(ws, *source, *target, request.conflict, "none", std::nullopt)
                         : copy_path_without_skips(ws, *source, *target, ConflictPolicy::Replace, "none", std::nullopt);
      if (!outcome) return fail(outcome.error());
      result.operation_outcome = std::move(*outcome);
      break;
    }
    case BlockedOperationKind::Delete: {
      auto id = validate_retry_request(request.record_id, "recordId");
      if (!id) return fail(id.error());
      // Delete moves the record's item to the recycle area; no path fields are consulted.
      auto entry = move_to_recycle(ws, *id);
      if (!entry) return fail(entry.error());
      result.recycle_entry = std::move(*entry);
      break;
    }
  }
  return result;
}

}  // namespace qv::workspace
