// Copies and moves killed at every step: a forked child runs the operation and kills
// itself (SIGKILL) at step k of the file-system seam, for k = 1, 2, ... until the
// operation completes. After each death the workspace is reopened (the recovery pass
// runs), and then every journal row is closed, no temporary item is left, each piece
// of content is where exactly one copy of it should be, and the records agree with
// the disk.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/file_records.hpp"
#include "workspace/grants.hpp"
#include "workspace/move_ops.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/support/workspace_fixture.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The two locations a scenario touches: the workspace root and an outside folder that the test
// grants.
struct World {
  fs::path root;
  fs::path outside;
};

// The tallies that `check` compares against the contents found on disk after each kill.
struct Expectations {
  std::map<std::string, int> exactly;      // content -> times it appears (workspace, recycle bin and outside)
  std::vector<std::string> all_or_none;    // a copy's contents: every one once more, or none
  std::vector<std::string> records;        // records whose status must agree with the disk
};

// `prepare` runs once in a fresh workspace, before any kill, and fills the expectations; `operate`
// runs the copy or move itself and reports whether it succeeded.
struct Scenario {
  std::string name;
  std::function<void(const storage::OpenWorkspace&, const World&, Expectations&)> prepare;
  std::function<bool(const storage::OpenWorkspace&, const World&)> operate;
};

// The marker starts each piece of content, so every piece can be told apart when files are counted
// by their content.
std::string content(std::string_view marker) { return "<" + std::string(marker) + ">" + std::string(300, 'x'); }

// Writing and counting in one step keeps every file `put` in the tally exactly once.
void put(Expectations& e, const fs::path& path, std::string_view marker) {
  write_file(path, content(marker));
  e.exactly[content(marker)] += 1;
}

// A non-"none" owner gets the owner id "o", which `check` later requires to survive; if the upsert
// fails the test is marked failed and an empty id is returned.
std::string recorded(const storage::OpenWorkspace& ws, const fs::path& path, std::string_view owner = "none") {
  auto r = upsert_file_record(ws, path, std::nullopt, owner, owner == "none" ? std::nullopt : std::optional<std::string>("o"));
  EXPECT_TRUE(r);
  return r ? r->id : std::string();
}

// Five scenarios, selected by the parameter index of the Range below, so that range has to match
// this count.
std::vector<Scenario> scenarios() {
  return {
      {"copy a folder in",
       [](const auto&, const World& w, Expectations& e) {
         put(e, w.outside / "Lessons" / "a.pptx", "slides");
         write_file(w.outside / "Lessons" / "b" / "c.docx", content("doc"));
         // Sets the count by hand, with the same effect as `put`.
         e.exactly[content("doc")] = 1;
         // Both files of the copied folder go together: a crash may leave neither copy or both,
         // never just one.
         e.all_or_none = {content("slides"), content("doc")};
       },
       [](const auto& ws, const World& w) {
         return copy_path(ws, w.outside / "Lessons", w.root / "教学", ConflictPolicy::AutoRename, "none", std::nullopt,
                          {})
             .has_value();
       }},
      {"copy a file over another with replace",
       [](const auto& ws, const World& w, Expectations& e) {
         put(e, w.outside / "plan.docx", "new plan");
         put(e, w.root / "教学" / "plan.docx", "old plan");
         e.records.push_back(recorded(ws, w.root / "教学" / "plan.docx", "task"));
         // The old plan keeps its count of one, because Replace sends it into the recycle bin and
         // `check` counts recycle contents.
         e.exactly[content("new plan")] = 1;  // plus the copy, counted below
         e.all_or_none = {content("new plan")};
       },
       [](const auto& ws, const World& w) {
         return copy_path(ws, w.outside / "plan.docx", w.root / "教学", ConflictPolicy::Replace, "none", std::nullopt, {})
             .has_value();
       }},
      {"move a folder",
       [](const auto& ws, const World& w, Expectations& e) {
         put(e, w.root / "教学" / "Unit 3" / "plan.docx", "plan");
         put(e, w.root / "教学" / "Unit 3" / "deep" / "notes.txt", "notes");
         put(e, w.root / "教学" / "Unit 3" / "~$plan.docx", "owner");
         // The destination folder exists beforehand and holds no "Unit 3", so the Cancel policy
         // meets no conflict.
         fs::create_directories(w.root / "资源" / "Sub");
         e.records.push_back(recorded(ws, w.root / "教学" / "Unit 3", "task"));
       },
       [](const auto& ws, const World& w) {
         return move_path(ws, w.root / "教学" / "Unit 3", w.root / "资源" / "Sub", ConflictPolicy::Cancel, "none",
                          std::nullopt)
             .has_value();
       }},
      {"move a file over another with replace",
       [](const auto& ws, const World& w, Expectations& e) {
         put(e, w.root / "教学" / "a.docx", "moving");
         put(e, w.root / "资源" / "a.docx", "occupant");
         e.records.push_back(recorded(ws, w.root / "教学" / "a.docx", "task"));
         // Both records are checked: the moved file's and the replaced occupant's, which must end
         // active or trashed with its item still present.
         e.records.push_back(recorded(ws, w.root / "资源" / "a.docx"));
       },
       [](const auto& ws, const World& w) {
         return move_path(ws, w.root / "教学" / "a.docx", w.root / "资源", ConflictPolicy::Replace, "none", std::nullopt)
             .has_value();
       }},
      {"move in from a granted folder",
       [](const auto&, const World& w, Expectations& e) {
         // This source lies in the outside folder, reachable only through the grant made in the
         // test body.
         put(e, w.outside / "Picked" / "x.pdf", "picked");
         put(e, w.outside / "Picked" / "y" / "z.pdf", "nested");
       },
       [](const auto& ws, const World& w) {
         return move_path(ws, w.outside / "Picked", w.root / "教学", ConflictPolicy::AutoRename, "none", std::nullopt)
             .has_value();
       }},
  };
}

// Walks with an error_code, so an unreadable or vanished entry ends the walk instead of throwing.
// Entries named ".qv-tmp-" are collected before the skip test, so temporaries inside the skipped
// area are reported too. Only regular files that are not symlinks are counted, keyed by their
// content.
std::map<std::string, int> contents_below(const fs::path& folder, const fs::path& skip, const fs::path& keep,
                                          std::vector<fs::path>& temporaries) {
  std::map<std::string, int> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    if (p.filename().string().starts_with(".qv-tmp-")) temporaries.push_back(p);
    if (is_same_or_descendant(p, skip) && !is_same_or_descendant(p, keep)) continue;
    if (!it->is_symlink() && it->is_regular_file()) seen[read_file(p)] += 1;
  }
  return seen;
}

void check(const storage::OpenWorkspace& ws, const World& w, const Expectations& e, const std::string& where) {
  SCOPED_TRACE(where);
  // Every journal row must be closed after recovery, whatever step the kill hit.
  auto rows = storage::list_incomplete_file_operations(*ws.database);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty()) << rows->size() << " journal rows left open";

  std::vector<fs::path> temporaries;
  // The workspace's own .quorvane area is skipped except its recycle folder, so contents sent to
  // the recycle bin still count once.
  auto seen = contents_below(ws.root, ws.root / ".quorvane", ws.root / ".quorvane" / "recycle", temporaries);
  for (const auto& [text, n] : contents_below(w.outside, {}, {}, temporaries)) seen[text] += n;
  for (const auto& t : temporaries) ADD_FAILURE() << "temporary item left: " << t;

  int copies = 0;
  // Counts the extra occurrences of the copied contents. In "copy a folder in", seeing slides and
  // doc twice each gives 2 (committed), seeing only slides twice gives 1 (partial). `at` requires
  // every all_or_none content to have an `exactly` entry.
  for (const auto& c : e.all_or_none) copies += seen[c] - e.exactly.at(c);
  EXPECT_TRUE(copies == 0 || copies == static_cast<int>(e.all_or_none.size())) << "a copy committed in part";
  for (const auto& [text, times] : e.exactly) {
    const bool copied = std::find(e.all_or_none.begin(), e.all_or_none.end(), text) != e.all_or_none.end();
    // Each copied content is expected once more only when the copy committed as a whole.
    const int expected = times + (copied && copies ? 1 : 0);
    EXPECT_EQ(seen[text], expected) << text.substr(0, 16);
  }

  // Each tracked record must still exist, point at an item that exists without following symlinks,
  // be active or trashed, and keep its owner id.
  for (const auto& id : e.records) {
    auto r = storage::get_file_record(*ws.database, id);
    ASSERT_TRUE(r && *r) << id;
    EXPECT_TRUE(path_exists_nofollow((*r)->absolute_path)) << (*r)->status << " record without its item: "
                                                           << (*r)->absolute_path;
    EXPECT_TRUE((*r)->status == "active" || (*r)->status == "trashed") << (*r)->status;
    if ((*r)->owner_type != "none") {
      EXPECT_EQ((*r)->owner_id, "o");  // an owned record never loses its owner
    }
  }
}

class FileOpsCrashMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileOpsCrashMatrix, EveryStepSurvivesAKill) {
  const Scenario scenario = scenarios()[GetParam()];
  // Uses /dev/shm when present so the many copies of the world are made in memory; otherwise the
  // default temporary location is used.
  const fs::path shm = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path();
  TempDir dir(shm);
  const fs::path world = dir / "world";
  const fs::path pristine = dir / "pristine";
  const World w{world / "Work", world / "outside"};
  fs::create_directories(w.outside);
  // Grants are cleared before and after the test, so one scenario's grant cannot leak into another
  // test.
  clear_grants();
  ASSERT_TRUE(grant_path(w.outside));
  Expectations expected;
  {
    auto ws = create_workspace_layout(w.root);
    ASSERT_TRUE(ws) << ws.error().message;
    scenario.prepare(**ws, w, expected);
    // An ASSERT inside `prepare` only leaves the lambda, so the test stops here if one failed.
    if (HasFatalFailure()) return;
  }
  // Each check call receives a label naming where the run stopped, which SCOPED_TRACE in `check`
  // attaches to any failure.
  testing::kill_at_every_step(
      world, pristine, w.root, scenario.name, [&](const storage::OpenWorkspace& ws) { return scenario.operate(ws, w); },
      [&](const storage::OpenWorkspace& ws, const std::string& where) { check(ws, w, expected, where); });
  clear_grants();
}

// Test names come from the scenario names through `test_name_of`.
INSTANTIATE_TEST_SUITE_P(CopyAndMove, FileOpsCrashMatrix, ::testing::Range<std::size_t>(0, 5),
                         [](const auto& info) { return testing::test_name_of(scenarios()[info.param].name); });

}  // namespace
}  // namespace qv::workspace
