#include "workspace/move_ops.hpp"

#include "storage/file_record_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_op_support.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/import_log.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

namespace {

AppError source_delete_failed(const fs::path& source, const fs::path& target) {
  // The source is safe when it is still there whole; a removal that stopped half-way
  // (possible only where the source could not first be set aside) is not.
  const bool source_safe = path_exists_nofollow(source) && same_content(source, target);
  nlohmann::json details = nlohmann::json::object();
  details["partial"] = true;
  details["sourceSafe"] = source_safe;
  details["targetPath"] = normalize_path_text(target);
  details["targetRecorded"] = false;
  return set_error_details(
      app_error("SOURCE_DELETE_FAILED", "目标文件已完整生成，但源文件无法删除，当前形成两份文件，未标记为完整移动。", true),
      std::move(details));
}

}  // namespace

Result<FileOperationOutcome> move_path(const storage::OpenWorkspace& ws, const fs::path& source,
                                       const fs::path& target_folder, ConflictPolicy policy,
                                       std::string_view owner_type, const std::optional<std::string>& owner_id) {
  const OperationGate gate = enter_file_operation(ws.root);
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  // The source is removed at the end: only what lies in a root or was granted.
  auto canonical = authorize_path(*roots, source);
  if (!canonical) return fail(canonical.error());
  // Checked first: probing the workspace's own structure would meet its live database.
  if (auto s = refuse_structural_path(ws, *canonical, *roots, "该路径不能移动，未执行操作。"); !s) {
    return fail(s.error());
  }
  if (auto readable = check_import_source_readable(*canonical); !readable) return fail(readable.error());
  if (auto free = probe_before_change(*canonical); !free) return fail(free.error());
  auto folder = authorize_target_directory(target_folder, *roots);
  if (!folder) return fail(folder.error());
  // Into itself the copy would leave out its own temporary folder and the removal of
  // the source would then take the new copy with it.
  if (is_same_or_descendant(*folder, *canonical)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "目标位于源文件夹之内，未执行操作。", false));
  }
  bool accepted = false;
  for (const auto& root : *roots) accepted = accepted || is_same_or_descendant(*folder, root);
  append_import_diagnostic(ws.root, validation_stage("move", *canonical, *folder, ws.root, accepted));

  const std::string name = source_name_text(*canonical);
  if (name.empty()) return fail(app_error("FILE_NOT_FOUND", "源文件名称无效。", false));
  // Everything travels (transient files and links too), so nothing is lost with the source.
  if (auto s = check_carry_safe(*canonical); !s) return fail(s.error());

  auto resolution = resolve_target_conflict(ws, *folder, name, policy, *canonical);
  if (!resolution) return fail(resolution.error());
  const auto& replaced = resolution->replaced_entry;
  const fs::path final_path = resolution->target_path;
  const fs::path temp = temp_path_in(*folder);
  auto op = begin_file_operation(ws, "move", *canonical, final_path, temp);
  if (!op) return fail(put_back_replaced(ws, replaced, op.error()));

  // Before the commit nothing but the temporary copy has changed: it goes, the
  // replaced item comes back and the row is closed.
  const auto stop = [&](AppError error) -> Result<FileOperationOutcome> {
    (void)remove_path_nofollow(temp);
    error = put_back_replaced(ws, replaced, std::move(error));
    if (auto s = set_file_operation_state(ws, *op, "failed", error.code, true); !s) return fail(s.error());
    return fail(std::move(error));
  };

  auto record = storage::find_active_file_record_by_path(*ws.database, normalize_path_text(*canonical));
  if (!record) return stop(record.error());
  const std::optional<std::string> record_id = *record ? std::optional((*record)->id) : std::nullopt;

  if (auto copied = copy_folder_verified(*canonical, temp, *folder, SkipOptions{}, CopyScope::Carry); !copied) {
    return stop(copied.error());
  }
  file_system().checkpoint("move.copied");
  if (const int err = commit_rename(temp, final_path); err) {
    return stop(app_error_from_errno("TEMP_WRITE_FAILED", "移动目标已校验，但无法提交正式文件名；源文件保持不变。", err,
                                     true));
  }
  file_system().checkpoint("move.committed");

  if (discard_source(*canonical, *op) != 0) {
    if (auto s = set_file_operation_state(ws, *op, "partial", std::string("SOURCE_DELETE_FAILED"), false); !s) {
      return fail(s.error());
    }
    return fail(source_delete_failed(*canonical, final_path));
  }
  file_system().checkpoint("move.discarded");

  auto stored = [&]() -> Result<FileRecord> {
    if (record_id) {
      if (auto s = retire_stale_record(ws, final_path, *record_id); !s) return fail(s.error());
    }
    file_system().checkpoint("records.store");
    return upsert_file_record(ws, final_path, record_id, owner_type, owner_id);
  }();
  if (!stored) {
    // The record could not follow: the source is rebuilt from the target (the target
    // is removed only once the rebuilt source stands), then the replaced item returns.
    const fs::path source_folder = canonical->parent_path().empty() ? ws.root : canonical->parent_path();
    (void)commit_temp_target(final_path, *canonical, undo_temp_path(source_folder, *op), *op);
    (void)restore_replaced_target(ws, replaced);
    if (auto s = set_file_operation_state(ws, *op, "database_failed", std::string("DATABASE_WRITE_FAILED"), false);
        !s) {
      return fail(s.error());
    }
    return fail(stored.error());
  }
  if (auto done = set_file_operation_state(ws, *op, "completed", std::nullopt, true); !done) {
    return fail(done.error());
  }
  return FileOperationOutcome{*op, std::move(*stored), false, std::string(kMoveCompleted)};
}

}  // namespace qv::workspace
