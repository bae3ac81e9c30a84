#include "records/recycle_bin.hpp"

#include <sys/stat.h>

#include "core/clock.hpp"
#include "records/meeting_attachments.hpp"
#include "records/meeting_research.hpp"
#include "records/record_checks.hpp"
#include "records/system_trash.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/path_policy.hpp"

namespace qv::records {

namespace fs = std::filesystem;

namespace {

struct EntryHead {
  std::string item_type;
  std::string item_id;
  std::string bundle_id;
  std::string recycle_path;
};

Result<EntryHead> read_entry_head(Database& db, std::string_view entry_id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(
      "SELECT item_type, item_id, bundle_id, recycle_path FROM recycle_bin_entries WHERE id=?1",
      [](Row& r) {
        return EntryHead{r.text(0), r.text(1), r.text(2), r.text(3)};
      },
      entry_id);
}

Status ran(const Result<std::int64_t>& r) {
  if (!r) return fail(r.error());
  return {};
}

// A task comes back pending, without the completion time of an earlier completion.
// Its newest cancelled reminder is scheduled again, unless another reminder of the task
// is already active (only one may be).
Status restore_task(Connection& tx, std::string_view id) {
  auto changed =
      tx.run("UPDATE tasks SET status='pending', completed_at=NULL, updated_at=?2 WHERE id=?1 AND status='trashed'", id,
             now_timestamp());
  if (!changed) return fail(changed.error());
  if (auto ok = ran(tx.run("DELETE FROM recycle_bin_entries WHERE item_type='task' AND item_id=?1", id)); !ok) {
    return ok;
  }
  if (*changed == 0) return {};
  return ran(
      tx.run("UPDATE reminders SET state='scheduled', last_triggered_at=NULL, updated_at=?2 WHERE id=("
             "SELECT id FROM reminders WHERE target_type='task' AND target_id=?1 AND state='cancelled' "
             "ORDER BY scheduled_at DESC, updated_at DESC, created_at DESC LIMIT 1) "
             "AND NOT EXISTS (SELECT 1 FROM reminders WHERE target_type='task' AND target_id=?1 "
             "AND state IN ('scheduled','snoozed'))",
             id, now_timestamp()));
}

// The notification and every trashed task made from it; a task trashed on its own
// before comes back too, and its own entry leaves the bin with it.
Status restore_notification(Connection& tx, std::string_view id) {
  if (auto ok = ran(tx.run("UPDATE notifications SET status='active', updated_at=?2 WHERE id=?1", id, now_timestamp()));
      !ok) {
    return ok;
  }
  if (auto ok = ran(tx.run("DELETE FROM recycle_bin_entries WHERE item_type='task' AND item_id IN "
                           "(SELECT id FROM tasks WHERE source_notification_id=?1 AND status='trashed')",
                           id));
      !ok) {
    return ok;
  }
  return ran(
      tx.run("UPDATE tasks SET status='pending', completed_at=NULL, updated_at=?2 "
             "WHERE source_notification_id=?1 AND status='trashed'",
             id, now_timestamp()));
}

// The canonical form of a file entry's recycle path, which must lie below the entry's
// own bundle folder of the workspace recycle folder: a stored path is never trusted to
// point anywhere else.
Result<fs::path> recycled_file_path(const storage::OpenWorkspace& ws, const EntryHead& entry) {
  const fs::path stored(entry.recycle_path);
  if (!stored.is_absolute()) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "待删除文件不是绝对路径，未送入 Windows 回收站。", false));
  }
  const AppError outside =
      app_error("PATH_NOT_AUTHORIZED", "待删除文件不在工作区回收目录中，未送入 Windows 回收站。", false);
  const fs::path name = stored.filename();
  if (!is_plain_path_segment(entry.bundle_id) || name.empty() || name == "." || name == "..") return fail(outside);
  std::error_code ec;
  // The bundle folder itself must be reached without a link, or it could stand for any folder.
  const fs::path root = fs::canonical(ws.root, ec);
  if (ec) return fail(outside);
  const fs::path bundle = fs::canonical(ws.data_dir() / "recycle" / entry.bundle_id, ec);
  if (ec || bundle != storage::workspace_data_dir(root) / "recycle" / entry.bundle_id) return fail(outside);
  const fs::path parent = fs::canonical(stored.parent_path(), ec);
  if (ec || !workspace::is_same_or_descendant(parent, bundle)) return fail(outside);
  return parent / name;
}

bool exists_nofollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status purge_file(const storage::OpenWorkspace& ws, Database& db, const EntryHead& entry) {
  if (!entry.recycle_path.empty() && exists_nofollow(entry.recycle_path)) {
    auto path = recycled_file_path(ws, entry);
    if (!path) return fail(path.error());
    if (auto ok = send_file_to_system_recycle_bin(path->string()); !ok) return ok;
  }
  auto c = db.lock();
  if (!c) return fail(c.error());
  return ran(c->run("DELETE FROM file_records WHERE id=?1", entry.item_id));
}

// Only a task that is still trashed goes: a stale entry of a task that came back with
// its notification must not delete the live task.
Status purge_task(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return ran(c->run("DELETE FROM tasks WHERE id=?1 AND status='trashed'", id));
}

Status purge_notification(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->transaction([&](Connection& tx) -> Status {
    auto trashed = tx.query_opt(
        "SELECT 1 FROM notifications WHERE id=?1 AND status='trashed'", [](Row& r) { return r.i64(0); }, id);
    if (!trashed) return fail(trashed.error());
    if (!*trashed) return {};  // restored meanwhile, or already gone
    // Tasks made from it that are live again keep living, only without their link.
    if (auto ok = ran(tx.run("UPDATE tasks SET source_notification_id=NULL, updated_at=?2 "
                             "WHERE source_notification_id=?1 AND status!='trashed'",
                             id, now_timestamp()));
        !ok) {
      return ok;
    }
    if (auto ok = ran(tx.run("DELETE FROM recycle_bin_entries WHERE item_type='task' AND item_id IN "
                             "(SELECT id FROM tasks WHERE source_notification_id=?1 AND status='trashed')",
                             id));
        !ok) {
      return ok;
    }
    if (auto ok = ran(tx.run("DELETE FROM tasks WHERE source_notification_id=?1 AND status='trashed'", id)); !ok) {
      return ok;
    }
    return ran(tx.run("DELETE FROM notifications WHERE id=?1", id));
  });
}

Status purge_meeting_record(const storage::OpenWorkspace& ws, Database& db, std::string_view id) {
  // A record that cannot be read keeps its files; one that is active again (a stale
  // entry) keeps everything.
  auto record = get_meeting_research_record(db, id);
  if (record && record->status != "trashed") return {};
  if (record) {
    for (const auto* list : {&record->images, &record->audios}) {
      for (const auto& item : *list) {
        // Only the record's own stored files: an item naming any other path is left alone.
        if (!lies_in_meeting_attachment_folder(ws.root, id, item.path)) continue;
        std::error_code ec;
        const fs::path canonical = fs::canonical(item.path, ec);
        if (ec) continue;
        if (auto ok = send_file_to_system_recycle_bin(canonical.string()); !ok) return ok;
      }
    }
  }
  auto c = db.lock();
  if (!c) return fail(c.error());
  return ran(c->run("DELETE FROM meeting_research_records WHERE id=?1 AND status='trashed'", id));
}

}  // namespace

Result<std::vector<storage::RecycleEntry>> list_unified_recycle_entries(Database& db) {
  return storage::list_recycle_entries(db);
}

Status delete_recycle_entry(Connection& c, std::string_view entry_id) {
  return ran(c.run("DELETE FROM recycle_bin_entries WHERE id=?1", entry_id));
}

Status restore_recycle_object(Database& db, std::string_view entry_id) {
  auto entry = read_entry_head(db, entry_id);
  if (!entry) return fail(entry.error());
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->transaction([&](Connection& tx) -> Status {
    Status restored;
    const std::string& type = entry->item_type;
    const std::string& id = entry->item_id;
    if (type == "task") {
      restored = restore_task(tx, id);
    } else if (type == "notification") {
      restored = restore_notification(tx, id);
    } else if (type == "meetingResearch") {
      restored =
          ran(tx.run("UPDATE meeting_research_records SET status='active', deleted_at=NULL, updated_at=?2 WHERE id=?1",
                     id, now_timestamp()));
    } else if (type == "note") {
      restored =
          ran(tx.run("UPDATE personal_notes SET status='active', updated_at=?2 WHERE id=?1", id, now_timestamp()));
    } else {
      return fail(invalid_argument("文件恢复请使用文件恢复命令。"));
    }
    if (!restored) return restored;
    return ran(tx.run("DELETE FROM recycle_bin_entries WHERE bundle_id=?1", entry->bundle_id));
  });
}

Status purge_recycle_entry(const storage::OpenWorkspace& workspace, std::string_view entry_id) {
  Database& db = *workspace.database;
  auto entry = read_entry_head(db, entry_id);
  if (!entry) return fail(entry.error());
  Status purged;
  const std::string& type = entry->item_type;
  if (type == "file") {
    purged = purge_file(workspace, db, *entry);
  } else if (type == "task") {
    purged = purge_task(db, entry->item_id);
  } else if (type == "notification") {
    purged = purge_notification(db, entry->item_id);
  } else if (type == "meetingResearch") {
    purged = purge_meeting_record(workspace, db, entry->item_id);
  } else if (type == "note") {
    auto c = db.lock();
    if (!c) return fail(c.error());
    purged = ran(c->run("DELETE FROM personal_notes WHERE id=?1", entry->item_id));
  } else {
    return fail(invalid_argument("未知回收对象。"));
  }
  if (!purged) return purged;
  auto c = db.lock();
  if (!c) return fail(c.error());
  return delete_recycle_entry(*c, entry_id);
}

Status send_file_to_system_recycle_bin(const std::string& path) {
  if (!exists_nofollow(path)) return {};
  if (path.empty() || path.front() != '/') {
    return fail(app_error("PATH_NOT_AUTHORIZED", "待删除文件不是绝对路径，未送入 Windows 回收站。", false));
  }
  if (auto moved = move_to_system_trash(fs::path(path)); !moved) {
    return fail(app_error("PERMISSION_DENIED", "未能将真实文件送入 Windows 回收站，平台记录已保留。", true));
  }
  return {};
}

}  // namespace qv::records
