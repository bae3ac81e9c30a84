/*
 * Checks the process-wide grant list that lets paths outside the workspace roots be authorized.
 * grant_path adds a folder or a save target. authorize_path and authorize_new_path resolve a
 * candidate and accept it when it lies under a root or a grant. revoke_grant removes a grant.
 * Grants live in shared state that outlasts a single test, so the fixture clears them before and
 * after each test. Candidates are compared after "..", links and canonical form are resolved, so a
 * sibling that shares a name prefix, or a link leading out of a granted folder, is refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "workspace/support/workspace_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

class Grants : public ::testing::Test {
 protected:
  // Clearing on both sides keeps a grant left behind by a failed test from reaching the next one.
  void SetUp() override { clear_grants(); }
  void TearDown() override { clear_grants(); }
  TempDir dir;
};

TEST_F(Grants, GrantedFolderCoversWhatLiesBelowIt) {
  write_file(dir / "picked" / "a" / "b.txt", "b");
  // "pickedX" shares the leading text of the granted "picked" but is not below it, so it must be
  // refused.
  write_file(dir / "pickedX" / "c.txt", "c");
  write_file(dir / "Work" / "w.txt", "w");
  const std::vector<fs::path> roots{dir / "Work"};

  EXPECT_FALSE(authorize_path(roots, dir / "picked" / "a" / "b.txt"));
  ASSERT_TRUE(grant_path(dir / "picked"));
  // The ".." is resolved before the check, and the authorized value returned is the normalized
  // path.
  auto inside = authorize_path(roots, dir / "picked" / "a" / ".." / "a" / "b.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, dir / "picked" / "a" / "b.txt");
  // The workspace roots keep authorizing their own contents alongside the grants.
  EXPECT_TRUE(authorize_path(roots, dir / "Work" / "w.txt"));

  auto sibling = authorize_path(roots, dir / "pickedX" / "c.txt");
  ASSERT_FALSE(sibling);
  EXPECT_EQ(sibling.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(sibling.error().message, "该路径不在主工作区或已绑定目录中，未执行操作。");
  // The error details carry the normalized form of the refused path.
  EXPECT_EQ((*sibling.error().details)["pathNormalized"], (dir / "pickedX" / "c.txt").string());

  revoke_grant(dir / "picked");
  EXPECT_FALSE(authorize_path(roots, dir / "picked" / "a" / "b.txt"));
}

TEST_F(Grants, LinksAreJudgedByWhereTheyLead) {
  write_file(dir / "secret" / "s.txt", "s");
  fs::create_directories(dir / "picked");
  fs::create_directory_symlink(dir / "secret", dir / "picked" / "door");
  ASSERT_TRUE(grant_path(dir / "picked"));
  // The link lies inside the granted folder, but the folder it leads to is not granted, so the
  // path is refused.
  EXPECT_FALSE(authorize_path({}, dir / "picked" / "door" / "s.txt"));

  // Granting a link grants the folder it leads to, in canonical form.
  ASSERT_TRUE(grant_path(dir / "picked" / "door"));
  EXPECT_EQ(granted_paths().back(), dir / "secret");
  EXPECT_TRUE(authorize_path({}, dir / "secret" / "s.txt"));
}

TEST_F(Grants, SaveTargetsThatDoNotExistYet) {
  fs::create_directories(dir / "exports");
  const fs::path target = dir / "exports" / "成绩.xlsx";
  ASSERT_TRUE(grant_path(target));
  auto ok = authorize_new_path({}, target);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, target);
  EXPECT_FALSE(authorize_new_path({}, dir / "exports" / "other.xlsx"));
  // Its folder must exist.
  auto missing = grant_path(dir / "nowhere" / "x.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
  // A dangling link is not a new file: writing through it would land elsewhere.
  fs::create_symlink(dir / "elsewhere.txt", dir / "exports" / "dangling.xlsx");
  EXPECT_FALSE(grant_path(dir / "exports" / "dangling.xlsx"));
}

TEST_F(Grants, ConcurrentGrantsAndChecks) {
  for (int i = 0; i < 8; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const fs::path mine = dir / ("d" + std::to_string(t));
      for (int i = 0; i < 200; ++i) {
        // Each thread grants its own folder 200 times while other threads read the list at the
        // same time.
        ASSERT_TRUE(grant_path(mine));
        EXPECT_TRUE(is_granted(mine));
        (void)granted_paths();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Repeated grants of one folder collapse into one entry, so exactly one entry per thread
  // remains.
  EXPECT_EQ(granted_paths().size(), 8u);
}

}  // namespace
}  // namespace qv::workspace
