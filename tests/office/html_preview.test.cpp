/*
 * Checks build_office_preview_html, which turns the content of xlsx, xls, docx and pptx files into
 * escaped HTML fragments with a truncated flag. Helpers from preview_fixture write real packages,
 * and each test compares the exact HTML or counts tags. Sheets preview only the first sheet within
 * row and cell limits. Word documents keep paragraphs, runs, breaks, tabs and tables until the
 * output passes kPreviewHtmlLimit. Slides are ordered by number, at most twelve. Files whose
 * content cannot be read, and extensions without a builder, yield no value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "office/html_preview.hpp"
#include "office/support/preview_fixture.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;

using testing::Cell;
using testing::TempDir;
using testing::write_file;

class HtmlPreview : public ::testing::Test {
 protected:
  fs::path at(std::string_view name) const { return dir / name; }
  // Counts non-overlapping occurrences by resuming each search just past the previous match.
  static std::size_t count(const std::string& s, std::string_view needle) {
    std::size_t n = 0;
    for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + needle.size())) ++n;
    return n;
  }
  TempDir dir;
};

// Only <, >, & and " are escaped; the single quote passes through unchanged.
TEST(PreviewEscaping, MarkupCharactersOnly) {
  EXPECT_EQ(escape_preview_html("<script>alert(\"x\") & 'y'</script>"),
            "&lt;script&gt;alert(&quot;x&quot;) &amp; 'y'&lt;/script&gt;");
}

TEST_F(HtmlPreview, SheetLimitsOfRowsAndCells) {
  struct Case {
    std::size_t rows, cells, shown_rows, shown_cells;
    bool truncated;
  } cases[] = {{100, 10, 80, 10, true}, {10, 20, 10, 16, true}, {80, 16, 80, 16, false}};
  for (const auto& c : cases) {
    testing::write_xlsx(at("grid.xlsx"), {testing::grid_sheet("S", c.rows, c.cells)});
    auto html = build_office_preview_html(at("grid.xlsx"), "xlsx");
    ASSERT_TRUE(html.has_value()) << c.rows << "x" << c.cells;
    EXPECT_EQ(html->truncated, c.truncated) << c.rows << "x" << c.cells;
    EXPECT_EQ(count(html->html, "<tr>"), c.shown_rows);
    EXPECT_EQ(count(html->html, "<td>"), c.shown_rows * c.shown_cells);
    EXPECT_TRUE(html->html.ends_with("</tr></table></article>"));
  }
}

TEST_F(HtmlPreview, SheetShowsOnlyTheFirstSheetWithDisplayTexts) {
  // Cells show display texts. "45292" stays as stored, "1.0" shortens to "1", boolean 0 becomes
  // "false", and error text is kept. Sheet names and cell text are HTML-escaped. The second sheet
  // never appears.
  testing::write_xlsx(at("book.xlsx"),
                      {{"<Term>", {{testing::number_cell("45292"), Cell{Cell::error, "#DIV/0!"}, testing::number_cell("1.0"),
                                    Cell{Cell::boolean, "0"}, testing::text_cell("<b>&")}}},
                       {"Second", {{testing::text_cell("never shown")}}}});
  auto html = build_office_preview_html(at("book.xlsx"), "xlsx");
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->html,
            "<article class=\"sheet-preview\"><h4>&lt;Term&gt;</h4><table><tr><td>45292</td><td>#DIV/0!</td>"
            "<td>1</td><td>false</td><td>&lt;b&gt;&amp;</td></tr></table></article>");
  EXPECT_FALSE(html->truncated);

  // An empty first sheet still yields its heading and an empty table, even though a later sheet
  // has data.
  testing::write_xlsx(at("empty.xlsx"), {{"空", {}}, {"B", {{testing::text_cell("x")}}}});
  auto empty = build_office_preview_html(at("empty.xlsx"), "xlsx");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->html, "<article class=\"sheet-preview\"><h4>空</h4><table></table></article>");
  EXPECT_FALSE(empty->truncated);
}

TEST_F(HtmlPreview, LegacyWorkbookSheet) {
  testing::write_xls(at("old.xls"), {{"A&B", {{testing::text_cell("<x>"), testing::number_cell("2")}}}});
  auto html = build_office_preview_html(at("old.xls"), "xls");
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->html,
            "<article class=\"sheet-preview\"><h4>A&amp;B</h4><table><tr><td>&lt;x&gt;</td><td>2</td></tr></table></article>");
}

TEST_F(HtmlPreview, CsvOnlyWhenTheFileIsReallyAWorkbook) {
  // A csv file is previewed only when its bytes form a workbook package. Plain comma-separated
  // text yields no value.
  write_file(at("plain.csv"), "a,b\n1,2\n");
  EXPECT_FALSE(build_office_preview_html(at("plain.csv"), "csv").has_value());
  testing::write_xlsx(at("book.csv"), {{"S", {{testing::text_cell("cell")}}}});
  auto html = build_office_preview_html(at("book.csv"), "csv");
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->html.find("<td>cell</td>"), std::string::npos);
}

TEST_F(HtmlPreview, WordParagraphsRunsBreaksTabsAndTables) {
  // Every w:tab, including the tab-stop definition inside paragraph properties, becomes a space,
  // which is why the first paragraph starts with one. w:br becomes <br/>. Numeric character
  // references are decoded, while unknown entities are kept literally and then escaped. Table
  // cells keep their own paragraphs.
  testing::write_docx(
      at("doc.docx"),
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:t xml:space=\"preserve\">Tom </w:t></w:r><w:r><w:t>&amp; Jerry</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c&#x4E2D;&unknown;</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p><w:p><w:r><w:t>A1b</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>&lt;script&gt;</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
  auto html = build_office_preview_html(at("doc.docx"), "docx");
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->html,
            "<article class=\"docx-preview\"><p> Tom &amp; Jerry</p><p>a<br/>b c中&amp;unknown;</p>"
            "<table><tr><td><p>A1</p><p>A1b</p></td><td><p>&lt;script&gt;</p></td></tr></table></article>");
  EXPECT_FALSE(html->truncated);
}

TEST_F(HtmlPreview, WordStopsAtBrokenMarkupAndAtTheSizeLimit) {
  testing::write_docx_part(at("broken.docx"),
                           "<w:document><w:body><w:p><w:r><w:t>before</w:t></w:r></w:body><w:p>after</w:p>");
  auto broken = build_office_preview_html(at("broken.docx"), "docx");
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->html, "<article class=\"docx-preview\"><p>before</p></article>");
  EXPECT_FALSE(broken->truncated);

  std::string body;
  // 5000 paragraphs go far past the limit. The output stops once it passes kPreviewHtmlLimit,
  // overshooting by less than 64 bytes, and still ends with the closing article tag.
  for (int i = 0; i < 5000; ++i) body += "<w:p><w:r><w:t>paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
  testing::write_docx(at("long.docx"), body);
  auto long_doc = build_office_preview_html(at("long.docx"), "docx");
  ASSERT_TRUE(long_doc.has_value());
  EXPECT_TRUE(long_doc->truncated);
  EXPECT_GT(long_doc->html.size(), kPreviewHtmlLimit);
  EXPECT_LT(long_doc->html.size(), kPreviewHtmlLimit + 64);
  EXPECT_TRUE(long_doc->html.ends_with("</article>"));

  // A zip without word/document.xml and a file that is not a zip both yield no value.
  testing::write_zip(at("nodoc.docx"), {{"[Content_Types].xml", "<Types/>"}});
  EXPECT_FALSE(build_office_preview_html(at("nodoc.docx"), "docx").has_value());
  write_file(at("notzip.docx"), "plain text");
  EXPECT_FALSE(build_office_preview_html(at("notzip.docx"), "docx").has_value());
}

TEST_F(HtmlPreview, SlidesInOrderWithPositionHeadings) {
  // Slides are ordered by the number in the part name, not by the order given, so slide10 comes
  // after slide2. Headings show the position (第 N 页) rather than the file number. A slide's text
  // pieces are joined with newlines.
  testing::write_pptx(at("deck.pptx"), {{"ppt/slides/slide10.xml", testing::slide_xml({"ten"})},
                                        {"ppt/slides/slide2.xml", testing::slide_xml({"two"})},
                                        {"ppt/slides/slide1.xml", testing::slide_xml({"Title", "Body <i>"})}});
  auto html = build_office_preview_html(at("deck.pptx"), "pptx");
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->html,
            "<article class=\"ppt-preview\"><section><h4>第 1 页</h4><p>Title\nBody &lt;i&gt;</p></section>"
            "<section><h4>第 2 页</h4><p>two</p></section><section><h4>第 3 页</h4><p>ten</p></section></article>");
  EXPECT_FALSE(html->truncated);

  // At most 12 slides are shown: 12 slides are not truncated, while 13 are.
  for (int total : {12, 13}) {
    testing::Parts slides;
    for (int i = 1; i <= total; ++i)
      slides.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", testing::slide_xml({"s" + std::to_string(i)})});
    testing::write_pptx(at("many.pptx"), slides);
    auto many = build_office_preview_html(at("many.pptx"), "pptx");
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(count(many->html, "<section>"), 12u);
    EXPECT_EQ(many->truncated, total == 13);
  }

  // A deck with no slides yields an empty article rather than no value.
  testing::write_pptx(at("none.pptx"), {});
  auto none = build_office_preview_html(at("none.pptx"), "pptx");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->html, "<article class=\"ppt-preview\"></article>");
}

TEST_F(HtmlPreview, SlidesWithAnUnreadablePartYieldNothing) {
  testing::write_pptx(at("bad.pptx"), {{"ppt/slides/slide1.xml", testing::slide_xml({"one"})},
                                       {"ppt/slides/slide2.xml", testing::slide_xml({"two"})}});
  std::string bytes = testing::read_file(at("bad.pptx"));
  // Corrupt the CRC of slide2.xml in both headers so that reading it fails.
  const std::string name = "ppt/slides/slide2.xml";
  const auto local = bytes.find(std::string("PK\x03\x04", 4) + "");
  ASSERT_NE(local, std::string::npos);
  // A local header has the name at offset 30 and its CRC at offset 14; a central directory header
  // has the name at 46 and its CRC at 16. Flipping bits in both copies makes the CRC check fail
  // whichever header the reader trusts.
  for (std::size_t p = bytes.find(name); p != std::string::npos; p = bytes.find(name, p + 1)) {
    if (p >= 30 && bytes.compare(p - 30, 4, std::string("PK\x03\x04", 4)) == 0) bytes[p - 30 + 14] ^= 0x33;
    if (p >= 46 && bytes.compare(p - 46, 4, std::string("PK\x01\x02", 4)) == 0) bytes[p - 46 + 16] ^= 0x33;
  }
  write_file(at("bad.pptx"), bytes);
  // One unreadable slide makes the whole preview fail instead of showing the other slides.
  EXPECT_FALSE(build_office_preview_html(at("bad.pptx"), "pptx").has_value());
}

TEST_F(HtmlPreview, ExtensionsWithoutABuilderYieldNothingWithoutOpening) {
  // The path does not exist, so a missing value shows these extensions are turned away before any
  // file is opened.
  for (const char* ext : {"doc", "ppt", "txt", ""})
    EXPECT_FALSE(build_office_preview_html(at("does-not-exist"), ext).has_value()) << ext;
}

}  // namespace
}  // namespace qv::office
