/*
 * Tests the recycle-bin commands: listing, restoring and permanently deleting (purging) entries
 * for tasks, notifications, meeting records, notes and workspace files. Helpers create items
 * through commands, find an item's entry by item id and insert reminders as raw rows. trashed_file
 * builds a trashed workspace file directly with storage functions. Restore returns items to active
 * and reschedules or clears state. Purge removes rows, and moves a file to the desktop trash
 * (trash_files()) only when its recycle path lies inside the entry's own bundle folder.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "records/support/records_fixture.hpp"
#include "storage/file_record_store.hpp"
#include "storage/recycle_store.hpp"

namespace qv::records {
namespace {

namespace fs = std::filesystem;
using testing::code_and_message;
using testing::read_file;
using testing::write_file;

class RecycleBin : public testing::RecordsFixture {
 public:
  std::string task(const std::string& content, Json source = nullptr) {
    return ok("task_create",
              {{"content", content}, {"sourceNotificationId", source}, {"isMaterialSubmission", false}})["id"];
  }
  std::string notification(const std::string& title) {
    return ok("notification_create", {{"title", title}, {"notificationType", "normal"}})["id"];
  }
  // The entry that stands for an item.
  std::string entry_of(const std::string& item_id) {
    // When no entry exists the scalar is not a string, so an empty string means the item has no
    // entry.
    Json id = scalar("SELECT id FROM recycle_bin_entries WHERE item_id=?1", item_id);
    return id.is_string() ? id.get<std::string>() : std::string();
  }
  // Both helpers return the whole reply, so a test can look at data or error.
  Json restore(const std::string& entry) { return call("recycle_restore_object", {{"entryId", entry}}); }
  Json purge(const std::string& entry) { return call("recycle_permanent_delete", {{"entryId", entry}}); }
  void reminder(const std::string& id, const std::string& task_id, const std::string& state, const std::string& at,
                const std::string& updated = "2024-01-01T00:00:00.000Z") {
    // The three timestamp-like columns after state are filled from fixed values and the optional
    // updated argument.
    exec("INSERT INTO reminders VALUES('" + id + "', 'task', '" + task_id + "', '" + at + "', '" + state +
         "', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z', '" + updated + "')");
  }
  Json state_of(const std::string& reminder_id) {
    return scalar("SELECT state FROM reminders WHERE id=?1", reminder_id);
  }
  Json status_of(const std::string& task_id) { return scalar("SELECT status FROM tasks WHERE id=?1", task_id); }

  // A workspace file deleted the way the file engine does it: moved into its bundle
  // folder, its record trashed beside one entry.
  storage::RecycleEntry trashed_file(const std::string& name, const std::string& bytes) {
    storage::FileRecord f;
    f.id = new_id();
    f.source_type = "workspace";
    f.workspace_id = workspace().record.id;
    f.absolute_path = (root() / name).string();
    f.relative_path = name;
    f.file_name = name;
    f.size_bytes = static_cast<std::int64_t>(bytes.size());
    EXPECT_TRUE(storage::insert_file_record(db(), f));
    // The recycle path is root/.quorvane/recycle/<bundle_id>/<name>; the purge containment tests
    // rely on this layout.
    storage::RecycleEntry e;
    e.id = new_id();
    e.bundle_id = new_id();
    e.item_type = "file";
    e.item_id = f.id;
    e.display_name = name;
    e.original_path = f.absolute_path;
    e.recycle_path = (root() / ".quorvane" / "recycle" / e.bundle_id / name).string();
    e.deleted_at = now_timestamp();
    e.metadata_json = "{}";
    e.size_bytes = f.size_bytes;
    // The bytes exist only at the recycle path. The original path under the root is never created.
    write_file(e.recycle_path, bytes);
    EXPECT_TRUE(storage::move_file_record_to_recycle(db(), e, f.id));
    return e;
  }
};

TEST_F(RecycleBin, BothListsAgreeNewestFirst) {
  EXPECT_EQ(ok("recycle_list", Json::object()), Json::array());
  const std::string t = task("t");
  ok("task_delete", {{"id", t}});
  const std::string n = notification("n");
  ok("notification_delete", {{"id", n}});
  storage::RecycleEntry f = trashed_file("a.txt", "a");
  // Forces the order task, then file, then notification, newest first. Both list commands must
  // return the same array.
  exec(
      "UPDATE recycle_bin_entries SET deleted_at = CASE item_type WHEN 'task' THEN '2024-03' WHEN 'file' THEN "
      "'2024-02' "
      "ELSE '2024-01' END");
  Json unified = ok("recycle_unified_list", Json::object());
  EXPECT_EQ(unified, ok("recycle_list", Json::object()));
  ASSERT_EQ(unified.size(), 3u);
  EXPECT_EQ(unified[0]["itemType"], "task");
  EXPECT_EQ(unified[1]["itemType"], "file");
  // A file entry carries its size. The notification entry's metadata holds its type.
  EXPECT_EQ(unified[1]["sizeBytes"], 1);
  EXPECT_EQ(unified[2]["metadataJson"], R"({"type":"normal"})");
}

// Restoring a completed task returns {ok: true, data: true}. It brings the task back pending with
// completedAt cleared, removes its entry and puts it back in the search index.
TEST_F(RecycleBin, RestoredTaskIsPendingWithoutItsOldCompletion) {
  const std::string t = task("t");
  ok("task_set_status", {{"id", t}, {"status", "completed"}});
  ok("task_delete", {{"id", t}});
  EXPECT_EQ(restore(entry_of(t)), (Json{{"ok", true}, {"data", true}}));
  Json back = ok("task_list", {{"status", "pending"}});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0]["completedAt"].is_null());
  EXPECT_EQ(ok("recycle_unified_list", Json::object()), Json::array());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_index WHERE entity_id=?1", t), 1);
}

TEST_F(RecycleBin, RestoreReschedulesTheNewestCancelledReminderUnlessOneIsActive) {
  const std::string t = task("t");
  // Of two cancelled reminders, only the one due latest ("new", June 2030) is rescheduled, with
  // last_triggered_at cleared. The other stays cancelled.
  reminder("old", t, "cancelled", "2030-01-01T00:00:00.000Z");
  reminder("new", t, "cancelled", "2030-06-01T00:00:00.000Z");
  ok("task_delete", {{"id", t}});
  EXPECT_EQ(restore(entry_of(t))["data"], true);
  EXPECT_EQ(state_of("new"), "scheduled");
  EXPECT_TRUE(scalar("SELECT last_triggered_at FROM reminders WHERE id='new'").is_null());
  EXPECT_EQ(state_of("old"), "cancelled");

  // A task with a cancelled and an active reminder still comes back; the active one stays.
  const std::string u = task("u");
  reminder("u-cancelled", u, "cancelled", "2030-01-01T00:00:00.000Z");
  ok("task_delete", {{"id", u}});
  // Added after the delete, so the task has an active reminder at restore time. Restore still
  // succeeds and leaves both reminders as they were.
  reminder("u-active", u, "snoozed", "2031-01-01T00:00:00.000Z");
  Json r = restore(entry_of(u));
  EXPECT_EQ(r["data"], true) << r.dump();
  EXPECT_EQ(status_of(u), "pending");
  EXPECT_EQ(state_of("u-cancelled"), "cancelled");
  EXPECT_EQ(state_of("u-active"), "snoozed");
  EXPECT_EQ(entry_of(u), "");
}

// alone was trashed by itself before the notification was deleted, so it had its own entry.
// Restoring the notification brings back both tasks as pending, clears the completion, and removes
// every entry, alone's included.
TEST_F(RecycleBin, RestoringANotificationBringsBackItsTasksAndTheirOwnEntriesLeave) {
  const std::string n = notification("n");
  const std::string alone = task("trashed alone first", n);
  const std::string done = task("completed", n);
  ok("task_set_status", {{"id", done}, {"status", "completed"}});
  ok("task_delete", {{"id", alone}});
  ok("notification_delete", {{"id", n}});
  ASSERT_EQ(ok("recycle_unified_list", Json::object()).size(), 2u);

  EXPECT_EQ(restore(entry_of(n))["data"], true);
  EXPECT_EQ(scalar("SELECT status FROM notifications"), "active");
  EXPECT_EQ(status_of(alone), "pending");
  EXPECT_EQ(status_of(done), "pending");
  EXPECT_TRUE(scalar("SELECT completed_at FROM tasks WHERE id=?1", done).is_null());
  // The task that came back has no stale entry left that could later purge it.
  EXPECT_EQ(ok("recycle_unified_list", Json::object()), Json::array());
}

TEST_F(RecycleBin, PurgeDeletesOnlyTasksThatAreStillTrashed) {
  const std::string live = task("live");
  // An entry left behind for a task that is live again (written by an older version).
  exec("INSERT INTO recycle_bin_entries VALUES('stale', 'b', 'task', '" + live + "', 'live', '', '', 'x', '{}', NULL)");
  EXPECT_EQ(purge("stale")["data"], true);
  EXPECT_EQ(status_of(live), "pending");
  EXPECT_EQ(entry_of(live), "");

  const std::string t = task("t");
  // Purging a trashed task deletes its subitems and materials but not its reminder row, which
  // keeps its triggered state.
  ok("task_subitem_add", {{"taskId", t}, {"content", "s"}});
  ok("task_material_add", {{"taskId", t}, {"name", "m"}});
  reminder("rt", t, "triggered", "2020-01-01T00:00:00.000Z");
  ok("task_delete", {{"id", t}});
  EXPECT_EQ(purge(entry_of(t))["data"], true);
  EXPECT_TRUE(status_of(t).is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_subitems"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM task_materials"), 0);
  EXPECT_EQ(state_of("rt"), "triggered");
}

// Purging the notification deletes all three of its trashed tasks, including the one trashed on
// its own. later, created while the notification was in the bin, stays live, with its source link
// set to null, and no entries remain.
TEST_F(RecycleBin, PurgingANotificationDeletesItsTrashedTasksAndKeepsLiveOnes) {
  const std::string n = notification("n");
  const std::string pending = task("p", n);
  const std::string completed = task("c", n);
  const std::string alone = task("own entry", n);
  ok("task_set_status", {{"id", completed}, {"status", "completed"}});
  ok("task_delete", {{"id", alone}});
  ok("notification_delete", {{"id", n}});
  // Made from the notification while it sat in the bin: a live task.
  const std::string later = task("later", n);

  EXPECT_EQ(purge(entry_of(n))["data"], true);
  EXPECT_TRUE(scalar("SELECT COUNT(*) FROM notifications") == 0);
  EXPECT_TRUE(status_of(pending).is_null());
  EXPECT_TRUE(status_of(completed).is_null());
  EXPECT_TRUE(status_of(alone).is_null());
  EXPECT_EQ(status_of(later), "pending");
  EXPECT_TRUE(scalar("SELECT source_notification_id FROM tasks WHERE id=?1", later).is_null());
  EXPECT_EQ(ok("recycle_unified_list", Json::object()), Json::array());
}

TEST_F(RecycleBin, MeetingRecordsRestoreAndPurgeWithTheirOwnFilesOnly) {
  auto upload = [&](const std::string& name) {
    Json bytes = Json::array({1, 2, 3});
    return ok("meeting_research_attachment_upload",
              {{"recordId", "m1"}, {"kind", "image"}, {"fileName", name}, {"bytes", bytes}});
  };
  Json mine = upload("a.png");
  const fs::path outside = dir_.path() / "outside.png";
  write_file(outside, "not mine");
  // foreign points outside the workspace and missing at a path that never existed. Only the
  // uploaded image lies in the record's attachment folder.
  Json foreign = {{"id", "f"}, {"name", "o.png"}, {"path", outside.string()}, {"size", 8}};
  Json missing = {{"id", "g"}, {"name", "g.png"}, {"path", (root() / "gone.png").string()}, {"size", 1}};
  ok("meeting_research_save", {{"id", "m1"},
                               {"recordType", "meeting"},
                               {"title", "会"},
                               {"content", ""},
                               {"images", {mine, foreign, missing}},
                               {"audios", Json::array()}});

  ok("meeting_research_delete", {{"id", "m1"}});
  // Restore makes the record active again, clears deletedAt and returns it to the search index.
  EXPECT_EQ(restore(entry_of("m1"))["data"], true);
  Json back = ok("meeting_research_get", {{"id", "m1"}});
  EXPECT_EQ(back["status"], "active");
  EXPECT_TRUE(back["deletedAt"].is_null());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_index WHERE entity_id='m1'"), 1);

  ok("meeting_research_delete", {{"id", "m1"}});
  // Purge deletes the record (get then fails), moves only the uploaded image to the desktop trash
  // under its stored file name, leaves the outside file intact and passes over the missing one
  // without error.
  EXPECT_EQ(purge(entry_of("m1"))["data"], true);
  EXPECT_EQ(err("meeting_research_get", {{"id", "m1"}})["code"], "DATABASE_WRITE_FAILED");
  EXPECT_FALSE(fs::exists(mine["path"].get<std::string>()));
  EXPECT_EQ(read_file(trash_files() / fs::path(mine["path"].get<std::string>()).filename()), std::string("\1\2\3"));
  EXPECT_EQ(read_file(outside), "not mine");
}

TEST_F(RecycleBin, PurgedFilesGoToTheDesktopTrash) {
  storage::RecycleEntry e = trashed_file("教案.docx", "lesson");
  EXPECT_TRUE(storage::get_file_record(db(), e.item_id)->has_value());
  // The recycled file lands in the desktop trash under its own name, and both the file record and
  // the entry are removed.
  EXPECT_EQ(purge(e.id)["data"], true);
  EXPECT_FALSE(fs::exists(e.recycle_path));
  EXPECT_EQ(read_file(trash_files() / "教案.docx"), "lesson");
  EXPECT_FALSE(storage::get_file_record(db(), e.item_id)->has_value());
  EXPECT_EQ(entry_of(e.item_id), "");

  // The recycled file already gone, or a record-only entry: the record and entry go, nothing else.
  storage::RecycleEntry gone = trashed_file("gone.txt", "x");
  // A recycled file that is already gone still purges, removing the record.
  fs::remove(gone.recycle_path);
  EXPECT_EQ(purge(gone.id)["data"], true);
  EXPECT_FALSE(storage::get_file_record(db(), gone.item_id)->has_value());
  storage::RecycleEntry bound = trashed_file("bound.txt", "x");
  // An empty recycle_path makes the entry record-only: purge removes the record and entry and
  // leaves the file at the old recycle path alone.
  exec("UPDATE recycle_bin_entries SET recycle_path='' WHERE id='" + bound.id + "'");
  EXPECT_EQ(purge(bound.id)["data"], true);
  EXPECT_TRUE(fs::exists(bound.recycle_path));
}

// Each case rewrites the recycle_path of a fresh victim entry. The refused paths are outside the
// recycle tree, in another entry's bundle, reached through "..", or relative. Each refusal is
// non-retryable and leaves both record and entry in place.
TEST_F(RecycleBin, PurgeTrustsNoRecyclePathOutsideTheEntrysBundle) {
  const fs::path precious = root() / "期末成绩.xlsx";
  write_file(precious, "grades");
  storage::RecycleEntry other = trashed_file("other.txt", "other");
  struct Case {
    std::string path;
    const char* expected;
  } cases[] = {
      {precious.string(), "PATH_NOT_AUTHORIZED 待删除文件不在工作区回收目录中，未送入 Windows 回收站。"},
      {other.recycle_path, "PATH_NOT_AUTHORIZED 待删除文件不在工作区回收目录中，未送入 Windows 回收站。"},
      {"", ""},  // replaced below by a path through ".."
      {"期末成绩.xlsx", "PATH_NOT_AUTHORIZED 待删除文件不是绝对路径，未送入 Windows 回收站。"},
  };
  for (auto& c : cases) {
    storage::RecycleEntry e = trashed_file("victim.txt", "v");
    // The empty placeholder becomes a path that starts in the victim's own bundle and climbs into
    // other's bundle. A plain string-prefix check would let it through.
    if (c.path.empty()) {
      c.path = (fs::path(e.recycle_path).parent_path() / ".." / other.bundle_id / "other.txt").string();
      c.expected = "PATH_NOT_AUTHORIZED 待删除文件不在工作区回收目录中，未送入 Windows 回收站。";
    }
    SCOPED_TRACE(c.path);
    exec("UPDATE recycle_bin_entries SET recycle_path='" + c.path + "' WHERE id='" + e.id + "'");
    const fs::path saved_cwd = fs::current_path();
    // The working directory moves to the root so the relative name resolves to the real grades
    // file. It is put back right after the purge so later cases and tests are unaffected.
    fs::current_path(root());  // makes the relative path exist
    Json error = purge(e.id)["error"];
    fs::current_path(saved_cwd);
    EXPECT_EQ(code_and_message(error), c.expected);
    EXPECT_EQ(error["retryable"], false);
    EXPECT_TRUE(storage::get_file_record(db(), e.item_id)->has_value());
    EXPECT_NE(entry_of(e.item_id), "");
  }
  // A bundle folder that is a link to elsewhere is no bundle folder.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_file(elsewhere / "victim.txt", "keep");
  storage::RecycleEntry linked = trashed_file("victim.txt", "v");
  const fs::path bundle = fs::path(linked.recycle_path).parent_path();
  fs::remove_all(bundle);
  // The victim's bundle folder is replaced by a symlink to a folder outside the tree. The refusal
  // shows that the bundle's real location is checked, not its spelled path.
  fs::create_directory_symlink(elsewhere, bundle);
  EXPECT_EQ(code_and_message(purge(linked.id)["error"]),
            "PATH_NOT_AUTHORIZED 待删除文件不在工作区回收目录中，未送入 Windows 回收站。");
  EXPECT_EQ(read_file(elsewhere / "victim.txt"), "keep");

  EXPECT_EQ(read_file(precious), "grades");
  EXPECT_EQ(read_file(other.recycle_path), "other");
  // The desktop trash was never created, so no refused purge sent anything there.
  EXPECT_FALSE(fs::exists(trash_files()));

  // A relative path where nothing exists is passed over.
  storage::RecycleEntry e = trashed_file("rel.txt", "r");
  // A relative path with nothing behind it is passed over and the purge succeeds. Only the
  // existing relative path above was refused, so existence is checked before absoluteness.
  exec("UPDATE recycle_bin_entries SET recycle_path='no/such/file' WHERE id='" + e.id + "'");
  EXPECT_EQ(purge(e.id)["data"], true);
}

TEST_F(RecycleBin, FilesUnknownKindsAndMissingEntries) {
  storage::RecycleEntry f = trashed_file("a.txt", "a");
  // File entries cannot be restored through this command, and the entry stays. An unknown item
  // type gets the same restore message but a separate error on purge, and its entry is kept.
  EXPECT_EQ(code_and_message(restore(f.id)["error"]), "INVALID_ARGUMENT 文件恢复请使用文件恢复命令。");
  EXPECT_EQ(entry_of(f.item_id), f.id);

  exec("INSERT INTO recycle_bin_entries VALUES('odd', 'b', 'widget', 'w', 'w', '', '', 'x', '{}', NULL)");
  EXPECT_EQ(code_and_message(restore("odd")["error"]), "INVALID_ARGUMENT 文件恢复请使用文件恢复命令。");
  EXPECT_EQ(code_and_message(purge("odd")["error"]), "INVALID_ARGUMENT 未知回收对象。");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries WHERE id='odd'"), 1);

  // An entry id that does not exist gives DATABASE_WRITE_FAILED with the database's no-rows
  // message for both commands.
  for (Json reply : {restore("nope"), purge("nope")}) {
    EXPECT_EQ(reply["error"]["code"], "DATABASE_WRITE_FAILED");
    EXPECT_EQ(reply["error"]["details"]["databaseError"], "Query returned no rows");
  }

  // An entry whose item is gone restores to true and leaves.
  exec("INSERT INTO recycle_bin_entries VALUES('orphan', 'ob', 'task', 'no-task', 'x', '', '', 'x', '{}', NULL)");
  EXPECT_EQ(restore("orphan")["data"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries WHERE id='orphan'"), 0);
}

TEST_F(RecycleBin, NotesComeBackAndGo) {
  exec(
      "INSERT INTO personal_notes(id, content, created_at, updated_at, status, title) "
      "VALUES('n1', '内容', 'x', 'x', 'trashed', NULL)");
  // Entries are inserted by position, ten columns. Restoring the note's entry makes it active, and
  // purging a second entry for it deletes the note row.
  exec("INSERT INTO recycle_bin_entries VALUES('e1', 'b1', 'note', 'n1', '笔记', '', '', 'x', '{}', NULL)");
  EXPECT_EQ(restore("e1")["data"], true);
  EXPECT_EQ(scalar("SELECT status FROM personal_notes"), "active");
  exec("INSERT INTO recycle_bin_entries VALUES('e2', 'b2', 'note', 'n1', '笔记', '', '', 'x', '{}', NULL)");
  EXPECT_EQ(purge("e2")["data"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM personal_notes"), 0);
}

}  // namespace
}  // namespace qv::records
