/*
 * Checks how an AI answer becomes a minimal Word package. docx_paragraphs_xml splits text into
 * paragraph XML, escape_docx_text escapes markup and drops characters Word rejects, and
 * write_ai_result_docx writes a three-entry zip at a given path. Expected XML is built with the p
 * helper, and the written archive is inspected through zip_dump. The tests also cover answers that
 * are empty once cleaned and a missing parent folder, each of which must fail with a specific code
 * and message.
 */
#include <gtest/gtest.h>

#include "office/ai_result_docx.hpp"
#include "office/office_package.hpp"
#include "office/support/office_test_support.hpp"

namespace qv::office {
namespace {

using testing::folder_names;
using testing::TempDir;
using testing::unzip_test_passes;
using testing::zip_dump;

// Builds the exact XML for one paragraph holding one preserved-space run. The text is inserted
// raw, so callers must pass it already escaped.
std::string p(std::string_view text) {
  return std::string(R"(<w:p><w:r><w:t xml:space="preserve">)") + std::string(text) + "</w:t></w:r></w:p>";
}

TEST(DocxParagraphs, LinesBecomeParagraphs) {
  struct Case {
    std::string text;
    std::string xml;
  };
  // A trailing newline adds no paragraph, so "一\n二\n" gives two. CRLF counts as a single break,
  // while a lone CR stays inside the text. Empty input gives no paragraphs, but a lone "\n" gives
  // one empty paragraph. Leading, trailing and inner whitespace is kept as is.
  const std::vector<Case> cases = {
      {"第一行\n\n第三行", p("第一行") + p("") + p("第三行")},
      {"一\n二\n", p("一") + p("二")},
      {"一\r\n二\r\n", p("一") + p("二")},
      {"\n", p("")},
      {"", ""},
      {"  缩进\t制表 ", p("  缩进\t制表 ")},
      {"a\rb", p("a\rb")},
      {R"(A & B <c> "d" 'e')", p("A &amp; B &lt;c&gt; &quot;d&quot; &apos;e&apos;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(docx_paragraphs_xml(c.text), c.xml);
  }
}

TEST(DocxParagraphs, CharactersWordRefusesAreDropped) {
  struct Case {
    std::string text;
    std::string kept;
  };
  // C0 control bytes, including NUL, are removed, but DEL is kept. Noncharacters and encoded
  // surrogates are removed, and malformed or truncated UTF-8 sequences are dropped whole. Valid
  // multibyte characters, emoji included, pass through unchanged.
  const std::vector<Case> cases = {
      {"A\x01" "B\x0b" "C\x0c" "D\x1f" "E", "ABCDE"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f" "kept", "del\x7f" "kept"},
      {"x\xef\xbf\xbe" "y\xef\xbf\xbf" "z", "xyz"},          // U+FFFE, U+FFFF
      {"lone\xed\xa0\x80surrogate", "lonesurrogate"},          // U+D800 encoded
      {"bad\xff\xc0\xaf" "bytes\xe4\xb8", "badbytes"},         // invalid, overlong, cut short
      {"emoji 😀 中文", "emoji 😀 中文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    EXPECT_EQ(escape_docx_text(c.text), c.kept);
  }
}

TEST(AiResultDocx, WritesTheThreePartsWithTheAnswer) {
  TempDir dir;
  const auto temp = dir / ".qv-tmp-0f4b0c2e-1d2a-4b55-9a0e-3f6c7d8e9a10";
  // The answer mixes leading spaces, CRLF, quotes, an ampersand and an empty line. The document
  // part must show that nothing is trimmed, that CRLF splits once and that escaping applies.
  const std::string answer = "  教学反思：\r\n学生对\"春晓\"的理解 & 朗读\n\n第三段\n";
  ASSERT_TRUE(write_ai_result_docx(temp, answer));
  EXPECT_TRUE(unzip_test_passes(temp));

  const auto dump = zip_dump(temp);
  const auto& entries = dump["entries"];
  // Exactly three entries are expected, in this order. The first two are byte-for-byte copies of
  // the blank document package parts.
  ASSERT_EQ(entries.size(), 3u);
  const auto blank = blank_package_parts(OfficeKind::document);
  EXPECT_EQ(entries[0]["name"], "[Content_Types].xml");
  EXPECT_EQ(entries[0]["text"], std::string(blank[0].bytes));
  EXPECT_EQ(entries[1]["name"], "_rels/.rels");
  EXPECT_EQ(entries[1]["text"], std::string(blank[1].bytes));
  EXPECT_EQ(entries[2]["name"], "word/document.xml");
  EXPECT_EQ(entries[2]["text"],
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                p("  教学反思：") + p("学生对&quot;春晓&quot;的理解 &amp; 朗读") + p("") + p("第三段") +
                "<w:sectPr/></w:body></w:document>");
  // Every entry uses method 8 (deflate) and carries the fixed 1980-01-01 00:00:00 timestamp, the
  // earliest date a ZIP entry can hold.
  for (const auto& e : entries) {
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["date"], nlohmann::json::array({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(e["wellFormed"], true);
  }
  // The directory holds exactly one name afterwards: the written file.
  EXPECT_EQ(folder_names(dir.path()).size(), 1u);
}

TEST(AiResultDocx, AnAnswerWithControlCharactersStillGivesAWellFormedDocument) {
  TempDir dir;
  const auto temp = dir / ".qv-tmp-a";
  ASSERT_TRUE(write_ai_result_docx(temp, "第一步\x1b[0m：复习\x07\n第二步\x0c 练习\xff"));
  const auto dump = zip_dump(temp);
  ASSERT_EQ(dump["entries"].size(), 3u);
  const auto& document = dump["entries"][2];
  EXPECT_EQ(document["wellFormed"], true);
  // The terminal escape sequence loses only its ESC byte, so "[0m" remains. BEL, form feed and the
  // invalid trailing byte vanish, and the newline still splits the paragraphs.
  EXPECT_NE(document["text"].get<std::string>().find(p("第一步[0m：复习") + p("第二步 练习")),
            std::string::npos);
}

TEST(AiResultDocx, NothingToShowIsRefusedBeforeAnyFileIsCreated) {
  TempDir dir;
  // Each text is empty or holds only control characters and whitespace, so nothing is left to
  // show. The directory staying empty shows the refusal comes before any file is created.
  for (const std::string& text : {std::string(), std::string("\x01\x02\x1f"), std::string(" \n\x03 \r\n")}) {
    auto r = write_ai_result_docx(dir / ".qv-tmp-b", text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), app_error("INVALID_ARGUMENT", "AI 结果为空，未创建 Word 文件。", false));
  }
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AiResultDocx, FileStepFailuresUseTheWordMessages) {
  TempDir dir;
  // The parent folder "absent" does not exist, so creating the temporary file fails. The error
  // details carry the OS kind NotFound and ENOENT.
  auto r = write_ai_result_docx(dir / "absent" / ".qv-tmp-c", "答案");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "无法创建 Word 临时文件，未生成正式文件。");
  EXPECT_EQ(r.error().details, (nlohmann::json{{"kind", "NotFound"}, {"osCode", ENOENT}}));
  // "答案" is two CJK characters of three UTF-8 bytes each, giving 6, plus a fixed 1,048,576 bytes.
  EXPECT_EQ(ai_result_required_space("答案"), 6u + 1'048'576u);
}

}  // namespace
}  // namespace qv::office
