/*
 * Tests text extraction for AI upload: text normalisation, slide ordering, the XML text walker,
 * and whole-file extraction of plain text, Word, PowerPoint, Excel, legacy workbooks and PDF.
 * File-level tests write fixtures into a fresh temporary folder with the preview fixture writers,
 * then call extract_selected_file_text. Each checks either the exact text or the error code,
 * message and details. Limits default to the production maxima unless a test passes its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "office/support/preview_fixture.hpp"
#include "office/text_extraction.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;

using testing::Parts;
using testing::TempDir;
using testing::write_file;

// Collapses a result to "ok" or its error code, so ASSERT_EQ shows which refusal happened.
std::string code_of(const Result<ExtractedFileText>& r) { return r ? std::string("ok") : r.error().code; }

// Renders details as text, or "none" when they are absent, for failure messages and exact
// comparisons.
std::string details_text(const AppError& e) { return e.details ? json::free_text(*e.details) : std::string("none"); }

Result<ExtractedFileText> extract(const fs::path& p, std::uint64_t bytes = kAiExtractMaxSourceBytes,
                                  std::uint64_t chars = kAiExtractMaxCharacters) {
  return extract_selected_file_text(p, bytes, chars);
}

// CRLF becomes LF, trailing white space goes from every line and the whole text is trimmed, while
// inner blank lines and indentation of later lines survive.
TEST(TextNormalisation, LinesLoseTrailingSpaceAndTheWholeTextIsTrimmed) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a  \r\nb\t\r\n", "a\nb"},
      {"  lead stays\n\n\nnext   ", "lead stays\n\n\nnext"},  // leading spaces of the first line go with the whole trim
      {"x\n   indented\n", "x\n   indented"},
      {"\xE3\x80\x80全角\xE3\x80\x80\n", "全角"},                   // U+3000 is white space
      {"\xEF\xBB\xBF" "bom\xC2\xA0", "\xEF\xBB\xBF" "bom"},            // U+FEFF stays, U+00A0 goes
      {" \t\r\n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extracted_text(c.in), c.out) << c.in;
}

// A key is the digits after "slide", with an optional "+" and leading zeros allowed. It is
// UINT64_MAX when there are no digits, a "-" sign, trailing characters before .xml, or a value too
// large to fit. The exact maximum lands on the same key, and slide3.xml.xml still reads 3.
TEST(SlideOrder, NumbersFromPartNamesAndStableOrderForTheRest) {
  struct Case {
    const char* name;
    std::uint64_t key;
  } cases[] = {
      {"ppt/slides/slide1.xml", 1},          {"ppt/slides/slide01.xml", 1},
      {"ppt/slides/slide10.xml", 10},        {"ppt/slides/slide+7.xml", 7},
      {"ppt/slides/slide.xml", UINT64_MAX},  {"ppt/slides/slide-1.xml", UINT64_MAX},
      {"ppt/slides/slide+.xml", UINT64_MAX}, {"ppt/slides/slide1a.xml", UINT64_MAX},
      {"ppt/slides/slide18446744073709551615.xml", UINT64_MAX},
      {"ppt/slides/slide18446744073709551616.xml", UINT64_MAX},
      {"ppt/slides/slide3.xml.xml", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(slide_number_of_part(c.name), c.key) << c.name;

  // Numbered slides sort ascending and unnumbered ones follow in input order (B before A); the
  // rels part and the layout outside ppt/slides/ are dropped.
  const std::vector<std::string> entries = {"ppt/slides/slideB.xml", "ppt/slides/slide10.xml",
                                            "ppt/slides/_rels/slide1.xml.rels", "ppt/slides/slide2.xml",
                                            "ppt/slides/slideA.xml", "ppt/slides/slide1.xml", "ppt/slideLayouts/x.xml"};
  EXPECT_EQ(ordered_slide_parts(entries),
            (std::vector<std::string>{"ppt/slides/slide1.xml", "ppt/slides/slide2.xml", "ppt/slides/slide10.xml",
                                      "ppt/slides/slideB.xml", "ppt/slides/slideA.xml"}));
}

TEST(XmlTextWalker, RunsJoinLinesEndAndSelfClosingSpaces) {
  // p and tr end lines, while tab and br are the elements turned into spaces. The declaration,
  // comment and CDATA section add nothing, numeric and named references decode, and the
  // self-closing tab becomes a space.
  auto text = collect_xml_text(
      "<?xml version=\"1.0\"?><!-- c --><w:document><w:p><w:r><w:t>Tom </w:t></w:r><w:r><w:t>&amp; Jerry</w:t></w:r>"
      "<w:tab/><w:r><w:t>&#x4E2D;&#25991;&lt;&gt;&quot;&apos;</w:t></w:r><w:br></w:br><![CDATA[hidden]]></w:p>"
      "<w:p/></w:document>",
      {"p", "tr"}, {"tab", "br"});
  ASSERT_TRUE(text.has_value()) << details_text(text.error());
  // "Tom " loses its trailing space when the runs join; the br written with an end tag gives no space.
  EXPECT_EQ(*text, "Tom& Jerry 中文<>\"'\n");

  // A reference inside one run's text keeps the spaces around it.
  EXPECT_EQ(collect_xml_text("<w:p><w:r><w:t>Tom &amp; Jerry</w:t></w:r></w:p>", {"p"}, {}).value(), "Tom & Jerry\n");
}

TEST(XmlTextWalker, MalformedXmlAndUnknownEntitiesAreDamage) {
  // Tags closed out of order are damage, carrying the shared Office message and an extractError
  // prefixed with the kind of problem.
  auto mismatch = collect_xml_text("<a><b>x</a></b>", {"p"}, {});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().code, "FILE_DAMAGED");
  EXPECT_EQ(mismatch.error().message, "Office 文件损坏或结构无法读取，内容未上传。");
  EXPECT_TRUE(mismatch.error().details->at("extractError").get<std::string>().starts_with("XML 结构无效: "));

  auto entity = collect_xml_text("<a>&nbsp;</a>", {"p"}, {});
  ASSERT_FALSE(entity.has_value());
  EXPECT_TRUE(entity.error().details->at("extractError").get<std::string>().starts_with("XML 实体无效: "));

  // An unclosed root, an unquoted attribute, an unterminated comment, a stray end tag, a zero
  // character reference and a raw "<" in an attribute are each refused.
  for (const char* bad : {"<a>", "<a b=c/>", "<a><!-- never closed", "</a>", "<a>&#0;</a>", "<a x=\"<\"/>"})
    EXPECT_FALSE(collect_xml_text(bad, {"p"}, {}).has_value()) << bad;

  // Five thousand levels of nesting are refused even though every tag is balanced.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  for (int i = 0; i < 5000; ++i) deep += "</d>";
  EXPECT_FALSE(collect_xml_text(deep, {"p"}, {}).has_value());
}

// Each test gets its own temporary folder; at() names a file directly inside it.
class Extraction : public ::testing::Test {
 protected:
  fs::path at(std::string_view name) const { return dir / name; }
  TempDir dir;
};

TEST_F(Extraction, ReplyRecordOfAPlainTextFile) {
  // The raw file is 12 bytes. Once the CRLFs and trailing spaces go, the text is abc, a newline
  // and def: 7 characters.
  write_file(at("notes.txt"), "abc\r\ndef  \r\n");
  auto r = extract(at("notes.txt"));
  ASSERT_TRUE(r.has_value()) << r.error().code;
  std::string out;
  write_extracted_file_text(out, *r);
  EXPECT_EQ(out,
            "{\"fileName\":\"notes.txt\",\"extension\":\"txt\",\"text\":\"abc\\ndef\",\"characterCount\":7,"
            "\"estimatedTokens\":3,\"sourceSizeBytes\":12,\"sourceSha256\":"
            "\"d2a2a7c2579223268fbab751c0c94f2d76a7c56eae9a85b832ac44f61bc6ce8a\",\"preparedPath\":null}");
}

// A 100-byte file passes a 100-byte limit and fails at 99, with both numbers in the details.
TEST_F(Extraction, ByteAndCharacterLimitsAreInclusive) {
  write_file(at("a.txt"), std::string(100, 'x'));
  EXPECT_TRUE(extract(at("a.txt"), 100, 1000).has_value());
  auto big = extract(at("a.txt"), 99, 1000);
  ASSERT_EQ(code_of(big), "AI_FILE_TOO_LARGE");
  EXPECT_EQ(big.error().message, "文件体积超过本次 AI 上传上限，内容未提取、未上传，也不会扣除额度。");
  EXPECT_EQ(details_text(big.error()), R"({"maxSourceBytes":99,"sourceSizeBytes":100})");

  // Characters are scalar values: each Chinese character counts one.
  std::string chinese;
  // Each 字 is three bytes, so the 30-byte file stays under the byte limit while the count is 10:
  // allowed at 10, refused at 9.
  for (int i = 0; i < 10; ++i) chinese += "字";
  write_file(at("c.md"), chinese);
  auto exact = extract(at("c.md"), 1000, 10);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->character_count, 10u);
  EXPECT_EQ(exact->estimated_tokens, 4u);
  auto over = extract(at("c.md"), 1000, 9);
  ASSERT_EQ(code_of(over), "AI_FILE_TOO_LARGE");
  EXPECT_EQ(over.error().message, "完整可读取内容超过模型上限，已在上传前终止；不会截断、拆分或扣除额度。");
  EXPECT_EQ(details_text(over.error()), R"({"characterCount":10,"maxCharacters":9})");
}

TEST_F(Extraction, RefusalsByKindAndExtension) {
  // The refusal cases include a folder named like a text file, a file of white space only, an
  // empty docx, and a docx starting with the eight bytes write_xls puts at its head. Extensions
  // match regardless of case, as OLD.PPT shows.
  fs::create_directories(at("folder.txt"));
  write_file(at("empty.txt"), " \r\n\t");
  write_file(at("empty.docx"), "");
  std::string legacy("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  legacy.resize(512, '\0');
  write_file(at("legacy.docx"), legacy);
  write_file(at("old.doc"), "binary");
  write_file(at("OLD.PPT"), "binary");
  write_file(at("archive.zip"), "PK");
  write_file(at("picture.png"), "png");
  write_file(at("README"), "no extension");
  write_file(at("bad.xls"), "not a workbook");
  write_file(at("broken.pdf"), "%PDF-1.4 nothing else");
  // A well-formed PDF whose trailer names an /Encrypt entry counts as encrypted.
  write_file(at("locked.pdf"), testing::pdf_bytes({"Secret"}, "/Encrypt 9 0 R"));
  struct Case {
    const char* name;
    const char* code;
    const char* message;
  } cases[] = {
      {"missing.txt", "FILE_NOT_FOUND", "选择的文件不存在或无法读取。"},
      {"folder.txt", "AI_FILE_UNSUPPORTED", "AI 一次只能读取教师主动选择的一个文件，不能选择目录。"},
      {"empty.txt", "AI_TEXT_NOT_EXTRACTABLE", "文件中没有可提取文字；纯扫描 PDF 不做 OCR，内容未上传。"},
      {"empty.docx", "FILE_DAMAGED", "Word 文件损坏或结构无法读取，内容未上传。"},
      {"legacy.docx", "FILE_ENCRYPTED", "文件已加密，Quorvane 不会尝试解密，内容未上传。"},
      {"old.doc", "AI_TEXT_NOT_EXTRACTABLE", "旧版 DOC/PPT 可继续用 Office/WPS 打开，但第一版 AI 不转换或读取该二进制格式。"},
      {"OLD.PPT", "AI_TEXT_NOT_EXTRACTABLE", "旧版 DOC/PPT 可继续用 Office/WPS 打开，但第一版 AI 不转换或读取该二进制格式。"},
      {"archive.zip", "AI_FILE_UNSUPPORTED", "当前 AI 只接受 Word、PPT、Excel、文本型 PDF 和 TXT/MD。"},
      {"picture.png", "AI_FILE_UNSUPPORTED", "当前 AI 只接受 Word、PPT、Excel、文本型 PDF 和 TXT/MD。"},
      {"README", "AI_FILE_UNSUPPORTED", "当前 AI 只接受 Word、PPT、Excel、文本型 PDF 和 TXT/MD。"},
      {"bad.xls", "FILE_DAMAGED", "Excel 文件损坏或结构无法读取，内容未上传。"},
      {"broken.pdf", "FILE_DAMAGED", "PDF 文件损坏或结构无法读取，内容未上传。"},
      {"locked.pdf", "FILE_ENCRYPTED", "文件已加密，Quorvane 不会尝试解密，内容未上传。"},
  };
  for (const auto& c : cases) {
    auto r = extract(at(c.name));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // A missing file reports the OS error kind and code, and is not retryable.
  auto missing = extract(at("missing.txt"));
  EXPECT_EQ(details_text(missing.error()), R"({"kind":"NotFound","osCode":2})");
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_TRUE(extract(at("empty.docx")).error().details->contains("extractError"));
}

TEST_F(Extraction, PlainTextIsLossyUtf8AndNamesFallBack) {
  // A file name holding an invalid UTF-8 byte falls back to selected-file while its extension is
  // still read. In the content, the 0xFF byte becomes the three-byte replacement character.
  const fs::path odd = dir.path() / fs::path(std::string("bad\xFFname.log"));
  write_file(odd, "ok \xFF end\n");
  auto r = extract(odd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->file_name, "selected-file");
  EXPECT_EQ(r->extension, "log");
  EXPECT_EQ(r->text, "ok \xEF\xBF\xBD end");
}

TEST_F(Extraction, WordMainPartOnlyWithParagraphsRowsAndReferences) {
  // Only word/document.xml is read, so the header text never appears, and the extension comes back
  // lower case.
  const fs::path docx = at("NOTES.DOCX");
  testing::write_zip(
      docx,
      {{"[Content_Types].xml", "<Types/>"},
       {"word/header1.xml", "<w:hdr xmlns:w=\"w\"><w:p><w:r><w:t>header text</w:t></w:r></w:p></w:hdr>"},
       {"word/document.xml",
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>"
        "<w:p><w:r><w:t xml:space=\"preserve\">Tom </w:t></w:r><w:r><w:t xml:space=\"preserve\"> &amp; Jerry</w:t></w:r></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:t>x</w:t><w:tab/><w:t>y</w:t><w:br/><w:t>z</w:t></w:r></w:p>"
        "</w:body></w:document>"}});
  auto r = extract(docx);
  ASSERT_TRUE(r.has_value()) << details_text(r.error());
  EXPECT_EQ(r->extension, "docx");
  // Each cell's paragraph ends a line and the row end adds another, giving A1, B1 and a blank
  // line. The tab and self-closing br become spaces. At the joint of the first two runs, both
  // spaces are lost despite xml:space.
  EXPECT_EQ(r->text, "Tom& Jerry\nA1\nB1\n\nx y z");
}

TEST_F(Extraction, WordWithBrokenXmlIsOfficeDamage) {
  // The unclosed w:p makes the part malformed, and that reports the generic Office message rather
  // than the Word one.
  testing::write_docx_part(at("bad.docx"), "<w:document><w:body><w:p>text</w:body></w:document>");
  auto r = extract(at("bad.docx"));
  ASSERT_EQ(code_of(r), "FILE_DAMAGED");
  EXPECT_EQ(r.error().message, "Office 文件损坏或结构无法读取，内容未上传。");
}

TEST_F(Extraction, SlidesInSlideOrderNumberedByPosition) {
  // The package holds slides 10, nameless, 2 and 1 in that order. The text follows slide order 1,
  // 2, 10 and then the nameless one, with headings counting positions, so slide10 is page 3.
  testing::write_pptx(at("deck.pptx"), {{"ppt/slides/slide10.xml", testing::slide_xml({"ten"})},
                                        {"ppt/slides/slide.xml", testing::slide_xml({"nameless"})},
                                        {"ppt/slides/slide2.xml", testing::slide_xml({"two"})},
                                        {"ppt/slides/slide1.xml", testing::slide_xml({"title", "body"})}});
  auto r = extract(at("deck.pptx"));
  ASSERT_TRUE(r.has_value()) << details_text(r.error());
  EXPECT_EQ(r->text, "第 1 页\ntitle\nbody\n\n第 2 页\ntwo\n\n第 3 页\nten\n\n第 4 页\nnameless");

  testing::write_pptx(at("empty.pptx"), {});
  auto none = extract(at("empty.pptx"));
  ASSERT_EQ(code_of(none), "FILE_DAMAGED");
  EXPECT_EQ(none.error().message, "PPT 文件损坏或结构无法读取，内容未上传。");
  EXPECT_EQ(details_text(none.error()), R"({"extractError":"未找到幻灯片"})");
}

TEST_F(Extraction, WorkbookSheetsInOrderWithTabSeparatedCells) {
  using testing::Cell;
  // Row 1 uses shared strings 0 and 1 plus an empty text cell, which adds no trailing tab. 1.0
  // reads back as 1 and boolean 1 as true, and an empty sheet still gets its heading. In Other,
  // the first cell is never written, so that row starts at the error value.
  testing::write_xlsx(at("scores.xlsx"),
                      {{"成绩", {{Cell{Cell::shared, "0"}, Cell{Cell::shared, "1"}, testing::text_cell("")},
                                 {testing::text_cell("张三"), testing::number_cell("95.5")},
                                 {testing::text_cell("李四"), testing::number_cell("1.0"), Cell{Cell::boolean, "1"}}}},
                       {"空表", {}},
                       {"Other", {{testing::text_cell(""), Cell{Cell::error, "#DIV/0!"}}}}},
                      {"姓名", "分数"});
  auto r = extract(at("scores.xlsx"));
  ASSERT_TRUE(r.has_value()) << details_text(r.error());
  EXPECT_EQ(r->text, "工作表：成绩\n姓名\t分数\n张三\t95.5\n李四\t1\ttrue\n\n工作表：空表\n\n工作表：Other\n#DIV/0!");
}

TEST_F(Extraction, LegacyWorkbookThroughTheSpreadsheetReader) {
  // Text cells go through the legacy shared-string table and numbers through their binary records,
  // yet the layout matches the xlsx one.
  testing::write_xls(at("old.xls"), {{"Sheet1", {{testing::text_cell("姓名"), testing::text_cell("分数")},
                                                 {testing::text_cell("王五"), testing::number_cell("88.5")}}},
                                     {"二班", {{testing::number_cell("3")}}}});
  auto r = extract(at("old.xls"));
  ASSERT_TRUE(r.has_value()) << details_text(r.error());
  EXPECT_EQ(r->text, "工作表：Sheet1\n姓名\t分数\n王五\t88.5\n\n工作表：二班\n3");
}

TEST_F(Extraction, PdfTextOfAllPages) {
  write_file(at("handout.pdf"), testing::pdf_bytes({"First page", "Second page"}));
  auto r = extract(at("handout.pdf"));
  ASSERT_TRUE(r.has_value()) << details_text(r.error());
  EXPECT_NE(r->text.find("First page"), std::string::npos) << r->text;
  EXPECT_NE(r->text.find("Second page"), std::string::npos) << r->text;
  EXPECT_LT(r->text.find("First page"), r->text.find("Second page"));

  // A page with empty text still has a content stream, but nothing to extract.
  write_file(at("blank.pdf"), testing::pdf_bytes({""}));
  EXPECT_EQ(code_of(extract(at("blank.pdf"))), "AI_TEXT_NOT_EXTRACTABLE");
}

TEST_F(Extraction, PackagesThatExpandBeyondTheReadLimitAreDamaged) {
  // A few hundred kilobytes of deflated spaces that expand past the per-part bound.
  std::string huge = "<w:document><w:body>" + std::string(kMaxPartBytes + 1, ' ') + "</w:body></w:document>";
  testing::write_docx_part(at("bomb.docx"), huge);
  // The expanded string is released before extraction runs.
  huge.clear();
  huge.shrink_to_fit();
  ASSERT_LT(fs::file_size(at("bomb.docx")), 1u << 20);
  auto r = extract(at("bomb.docx"));
  ASSERT_EQ(code_of(r), "FILE_DAMAGED");
  EXPECT_EQ(r.error().message, "Word 文件损坏或结构无法读取，内容未上传。");
  EXPECT_NE(r.error().details->at("extractError").get<std::string>().find("read limit"), std::string::npos)
      << details_text(r.error());
}

TEST_F(Extraction, AnEntryWithABadChecksumIsDamaged) {
  testing::write_docx(at("crc.docx"), "<w:p><w:r><w:t>checksum</w:t></w:r></w:p>");
  std::string bytes = testing::read_file(at("crc.docx"));
  // The CRC-32 field of the central-directory entry of word/document.xml (16 bytes into it).
  const auto central = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // rfind finds the last central entry, which is word/document.xml because it was written last;
  // the XOR flips bits of its CRC.
  bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 0x5A);
  // The matching local header is the last one before the central directory, and its CRC sits 14
  // bytes in. Both copies change the same way, so they still agree with each other and only the
  // check against the data fails.
  const auto local = bytes.rfind(std::string("PK\x03\x04", 4), central);
  bytes[local + 14] = static_cast<char>(bytes[local + 14] ^ 0x5A);
  write_file(at("crc.docx"), bytes);
  auto r = extract(at("crc.docx"));
  ASSERT_EQ(code_of(r), "FILE_DAMAGED");
  EXPECT_NE(r.error().details->at("extractError").get<std::string>().find("CRC"), std::string::npos)
      << details_text(r.error());
}

}  // namespace
}  // namespace qv::office
