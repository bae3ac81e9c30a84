/*
 * Renames a record's item in place, and repoints a missing or offline record at a chosen
 * replacement. The rename holds the operation gate, validates and authorises everything, and
 * journals the rename. It then renames on disk without replacing anything, and finally moves the
 * record. A failed disk rename closes the journal row as failed; a database failure renames the
 * item back and puts any replaced target back. Relocation changes no file and takes neither the
 * gate nor a journal row; it only rewrites records.
 */
#include "workspace/rename_ops.hpp"

#include "storage/file_record_store.hpp"
#include "workspace/file_op_support.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using storage::FileRecord;

namespace {

bool is_folder_following(const fs::path& path) {
  FileStat st;
  // Links are followed, and a path that cannot be stat'ed counts as not a folder.
  return file_system().stat(path, st, true) == 0 && st.kind == EntryKind::Directory;
}

bool inside_a_root(const fs::path& canonical, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (is_same_or_descendant(canonical, root)) return true;
  }
  return false;
}

}  // namespace

Result<FileRecord> rename_managed_file(const storage::OpenWorkspace& ws, std::string_view record_id,
                                       std::string_view new_name, ConflictPolicy policy) {
  const OperationGate gate = enter_file_operation(ws.root);
  // The name is checked before any lookup, so an invalid name fails even for an unknown record.
  if (auto valid = validate_item_name(new_name); !valid) return fail(valid.error());
  auto record = load_operable_record(ws, record_id);
  if (!record) return fail(record.error());
  auto canonical = canonicalize_path(record->absolute_path);
  if (!canonical) return fail(canonical.error());
  // Checked first: probing the workspace's own structure would meet its live database.
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  if (auto s = refuse_structural_path(ws, *canonical, *roots, "该路径不能重命名，未执行操作。"); !s) {
    return fail(s.error());
  }
  if (auto free = probe_before_change(*canonical); !free) return fail(free.error());
  // Example: renaming "a.pdf" to "b.docx" is refused, while a new name that keeps the extension
  // passes. A folder's name goes through the same comparison.
  if (comparable_extension(canonical->filename().native()) != comparable_extension(new_name)) {
    return fail(app_error("FILE_UNSUPPORTED", "重命名默认保护文件扩展名，未执行更改。", false));
  }
  const fs::path folder = canonical->parent_path();
  if (folder.empty() || *canonical == folder) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "无法确定文件所在目录。", false));
  }

  auto resolution = resolve_target_conflict(ws, folder, new_name, policy, *canonical);
  if (!resolution) return fail(resolution.error());
  const auto& replaced = resolution->replaced_entry;
  const fs::path target = resolution->target_path;
  auto op = begin_file_operation_as_stored(ws, "rename", record->absolute_path, normalize_path_text(target),
                                           std::nullopt);
  // If the journal row cannot be opened, whatever the conflict resolution displaced is put back
  // before the error is returned.
  if (!op) return fail(put_back_replaced(ws, replaced, op.error()));

  // The no-replace rename fails rather than overwrite something that appeared at the target after
  // conflict resolution.
  if (const int err = file_system().rename_noreplace(*canonical, target); err) {
    AppError error = put_back_replaced(
        ws, replaced, app_error_from_errno("PERMISSION_DENIED", "真实文件重命名失败，数据库保持原状态。", err, true));
    // Nothing changed on disk: the row is closed at once.
    if (auto s = set_file_operation_state(ws, *op, "failed", error.code, true); !s) return fail(s.error());
    return fail(std::move(error));
  }
  (void)sync_directory(folder);
  file_system().checkpoint("rename.renamed");

  auto stored = [&]() -> Result<FileRecord> {
    // Any stale record already at the target path is retired before this record moves there with
    // its id and owner.
    if (auto s = retire_stale_record(ws, target, record->id); !s) return fail(s.error());
    file_system().checkpoint("records.store");
    return upsert_file_record(ws, target, record->id, record->owner_type, record->owner_id);
  }();
  if (!stored) {
    // The rename back also refuses to overwrite; the folder is synced only when it succeeds.
    if (file_system().rename_noreplace(target, *canonical) == 0) (void)sync_directory(folder);
    (void)restore_replaced_target(ws, replaced);
    // The row records DATABASE_WRITE_FAILED. If that write fails, its error is returned instead of
    // the database error.
    if (auto s = set_file_operation_state(ws, *op, "database_failed", std::string("DATABASE_WRITE_FAILED"), false);
        !s) {
      return fail(s.error());
    }
    return fail(stored.error());
  }
  if (auto done = set_file_operation_state(ws, *op, "completed", std::nullopt, true); !done) {
    return fail(done.error());
  }
  return std::move(*stored);
}

Result<FileRecord> relocate_record(const storage::OpenWorkspace& ws, std::string_view record_id,
                                   const fs::path& replacement) {
  auto found = storage::get_file_record(*ws.database, record_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(app_error("FILE_NOT_FOUND", "需要重新定位的平台记录不存在。", false));
  const FileRecord record = std::move(**found);
  // Only records already marked missing or offline can be relocated; any other status is refused
  // as an invalid argument.
  if (record.status != "missing" && record.status != "offline") {
    return fail(app_error("INVALID_ARGUMENT", "只有失效或离线文件可以重新定位。", false));
  }
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  auto canonical = authorize_path(*roots, replacement);
  if (!canonical) return fail(canonical.error());
  // The kind test follows links, so a link to a folder counts as a folder.
  if (is_folder_following(*canonical) != record.is_directory) {
    return fail(app_error("INVALID_ARGUMENT", "所选位置与原记录类型不一致。", false));
  }
  // A record with no stored extension compares as the empty text; folders skip this test.
  if (!record.is_directory &&
      record.extension.value_or(std::string()) != comparable_extension(canonical->filename().native())) {
    return fail(app_error("INVALID_ARGUMENT", "所选文件扩展名与原文件不一致，请选择正确文件。", false));
  }
  // A record needs a root to belong to; a path the user merely granted has none. Checked
  // before anything is deleted below.
  if (!inside_a_root(*canonical, *roots)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "文件不在已授权目录中，未建立记录。", false));
  }
  // Another active record already at the chosen path would be a duplicate. It is deleted only when
  // it has no owner; otherwise the relocation is refused.
  auto occupant = storage::find_active_file_record_by_path(*ws.database, normalize_path_text(*canonical));
  if (!occupant) return fail(occupant.error());
  if (*occupant && (*occupant)->id != record.id) {
    auto deleted = storage::delete_unowned_file_record(*ws.database, (*occupant)->id);
    if (!deleted) return fail(deleted.error());
    if (!*deleted) {
      return fail(app_error("DUPLICATE_FILE_RECORD", "所选文件已关联到另一条业务资料，未创建重复记录。", false));
    }
  }
  // The record keeps its id but is upserted with owner type "none" and no owner id.
  return upsert_file_record(ws, *canonical, record.id, "none", std::nullopt);
}

}  // namespace qv::workspace
