/*
 * Moves workspace items into a per-deletion bundle folder of the recycle bin and brings them back,
 * keeping the file move, the record change and the operation journal in step. Each public call
 * enters the workspace's operation gate first and holds it until it returns. The journal row is
 * written before the move and the record store is updated after it; a failed database write moves
 * the file back and leaves the row as database_failed. Items of source type "external" skip the
 * disk and only move their record, which restore recognises by the empty recycle path.
 */
#include "workspace/recycle.hpp"

#include "core/clock.hpp"
#include "storage/file_record_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_record_json.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/lock_probe.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace {

// The item, or a file below it, must be open for writing before it is moved.
Status probe_writable(const fs::path& path) {
  return probe_path_writable(path);
}

Status database_failed(const OpenWorkspace& ws, const std::string& op, const AppError& error) {
  // A failure always comes back: the error of marking the row if that write fails, otherwise the
  // database error passed in, so callers always return after this call.
  if (auto s = set_file_operation_state(ws, op, "database_failed", std::string("DATABASE_WRITE_FAILED"), false); !s) {
    return s;
  }
  return fail(error);
}

Result<RecycleEntry> record_only_delete(const OpenWorkspace& ws, const FileRecord& record) {
  // Uses a fresh bundle id and an empty recycle path; restore_from_recycle routes such an entry to
  // record_only_restore.
  RecycleEntry entry = make_recycle_entry(record, new_id(), std::string());
  if (auto s = storage::move_file_record_to_recycle(*ws.database, entry, record.id); !s) return fail(s.error());
  return entry;
}

Result<FileRecord> record_only_restore(const OpenWorkspace& ws, const RecycleEntry& entry) {
  auto meta = parse_file_record(entry.metadata_json);
  if (!meta) return fail(app_error("DATABASE_CORRUPTED", "回收记录元数据损坏。", false));
  FileStat st;
  // Links are followed, so a link whose target is gone counts as missing.
  if (file_system().stat(meta->absolute_path, st, true) != 0) {
    return fail(app_error("FILE_NOT_FOUND", "外部源文件已不存在，请先恢复源文件后重试。", false));
  }
  // The record is rebuilt from the file as it is now, keeping only the stored id and owner from
  // the metadata.
  auto built = build_file_record(ws, meta->absolute_path, meta->id, meta->owner_type, meta->owner_id);
  if (!built) return fail(built.error());
  if (auto s = storage::restore_file_record(*ws.database, entry.id, *built); !s) return fail(s.error());
  return std::move(*built);
}

}  // namespace

std::filesystem::path recycle_folder(const std::filesystem::path& root) { return root / ".quorvane" / "recycle"; }

RecycleEntry make_recycle_entry(const FileRecord& record, std::string bundle_id, std::string recycle_path) {
  RecycleEntry e;
  // The entry gets its own new id, distinct from the bundle id passed in.
  e.id = new_id();
  e.bundle_id = std::move(bundle_id);
  e.item_type = "file";
  e.item_id = record.id;
  e.display_name = record.file_name;
  e.original_path = record.absolute_path;
  e.recycle_path = std::move(recycle_path);
  e.deleted_at = now_timestamp();
  storage::write_file_record(e.metadata_json, record);
  // An empty metadata text is replaced by "{}", so the stored metadata is always JSON text.
  if (e.metadata_json.empty()) e.metadata_json = "{}";
  e.size_bytes = record.size_bytes;
  return e;
}

Result<RecycleEntry> move_to_recycle(const OpenWorkspace& ws, std::string_view record_id) {
  // The gate object lives until the function returns, covering every step below, including the
  // rollback.
  const OperationGate gate = enter_file_operation(ws.root);
  auto record = load_operable_record(ws, record_id);
  if (!record) return fail(record.error());
  if (record->source_type == "external") return record_only_delete(ws, *record);

  auto canonical = canonicalize_path(record->absolute_path);
  if (!canonical) return fail(canonical.error());
  // With root /w, the recycle folder is /w/.quorvane/recycle. The test below refuses /w itself,
  // /w/.quorvane (an ancestor of the bin), the bin and anything inside it.
  const fs::path recycle = recycle_folder(ws.root);
  // The root, the data folder and the recycle bin itself cannot go into the recycle bin,
  // and a record whose path now leads out of the workspace is not followed there.
  if (!is_same_or_descendant(*canonical, ws.root) || *canonical == ws.root ||
      is_same_or_descendant(recycle, *canonical) || is_same_or_descendant(*canonical, recycle)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "该路径不能移入回收站，未执行操作。", false));
  }
  // Both checks run before anything is created, so a refusal leaves no empty bundle folder behind.
  if (auto s = probe_writable(*canonical); !s) return fail(s.error());
  if (auto s = check_carry_safe(*canonical); !s) return fail(s.error());

  const std::string bundle_id = new_id();
  // A new bundle per deletion keeps the item's name from colliding with an earlier deletion of the
  // same name.
  const fs::path bundle = recycle / bundle_id;
  if (const int err = make_directories(bundle); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建统一回收目录，原文件未移动。", err, true));
  }
  // The name inside the bundle is the record's stored file name, not the file name of the
  // canonical path.
  const fs::path recycle_path = bundle / record->file_name;
  const fs::path temp = temp_path_in(bundle);
  // The journal row is written before the move and names the temporary path, so a recovery pass
  // can find a half-finished copy.
  auto op = begin_file_operation_as_stored(ws, "delete", record->absolute_path, normalize_path_text(recycle_path),
                                           normalize_path_text(temp));
  if (!op) return fail(op.error());

  if (auto moved = commit_temp_target(*canonical, recycle_path, temp, *op); !moved) return fail(moved.error());

  RecycleEntry entry = make_recycle_entry(*record, bundle_id, normalize_path_text(recycle_path));
  file_system().checkpoint("records.store");
  if (auto stored = storage::move_file_record_to_recycle(*ws.database, entry, record->id); !stored) {
    (void)commit_temp_target(recycle_path, *canonical, undo_temp_path(canonical->parent_path(), *op), *op);
    if (auto s = database_failed(ws, *op, stored.error()); !s) return fail(s.error());
  }
  // Reached only when the record write succeeded, since database_failed always returns a failure.
  if (auto done = set_file_operation_state(ws, *op, "completed", std::nullopt, true); !done) {
    return fail(done.error());
  }
  return entry;
}

Result<FileRecord> restore_from_recycle(const OpenWorkspace& ws, std::string_view entry_id, ConflictPolicy policy) {
  const OperationGate gate = enter_file_operation(ws.root);
  auto found = storage::get_recycle_entry(*ws.database, entry_id);
  if (!found) return fail(found.error());
  // A lookup error and a missing entry are told apart: a lookup error passes the storage error
  // through.
  if (!*found) return fail(app_error("FILE_NOT_FOUND", "回收站记录不存在。", false));
  const RecycleEntry entry = std::move(**found);
  if (entry.recycle_path.empty()) return record_only_restore(ws, entry);

  // Resolving links first means the containment test below sees where the recycled file really is.
  auto recycled = canonicalize_path(entry.recycle_path);
  if (!recycled) return fail(recycled.error());
  // Only what lies in this workspace's recycle bin is brought back from it.
  if (!is_same_or_descendant(*recycled, recycle_folder(ws.root)) || *recycled == recycle_folder(ws.root)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "回收位置不在本工作区的回收站中，未执行恢复。", false));
  }
  const fs::path original(entry.original_path);
  const fs::path folder = original.parent_path();
  const std::string name = normalize_path_text(original.filename());
  // For the original "/", the parent equals the path itself, and for a bare name the parent is
  // empty; both are refused.
  if (folder.empty() || folder == original) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "原位置无效，无法恢复。", false));
  }
  if (name.empty() || name == "." || name == "..") {
    return fail(app_error("PATH_NOT_AUTHORIZED", "原文件名无效，无法恢复。", false));
  }
  auto meta = parse_file_record(entry.metadata_json);
  // Parsed before anything on disk changes, so corrupt metadata leaves the recycled file where it
  // is.
  if (!meta) return fail(app_error("DATABASE_CORRUPTED", "回收记录元数据损坏，真实回收文件保持不变。", false));
  // The former folder must still be an authorised folder (not, say, a link out of the workspace).
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  if (auto target_folder = authorize_target_directory(folder, *roots); !target_folder) {
    return fail(target_folder.error());
  }
  if (auto s = check_carry_safe(*recycled); !s) return fail(s.error());

  // Conflict resolution is given the policy and the recycled source. Its replaced_entry is what
  // restore_replaced_target puts back if the database write fails.
  auto resolution = resolve_target_conflict(ws, folder, name, policy, *recycled);
  if (!resolution) return fail(resolution.error());
  const fs::path target = resolution->target_path;
  // The temporary copy lives in the target's folder, next to where the commit will place it.
  const fs::path temp = temp_path_in(target.parent_path());
  auto op = begin_file_operation_as_stored(ws, "restore", entry.recycle_path, normalize_path_text(target),
                                           normalize_path_text(temp));
  if (!op) return fail(op.error());

  if (auto moved = commit_temp_target(*recycled, target, temp, *op); !moved) return fail(moved.error());

  auto built = build_file_record(ws, target, meta->id, meta->owner_type, meta->owner_id);
  // A failed rebuild is carried into the same rollback as a failed store.
  Status stored = built ? Status{} : Status{fail(built.error())};
  if (built) {
    file_system().checkpoint("records.store");
    stored = storage::restore_file_record(*ws.database, entry.id, *built);
  }
  if (!stored) {
    (void)commit_temp_target(target, *recycled, undo_temp_path(recycled->parent_path(), *op), *op);
    (void)restore_replaced_target(ws, resolution->replaced_entry);
    if (auto s = database_failed(ws, *op, stored.error()); !s) return fail(s.error());
  }
  if (auto done = set_file_operation_state(ws, *op, "completed", std::nullopt, true); !done) {
    return fail(done.error());
  }
  // Reached only when the store succeeded, which requires built to hold a value.
  return std::move(*built);
}

}  // namespace qv::workspace
