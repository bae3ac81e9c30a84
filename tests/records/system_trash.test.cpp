/*
 * Tests moving items to the freedesktop-style trash. `SetUp` points `XDG_DATA_HOME` into a temp
 * folder, so the home trash is `data/Trash` there, and `TearDown` restores or unsets the variable.
 * The cases check the files/info layout and .trashinfo contents, and how colliding names get
 * unique numbers. Others cover whole folders and symlinks, refused paths, and items on another
 * mount, which use that mount's own trash.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include "records/system_trash.hpp"
#include "records/support/temp_dir.hpp"

namespace qv::records {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class SystemTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  fs::path trash() const { return dir_.path() / "data" / "Trash"; }
  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(SystemTrash, MovesAFileAndRecordsWhereItCameFrom) {
  const fs::path file = dir_.path() / "教案 1.docx";
  write_file(file, "lesson");
  auto moved = move_to_system_trash(file);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(home_trash_dir(), trash());
  EXPECT_FALSE(fs::exists(file));
  // The item keeps its name under `files`, and its info file is that name plus `.trashinfo` under
  // `info`.
  EXPECT_EQ(moved->trashed_path, trash() / "files" / "教案 1.docx");
  EXPECT_EQ(read_file(moved->trashed_path), "lesson");
  EXPECT_EQ(moved->info_path, trash() / "info" / "教案 1.docx.trashinfo");
  const std::string info = read_file(moved->info_path);
  // The info file must start with the header, carry the escaped absolute path, and end with a
  // seconds-precision DeletionDate with no zone.
  const std::string path_line = "Path=" + trash_info_escape(file.string()) + "\n";
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  EXPECT_NE(info.find(path_line), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n$")))
      << info;
}

TEST_F(SystemTrash, EscapesThePathForTheInfoFile) {
  // Space, `%`, `#` and `?` are percent-encoded, and é becomes its two UTF-8 bytes `%C3%A9`.
  // Slashes and the unreserved marks stay as they are.
  EXPECT_EQ(trash_info_escape("/a b/c%d/é#?.txt"), "/a%20b/c%25d/%C3%A9%23%3F.txt");
  EXPECT_EQ(trash_info_escape("/keep-_.!~*'()/x"), "/keep-_.!~*'()/x");
}

// The first item keeps "report.txt" and the second gets "report.2.txt". "report.3.txt" is taken by
// the stray file, so the third becomes "report.4.txt", with the number placed before the
// extension.
TEST_F(SystemTrash, GivesEachItemAUniqueName) {
  const fs::path a = dir_.path() / "one" / "report.txt";
  const fs::path b = dir_.path() / "two" / "report.txt";
  const fs::path c = dir_.path() / "three" / "report.txt";
  write_file(a, "a");
  write_file(b, "b");
  write_file(c, "c");
  // A stray item without an info file also holds its name.
  write_file(trash() / "files" / "report.3.txt", "stray");
  auto ma = move_to_system_trash(a);
  auto mb = move_to_system_trash(b);
  auto mc = move_to_system_trash(c);
  ASSERT_TRUE(ma && mb && mc);
  EXPECT_EQ(ma->trashed_path.filename(), "report.txt");
  EXPECT_EQ(mb->trashed_path.filename(), "report.2.txt");
  EXPECT_EQ(mc->trashed_path.filename(), "report.4.txt");
  EXPECT_EQ(read_file(mc->trashed_path), "c");
  EXPECT_EQ(read_file(trash() / "files" / "report.3.txt"), "stray");
  EXPECT_FALSE(fs::exists(trash() / "info" / "report.3.txt.trashinfo"));
  EXPECT_NE(read_file(mb->info_path).find(trash_info_escape(b.string())), std::string::npos);
}

// The folder moves with its contents, and the link is moved as a link without touching its target.
TEST_F(SystemTrash, MovesFoldersWholeAndLinksAsLinks) {
  const fs::path folder = dir_.path() / "bundle";
  write_file(folder / "inner" / "x.png", "png");
  const fs::path target = dir_.path() / "kept.txt";
  write_file(target, "keep me");
  const fs::path link = dir_.path() / "link.txt";
  fs::create_symlink(target, link);

  auto mf = move_to_system_trash(folder);
  auto ml = move_to_system_trash(link);
  ASSERT_TRUE(mf && ml);
  EXPECT_EQ(read_file(mf->trashed_path / "inner" / "x.png"), "png");
  EXPECT_TRUE(fs::is_symlink(ml->trashed_path));
  EXPECT_EQ(read_file(target), "keep me");
}

// A missing item reports kind `NotFound` in its details and leaves no info file behind.
TEST_F(SystemTrash, RefusesRelativeAndMissingPaths) {
  EXPECT_FALSE(move_to_system_trash("relative.txt"));
  auto missing = move_to_system_trash(dir_.path() / "nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().details->at("kind"), "NotFound");
  EXPECT_FALSE(fs::exists(trash() / "info" / "nothing-here.trashinfo"));
}

// An item on another file system goes to the trash at the top of its own mount, with a
// path relative to that top. /dev/shm is a separate tmpfs on these machines.
TEST_F(SystemTrash, ItemsOnAnotherFileSystemUseTheirMountsTrash) {
  // The test is skipped unless /dev/shm is on a different device and has no per-user or shared
  // trash yet, so any existing trash there is never altered.
  struct stat shm {
  }, tmp{};
  const fs::path top = "/dev/shm";
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  if (::stat(top.c_str(), &shm) != 0 || ::stat(dir_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      fs::exists(own) || fs::exists(top / ".Trash")) {
    GTEST_SKIP() << "no separate, unused mount for the test";
  }
  const fs::path folder = top / ("qv-trash-test-" + std::to_string(::getpid()));
  const fs::path file = folder / "录音.m4a";
  write_file(file, "audio");
  auto moved = move_to_system_trash(file);
  std::error_code ec;
  // Results are copied and the created folders removed before the first `ASSERT`, so cleanup
  // happens even when the move failed.
  const std::string info = moved ? read_file(moved->info_path) : std::string();
  const fs::path trashed = moved ? moved->trashed_path : fs::path();
  fs::remove_all(own, ec);
  fs::remove_all(folder, ec);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(trashed, own / "files" / "录音.m4a");
  // For the file /dev/shm/qv-trash-test-<pid>/录音.m4a, Path holds the escaped
  // "qv-trash-test-<pid>/录音.m4a", relative to the mount top.
  EXPECT_NE(info.find("\nPath=" + trash_info_escape(file.lexically_relative(top).string()) + "\n"), std::string::npos)
      << info;
  // The home trash must never have been created.
  EXPECT_FALSE(fs::exists(trash()));
}

}  // namespace
}  // namespace qv::records
