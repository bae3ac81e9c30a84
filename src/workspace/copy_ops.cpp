/*
 * Turns a copy request into a journalled, verified copy inside the workspace, and routes an import
 * either to this copy or to a move. copy_path authorises the source and the target folder,
 * resolves the name conflict, begins a journalled operation, copies under a temporary name,
 * commits it by rename and writes the file record. abort_file_operation then receives the result,
 * whatever it was. import_path checks the request, builds skip options from the interface's paths,
 * and logs the received, completed or rejected stage unless the owner type is private.
 */
#include "workspace/copy_ops.hpp"

#include "workspace/file_op_support.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/import_log.hpp"
#include "workspace/move_ops.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

namespace {

// A failed stat counts as "not a folder", the same as an existing file.
bool is_folder(const fs::path& path) {
  FileStat st;
  return file_system().stat(path, st, true) == 0 && st.kind == EntryKind::Directory;
}

}  // namespace

// Runs under the operation gate until it returns. The order matters: the source is authorised and
// checked readable before the target folder is authorised, and the conflict is resolved only after
// both checks pass. A "replace" resolution may already have set an existing item aside, so every
// failure after it hands that replaced entry back.
Result<FileOperationOutcome> copy_path(const storage::OpenWorkspace& ws, const fs::path& source,
                                       const fs::path& target_folder, ConflictPolicy policy,
                                       std::string_view owner_type, const std::optional<std::string>& owner_id,
                                       const SkipOptions& skip) {
  const OperationGate gate = enter_file_operation(ws.root);
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  // Imports come from anywhere the user may reach: a root, or what the user picked.
  auto canonical = authorize_path(*roots, source);
  if (!canonical) return fail(canonical.error());
  if (auto readable = check_import_source_readable(*canonical); !readable) return fail(readable.error());
  auto folder = authorize_target_directory(target_folder, *roots);
  if (!folder) return fail(folder.error());
  append_import_diagnostic(ws.root, validation_stage("copy", *canonical, *folder, ws.root, true));

  const std::string name = source_name_text(*canonical);
  if (name.empty()) return fail(app_error("FILE_NOT_FOUND", "源文件名称无效。", false));
  // A folder copied into itself would meet its own copy while it is walked.
  if (is_same_or_descendant(*folder, *canonical) && is_folder(*canonical)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "目标位于源文件夹之内，未执行操作。", false));
  }

  auto resolution = resolve_target_conflict(ws, *folder, name, policy, *canonical);
  if (!resolution) return fail(resolution.error());
  const fs::path final_path = resolution->target_path;
  // The temporary name sits in the target folder itself, so the commit is a rename within one
  // folder rather than a copy across file systems.
  const fs::path temp = temp_path_in(*folder);
  auto op = begin_file_operation(ws, "copy", *canonical, final_path, temp);
  if (!op) return fail(put_back_replaced(ws, resolution->replaced_entry, op.error()));

  // Stays empty unless the rename succeeded. Through it abort_file_operation learns whether the
  // content stands under final_path or only under temp.
  std::optional<fs::path> committed;
  Result<FileRecord> copied = [&]() -> Result<FileRecord> {
    // The default Managed scope applies here, so links, transient names and special files are left
    // out. The target folder is where free space is measured.
    if (auto c = copy_folder_verified(*canonical, temp, *folder, skip); !c) return fail(c.error());
    if (const int err = commit_rename(temp, final_path); err) {
      return fail(app_error_from_errno("TEMP_WRITE_FAILED", "复制内容已校验，但无法提交正式文件名。", err, true));
    }
    committed = final_path;
    file_system().checkpoint("records.store");
    return upsert_file_record(ws, final_path, std::nullopt, owner_type, owner_id);
  }();
  // Every result of the lambda, success or failure, reaches this call along with temp and the
  // replaced entry. kCopyCompleted is the message given for a success.
  auto outcome = abort_file_operation(ws, *op, committed, temp, resolution->replaced_entry, std::move(copied),
                                      kCopyCompleted);
  if (!outcome) return outcome;
  // The disk is checked too: a folder record whose path is no longer a folder gets no tree
  // indexing.
  if (outcome->record.is_directory && is_folder(outcome->record.absolute_path)) {
    // Everything copied below the folder gets its record too; a failure here is
    // repaired by the watcher or the next rescan.
    (void)index_directory_tree(ws, outcome->record.absolute_path, std::nullopt);
  }
  return outcome;
}

Result<FileOperationOutcome> copy_path_without_skips(const storage::OpenWorkspace& ws, const fs::path& source,
                                                     const fs::path& target_folder, ConflictPolicy policy,
                                                     std::string_view owner_type,
                                                     const std::optional<std::string>& owner_id) {
  return copy_path(ws, source, target_folder, policy, owner_type, owner_id, SkipOptions{});
}

// Private owner types get none of these stages, but copy_path still appends its own validation
// stage.
Result<FileOperationOutcome> import_path(const storage::OpenWorkspace& ws, const ImportRequest& request) {
  const bool logged = !is_private_owner_type(request.owner_type);
  if (logged) {
    append_import_diagnostic(ws.root, received_stage(request.ui_mode, request.mode, request.source_path,
                                                     request.target_directory, normalize_path_text(ws.root)));
  }
  // A mismatch is refused before anything is touched and, unlike a failed copy or move, leaves no
  // rejected stage.
  if (request.ui_mode != request.mode) {
    nlohmann::json details = nlohmann::json::object();
    details["uiMode"] = request.ui_mode;
    details["mode"] = request.mode;
    return fail(set_error_details(
        app_error("INVALID_ARGUMENT", "导入方式在前端选择与命令参数之间不一致，已停止操作。", false), std::move(details)));
  }
  // Starts as the unknown-mode error, so any mode but "copy" or "move" returns it at once, also
  // without a rejected stage.
  Result<FileOperationOutcome> outcome = fail(app_error("INVALID_ARGUMENT", "导入方式必须是 copy 或 move。", false));
  if (request.mode == "copy") {
    SkipOptions skip;
    for (const auto& p : request.skip_paths) {
      for (auto& key : path_match_keys(p)) skip.skip_keys.insert(std::move(key));
    }
    skip.skip_all = request.blocked_policy == BlockedPolicy::SkipAll;
    outcome = copy_path(ws, request.source_path, request.target_directory, request.conflict, request.owner_type,
                        request.owner_id, skip);
  } else if (request.mode == "move") {
    // A move never skips: a blocked item stops it before anything changes.
    outcome = move_path(ws, request.source_path, request.target_directory, request.conflict, request.owner_type,
                        request.owner_id);
  } else {
    return outcome;
  }
  if (logged) {
    append_import_diagnostic(ws.root, outcome ? completed_stage(request.ui_mode, request.mode)
                                              : rejected_stage(request.ui_mode, request.mode, request.source_path,
                                                               request.target_directory, outcome.error()));
  }
  return outcome;
}

}  // namespace qv::workspace
