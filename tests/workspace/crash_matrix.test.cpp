// The crash matrix: every journalled operation is run in a forked child that kills
// itself (SIGKILL) at step k of the file-system seam, for k = 1, 2, ... until the
// operation completes. After each death the workspace is reopened (which runs the
// recovery pass), and then: no file is lost or doubled, no half-written file is
// visible under any name, no temporary item is left, every journal row is closed,
// and every record agrees with the disk.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/journal.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/recycle.hpp"
#include "workspace/support/workspace_fixture.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Expected state, recorded while preparing, that check_workspace compares with the workspace after
// every kill.
struct Tracked {
  std::vector<std::string> record_ids;          // records whose place must agree with the disk
  std::map<std::string, int> contents;          // file content -> times it must appear in the workspace
  std::map<std::string, int> links;             // link target -> times it must appear
  fs::path outside_source;                      // the copy scenario's source, outside the workspace
  // Path relative to outside_source mapped to its content; the copy's source must still hold each
  // one after every kill.
  std::map<std::string, std::string> source_files;
  std::vector<std::string> copied_contents;     // all or none of these appear once more (copy)
};

// prepare runs once before the kill loop; operate is the step that is killed partway through and
// returns whether it succeeded.
struct Scenario {
  std::string name;
  std::function<void(const storage::OpenWorkspace&, const fs::path& dir, Tracked&)> prepare;
  std::function<bool(const storage::OpenWorkspace&, const fs::path& dir, const Tracked&)> operate;
};

// Starts with "<marker>" and pads to size with a letter picked by marker length: "plan" has 4
// characters, so the padding is 'e'. Distinct markers keep each tracked content unique, so files
// can be counted by content.
std::string content(std::string_view marker, std::size_t size) {
  std::string s = "<" + std::string(marker) + ">";
  s.resize(size, static_cast<char>('a' + marker.size() % 26));
  return s;
}

// Each write raises the expected count of that content by one, so writing the same text twice
// expects two files.
void add_file(Tracked& t, const fs::path& path, const std::string& text) {
  write_file(path, text);
  t.contents[text] += 1;
}

// A folder with a large file, a nested file, an office owner file and two links.
fs::path make_unit(Tracked& t, const fs::path& parent, const fs::path& outside) {
  // The owner file counts as tracked content here, so deleting and restoring the folder must keep
  // it.
  const fs::path unit = parent / "Unit 3";
  add_file(t, unit / "plan.docx", content("plan", 1536 * 1024));
  add_file(t, unit / "sub" / "notes.txt", content("notes", 100));
  add_file(t, unit / "~$plan.docx", content("owner", 50));
  fs::create_directories(outside);
  // A relative file link and a directory link to the outside folder; both are counted by their
  // stored target text.
  fs::create_symlink("plan.docx", unit / "alias");
  fs::create_directory_symlink(outside, unit / "door");
  t.links["plan.docx"] += 1;
  t.links[outside.string()] += 1;
  return unit;
}

// What every scenario leaves true after a crash and a reopen.
void check_workspace(const storage::OpenWorkspace& ws, const Tracked& t, const std::string& where) {
  SCOPED_TRACE(where);
  // After the reopen's recovery pass every journal row must be closed.
  auto rows = storage::list_incomplete_file_operations(*ws.database);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty()) << rows->size() << " journal rows left open";

  std::map<std::string, int> seen;
  std::map<std::string, int> links;
  std::error_code ec;
  // The error_code form stops the walk on the first error instead of throwing.
  for (auto it = fs::recursive_directory_iterator(ws.root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    // Checked before the internal folder is skipped, so a leftover temporary fails the check
    // wherever it is.
    EXPECT_FALSE(name.starts_with(".qv-tmp-")) << "temporary item left: " << p;
    // The internal folder is skipped apart from the recycle folder, where trashed items live and
    // still count toward the tallies.
    if (is_same_or_descendant(p, ws.root / ".quorvane") && !is_same_or_descendant(p, recycle_folder(ws.root))) continue;
    // Links are counted by their stored target and never followed; the iterator's default options
    // do not descend through the directory link either.
    if (it->is_symlink()) {
      links[fs::read_symlink(p).string()] += 1;
      continue;
    }
    if (!it->is_regular_file()) continue;
    const std::string text = read_file(p);
    seen[text] += 1;
    // A file whose content matches no tracked or copied text is a torn or stray write.
    bool known = t.contents.contains(text);
    for (const auto& c : t.copied_contents) known = known || c == text;
    EXPECT_TRUE(known) << "unexpected (half-written?) file " << p << " of " << text.size() << " bytes";
  }
  // Exact counts catch both a lost file (too few) and a doubled one (too many).
  for (const auto& [text, times] : t.contents) {
    EXPECT_EQ(seen[text], times) << "content " << text.substr(0, 16) << " appears " << seen[text] << " times";
  }
  for (const auto& [target, times] : t.links) EXPECT_EQ(links[target], times) << "link to " << target;
  // Only the copy scenario fills copied_contents: the copy is either fully present or absent, and
  // its source is unchanged.
  if (!t.copied_contents.empty()) {
    int copies = 0;
    for (const auto& c : t.copied_contents) copies += seen[c];
    EXPECT_TRUE(copies == 0 || copies == static_cast<int>(t.copied_contents.size()))
        << "a copy committed in part: " << copies << " of " << t.copied_contents.size();
    for (const auto& [rel, text] : t.source_files) EXPECT_EQ(read_file(t.outside_source / rel), text) << rel;
  }

  // For each tracked record, its item must exist at the record's path, checked without following
  // links.
  for (const auto& id : t.record_ids) {
    auto r = storage::get_file_record(*ws.database, id);
    ASSERT_TRUE(r && *r) << id;
    const FileRecord& rec = **r;
    EXPECT_TRUE(path_exists_nofollow(rec.absolute_path)) << rec.status << " record without its item: " << rec.absolute_path;
    auto entries = storage::list_recycle_entries(*ws.database);
    ASSERT_TRUE(entries);
    int entries_for_it = 0;
    for (const auto& e : *entries) {
      if (e.item_id != id) continue;
      ++entries_for_it;
      EXPECT_EQ(rec.status, "trashed");
      EXPECT_EQ(e.recycle_path, rec.absolute_path);
    }
    // A trashed record needs exactly one recycle entry, at the record's own path; an active one
    // needs none.
    EXPECT_EQ(entries_for_it, rec.status == "trashed" ? 1 : 0) << rec.absolute_path;
    // An active record must be the one found by a path lookup, so no other active record claims
    // that path.
    if (rec.status == "active") {
      auto found = storage::find_active_file_record_by_path(*ws.database, rec.absolute_path);
      ASSERT_TRUE(found && *found);
      EXPECT_EQ((*found)->id, id);
    }
  }
}

// The steps a journalled copy takes, composed from the engine as the copy operation does.
bool copy_into(const storage::OpenWorkspace& ws, const fs::path& source, const fs::path& target_folder) {
  // The gate is kept in a local for the whole function, covering every step below.
  const OperationGate gate = enter_file_operation(ws.root);
  auto roots = load_authorized_roots(ws);
  auto canonical = canonicalize_path(source);
  if (!roots || !canonical || !check_import_source_readable(*canonical)) return false;
  auto folder = authorize_target_directory(target_folder, *roots);
  if (!folder) return false;
  // AutoRename picks a free final name before anything is written.
  auto resolution = resolve_target_conflict(ws, *folder, canonical->filename().string(), ConflictPolicy::AutoRename,
                                            *canonical);
  if (!resolution) return false;
  // The temporary item sits in the target folder, so the commit is a rename inside one folder.
  const fs::path temp = temp_path_in(*folder);
  // The journal row is opened before any bytes are written and names the source, the final target
  // and the temporary, so recovery after a kill has all three.
  auto op = begin_file_operation(ws, "copy", *canonical, resolution->target_path, temp);
  if (!op) return false;
  std::optional<fs::path> committed;
  Result<FileRecord> outcome = [&]() -> Result<FileRecord> {
    if (auto c = copy_folder_verified(*canonical, temp, *folder, {}); !c) return fail(c.error());
    if (const int err = commit_rename(temp, resolution->target_path); err) {
      return fail(app_error_from_errno("TEMP_WRITE_FAILED", "复制内容已校验，但无法提交正式文件名。", err, true));
    }
    // Set only after the rename succeeds, so abort_file_operation can tell whether the final item
    // exists on disk.
    committed = resolution->target_path;
    return upsert_file_record(ws, resolution->target_path, std::nullopt, "none", std::nullopt);
  }();
  // Success and failure both pass through abort_file_operation, which receives the outcome and, on
  // success, returns the finished record with the message.
  auto done = abort_file_operation(ws, *op, committed, temp, resolution->replaced_entry, std::move(outcome),
                                   "复制完成，源文件保持不变。");
  if (!done) return false;
  (void)index_directory_tree(ws, done->record.absolute_path, std::nullopt);
  return true;
}

// Five scenarios; the Range(0, 5) instantiation below must match this count.
std::vector<Scenario> scenarios() {
  return {
      {"delete a file",
       [](const auto& ws, const fs::path&, Tracked& t) {
         const fs::path plan = ws.root / "教学" / "plan.docx";
         add_file(t, plan, content("big", 1536 * 1024));
         t.record_ids.push_back(upsert_file_record(ws, plan, std::nullopt, "task", std::string("t-1"))->id);
       },
       [](const auto& ws, const fs::path&, const Tracked& t) { return bool(move_to_recycle(ws, t.record_ids[0])); }},
      {"delete a folder",
       [](const auto& ws, const fs::path& dir, Tracked& t) {
         const fs::path unit = make_unit(t, ws.root / "教学", dir / "outside");
         t.record_ids.push_back(upsert_file_record(ws, unit, std::nullopt, "none", std::nullopt)->id);
       },
       [](const auto& ws, const fs::path&, const Tracked& t) { return bool(move_to_recycle(ws, t.record_ids[0])); }},
      {"restore a folder",
       [](const auto& ws, const fs::path& dir, Tracked& t) {
         const fs::path unit = make_unit(t, ws.root / "教学", dir / "outside");
         t.record_ids.push_back(upsert_file_record(ws, unit, std::nullopt, "none", std::nullopt)->id);
         // A fatal failure here is caught by the HasFatalFailure check in the test body.
         ASSERT_TRUE(move_to_recycle(ws, t.record_ids[0]));
       },
       [](const auto& ws, const fs::path&, const Tracked&) {
         auto entries = storage::list_recycle_entries(*ws.database);
         // Cancel is enough here because nothing occupies the folder's original place.
         return entries && restore_from_recycle(ws, entries->front().id, ConflictPolicy::Cancel).has_value();
       }},
      {"restore over an occupant with replace",
       [](const auto& ws, const fs::path&, Tracked& t) {
         const fs::path plan = ws.root / "教学" / "plan.docx";
         add_file(t, plan, content("first", 1200 * 1024));
         t.record_ids.push_back(upsert_file_record(ws, plan, std::nullopt, "none", std::nullopt)->id);
         // The first file is trashed and a new occupant then takes its path, so both contents are
         // tracked and the Replace restore must keep each exactly once.
         ASSERT_TRUE(move_to_recycle(ws, t.record_ids[0]));
         add_file(t, plan, content("occupant", 300));
       },
       [](const auto& ws, const fs::path&, const Tracked&) {
         auto entries = storage::list_recycle_entries(*ws.database);
         return entries && restore_from_recycle(ws, entries->front().id, ConflictPolicy::Replace).has_value();
       }},
      {"copy a folder in",
       [](const auto& ws, const fs::path& dir, Tracked& t) {
         t.outside_source = dir / "import" / "Lessons";
         for (const auto& [rel, text] : std::map<std::string, std::string>{
                  {"a.pptx", content("slides", 1100 * 1024)}, {"b/c.docx", content("doc", 200)}}) {
           write_file(t.outside_source / rel, text);
           t.source_files[rel] = text;
           t.copied_contents.push_back(text);
         }
         (void)ws;
       },
       [](const auto& ws, const fs::path&, const Tracked& t) {
         return copy_into(ws, t.outside_source, ws.root / "教学");
       }},
  };
}

// The parameter is an index into scenarios().
class CrashMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashMatrix, EveryStepSurvivesAKill) {
  const Scenario scenario = scenarios()[GetParam()];
  SCOPED_TRACE(scenario.name);
  // Uses /dev/shm when it exists, otherwise an empty path handed to TempDir.
  const fs::path shm = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path();
  TempDir dir(shm);
  const fs::path root = dir / "Work";
  const fs::path pristine = dir / "pristine";
  Tracked tracked;
  {
    auto ws = create_workspace_layout(root);
    ASSERT_TRUE(ws) << ws.error().message;
    scenario.prepare(**ws, dir.path(), tracked);
    // Stops the test when an ASSERT inside prepare failed, since the tracked state would then be
    // incomplete.
    if (HasFatalFailure()) return;
  }
  testing::kill_at_every_step(
      root, pristine, root, scenario.name,
      [&](const storage::OpenWorkspace& ws) { return scenario.operate(ws, dir.path(), tracked); },
      [&](const storage::OpenWorkspace& ws, const std::string& where) { check_workspace(ws, tracked, where); });
}

// Each instance is named after its scenario rather than its index.
INSTANTIATE_TEST_SUITE_P(Operations, CrashMatrix, ::testing::Range<std::size_t>(0, 5),
                         [](const auto& info) { return testing::test_name_of(scenarios()[info.param].name); });

}  // namespace
}  // namespace qv::workspace
