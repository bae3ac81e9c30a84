/*
 * Tests folder creation, blank text and Office files and AI results saved as Word documents inside
 * the workspace. Each test follows a conflict policy, a free-space threshold or an injected
 * failure, either an errno from the FaultFileSystem seam or a database refusal, to an error code,
 * a message, the files on disk and the journal rows. After a failure under Replace, the old file
 * and its active record are back and no ".qv-tmp-" item is left. The libzip helpers read a
 * package's entry names and entry text to check the documents written.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include "office/office_package.hpp"
#include "workspace/folder_ops.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::tree_listing;
using testing::write_file;

// The base fixture supplies the workspace, the outside folder, journal and recycle queries and the
// refuse/allow hooks; teaching() is the 教学 folder under the root.
class FolderOps : public testing::FileOpsTest {
 protected:
  fs::path teaching() const { return root() / "教学"; }
};

// The names of a package's entries, in archive order.
std::vector<std::string> entries(const fs::path& path) {
  // A package that cannot be opened gives an empty list, so a check on its names fails instead of
  // crashing.
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.emplace_back(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

// Reads the named entry in 4 KiB chunks until zip_fread returns zero or an error; an archive or
// entry that cannot be opened gives an empty string.
std::string entry_text(const fs::path& path, const char* name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    zip_fclose(f);
  }
  zip_close(z);
  return out;
}

TEST_F(FolderOps, AFolderUnderATypedName) {
  auto r = create_directory_in_root(*ws, teaching(), "Unit 3");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::is_directory(teaching() / "Unit 3"));
  EXPECT_TRUE(r->is_directory);
  EXPECT_EQ(r->owner_type, "none");
  // No journal row is written, unlike the blank-file creations below.
  EXPECT_TRUE(journal().empty());  // a folder is created directly

  write_file(teaching() / "notes", "a file");
  // An existing folder and an existing file of the same name both count as a conflict.
  for (const char* taken : {"Unit 3", "notes"}) {
    auto again = create_directory_in_root(*ws, teaching(), taken);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "TARGET_CONFLICT");
    EXPECT_EQ(again.error().message, "目标文件夹已存在，未执行创建。");
  }
  // Separators, a colon, ".." and a blank name are all refused as unauthorised paths, not as a
  // separate invalid-name error.
  for (const char* bad : {"a/b", "a:b", "..", " "}) {
    auto refused = create_directory_in_root(*ws, teaching(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED") << bad;
  }
  auto outside_roots = create_directory_in_root(*ws, outside, "x");
  ASSERT_FALSE(outside_roots);
  EXPECT_EQ(outside_roots.error().code, "PATH_NOT_AUTHORIZED");
  // Only the folder and the test's own file are present, so none of the refused calls left
  // anything behind.
  EXPECT_EQ(tree_listing(teaching()), (std::vector<std::string>{"Unit 3/", "notes"}));
}

TEST_F(FolderOps, AFolderWhoseRecordFailsIsRemovedAgain) {
  // The refusal rejects inserts into file_records, so the folder is created, then removed again
  // when its record cannot be stored.
  refuse("refusal", "INSERT ON file_records");
  auto r = create_directory_in_root(*ws, teaching(), "Unit 3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_FALSE(fs::exists(teaching() / "Unit 3"));

  // Lifts the refusal so only the mkdir fault below can stop the next attempt.
  allow("refusal");
  FaultFileSystem faults;
  // A nonzero errno makes the matching seam call fail; zero lets it through.
  faults.fail_when = [](const testing::SeamCall& call) { return call.op == "mkdir" ? EACCES : 0; };
  ScopedFileSystem seam(faults);
  auto denied = create_directory_in_root(*ws, teaching(), "Unit 3");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(denied.error().message, "无法创建文件夹，数据库未更新。");
  EXPECT_EQ((*denied.error().details)["kind"], "PermissionDenied");
}

TEST_F(FolderOps, BlankTextFilesFollowTheConflictPolicy) {
  // AutoRename gives the default name first and then " - 副本" before the extension; Cancel refuses
  // the third call with TARGET_CONFLICT.
  auto first = create_blank_text(*ws, teaching(), ConflictPolicy::AutoRename, "task", std::string("t-1"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->message, "已创建空白文本文件。");
  EXPECT_EQ(first->record.file_name, "新建文本.txt");
  EXPECT_EQ(first->record.owner_type, "task");
  EXPECT_EQ(first->record.owner_id, "t-1");
  EXPECT_EQ(fs::file_size(teaching() / "新建文本.txt"), 0u);
  auto second = create_blank_text(*ws, teaching(), ConflictPolicy::AutoRename, "none", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->record.file_name, "新建文本 - 副本.txt");
  EXPECT_EQ(second->record.owner_id, std::nullopt);
  auto cancelled = create_blank_text(*ws, teaching(), ConflictPolicy::Cancel, "none", std::nullopt);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "TARGET_CONFLICT");

  write_file(teaching() / "新建文本.txt", "old words");
  // Replace leaves a zero-byte file and sends the old one to the recycle bin, one entry.
  auto replaced = create_blank_text(*ws, teaching(), ConflictPolicy::Replace, "none", std::nullopt);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(fs::file_size(teaching() / "新建文本.txt"), 0u);
  EXPECT_EQ(recycle_entries(), 1u);
  std::vector<std::string> types;
  for (const auto& row : journal())
    if (row.state == "completed") types.push_back(row.type);
  // Three completed rows: the first, the renamed and the replacing creation; the cancelled call
  // closed no completed row.
  EXPECT_EQ(std::count(types.begin(), types.end(), "create_blank_text"), 3);
}

TEST_F(FolderOps, BlankOfficeDocumentsOfEveryKind) {
  // Each kind gets its own default name and a package holding that kind's main part; all of their
  // journal rows are typed "create_blank", not "create_blank_text".
  for (const auto& [kind, name, main] : std::vector<std::tuple<office::OfficeKind, std::string, std::string>>{
           {office::OfficeKind::presentation, "新建课件.pptx", "ppt/presentation.xml"},
           {office::OfficeKind::document, "新建文档.docx", "word/document.xml"},
           {office::OfficeKind::spreadsheet, "新建表格.xlsx", "xl/workbook.xml"}}) {
    auto r = create_blank_office(*ws, teaching(), kind, ConflictPolicy::AutoRename, "task", std::string("t"));
    ASSERT_TRUE(r) << name << ": " << r.error().message;
    EXPECT_EQ(r->message, "已创建空白 Office 文件。");
    EXPECT_EQ(r->record.file_name, name);
    EXPECT_EQ(r->record.extension, name.substr(name.size() - 4));
    const auto names = entries(teaching() / name);
    EXPECT_NE(std::find(names.begin(), names.end(), main), names.end()) << name;
  }
  for (const auto& row : journal()) {
    EXPECT_EQ(row.type, "create_blank");
    EXPECT_EQ(row.state, "completed");
  }
}

TEST_F(FolderOps, FreeSpaceDecidesBetweenTextAndOffice) {
  FaultFileSystem faults;
  // One byte below 1 MiB refuses the Office file, while a blank text file still succeeds at that
  // level.
  faults.free_bytes = 1048575;
  ScopedFileSystem seam(faults);
  auto office = create_blank_office(*ws, teaching(), office::OfficeKind::document, ConflictPolicy::AutoRename, "none",
                                    std::nullopt);
  ASSERT_FALSE(office);
  EXPECT_EQ(office.error().code, "DISK_SPACE_INSUFFICIENT");
  EXPECT_TRUE(create_blank_text(*ws, teaching(), ConflictPolicy::AutoRename, "none", std::nullopt));
  // At exactly 1 MiB the Office file succeeds, so the threshold includes its own limit.
  faults.free_bytes = 1048576;  // exactly enough
  EXPECT_TRUE(create_blank_office(*ws, teaching(), office::OfficeKind::document, ConflictPolicy::AutoRename, "none",
                                  std::nullopt));
  // The first row, from the refused Office attempt, closed failed with the space code.
  ASSERT_EQ(journal().front().state, "failed");
  EXPECT_EQ(journal().front().error_code, "DISK_SPACE_INSUFFICIENT");
}

// `op` is the seam call to fail, and `code` and `message` are the error expected back.
struct CreationFailure {
  const char* name;
  const char* op;
  const char* code;
  const char* message;
};

// Lets GoogleTest print a parameter by its name.
void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.name; }

class CreationFailures : public FolderOps, public ::testing::WithParamInterface<CreationFailure> {};

// A failure after "replace" sent the old file away: nothing new stays, the old file
// comes back, the row closes "failed".
TEST_P(CreationFailures, LeaveNoTemporaryAndPutTheOldFileBack) {
  // The fault fires only on the first `op` call for a ".qv-tmp-" item directly in teaching(); the
  // shared flag is captured by value, so the one-shot holds across copies of the function.
  const CreationFailure& c = GetParam();
  const FileRecord old = add(teaching() / "新建文本.txt", "old words");
  auto done = std::make_shared<bool>(false);
  FaultFileSystem faults;
  faults.fail_when = [&, done](const testing::SeamCall& call) {
    if (*done || call.op != c.op || !call.path || call.path->parent_path() != teaching()) return 0;
    if (!call.path->filename().string().starts_with(".qv-tmp-")) return 0;
    *done = true;
    return EIO;
  };
  // Starts as a failure so it can be declared before the block that installs the seam; the checks
  // below run after that block has closed.
  Result<FileOperationOutcome> r = fail(AppError{});
  {
    ScopedFileSystem seam(faults);
    r = create_blank_text(*ws, teaching(), ConflictPolicy::Replace, "none", std::nullopt);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, c.code);
  EXPECT_EQ(r.error().message, c.message);
  EXPECT_EQ(read_file(teaching() / "新建文本.txt"), "old words");
  EXPECT_EQ(record(old.id).status, "active");
  EXPECT_TRUE(temporaries(teaching()).empty());
  // Only the old file remains, so neither the temporary nor a recycle copy is left in the folder.
  EXPECT_EQ(tree_listing(teaching()), std::vector<std::string>{"新建文本.txt"});
  std::size_t creations = 0;
  for (const auto& row : journal()) {
    if (row.type != "create_blank_text") continue;
    ++creations;
    EXPECT_EQ(row.state, "failed");
    EXPECT_EQ(row.error_code, c.code);
  }
  // Exactly one creation row, closed failed with the same code as the error returned.
  EXPECT_EQ(creations, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    BlankText, CreationFailures,
    ::testing::Values(CreationFailure{"Create", "open", "TEMP_WRITE_FAILED", "无法创建空白文本文件。"},
                      CreationFailure{"Commit", "rename", "TEMP_WRITE_FAILED",
                                      "文本文件已在临时区生成，但无法提交为正式文件。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderOps, TheJournalInsertFailureAlsoBringsTheOldFileBack) {
  const FileRecord old = add(teaching() / "新建文档.docx", "old document");
  // The refusal hits only the create_blank journal insert, so the old document comes back and the
  // recycle bin stays empty.
  refuse("refusal", "INSERT ON file_operations WHEN NEW.operation_type = 'create_blank'");
  auto r = create_blank_office(*ws, teaching(), office::OfficeKind::document, ConflictPolicy::Replace, "none",
                               std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  EXPECT_EQ(read_file(teaching() / "新建文档.docx"), "old document");
  EXPECT_EQ(record(old.id).status, "active");
  EXPECT_EQ(recycle_entries(), 0u);
}

TEST_F(FolderOps, AiResultsBecomeWordDocuments) {
  // Leading spaces, markup characters, an empty line and a CRLF ending test how the text is turned
  // into Word runs.
  const std::string text = "  第一行 & <b>\n\n第三行\r\n";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto r = write_ai_result_word(*ws, teaching(), text, ConflictPolicy::AutoRename);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message, "AI 结果已保存为独立 Word 文件。");
    EXPECT_EQ(r->record.owner_type, "none");
    names.push_back(r->record.file_name);
  }
  // Three saves with AutoRename give the base name, then " - 副本", then " - 副本 2".
  EXPECT_EQ(names, (std::vector<std::string>{"新建文档.docx", "新建文档 - 副本.docx", "新建文档 - 副本 2.docx"}));
  const fs::path doc = teaching() / "新建文档.docx";
  EXPECT_EQ(entries(doc), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
  const std::string body = entry_text(doc, "word/document.xml");
  // "&" and "<b>" are escaped, and xml:space="preserve" keeps the two leading spaces.
  EXPECT_NE(body.find("<w:t xml:space=\"preserve\">  第一行 &amp; &lt;b&gt;</w:t>"), std::string::npos) << body;
  // The empty second line becomes an empty preserved run.
  EXPECT_NE(body.find("<w:t xml:space=\"preserve\"></w:t>"), std::string::npos);
  for (const auto& row : journal()) EXPECT_EQ(row.type, "ai_save_word");

  // Text of only whitespace is refused as an invalid argument.
  auto blank = write_ai_result_word(*ws, teaching(), " \n\t\r\n", ConflictPolicy::AutoRename);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "INVALID_ARGUMENT");
  EXPECT_EQ(blank.error().message, "AI 结果为空，未创建 Word 文件。");
  auto nowhere = write_ai_result_word(*ws, outside, "text", ConflictPolicy::AutoRename);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, "PATH_NOT_AUTHORIZED");
  // Neither refusal added a journal row, and nothing was written to the outside folder.
  EXPECT_EQ(journal().size(), 3u);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(FolderOps, AiWordSpaceAndCommitFailures) {
  const std::string text(2000, 'x');
  {
    FaultFileSystem faults;
    // One byte short of 1 MiB plus the 2000-byte text, so the space needed grows with the text
    // length.
    faults.free_bytes = 1048576 + 1999;
    ScopedFileSystem seam(faults);
    auto r = write_ai_result_word(*ws, teaching(), text, ConflictPolicy::AutoRename);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "DISK_SPACE_INSUFFICIENT");
  }
  {
    FaultFileSystem faults;
    // Every rename fails, so the generated document cannot be committed.
    faults.fail_when = [](const testing::SeamCall& call) { return call.op == "rename" ? EIO : 0; };
    ScopedFileSystem seam(faults);
    auto r = write_ai_result_word(*ws, teaching(), text, ConflictPolicy::AutoRename);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
    EXPECT_EQ(r.error().message, "AI Word 文件已生成，但无法提交为正式文件。");
  }
  // Neither failure left a file or temporary in the folder, and both rows closed failed.
  EXPECT_TRUE(tree_listing(teaching()).empty());
  for (const auto& row : journal()) EXPECT_EQ(row.state, "failed");
  EXPECT_EQ(journal().size(), 2u);
}

}  // namespace
}  // namespace qv::workspace
