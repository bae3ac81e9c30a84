/*
 * Tests rescan_workspace and apply_changed_paths. The rescan walks the workspace root and the
 * bound directories and reconciles the file records with the disk. apply_changed_paths applies a
 * batch of paths reported by a watcher. The tests check which records are kept unchanged, updated,
 * marked missing or offline, or created afresh, and that the rescan answers the same records the
 * store lists. Records are read back by path among active ones with active, and by id whatever
 * their status with by_id.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/rescan.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::write_file;

class Rescan : public testing::WorkspaceTest {
 protected:
  // Returns the active record at a path, or an empty optional when no record there is active.
  std::optional<FileRecord> active(const fs::path& p) {
    auto r = storage::find_active_file_record_by_path(*ws->database, p.string());
    EXPECT_TRUE(r);
    return *r;
  }
  // Reads a record by id whatever its status; used for records that are no longer active.
  FileRecord by_id(const std::string& id) {
    auto r = storage::get_file_record(*ws->database, id);
    EXPECT_TRUE(r && *r);
    return **r;
  }
};

// Files starting with ~$ are not indexed. On the second rescan an untouched file's record stays
// equal field by field. An edited file gets its new size, 11 bytes for "version two", and keeps
// its created_at. A deleted file's record becomes missing and is among the records returned.
TEST_F(Rescan, MarksMissingRecordsAndLeavesUnchangedOnesUntouched) {
  write_file(root() / "教学" / "keep.docx", "keep");
  write_file(root() / "教学" / "edit.docx", "v1");
  write_file(root() / "教学" / "gone.docx", "gone");
  write_file(root() / "教学" / "~$keep.docx", "owner file");
  ASSERT_TRUE(rescan_workspace(*ws));
  const FileRecord keep = *active(root() / "教学" / "keep.docx");
  const FileRecord edit = *active(root() / "教学" / "edit.docx");
  const FileRecord gone = *active(root() / "教学" / "gone.docx");
  EXPECT_FALSE(active(root() / "教学" / "~$keep.docx"));
  EXPECT_EQ(keep.relative_path, "教学/keep.docx");
  EXPECT_EQ(keep.extension, "docx");

  fs::remove(root() / "教学" / "gone.docx");
  write_file(root() / "教学" / "edit.docx", "version two");
  auto live = rescan_workspace(*ws);
  ASSERT_TRUE(live);
  EXPECT_EQ(by_id(keep.id), keep);  // not rewritten: same stamps
  const FileRecord edited = by_id(edit.id);
  EXPECT_EQ(edited.size_bytes, 11);
  EXPECT_EQ(edited.created_at, edit.created_at);
  const FileRecord missing = by_id(gone.id);
  EXPECT_EQ(missing.status, "missing");
  EXPECT_TRUE(std::any_of(live->begin(), live->end(), [&](const auto& r) { return r == missing; }));

  // A file found again at the same path gets a new record; the missing one stays missing.
  write_file(root() / "教学" / "gone.docx", "back");
  ASSERT_TRUE(rescan_workspace(*ws));
  EXPECT_EQ(by_id(gone.id).status, "missing");
  auto back = active(root() / "教学" / "gone.docx");
  ASSERT_TRUE(back);
  EXPECT_NE(back->id, gone.id);
}

// After deletions, edits, a new file and a newly bound directory, the records the rescan returns
// must match list_file_records. Their order is by file name with A to Z folded to lower case.
TEST_F(Rescan, AnswersExactlyWhatTheCatalogueHolds) {
  for (int i = 0; i < 30; ++i) write_file(root() / "教学" / ("Zeta-" + std::to_string(i) + ".txt"), "z");
  write_file(root() / "模板" / "alpha.docx", "a");
  ASSERT_TRUE(rescan_workspace(*ws));
  fs::remove(root() / "教学" / "Zeta-3.txt");
  write_file(root() / "教学" / "Zeta-4.txt", "changed");
  write_file(root() / "教学" / "beta.txt", "new");
  write_file(dir / "USB" / "ext.pdf", "e");
  auto bound = storage::insert_bound_directory(*ws->database, (dir / "USB").string(), "USB");
  ASSERT_TRUE(bound);
  auto live = rescan_workspace(*ws);
  ASSERT_TRUE(live);
  auto stored = storage::list_file_records(*ws->database);
  ASSERT_TRUE(stored);
  // Same records, same order (names compared with A-Z folded; ties may come either way).
  ASSERT_EQ(live->size(), stored->size());
  // Sorting both lists by id compares them as sets, apart from the order checked below.
  auto by_id = [](std::vector<FileRecord> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return v;
  };
  EXPECT_EQ(by_id(*live), by_id(*stored));
  // Folds ASCII upper case only: adding 32 turns 'Z' (90) into 'z' (122). Other bytes, such as the
  // UTF-8 of CJK names, compare unchanged.
  const auto folded = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  for (std::size_t i = 1; i < live->size(); ++i) {
    EXPECT_LE(folded((*live)[i - 1].file_name), folded((*live)[i].file_name)) << i;
  }
}

// A rescan keeps an owned record's id and owner, and does not walk the data folder. It does not
// follow a directory symlink out of the root, and it records no file symlink.
TEST_F(Rescan, IndexingKeepsOwnersAndSkipsTheDataFolderAndLinks) {
  write_file(root() / "教学" / "task.docx", "t");
  auto owned = upsert_file_record(*ws, root() / "教学" / "task.docx", std::nullopt, "task", std::string("t-1"));
  ASSERT_TRUE(owned);
  write_file(root() / ".quorvane" / "attachments" / "a.png", "png");
  auto attachment =
      upsert_file_record(*ws, root() / ".quorvane" / "attachments" / "a.png", std::nullopt, "task", std::string("t-2"));
  ASSERT_TRUE(attachment);
  write_file(dir / "outside" / "o.txt", "o");
  // door leads to a folder outside the root, and alias.docx is a relative link to task.docx in the
  // same folder.
  fs::create_directory_symlink(dir / "outside", root() / "教学" / "door");
  fs::create_symlink("task.docx", root() / "教学" / "alias.docx");

  auto live = rescan_workspace(*ws);
  ASSERT_TRUE(live);
  const FileRecord again = *active(root() / "教学" / "task.docx");
  EXPECT_EQ(again.id, owned->id);
  EXPECT_EQ(again.owner_type, "task");
  EXPECT_EQ(again.owner_id, "t-1");
  EXPECT_FALSE(active(dir / "outside" / "o.txt"));
  for (const auto& r : *live) EXPECT_FALSE(r.absolute_path.ends_with("alias.docx"));
  // The attachment lies in the data folder: not walked, but still checked for presence.
  fs::remove(root() / ".quorvane" / "attachments" / "a.png");
  ASSERT_TRUE(rescan_workspace(*ws));
  EXPECT_EQ(by_id(attachment->id).status, "missing");
}

// Files under an unreachable bound directory become offline rather than missing, even a record
// already missing, and the directory is marked unavailable. When the folder returns it is
// available again with a scan time. The old record stays offline, and the file gets a new active
// record.
TEST_F(Rescan, AnUnreachableBoundDirectoryGoesOffline) {
  write_file(dir / "USB" / "a.pdf", "a");
  write_file(dir / "USB" / "b.pdf", "b");
  auto bound = storage::insert_bound_directory(*ws->database, (dir / "USB").string(), "USB");
  ASSERT_TRUE(bound);
  ASSERT_TRUE(rescan_workspace(*ws));
  const FileRecord a = *active(dir / "USB" / "a.pdf");
  const FileRecord b = *active(dir / "USB" / "b.pdf");
  EXPECT_EQ(a.source_type, "external");

  fs::remove(dir / "USB" / "b.pdf");
  ASSERT_TRUE(rescan_workspace(*ws));
  EXPECT_EQ(by_id(b.id).status, "missing");

  // Renaming the folder away makes the bound path unreachable.
  fs::rename(dir / "USB", dir / "USB-unplugged");
  auto live = rescan_workspace(*ws);
  ASSERT_TRUE(live);
  EXPECT_EQ(by_id(a.id).status, "offline");
  EXPECT_EQ(by_id(b.id).status, "offline");
  auto listed = storage::list_bound_directories(*ws->database);
  ASSERT_TRUE(listed);
  // Only one directory is bound in this test, so index 0 is it.
  EXPECT_FALSE((*listed)[0].is_available);

  fs::rename(dir / "USB-unplugged", dir / "USB");
  ASSERT_TRUE(rescan_workspace(*ws));
  listed = storage::list_bound_directories(*ws->database);
  EXPECT_TRUE((*listed)[0].is_available);
  EXPECT_TRUE((*listed)[0].last_scanned_at);
  EXPECT_EQ(by_id(a.id).status, "offline");
  auto fresh = active(dir / "USB" / "a.pdf");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, a.id);
}

// Patch mode returns a record for each path that exists or had an active record: new.docx is
// recorded and old.docx is now missing. Paths absent from disk go to missing_paths, and the ./
// form of old.docx counts once. Temporary .qv-tmp- names and the database and log files in the
// data folder give neither records nor missing paths.
TEST_F(Rescan, ChangedPathsFromTheWatcher) {
  write_file(root() / "教学" / "new.docx", "n");
  write_file(root() / "教学" / "old.docx", "o");
  auto old = upsert_file_record(*ws, root() / "教学" / "old.docx", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(old);
  fs::remove(root() / "教学" / "old.docx");
  const std::vector<fs::path> batch{
      root() / "教学" / "new.docx",
      root() / "教学" / "old.docx",
      root() / "教学" / "." / "old.docx",   // the same vanished path in another form
      root() / "教学" / "never-recorded.txt",
      root() / "教学" / ".qv-tmp-1234",
      root() / ".quorvane" / "app.db",
      root() / ".quorvane" / "app.db-wal",
      root() / ".quorvane" / "logs" / "import-diagnostic.log",
  };
  auto change = apply_changed_paths(*ws, batch);
  ASSERT_TRUE(change) << change.error().message;
  EXPECT_EQ(change->mode, "patch");
  ASSERT_EQ(change->records.size(), 2u);
  EXPECT_EQ(change->records[0].absolute_path, (root() / "教学" / "new.docx").string());
  EXPECT_EQ(change->records[1].id, old->id);
  EXPECT_EQ(change->records[1].status, "missing");
  // Here missing_paths follows the order of the batch.
  EXPECT_EQ(change->missing_paths, (std::vector<std::string>{(root() / "教学" / "old.docx").string(),
                                                             (root() / "教学" / "never-recorded.txt").string()}));
  std::string json;
  // The writer puts mode first, then records, and names the list missingPaths in camel case.
  write_file_system_change(json, *change);
  EXPECT_TRUE(json.starts_with("{\"mode\":\"patch\",\"records\":[{\"id\":"));
  EXPECT_NE(json.find("\"missingPaths\":[\"" + (root() / "教学" / "old.docx").string()), std::string::npos);

  // A path outside the roots refuses the batch before anything of it is written (the
  // watcher then applies the paths one by one and reports the bad one).
  write_file(root() / "教学" / "first.txt", "f");
  write_file(dir / "elsewhere.txt", "e");
  // first.txt is valid yet gets no record, because the second path lies outside the roots; sent
  // alone it is recorded.
  auto refused = apply_changed_paths(*ws, {root() / "教学" / "first.txt", dir / "elsewhere.txt"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(active(root() / "教学" / "first.txt"));
  ASSERT_TRUE(apply_changed_paths(*ws, {root() / "教学" / "first.txt"}));
  EXPECT_TRUE(active(root() / "教学" / "first.txt"));
}

}  // namespace
}  // namespace qv::workspace
