/*
 * Runs the journal of file operations. Each operation inserts a row with its type and paths before
 * touching the disk, and ends by marking the row completed, failed or, after a crash, recovered.
 * resolve_target_conflict picks the target name and moves a replaced occupant to the recycle bin.
 * abort_file_operation either closes a successful row or undoes the temporary, the committed
 * target and the replacement. recover_interrupted_operations runs under the recovery gate, removes
 * the leftover temporaries of each incomplete row and, when the disk change was complete, brings
 * the file records in line through finish_interrupted.
 */
#include "workspace/journal.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_record_json.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/names.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/recycle.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

// An absent path stays absent; a present one is stored as normalised text.
std::optional<std::string> text_of(const std::optional<fs::path>& p) {
  if (!p) return std::nullopt;
  return normalize_path_text(*p);
}

// The final link is followed, so a dangling link counts as missing here.
bool exists_followed(const fs::path& p) {
  FileStat st;
  return file_system().stat(p, st, true) == 0;
}

struct JournalPaths {
  std::string id;
  // Not read by the query: the recovery loop copies it from the listed row.
  std::string state;
  std::string type;
  std::optional<std::string> source;
  std::optional<std::string> target;
};

// The kind and paths of an open row (the recovery pass needs more than the row's temporary path).
Result<JournalPaths> read_journal_paths(storage::Database& db, const std::string& id) {
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  auto row = conn->query_opt(
      "SELECT operation_type, source_path_ref, target_path_ref FROM file_operations WHERE id=?1",
      [&](storage::Row& r) { return JournalPaths{id, {}, r.text(0), r.opt_text(1), r.opt_text(2)}; }, id);
  if (!row) return fail(row.error());
  // A missing row yields an empty type and no paths, which finish_interrupted treats as nothing to
  // do.
  return row->value_or(JournalPaths{id, {}, {}, {}, {}});
}

// Drops an unowned active record that stands on `path_text` under another id, so the
// record of an interrupted operation can take that path.
Status make_room_for(const OpenWorkspace& ws, const std::string& path_text, const std::string& keep_id) {
  auto found = storage::find_active_file_record_by_path(*ws.database, path_text);
  if (!found) return fail(found.error());
  // No record at the path, or the record that is to be kept, means there is nothing to drop.
  if (!*found || (*found)->id == keep_id) return {};
  auto deleted = storage::delete_unowned_file_record(*ws.database, (*found)->id);
  if (!deleted) return fail(deleted.error());
  // The record standing there is owned and was not deleted, so the caller's recovery leaves this
  // operation unresolved.
  if (!*deleted) return fail(app_error("DUPLICATE_FILE_RECORD", "目标位置已关联到另一条业务资料。", false));
  return {};
}

// Brings the records of an operation whose change on disk was complete in line with the disk.
Status finish_interrupted(const OpenWorkspace& ws, const JournalPaths& row) {
  // Rows lacking either path, such as creations with no source, need no record change.
  if (!row.source || !row.target) return {};
  const fs::path source(*row.source);
  const fs::path target(*row.target);
  // Not const: the restore and move case below clears it once it has removed the source.
  bool source_there = path_exists_nofollow(source);
  const bool target_there = path_exists_nofollow(target);
  const fs::path recycle = recycle_folder(ws.root);

  if (row.type == "delete") {
    // Removing the duplicate leaves the item in its place, so the records need no change.
    if (source_there && target_there && is_same_or_descendant(target, recycle)) {
      // Stopped before the item left its place: the copy in its bundle is a duplicate.
      if (const int err = remove_path_nofollow(target); err) {
        return fail(app_error_from_errno("PERMISSION_DENIED", "无法清理中断删除留下的回收副本。", err, true));
      }
      return {};
    }
    // Either the source is still present or the recycled copy is gone, so the delete did not
    // complete and the records stay as they are.
    if (source_there || !target_there) return {};
    auto record = storage::find_active_file_record_by_path(*ws.database, *row.source);
    if (!record) return fail(record.error());
    if (!*record) return {};
    // The bundle is the name of the folder holding the recycled item, for a target such as
    // <recycle>/<bundle>/<name>.
    const std::string bundle = target.parent_path().filename().string();
    return storage::move_file_record_to_recycle(*ws.database, make_recycle_entry(**record, bundle, *row.target),
                                                (*record)->id);
  }
  if (source_there && target_there && (row.type == "restore" || (row.type == "move" && row.state == "prepared"))) {
    // Stopped between the commit and the removal of the source: when the target is our
    // own committed copy (the same content), finishing the removal completes the move.
    if (!same_content(source, target) || discard_source(source, row.id) != 0) return {};
    source_there = false;
  }
  // From here on, the change counts as complete only when the source is gone and the target is
  // present.
  if (source_there || !target_there) return {};
  if (row.type == "restore") {
    auto entries = storage::list_recycle_entries(*ws.database);
    if (!entries) return fail(entries.error());
    for (const auto& entry : *entries) {
      // Only the file entry whose recycle path is the row's source is the item being restored.
      if (entry.item_type != "file" || entry.recycle_path != *row.source) continue;
      auto meta = parse_file_record(entry.metadata_json);
      // Unreadable stored metadata returns success, so the row is marked recovered without a
      // restored record.
      if (!meta) return {};
      // The rebuilt record keeps the recycled record's id and owner.
      auto built = build_file_record(ws, target, meta->id, meta->owner_type, meta->owner_id);
      if (!built) return fail(built.error());
      if (auto room = make_room_for(ws, built->absolute_path, built->id); !room) return room;
      return storage::restore_file_record(*ws.database, entry.id, *built);
    }
    return {};
  }
  if (row.type == "move" || row.type == "rename") {
    auto record = storage::find_active_file_record_by_path(*ws.database, *row.source);
    if (!record) return fail(record.error());
    if (!*record) return {};
    auto canonical = canonicalize_path(target);
    // A target that cannot be canonicalised leaves the record at the source path untouched.
    if (!canonical) return {};
    if (auto room = make_room_for(ws, normalize_path_text(*canonical), (*record)->id); !room) return room;
    // The record found at the source keeps its id and is re-pointed at the canonical target, after
    // any unowned record standing there has been dropped.
    auto stored = upsert_file_record(ws, *canonical, (*record)->id, "none", std::nullopt);
    if (!stored) return fail(stored.error());
  }
  return {};
}

}  // namespace

void write_file_operation_outcome(std::string& out, const FileOperationOutcome& o) {
  json::ObjectWriter w(out);
  w.str("operationId", o.operation_id);
  storage::write_file_record(w.value("record"), o.record);
  w.boolean("partial", o.partial).str("message", o.message);
  w.end();
}

void write_recovery_report(std::string& out, const RecoveryReport& r) {
  json::ObjectWriter w(out);
  w.u64("recoveredOperations", r.recovered_operations)
      .u64("removedTempFiles", r.removed_temp_files)
      .str_list("unresolvedOperationIds", r.unresolved_operation_ids);
  w.end();
}

fs::path undo_temp_path(const fs::path& folder, std::string_view operation_id) {
  // For id "abc" this gives ".qv-tmp-abc-undo". The recovery pass clears this name beside the
  // source and the target of each row.
  return folder / (".qv-tmp-" + std::string(operation_id) + "-undo");
}

Result<ConflictResolution> resolve_target_conflict(const OpenWorkspace& ws, const fs::path& folder,
                                                   std::string_view name, ConflictPolicy policy,
                                                   const std::optional<fs::path>& source) {
  auto canonical = canonicalize_path(folder);
  if (!canonical) return fail(canonical.error());
  if (auto valid = validate_item_name(name); !valid) return fail(valid.error());
  const fs::path candidate = *canonical / std::string(name);
  // A free name means the requested name is used and nothing is replaced.
  if (!exists_followed(candidate)) return ConflictResolution{candidate, std::nullopt};

  switch (policy) {
    case ConflictPolicy::Cancel:
      return fail(app_error("TARGET_CONFLICT", "目标已有同名内容，已取消操作。", false));
    case ConflictPolicy::Replace: {
      if (source) {
        // Replacing the source itself, or a folder that holds it, would send the
        // content being written to the recycle bin before it is copied.
        const fs::path occupant = canonicalize_path(candidate).value_or(candidate);
        if (is_same_or_descendant(*source, occupant) || is_same_or_descendant(occupant, *source)) {
          return fail(app_error("TARGET_CONFLICT", "目标就是源内容本身或与其互相包含，不能替换，已取消操作。", false));
        }
      }
      // The occupant gets a record first so that move_to_recycle can act on its id. The returned
      // entry lets a later failure restore it.
      auto record = upsert_file_record(ws, candidate, std::nullopt, "none", std::nullopt);
      if (!record) return fail(record.error());
      auto entry = move_to_recycle(ws, record->id);
      if (!entry) return fail(entry.error());
      return ConflictResolution{candidate, std::move(*entry)};
    }
    case ConflictPolicy::AutoRename:
      break;
  }
  // AutoRename tries suffix numbers 1, 2, 3 and so on through conflict_name, and takes the first
  // name that does not exist.
  for (unsigned long long n = 1;; ++n) {
    const fs::path next = *canonical / conflict_name(name, n);
    if (!exists_followed(next)) return ConflictResolution{next, std::nullopt};
  }
}

Status restore_replaced_target(const OpenWorkspace& ws, const std::optional<RecycleEntry>& entry) {
  if (!entry) return {};
  // Restores with Cancel as the conflict policy for the original location.
  auto restored = restore_from_recycle(ws, entry->id, ConflictPolicy::Cancel);
  if (!restored) return fail(restored.error());
  return {};
}

Result<std::string> begin_file_operation(const OpenWorkspace& ws, std::string_view type,
                                         const std::optional<fs::path>& source, const std::optional<fs::path>& target,
                                         const std::optional<fs::path>& temp) {
  return begin_file_operation_as_stored(ws, type, text_of(source), text_of(target), text_of(temp));
}

Result<std::string> begin_file_operation_as_stored(const OpenWorkspace& ws, std::string_view type,
                                                   const std::optional<std::string>& source,
                                                   const std::optional<std::string>& target,
                                                   const std::optional<std::string>& temp) {
  // journal.insert comes before the database insert, and journal.inserted only after a successful
  // one, so a test can stop the process on either side of the row's creation.
  file_system().checkpoint("journal.insert");
  auto id = storage::insert_file_operation(*ws.database, type, source, target, temp);
  if (id) file_system().checkpoint("journal.inserted");
  return id;
}

Status set_file_operation_state(const OpenWorkspace& ws, std::string_view id, std::string_view state,
                                const std::optional<std::string>& error_code, bool completed) {
  file_system().checkpoint("journal.state");
  return storage::update_file_operation_state(*ws.database, id, state, error_code, completed);
}

Result<FileOperationOutcome> abort_file_operation(const OpenWorkspace& ws, std::string_view id,
                                                  const std::optional<fs::path>& committed_target,
                                                  const fs::path& temp, const std::optional<RecycleEntry>& replaced,
                                                  Result<FileRecord> outcome, std::string_view message) {
  // The record is returned only once the row is marked completed. A failure to mark it becomes the
  // call's error, even though the change on disk stands.
  if (outcome) {
    if (auto done = set_file_operation_state(ws, id, "completed", std::nullopt, true); !done) {
      return fail(done.error());
    }
    return FileOperationOutcome{std::string(id), std::move(*outcome), false, std::string(message)};
  }
  (void)remove_path_nofollow(temp);
  if (committed_target) (void)remove_path_nofollow(*committed_target);
  (void)restore_replaced_target(ws, replaced);
  if (auto failed = set_file_operation_state(ws, id, "failed", outcome.error().code, true); !failed) {
    return fail(failed.error());
  }
  return fail(outcome.error());
}

Result<RecoveryReport> recover_interrupted_operations(const OpenWorkspace& ws) {
  // The whole pass runs under the recovery gate of this root.
  const OperationGate gate = enter_recovery(ws.root);
  auto rows = storage::list_incomplete_file_operations(*ws.database);
  if (!rows) return fail(rows.error());
  RecoveryReport report;
  for (const auto& row : *rows) {
    bool unresolved = false;
    // Removes one temporary item; false when it is there and cannot be removed.
    const auto clear = [&](const fs::path& p) {
      if (!path_exists_nofollow(p)) return true;
      if (remove_path_nofollow(p) != 0 && path_exists_nofollow(p)) return false;
      ++report.removed_temp_files;
      return true;
    };
    if (row.temp_path) {
      const fs::path temp(*row.temp_path);
      const std::string name = temp.filename().string();
      // Only an existing temporary whose name is valid UTF-8 and starts with ".qv-tmp-" is
      // removed, so a row's temp path naming anything else is never deleted.
      if (path_exists_nofollow(temp) && text::is_valid_utf8(name) && name.starts_with(".qv-tmp-")) {
        unresolved = !clear(temp);
      }
    }
    auto paths = read_journal_paths(*ws.database, row.id);
    if (!paths) return fail(paths.error());
    // The state comes from the listed row; finish_interrupted needs it for the prepared-move case.
    paths->state = row.state;
    if (!unresolved) {
      std::vector<fs::path> folders;
      // Temporaries named from the row id may sit beside either the source or the target, so both
      // parent folders are cleared of ".qv-tmp-<id>" and ".qv-tmp-<id>-undo".
      if (paths->source) folders.push_back(fs::path(*paths->source).parent_path());
      if (paths->target) folders.push_back(fs::path(*paths->target).parent_path());
      for (const auto& folder : folders) {
        if (folder.empty()) continue;
        // Short-circuits: once one clear fails, the remaining ones are not tried.
        unresolved = unresolved || !clear(folder / (".qv-tmp-" + row.id)) || !clear(undo_temp_path(folder, row.id));
      }
    }
    // Records are reconciled only when every temporary is gone, and a failure here also leaves the
    // row unresolved.
    if (!unresolved && !finish_interrupted(ws, *paths)) unresolved = true;
    // An unresolved row keeps its state and is only reported by its id.
    if (unresolved) {
      report.unresolved_operation_ids.push_back(row.id);
      continue;
    }
    // A failure to mark a row stops the pass, and the report built so far is not returned.
    if (auto marked = set_file_operation_state(ws, row.id, "recovered", std::nullopt, true); !marked) {
      return fail(marked.error());
    }
    ++report.recovered_operations;
  }
  return report;
}

}  // namespace qv::workspace
