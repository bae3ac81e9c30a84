/*
 * Checks assess_office_file, which places a path into a state such as healthy, damaged, encrypted,
 * legacy, content_mismatch or unsupported. The state depends on the extension, compared without
 * case, and on the file's first bytes. A human-readable label, a message and whether external
 * opening may be attempted come with each state, along with a lock-file signal raised by "~$"
 * owner files in the same folder. read_file_head is checked for a present and a missing file. The
 * office_file_list command is also exercised: it lists workspace records with one assessment each,
 * giving missing records and folders fixed assessments without reading them.
 */
#include <gtest/gtest.h>

#include "office/file_health.hpp"
#include "office/office_package.hpp"
#include "office/support/opening_fixture.hpp"
#include "workspace/file_records.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;
using opening_testing::ScratchDir;
using opening_testing::write_bytes;

// Builds a real zip through PackageWriter where every entry holds "<x/>". Only the entry names
// therefore decide whether the required parts are present.
std::string package(std::initializer_list<std::string_view> names) {
  PackageWriter writer;
  for (auto name : names) EXPECT_TRUE(writer.add(name, "<x/>"));
  return writer.finish().value();
}

TEST(OfficeFileHealth, JudgesEachFileByItsExtensionAndFirstBytes) {
  ScratchDir dir;
  const std::string docx = package({"[Content_Types].xml", "_rels/.rels", "word/document.xml"});
  const std::string pptx_without_main = package({"[Content_Types].xml", "_rels/.rels", "ppt/slides/slide1.xml"});
  // The explicit length of 18 covers the 8-byte prefix plus ten filler characters. The assessment
  // judges this prefix as encrypted.
  const std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" "0000000000", 18);
  // In this table, extension matching ignores case (report.DOCX, d.XLS). A pptx without its main
  // presentation part is damaged, and a zip signature without a valid archive is also damaged.
  // Empty or non-matching content is content_mismatch: a "%PD" fragment is not enough, while a
  // full "%PDF-" header is healthy. .doc and .xls are legacy whatever their bytes. ".docx" as a
  // whole name counts as having no extension, so it is unsupported like .txt and names without an
  // extension. Only the unsupported rows refuse external opening.
  struct Case {
    const char* name;
    std::string bytes;
    const char* state;
    const char* label;
    bool can_open;
  } cases[] = {
      {"report.DOCX", docx, "healthy", "结构正常", true},
      {"sheet.xlsx", package({"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml"}), "healthy", "结构正常", true},
      {"x.pptx", pptx_without_main, "damaged", "文件结构不完整", true},
      {"junk.docx", "PK\x03\x04 not really a zip archive", "damaged", "文件可能损坏", true},
      {"old.docx", compound, "encrypted", "可能已加密", true},
      {"empty.docx", "", "content_mismatch", "扩展名与内容不一致", true},
      {"text.xlsx", "plain text", "content_mismatch", "扩展名与内容不一致", true},
      {"a.pdf", "%PD", "content_mismatch", "扩展名与内容不一致", true},
      {"b.pdf", "%PDF-1.7\n", "healthy", "PDF 文件", true},
      {"c.doc", "anything", "legacy", "旧版 Office 格式", true},
      {"d.XLS", "", "legacy", "旧版 Office 格式", true},
      {".docx", docx, "unsupported", "非 P0-2 Office 文件", false},
      {"notes.txt", "hello", "unsupported", "非 P0-2 Office 文件", false},
      {"noext", "hello", "unsupported", "非 P0-2 Office 文件", false},
  };
  for (const auto& c : cases) {
    write_bytes(dir.path() / c.name, c.bytes);
    const auto a = assess_office_file(dir.path() / c.name);
    EXPECT_EQ(a.state, c.state) << c.name;
    EXPECT_EQ(a.label, c.label) << c.name;
    EXPECT_EQ(a.can_attempt_external_open, c.can_open) << c.name;
    EXPECT_FALSE(a.lock_file_signal) << c.name;
  }
  // Damaged and mismatch states carry their own messages, which also say the original file is left
  // unchanged.
  EXPECT_EQ(assess_office_file(dir.path() / "x.pptx").message, "OOXML 必要部件缺失；平台不修复，原文件保持不变。");
  EXPECT_EQ(assess_office_file(dir.path() / "a.pdf").message, "未检测到 PDF 文件头；平台不修复，原文件保持不变。");
  // A missing file yields no head bytes and is judged a content mismatch rather than raising an
  // error.
  EXPECT_EQ(assess_office_file(dir.path() / "missing.docx").state, "content_mismatch");
  // read_file_head returns the first 16 bytes of this longer package and an empty result for a
  // missing file.
  EXPECT_EQ(read_file_head(dir.path() / "report.DOCX")->size(), 16u);
  EXPECT_FALSE(read_file_head(dir.path() / "missing.docx"));
}

TEST(OfficeFileHealth, AnOwnerFileBesideTheDocumentSetsTheLockSignal) {
  // This sentence is appended to the message when the signal is set. Its leading space separates
  // it from the state's own message.
  const std::string sentence =
      " 检测到同目录 Office 锁文件信号；这不等同于系统强制占用，实际操作仍以当前系统返回结果为准。";
  // A sibling matches when its name is "~$" followed by the document name minus its first two
  // characters, compared without case: "Document.docx" pairs with "~$cument.docx". A sibling
  // without the prefix, or with another stem, does not match. Non-Office files get the signal too.
  // A file whose own name starts with "~$" matches itself.
  struct Case {
    const char* file;
    const char* sibling;
    bool signal;
  } cases[] = {
      {"Document.docx", "~$cument.docx", true},
      {"Document.docx", "~$DOCUMENT.DOCX", true},
      {"Document.docx", "~$other.docx", false},
      {"Document.docx", "cument.docx", false},
      {"notes.txt", "~$notes.txt", true},
      {"~$self.docx", nullptr, true},  // finds itself in the listing
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_bytes(dir.path() / c.file, "plain");
    if (c.sibling) write_bytes(dir.path() / c.sibling, "");
    const auto a = assess_office_file(dir.path() / c.file);
    EXPECT_EQ(a.lock_file_signal, c.signal) << c.file << " " << (c.sibling ? c.sibling : "");
    EXPECT_EQ(a.message.ends_with(sentence), c.signal) << c.file;
    // The lock signal does not make an unsupported file openable.
    if (std::string_view(c.file) == "notes.txt") {
      EXPECT_FALSE(a.can_attempt_external_open);
    }
  }
}

// Reuses the opening fixture's workspace, root folder and command entry for the office_file_list
// command.
class OfficeFileList : public opening_testing::OpeningFixture {};

TEST_F(OfficeFileList, DescribesFoldersAndUnavailableRecordsWithoutReadingThem) {
  const fs::path folder = root() / "教学";
  fs::create_directories(folder);
  write_bytes(folder / "b.pdf", "%PDF-1.4");
  write_bytes(folder / "A.docx", "not a package");
  write_bytes(folder / "c.pptx", "");
  // A record is made for the folder and for each file. c.pptx's record is then marked missing
  // while the file stays on disk, so its assessment must come from the record, not from the file.
  ASSERT_TRUE(workspace::upsert_file_record(workspace(), folder, std::nullopt, "none", std::nullopt));
  ASSERT_TRUE(workspace::upsert_file_record(workspace(), folder / "b.pdf", std::nullopt, "none", std::nullopt));
  ASSERT_TRUE(workspace::upsert_file_record(workspace(), folder / "A.docx", std::nullopt, "none", std::nullopt));
  auto gone = workspace::upsert_file_record(workspace(), folder / "c.pptx", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(workspace::mark_records_missing(workspace(), {gone->id}));

  auto answer = entry_->call("office_file_list", "{}");
  ASSERT_TRUE(answer.resolved);
  const Json list = json::parse(answer.text).value()["data"];
  // All four records are listed, the missing one included, sorted by the byte order of the name.
  // This puts "A.docx" before "b.pdf" and the CJK folder name last.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["file"]["fileName"], "A.docx");
  EXPECT_EQ(list[0]["assessment"]["state"], "content_mismatch");
  EXPECT_EQ(list[1]["file"]["fileName"], "b.pdf");
  EXPECT_EQ(list[1]["assessment"]["state"], "healthy");
  EXPECT_EQ(list[2]["file"]["fileName"], "c.pptx");
  EXPECT_EQ(list[2]["assessment"],
            (Json{{"state", "missing"},
                  {"label", "当前不可用"},
                  {"message", "原文件已移动、重命名或删除；平台未自动搜索新位置。"},
                  {"canAttemptExternalOpen", false},
                  {"lockFileSignal", false}}));
  EXPECT_EQ(list[3]["file"]["fileName"], "教学");
  EXPECT_EQ(list[3]["assessment"],
            (Json{{"state", "active"},
                  {"label", "文件夹"},
                  {"message", "文件夹不参与 Office 格式检查。"},
                  {"canAttemptExternalOpen", false},
                  {"lockFileSignal", false}}));
  // The raw reply text confirms the key order inside the assessment and that each item begins with
  // the file's id.
  EXPECT_NE(answer.text.find(R"("assessment":{"state":"content_mismatch","label":"扩展名与内容不一致","message":)"),
            std::string::npos);
  EXPECT_NE(answer.text.find(R"({"file":{"id":")"), std::string::npos);
}

}  // namespace
}  // namespace qv::office
