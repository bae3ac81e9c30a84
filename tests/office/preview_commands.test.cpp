/*
 * Tests the file_preview and ai_extract_file commands against a PreviewWorkspace fixture. Both
 * aliases name the same fixture and only group the tests. preview() returns the data of a
 * successful file_preview call, and shape() builds the expected {kind, text, html, truncated}
 * record, with null where there is no text or html. The extraction tests also check which files
 * end up in the teaching folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/command_table.hpp"
#include "office/preview_commands.hpp"
#include "office/support/preview_fixture.hpp"
#include "state/app_state.hpp"
#include "workspace/grants.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;

using FilePreview = testing::PreviewWorkspace;
using AiExtractFile = testing::PreviewWorkspace;

// Sends the path as the filePath argument and returns the data of the successful reply.
Json preview(testing::PreviewWorkspace& w, const fs::path& p) { return w.ok("file_preview", {{"filePath", p.string()}}); }

// Builds the expected preview record with the keys in reply order.
Json shape(std::string kind, Json text, Json html, bool truncated) {
  return Json{{"kind", kind}, {"text", text}, {"html", html}, {"truncated", truncated}};
}

TEST_F(FilePreview, BothCommandsAreBound) {
  EXPECT_NE(commands::bound_function("file_preview"), nullptr);
  EXPECT_NE(commands::bound_function("ai_extract_file"), nullptr);
}

TEST_F(FilePreview, KindsByExtensionWithoutOpeningImagesOrOthers) {
  // A folder named like a text file is still reported as a folder, so the folder check comes
  // before the extension.
  fs::create_directories(root() / "notes.txt");
  put("photo.JPG", "not really a jpeg");
  put("Makefile", "all:");
  put(".hidden", "x");
  put("data.bin", "\x01\x02");
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"notes.txt", "folder"}, {"photo.JPG", "image"}, {"Makefile", "other"}, {".hidden", "other"}, {"data.bin", "other"}};
  // Images are classified only by their extension (case-insensitive), so "not really a jpeg" still
  // gives image with no content. Names without an extension, dot files and .bin give other.
  for (const auto& c : cases) EXPECT_EQ(preview(*this, root() / c.name), shape(c.kind, nullptr, nullptr, false)) << c.name;

  // Only the extension has to be valid UTF-8.
  put("bad\xFFname.TXT", "text");
  // The name contains a byte that is not valid UTF-8, yet the ".TXT" extension is enough to
  // preview the file as text.
  auto raw = file_preview(*workspace_, (root() / "bad\xFFname.TXT").string());
  ASSERT_TRUE(raw.has_value());
  // The raw reply text fixes the key order: kind, text, html, truncated.
  EXPECT_EQ(raw->text, R"({"kind":"text","text":"text","html":null,"truncated":false})");
}

TEST_F(FilePreview, ReplyKeysInRecordOrder) {
  put("a.TXT", "hello");
  auto answer = entry_->call("file_preview", Json{{"filePath", (root() / "a.TXT").string()}}.dump());
  // The envelope puts ok before data in the serialised reply.
  EXPECT_EQ(answer.text, R"({"ok":true,"data":{"kind":"text","text":"hello","html":null,"truncated":false}})");
}

TEST_F(FilePreview, TextExcerptOfTwelveThousandBytes) {
  put("exact.md", std::string(12000, 'a'));
  put("over.log", std::string(12001, 'b'));
  // 11999 ASCII bytes plus one 3-byte character makes 12002 bytes. A 12000-byte cut splits the
  // character.
  put("cut.json", std::string(11999, 'c') + "中");
  EXPECT_EQ(preview(*this, root() / "exact.md"), shape("text", std::string(12000, 'a'), nullptr, false));
  EXPECT_EQ(preview(*this, root() / "over.log"), shape("text", std::string(12000, 'b'), nullptr, true));
  // The dangling byte of the split character becomes the replacement character, and truncated is
  // true.
  EXPECT_EQ(preview(*this, root() / "cut.json"), shape("text", std::string(11999, 'c') + "\xEF\xBF\xBD", nullptr, true));
}

TEST_F(FilePreview, CsvIsTextUnlessItIsAWorkbook) {
  put("plain.csv", "a,b\n1,2\n");
  EXPECT_EQ(preview(*this, root() / "plain.csv"), shape("text", "a,b\n1,2\n", nullptr, false));
  // A workbook saved under .csv is detected by its content and previewed as a sheet table, not as
  // text.
  testing::write_xlsx(root() / "book.csv", {{"S", {{testing::text_cell("v")}}}});
  EXPECT_EQ(preview(*this, root() / "book.csv"),
            shape("office", nullptr, "<article class=\"sheet-preview\"><h4>S</h4><table><tr><td>v</td></tr></table></article>",
                  false));
}

TEST_F(FilePreview, OfficeFilesDegradeToNoHtml) {
  put("old.doc", "binary");
  put("old.ppt", "binary");
  put("damaged.docx", "PK broken");
  testing::write_docx(root() / "ok.docx", "<w:p><w:r><w:t>正文</w:t></w:r></w:p>");
  // Old binary formats and a broken package still report kind office, with null html rather than
  // an error.
  for (const char* name : {"old.doc", "old.ppt", "damaged.docx"})
    EXPECT_EQ(preview(*this, root() / name), shape("office", nullptr, nullptr, false)) << name;
  EXPECT_EQ(preview(*this, root() / "ok.docx"),
            shape("office", nullptr, "<article class=\"docx-preview\"><p>正文</p></article>", false));
}

TEST_F(FilePreview, PdfTextOrNothing) {
  testing::write_file(root() / "handout.pdf", testing::pdf_bytes({"Lesson plan"}));
  testing::write_file(root() / "locked.pdf", testing::pdf_bytes({"Secret"}, "/Encrypt 9 0 R"));
  testing::write_file(root() / "scan.pdf", testing::pdf_bytes({""}));
  Json text = preview(*this, root() / "handout.pdf");
  EXPECT_EQ(text["kind"], "pdf");
  EXPECT_NE(text["text"].get<std::string>().find("Lesson plan"), std::string::npos);
  EXPECT_EQ(text["truncated"], false);
  // An encrypted PDF yields no text at all.
  EXPECT_EQ(preview(*this, root() / "locked.pdf"), shape("pdf", nullptr, nullptr, false));

  // More than 8,000 characters: the first 8,000 with the hint.
  std::vector<std::string> pages;
  // Six pages of 40 lines of 40 letters are well over 8,000 characters, and the first page is all
  // 'a'.
  for (int p = 0; p < 6; ++p) {
    std::string page;
    for (int line = 0; line < 40; ++line) page += (line ? "\n" : "") + std::string(40, static_cast<char>('a' + p));
    pages.push_back(page);
  }
  testing::write_file(root() / "long.pdf", testing::pdf_bytes(pages));
  Json long_pdf = preview(*this, root() / "long.pdf");
  EXPECT_EQ(long_pdf["truncated"], true);
  ASSERT_TRUE(long_pdf["text"].is_string());
  // The text is cut to exactly 8000 characters and flagged as truncated.
  EXPECT_EQ(long_pdf["text"].get<std::string>().size(), 8000u);
  EXPECT_TRUE(long_pdf["text"].get<std::string>().starts_with(std::string(40, 'a')));
  // A PDF whose page has no text gives null text, not an empty string.
  EXPECT_EQ(preview(*this, root() / "scan.pdf"), shape("pdf", nullptr, nullptr, false));
}

TEST_F(FilePreview, PathsOutsideTheWorkspaceAndMissingWorkspace) {
  const fs::path outside = put_outside("secret.txt", "secret");
  Json error = err("file_preview", {{"filePath", outside.string()}});
  EXPECT_EQ(error["code"], "PATH_NOT_AUTHORIZED");

  // With no workspace, both commands report WORKSPACE_NOT_INITIALIZED, even for "/x", which lies
  // outside any root.
  ASSERT_TRUE(app::replace_workspace(*state_, nullptr).has_value());
  Json none = err("file_preview", {{"filePath", (root() / "a.txt").string()}});
  EXPECT_EQ(none["code"], "WORKSPACE_NOT_INITIALIZED");
  EXPECT_EQ(err("ai_extract_file", {{"filePath", "/x"}})["code"], "WORKSPACE_NOT_INITIALIZED");
}

// A file already under the root is read where it is. Trailing spaces and the final newline are
// trimmed, and no copy is made.
TEST_F(AiExtractFile, ManagedFileIsReadInPlace) {
  const fs::path p = put("教学/教案.md", "# 第一课\n内容  \n");
  Json data = ok("ai_extract_file", {{"filePath", p.string()}});
  EXPECT_EQ(data["fileName"], "教案.md");
  EXPECT_EQ(data["text"], "# 第一课\n内容");
  EXPECT_EQ(data["preparedPath"], p.string());
  EXPECT_EQ(testing::folder_names(root() / "教学"), std::vector<std::string>{"教案.md"});
}

TEST_F(AiExtractFile, GrantedOutsideFileIsCopiedIntoTheTeachingFolderFirst) {
  const fs::path outside = put_outside("plan.txt", "outside text");
  ASSERT_TRUE(workspace::grant_path(outside).has_value());
  Json first = ok("ai_extract_file", {{"filePath", outside.string()}});
  // A granted outside file is first copied into the 教学 folder, and the reply's preparedPath names
  // the copy.
  EXPECT_EQ(first["preparedPath"], (root() / "教学" / "plan.txt").string());
  EXPECT_EQ(first["text"], "outside text");
  Json second = ok("ai_extract_file", {{"filePath", outside.string()}});
  // A second extraction of the same file does not overwrite. The copy gets " - 副本" before its
  // extension.
  EXPECT_EQ(second["preparedPath"], (root() / "教学" / "plan - 副本.txt").string());
  // The original outside file is left unchanged.
  EXPECT_EQ(testing::read_file(outside), "outside text");

  // The copy stays when the extraction of it fails.
  const fs::path empty = put_outside("empty.txt", "   ");
  ASSERT_TRUE(workspace::grant_path(empty).has_value());
  // Whitespace-only text cannot be extracted. The copy made before extraction is kept.
  Json failed = err("ai_extract_file", {{"filePath", empty.string()}});
  EXPECT_EQ(failed["code"], "AI_TEXT_NOT_EXTRACTABLE");
  EXPECT_TRUE(fs::exists(root() / "教学" / "empty.txt"));
}

TEST_F(AiExtractFile, UngrantedOutsideFileIsRefused) {
  const fs::path outside = put_outside("private.txt", "private");
  EXPECT_EQ(err("ai_extract_file", {{"filePath", outside.string()}})["code"], "PATH_NOT_AUTHORIZED");
  // A refused file is never copied into the teaching folder.
  EXPECT_FALSE(fs::exists(root() / "教学" / "private.txt"));
}

}  // namespace
}  // namespace qv::office
