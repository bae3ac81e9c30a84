#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "workspace/support/workspace_fixture.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

// The collecting walk walks wide folders side by side; what it keeps, and in which
// order, must be walk_tree's all the same.
TEST(CollectTree, KeepsWhatWalkTreeMeetsInWalkTreeOrder) {
  TempDir dir;
  const fs::path root = dir / "tree";
  // A wide folder whose subfolders are walked side by side, one of them wide again,
  // a folder that is not entered, a link to a folder and files at every level.
  for (int i = 0; i < 20; ++i) {
    const fs::path sub = root / "wide" / ("sub-" + std::to_string(i));
    write_file(sub / "a.docx", "a");
    write_file(sub / "b" / "c.txt", "c");
  }
  for (int i = 0; i < 17; ++i) write_file(root / "wide" / "sub-3" / ("inner-" + std::to_string(i)) / "x.pdf", "x");
  write_file(root / "skipped" / "hidden.txt", "h");
  write_file(root / "top.txt", "t");
  fs::create_directory_symlink(root / "wide", root / "link");

  const auto decide = [](const WalkEntry& e, bool& keep) {
    keep = e.name != "b";  // kept or not, "b" is entered
    return e.depth == 1 && e.name == "skipped" ? WalkStep::SkipChildren : WalkStep::Continue;
  };
  std::vector<std::string> walked;
  ASSERT_EQ(walk_tree(root, [&](const WalkEntry& e) {
              bool keep = false;
              const WalkStep step = decide(e, keep);
              if (keep && !e.error) walked.push_back(e.path + " " + e.relative + " " + e.name);
              return step;
            }),
            0);
  std::vector<TreeEntry> kept;
  ASSERT_EQ(collect_tree(root, decide, kept), 0);
  std::vector<std::string> collected;
  for (const auto& e : kept) {
    collected.push_back(e.path + " " + std::string(e.relative()) + " " + std::string(e.name()));
  }
  EXPECT_EQ(collected, walked);
  // wide, skipped, top.txt, link; 20 x (sub, a, c); 17 x (inner, x); not hidden.txt.
  EXPECT_EQ(walked.size(), 4u + 20u * 3u + 17u * 2u);
  // The link is kept as itself, not entered.
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](const TreeEntry& e) { return e.stat.kind == EntryKind::Symlink; }),
            1);

  std::vector<TreeEntry> none;
  EXPECT_NE(collect_tree(root / "missing", decide, none), 0);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qv::workspace
