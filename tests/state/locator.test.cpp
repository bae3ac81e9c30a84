/*
 * Checks read_locator and write_locator against a fresh temporary folder per test. The tests cover
 * which JSON texts yield a workspace root, the exact pretty-printed output, removal of stale .tmp
 * and .bak siblings, and the refusals for an unwritable folder and for a path with no folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "state/locator.hpp"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

class Locator : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. The
    // locator's own subfolder is not created here.
    char tmpl[] = "/tmp/qv-locator-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir / "app.quorvane.desktop" / "workspace-locator.json";
  }
  void TearDown() override {
    // Write permission is restored before removal, since a test may leave a folder read-only.
    chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path dir, path;
};

TEST_F(Locator, ReadsOnlyATextWorkspaceRoot) {
  fs::create_directories(path.parent_path());
  struct Case {
    const char* text;
    std::optional<std::string> root;
  };
  // Only a string under the exact key workspaceRoot counts. A number, a differently cased key, an
  // array, broken JSON, empty text and a lone 0xff byte all read as nullopt.
  const Case cases[] = {
      {R"({"workspaceRoot":"/home/t/Quorvane Work"})", "/home/t/Quorvane Work"},
      {R"({"workspaceRoot":"/w","other":1})", "/w"},
      {R"({"workspaceRoot": 12})", std::nullopt},
      {R"({"workspaceroot":"/w"})", std::nullopt},
      {R"(["/w"])", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
      {"{\"workspaceRoot\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    put(path, c.text);
    EXPECT_EQ(read_locator(path), c.root) << c.text;
  }
  EXPECT_EQ(read_locator(dir / "missing.json"), std::nullopt);
}

TEST_F(Locator, WritesPrettyAndLeavesNoCompanions) {
  ASSERT_TRUE(write_locator(path, "/home/老师/Quorvane Work"));
  EXPECT_EQ(slurp(path), "{\n  \"workspaceRoot\": \"/home/老师/Quorvane Work\"\n}");
  // A stale temporary and backup from an earlier crash are replaced.
  put(path.parent_path() / "workspace-locator.tmp", "junk");
  put(path.parent_path() / "workspace-locator.bak", "junk");
  // The backslash round-trips, so it is escaped on write and unescaped on read.
  ASSERT_TRUE(write_locator(path, "/b\\c"));
  EXPECT_EQ(read_locator(path), "/b\\c");
  EXPECT_FALSE(fs::exists(path.parent_path() / "workspace-locator.tmp"));
  EXPECT_FALSE(fs::exists(path.parent_path() / "workspace-locator.bak"));
}

TEST_F(Locator, FailureKeepsTheOldFile) {
  ASSERT_TRUE(write_locator(path, "/old"));
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  // A read-only folder makes the write fail with PERMISSION_DENIED, and the old content must still
  // read back.
  chmod(path.parent_path().c_str(), 0555);
  auto r = write_locator(path, "/new");
  chmod(path.parent_path().c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(r.error().message, "无法安全写入工作区定位信息。");
  EXPECT_EQ(read_locator(path), "/old");
}

TEST_F(Locator, NoFolderIsRefused) {
  // A bare file name has no parent folder, so the write is refused.
  auto r = write_locator("workspace-locator.json", "/w");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法确定应用配置目录，主工作区已初始化但不能自动记住。");
}

}  // namespace
}  // namespace qv::app
