/*
 * Tests for repair_legacy_pptx, which rewrites a presentation whose parts match the legacy blank
 * so that it holds the current blank parts instead. Each test builds a package from
 * legacy_presentation_parts, writes it with write_package_file, runs the repair and compares the
 * archive's entry names, in order, with blank_package_parts for presentations. The repair reports
 * an error for input it cannot read; otherwise it returns a bool that is true only when it rewrote
 * the file. After each run the folder listing is checked, so no ".legacy.bak" backup or
 * ".qv-repair" scratch file may remain. An inotify trace checks that the backup is deleted only
 * after the new file has been opened again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "office/office_package.hpp"
#include "office/support/office_test_support.hpp"

namespace qv::office {
namespace {

using testing::folder_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::zip_dump;

// Copies the parts into a vector so the tests can swap, edit, drop or add parts.
std::vector<PackagePart> legacy_parts() {
  const auto parts = legacy_presentation_parts();
  return {parts.begin(), parts.end()};
}

void write_parts(const std::filesystem::path& path, const std::vector<PackagePart>& parts) {
  ASSERT_TRUE(write_package_file(path, parts, {"create", "sync"}));
}

// Names come back in archive order, so the comparisons below also check the order of the entries.
std::vector<std::string> entry_names(const std::filesystem::path& path) {
  std::vector<std::string> names;
  const auto dump = zip_dump(path);
  for (const auto& e : dump["entries"]) names.push_back(e["name"]);
  return names;
}

// Expected order for a repaired file: the current blank presentation parts in the order
// blank_package_parts gives them.
std::vector<std::string> blank_presentation_names() {
  std::vector<std::string> names;
  for (const auto& p : blank_package_parts(OfficeKind::presentation)) names.emplace_back(p.name);
  return names;
}

TEST(LegacyPptxRepair, TheLegacyBlankBecomesTheCurrentBlankAndNothingIsLeftBeside) {
  TempDir dir;
  // Upper-case extension, entries in another order than the old writer's.
  auto parts = legacy_parts();
  // Index 4 is the last of the five legacy parts; the four- and six-part cases in the next test
  // are built by dropping or adding one part.
  std::swap(parts[0], parts[4]);
  const auto path = dir / "Lesson.PPTX";
  write_parts(path, parts);

  auto repaired = repair_legacy_pptx(path);
  ASSERT_TRUE(repaired) << repaired.error().message;
  // The inner value is true, meaning the file was rewritten and not just found unreadable or left
  // as it was.
  EXPECT_TRUE(*repaired);
  EXPECT_EQ(entry_names(path), blank_presentation_names());
  EXPECT_TRUE(verify_office_package(path, "pptx"));
  // The listing holds only the repaired file, so the backup and the scratch file were both
  // removed.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"Lesson.PPTX"});

  // Repairing again finds nothing to do.
  auto again = repair_legacy_pptx(path);
  // The second run must succeed and return false: a file already in the current layout is not a
  // legacy blank.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// Each case differs from the legacy blank in one way: the content of a part, the number of parts,
// already being current, or the file name. Every case must succeed, return false and keep its
// bytes.
TEST(LegacyPptxRepair, FilesThatAreNotTheLegacyBlankAreLeftAlone) {
  TempDir dir;
  auto with_content = legacy_parts();
  const std::string slide =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n"
      R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="标题"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>第一课 春晓</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";
  // Same names and count as the legacy blank, so telling them apart needs the slide bytes as well
  // as the entry names.
  with_content[4].bytes = slide;

  auto four = legacy_parts();
  four.pop_back();
  auto six = legacy_parts();
  six.push_back({"ppt/notes.xml", "<n/>"});
  const auto blank16 = blank_package_parts(OfficeKind::presentation);

  struct Case {
    const char* name;
    std::vector<PackagePart> parts;
  };
  // legacy.docx has exactly the legacy parts, so the only difference from a repairable file is its
  // name.
  const std::vector<Case> cases = {
      {"real.pptx", with_content},
      {"four.pptx", four},
      {"six.pptx", six},
      {"current.pptx", {blank16.begin(), blank16.end()}},
      {"legacy.docx", legacy_parts()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.name;
    write_parts(path, c.parts);
    const std::string before = read_file(path);
    auto r = repair_legacy_pptx(path);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(*r);
    // A byte-for-byte comparison, so even a rewrite with identical entries would fail here.
    EXPECT_EQ(read_file(path), before);
  }
  // Sorted to match the listing: exactly the five inputs, with no backups or scratch files beside
  // them.
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.emplace_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_names(dir.path()), expected);
}

// A missing file gives a not-retryable FILE_NOT_FOUND whose details name the kind as NotFound.
TEST(LegacyPptxRepair, UnreadableFilesAreReportedAndUntouched) {
  TempDir dir;
  auto absent = repair_legacy_pptx(dir / "absent.pptx");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(absent.error().message, "无法读取 PPT 文件。");
  EXPECT_FALSE(absent.error().retryable);
  EXPECT_EQ((*absent.error().details)["kind"], "NotFound");

  const auto damaged = dir / "damaged.pptx";
  // The text starts with the ZIP local-header signature but is not an archive, so reading it fails
  // inside the ZIP reader.
  write_file(damaged, "PK\x03\x04 not really a zip");
  auto r = repair_legacy_pptx(damaged);
  ASSERT_FALSE(r);
  // That read failure is reported under the package-creation code, and the damaged file and the
  // folder stay as they were.
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "创建 Office 文件包失败，未生成正式文件。");
  EXPECT_EQ(read_file(damaged), std::string("PK\x03\x04 not really a zip"));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"damaged.pptx"});
}

// Files left under the backup and scratch names from an earlier run do not block the repair, and
// neither of them survives it.
TEST(LegacyPptxRepair, AStaleBackupOfAnEarlierRunIsReplaced) {
  TempDir dir;
  const auto path = dir / "Lesson.pptx";
  write_parts(path, legacy_parts());
  write_file(dir / "Lesson.pptx.legacy.bak", "stale");
  write_file(dir / "Lesson.pptx.qv-repair", "half written");
  auto r = repair_legacy_pptx(path);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"Lesson.pptx"});
  EXPECT_EQ(entry_names(path), blank_presentation_names());
}

// The sequence of changes in the folder, as inotify saw it: the old file goes to the
// backup, the new one takes its name and is read back, and only then is the backup
// removed.
TEST(LegacyPptxRepair, TheBackupStaysUntilTheNewFileReadsBack) {
  TempDir dir;
  const auto path = dir / "Lesson.pptx";
  write_parts(path, legacy_parts());

  // Non-blocking, so the drain loop below ends once the queue is empty. The watch starts after
  // write_parts, so only events from the repair are recorded.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // IN_MOVED_TO catches the renames into place, IN_OPEN the read-back, and IN_DELETE the removal
  // of the backup.
  ASSERT_GE(::inotify_add_watch(fd, dir.path().c_str(), IN_MOVED_TO | IN_OPEN | IN_DELETE), 0);
  auto r = repair_legacy_pptx(path);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);

  std::vector<std::string> events;
  // The buffer is aligned so that records can be read in place as inotify_event.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // On a non-blocking descriptor an empty queue makes read return -1, which ends the loop.
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
      // len is zero for events on the watched folder itself; otherwise name holds the entry's
      // name, padded with NULs.
      const std::string name = ev->len ? ev->name : "";
      if (ev->mask & IN_MOVED_TO) events.push_back("moved_to " + name);
      if (ev->mask & IN_OPEN) events.push_back("open " + name);
      if (ev->mask & IN_DELETE) events.push_back("delete " + name);
      // Records vary in length: the fixed header plus len bytes of name.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  ::close(fd);

  // Returns the index of the first matching event at or after from, or events.size() when there is
  // none, so each ASSERT_LT below means the event was found.
  auto at = [&](const std::string& event, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i] == event) return i;
    }
    return events.size();
  };
  const std::size_t backup_made = at("moved_to Lesson.pptx.legacy.bak");
  // The search starts at the backup rename, so the rename counted here is the one that puts the
  // new file in place after the old file was moved away.
  const std::size_t new_in_place = at("moved_to Lesson.pptx", backup_made);
  const std::size_t read_back = at("open Lesson.pptx", new_in_place);
  // The search for the deletion starts at the beginning, so the order is proven by the final
  // comparison and not by where the search started.
  const std::size_t backup_removed = at("delete Lesson.pptx.legacy.bak");
  ASSERT_LT(backup_made, events.size());
  ASSERT_LT(new_in_place, events.size());
  ASSERT_LT(read_back, events.size());
  ASSERT_LT(backup_removed, events.size());
  EXPECT_LT(read_back, backup_removed);
}

}  // namespace
}  // namespace qv::office
