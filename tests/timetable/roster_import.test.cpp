/*
 * Exercises the roster import command end to end. Each case writes bytes into the workspace's 班主任
 * folder and calls homeroom_import_table on that path. It then compares the reply with a table of
 * text rows, or with an error code and message. The checks run in the command's own order: path,
 * size and extension refusals first, then the CSV, XLSX and XLS readers. Workbooks are built in
 * memory with the fixture's zip, compound-file and record builders, so each damaged or unusual
 * layout can be made byte by byte. Every error reply is expected to be non-retryable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "timetable/roster_import.hpp"
#include "timetable/support/homeroom_fixture.hpp"
#include "timetable/support/workbook_fixtures.hpp"
#include "workspace/grants.hpp"

namespace qv::timetable {
namespace {

using testing::code_and_message;
using testing::write_file;
using namespace testing;

// Three helpers over the homeroom fixture: import writes the file and calls the command, rows
// insists on success and returns the data, and error insists on failure and returns the error
// object.
class RosterImport : public testing::HomeroomFixture {
 public:
  // Writes the file into the workspace and answers the command's data or error.
  Json import(const std::string& name, const std::string& bytes) {
    // Files land in the 班主任 folder under the workspace root, so they pass the path authorization
    // that files outside the root fail.
    const fs::path path = root() / "班主任" / name;
    write_file(path, bytes);
    return call("homeroom_import_table", {{"filePath", path.string()}});
  }
  Json rows(const std::string& name, const std::string& bytes) {
    Json reply = import(name, bytes);
    // A failed expectation prints the whole reply. When there is no data the caller still gets a
    // default Json back, so the comparison that follows fails too instead of crashing.
    EXPECT_TRUE(reply.value("ok", false)) << name << " -> " << reply.dump();
    return reply.contains("data") ? reply["data"] : Json();
  }
  Json error(const std::string& name, const std::string& bytes) {
    Json reply = import(name, bytes);
    EXPECT_FALSE(reply.value("ok", true)) << name << " -> " << reply.dump();
    // A missing error object becomes an empty object, so the retryable check and the caller's
    // lookups still run.
    Json e = reply.contains("error") ? reply["error"] : Json::object();
    // The default of true means a reply with no retryable flag also fails this check.
    EXPECT_FALSE(e.value("retryable", true)) << name;
    return e;
  }
};

// Builds the expected reply shape: an array holding one array of strings per row, with uneven
// lengths kept.
Json table(std::initializer_list<std::vector<std::string>> rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r);
  return out;
}

// ---- the checks before reading ---------------------------------------------------

TEST_F(RosterImport, RefusalsBeforeReading) {
  const fs::path folder = root() / "班主任";
  // A missing file is reported with the operating system's error number and a kind in the details.
  Json e = err("homeroom_import_table", {{"filePath", (folder / "无此文件.csv").string()}});
  EXPECT_EQ(code_and_message(e), "FILE_NOT_FOUND 选择的学生名单不存在或无法读取。");
  EXPECT_EQ(e["details"], (Json{{"osCode", 2}, {"kind", "NotFound"}}));
  EXPECT_FALSE(e.value("retryable", true));

  // A directory carrying a CSV name gets the size refusal and, unlike the missing file, no
  // details.
  fs::create_directories(folder / "名单.csv");
  e = err("homeroom_import_table", {{"filePath", (folder / "名单.csv").string()}});
  EXPECT_EQ(code_and_message(e), "FILE_TOO_LARGE 学生名单必须是小于 20 MB 的 Excel 或 CSV 文件。");
  EXPECT_FALSE(e.contains("details"));

  // Only a known extension after the last dot passes. A name with no dot, a trailing dot, or a
  // name that is only ".csv" is refused the same way as a wrong format.
  for (const char* name : {"名单.xlsm", "名单.ods", "名单.xlsb", "名单.txt", "名单", "名单.", ".csv"}) {
    e = error(name, "a,b\n");
    EXPECT_EQ(code_and_message(e), "FILE_UNSUPPORTED 请选择 XLSX、XLS 或 CSV 学生名单。") << name;
    EXPECT_FALSE(e.contains("details")) << name;
  }
  // The extension check ignores case for CSV, and a lone header line comes back as a one-row
  // table.
  EXPECT_EQ(rows("ROSTER.CSV", "姓名\n"), table({{"姓名"}}));
  // A request without filePath fails argument checking before the command runs.
  EXPECT_NE(rejected("homeroom_import_table", Json::object()).find("missing required key filePath"),
            std::string::npos);
}

TEST_F(RosterImport, TheSizeLimitIsInclusive) {
  // A header and lines of padding: exactly the limit, then one byte more.
  std::string bytes = "姓名,学号\n";
  // Each padding line is 100 bytes: 98 x's, a comma and a newline. The header is 14 bytes in
  // UTF-8.
  const std::string line = std::string(98, 'x') + ",\n";
  while (bytes.size() + line.size() <= kRosterFileLimit) bytes += line;
  // The remaining bytes become a final record of y's with no line break, so the file size equals
  // the limit exactly.
  bytes += std::string(kRosterFileLimit - bytes.size(), 'y');
  ASSERT_EQ(bytes.size(), kRosterFileLimit);
  Json data = rows("大名单.csv", bytes);
  // The file holds thousands of records, yet only 2,002 come back: the header and the first 2,001
  // data rows.
  ASSERT_EQ(data.size(), 2002u);
  EXPECT_EQ(data[0], table({{"姓名", "学号"}})[0]);
  // One more byte crosses the limit, so a file of exactly the limit is allowed and anything longer
  // is refused.
  EXPECT_EQ(code_and_message(error("大名单.csv", bytes + "y")),
            "FILE_TOO_LARGE 学生名单必须是小于 20 MB 的 Excel 或 CSV 文件。");
}

TEST_F(RosterImport, OnlyGrantedFilesOutsideTheWorkspace) {
  // The file sits outside the workspace root, and reading it needs an explicit grant.
  const fs::path outside_file = outside() / "名单.csv";
  write_file(outside_file, "姓名\n张三\n");
  Json e = err("homeroom_import_table", {{"filePath", outside_file.string()}});
  EXPECT_EQ(e.value("code", ""), "PATH_NOT_AUTHORIZED");
  ASSERT_TRUE(workspace::grant_path(outside_file));
  EXPECT_EQ(ok("homeroom_import_table", {{"filePath", outside_file.string()}}), table({{"姓名"}, {"张三"}}));
  // Without a workspace the grants still count.
  close_workspace();
  EXPECT_EQ(ok("homeroom_import_table", {{"filePath", outside_file.string()}}), table({{"姓名"}, {"张三"}}));
}

// ---- CSV ------------------------------------------------------------------------

TEST_F(RosterImport, CsvDialect) {
  struct Case {
    const char* what;
    std::string bytes;
    Json expected;
  };
  // Blank lines give no record, whether they end in LF, CRLF or a lone CR. An empty file, or one
  // of only line breaks, still gives a single empty record. Text after a closing quote is appended
  // to the field, and a quote inside an unquoted field is kept as it stands.
  const std::vector<Case> cases{
      {"byte-order mark", "\xEF\xBB\xBF姓名,学号\r\n张三,1\r\n", table({{"姓名", "学号"}, {"张三", "1"}})},
      {"uneven records", "a,b,c\n1\n1,2,3,4\n", table({{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}})},
      {"quoted fields", "a,b\n\"x,y\",\"line\nbreak\"\n\"say \"\"hi\"\"\",\"\"\n",
       table({{"a", "b"}, {"x,y", "line\nbreak"}, {"say \"hi\"", ""}})},
      {"blank lines and lone CRs", "a\n\n\r\n\rb\r\rc", table({{"a"}, {"b"}, {"c"}})},
      {"commas only", "a,b\n,,\n", table({{"a", "b"}, {"", "", ""}})},
      {"fields untrimmed", " a , b \n", table({{" a ", " b "}})},
      {"quote inside a plain field", "a\"b,c\n", table({{"a\"b", "c"}})},
      {"text after a closing quote", "\"ab\"cd,e\n", table({{"abcd", "e"}})},
      {"empty file", "", Json::array({Json::array()})},
      {"only line breaks", "\r\n\n\n", Json::array({Json::array()})},
  };
  // The case's name is printed when it fails.
  for (const auto& c : cases) EXPECT_EQ(rows("名单.csv", c.bytes), c.expected) << c.what;
}

TEST_F(RosterImport, CsvStopsAfterTheLastDataRecordItReads) {
  std::string bytes = "姓名\n";
  // 5,000 data rows, far beyond the 2,002-row cap.
  for (int i = 0; i < 5000; ++i) bytes += "学生" + std::to_string(i) + "\n";
  // Bytes that are not UTF-8 after the records it takes are never looked at.
  std::string tail = bytes + "\xD5\xC5\xC8\xFD\n";
  // The trailing line comes after record 5,000. A reader that stops at row 2,002 never decodes it,
  // so the import succeeds.
  Json data = rows("名单.csv", tail);
  ASSERT_EQ(data.size(), 2002u);
  // Index 2001 is the 2,001st data row, 学生2000, since numbering begins at 学生0.
  EXPECT_EQ(data[2001], Json::array({"学生2000"}));
}

TEST_F(RosterImport, CsvInALegacyCodePage) {
  // "姓名" and "张三" in GBK.
  Json e = error("名单.csv", "\xD0\xD5\xC3\xFB,id\n\xD5\xC5\xC8\xFD,1\n");
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED CSV 表头无法读取。");
  EXPECT_TRUE(e["details"]["csvError"].is_string());
  // With a readable header, the same undecodable bytes in a data row get a different message, so
  // the reader tells header failures apart from row failures.
  e = error("名单.csv", "name,id\n\xD5\xC5\xC8\xFD,1\n");
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED CSV 数据行无法读取。");
  EXPECT_TRUE(e["details"]["csvError"].is_string());
}

// ---- XLSX -----------------------------------------------------------------------

std::string xlsx(const std::string& sheet_data, const std::string& shared = {}) {
  // Wraps sheet XML in a single-sheet workbook, with an optional shared string table, and zips it.
  return zip_archive(xlsx_parts({{"Sheet1", sheet_xml(sheet_data)}}, shared));
}

// Three shared strings: a plain one, a rich-text one split over two runs with a phonetic part, and
// one holding an escaped ampersand.
constexpr const char* kSharedStrings =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
    R"(<si><t>姓名</t></si>)"
    R"(<si><r><rPr><b/></rPr><t xml:space="preserve"> 张</t></r><r><t>三 </t></r><rPh sb="0" eb="1"><t>ZHANG</t></rPh></si>)"
    R"(<si><t>a&amp;b</t></si></sst>)";

TEST_F(RosterImport, XlsxCellsBecomeTexts) {
  // Cells start at column C and row 3. The used range is bounded by cells that hold values, so the
  // result starts there rather than at A1.
  const std::string data =
      R"(<row r="3"><c r="C3" t="s"><v>0</v></c><c r="D3" t="s"><v>1</v></c><c r="E3" t="s"><v>2</v></c>)"
      R"(<c r="F3" t="inlineStr"><is><t>行内</t></is></c></row>)"
      R"(<row r="4"><c r="C4"><v>3.0</v></c><c r="D4" t="n"><v>2.5</v></c><c r="E4"><v>13800138000</v></c>)"
      R"(<c r="F4"><v>0.30000000000000004</v></c></row>)"
      R"(<row r="5"><c r="C5" s="1"><v>45536</v></c><c r="D5" s="2"><v>45536.5</v></c><c r="E5"><v>-7</v></c>)"
      R"(<c r="F5"><v>1E+20</v></c></row>)"
      R"(<row r="6"><c r="C6" t="b"><v>1</v></c><c r="D6" t="b"><v>0</v></c><c r="E6" t="e"><v>#N/A</v></c>)"
      R"(<c r="F6" t="e"><v>#DIV/0!</v></c></row>)"
      R"(<row r="7"><c r="C7" t="str"><f>A1&amp;B1</f><v>结果</v></c><c r="D7"><f>1+1</f><v>2</v></c>)"
      R"(<c r="E7" s="3"/><c r="F7" t="s"/></row>)"
      // A styled cell without a value widens nothing.
      R"(<row r="9"><c r="H9" s="4"/><c r="D9"><v>1</v></c></row>)";
  // Shared string runs join with their spaces kept and the phonetic text dropped. Numbers print
  // without a trailing .0, and 1E+20 prints in full digits. Styled date serials stay numbers, and
  // booleans become true and false. Error values and cached formula results appear as written. Row
  // 8, absent from the XML, becomes an empty row, and the styled H9 does not extend the columns
  // past F.
  EXPECT_EQ(rows("名单.xlsx", xlsx(data, kSharedStrings)),
            table({{"姓名", " 张三 ", "a&b", "行内"},
                   {"3", "2.5", "13800138000", "0.30000000000000004"},
                   {"45536", "45536.5", "-7", "100000000000000000000"},
                   {"true", "false", "#N/A", "#DIV/0!"},
                   {"结果", "2", "", ""},
                   {"", "", "", ""},
                   {"", "1", "", ""}}));
}

TEST_F(RosterImport, XlsxUsedRangeAndRowLimit) {
  // A sheet with no cells, or only styled empty cells, gives an empty array. CSV instead gives an
  // array holding one empty row.
  EXPECT_EQ(rows("空.xlsx", xlsx("")), Json::array());
  EXPECT_EQ(rows("空.xlsx", xlsx(R"(<row r="2"><c r="B2" s="1"/></row>)")), Json::array());
  // Cells without references follow on from the row and the cell before; rows beyond
  // the first 2,002 still count for the columns.
  std::string data;
  // With no r attributes, each row follows the previous one and each cell sits in column A, so row
  // r holds the number r.
  for (int r = 1; r <= 3000; ++r) data += "<row><c><v>" + std::to_string(r) + "</v></c></row>";
  // C3001 lies past the 2,002 rows returned, but it still widens every row to columns A through C.
  data += R"(<row r="3001"><c r="C3001"><v>9</v></c></row>)";
  Json got = rows("长.xlsx", xlsx(data));
  ASSERT_EQ(got.size(), 2002u);
  EXPECT_EQ(got[0], Json::array({"1", "", ""}));
  EXPECT_EQ(got[2001], Json::array({"2002", "", ""}));
  // The last column of the sheet bounds the range.
  got = rows("宽.xlsx", xlsx(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="3"><c r="XFD3"><v>3</v></c></row>)"));
  // Rows 1 to 3 and columns A through XFD, 16,384 wide, because XFD3 is the rightmost cell.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 16384u);
  EXPECT_EQ(got[0][0], "1");
  EXPECT_EQ(got[1], Json(std::vector<std::string>(16384)));
  EXPECT_EQ(got[2][16383], "3");
  // Rows written out of order: the range starts at the smallest.
  got = rows("乱序.xlsx", xlsx(R"(<row r="5"><c r="B5"><v>5</v></c></row><row r="2"><c r="C2"><v>2</v></c></row>)"));
  // Rows 2 to 5 and columns B to C: the range starts at the smallest row and the smallest column
  // seen, whatever order the XML uses.
  EXPECT_EQ(got, table({{"", "2"}, {"", ""}, {"", ""}, {"5", ""}}));
}

TEST_F(RosterImport, XlsxTheFirstSheetEvenWhenHiddenOrAChart) {
  const std::string first = sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>隐藏</t></is></c></row>)");
  const std::string second = sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>第二</t></is></c></row>)");
  Parts parts = xlsx_parts({{"隐藏", first}, {"第二", second}});
  for (auto& [name, content] : parts) {
    // The 11 replaced characters are exactly sheetId="1", which gains a hidden state. The hidden
    // first sheet is still the one read.
    if (name == "xl/workbook.xml") content.replace(content.find("sheetId=\"1\""), 11, "sheetId=\"1\" state=\"hidden\"");
  }
  EXPECT_EQ(rows("名单.xlsx", zip_archive(parts)), table({{"隐藏"}}));

  // A chart sheet in first place is not skipped for the second sheet; reading the sheet fails
  // instead.
  Json e = error("名单.xlsx", zip_archive(xlsx_parts({{"图表", "<chartsheet/>", "chartsheet"}, {"第二", second}})));
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED Excel 第一张工作表无法读取。");
  EXPECT_TRUE(e["details"]["excelError"].is_string());

  // A workbook that lists no sheets gets its own message and no details.
  e = error("名单.xlsx", zip_archive(xlsx_parts({})));
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED Excel 文件中没有可读取的工作表。");
  EXPECT_FALSE(e.contains("details"));
}

TEST_F(RosterImport, XlsxDamage) {
  const std::string opened = "FILE_DAMAGED Excel 学生名单无法解析，可能已损坏或加密。";
  const std::string sheet = "FILE_DAMAGED Excel 第一张工作表无法读取。";
  Parts no_workbook = xlsx_parts({{"S", sheet_xml("")}});
  // Removes the workbook part from an otherwise valid package.
  std::erase_if(no_workbook, [](const auto& p) { return p.first == "xl/workbook.xml"; });
  // The shared string table is cut off mid-element.
  Parts bad_strings = xlsx_parts({{"S", sheet_xml("")}}, "<sst><si><t>open");
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // Damage at package level gives the opening message: in the zip, the workbook part or the shared
  // strings. Damage found while reading the first sheet's cells gives the sheet message. XFE is
  // one column past the last, and row 1048577 is one row past the last.
  const std::vector<Case> cases{
      {"not a zip", "PK\x03\x04 not really", opened},
      {"a compound file that is no workbook", compound_file(std::string(5000, 'x'), u"EncryptedPackage"), opened},
      {"no workbook part", zip_archive(no_workbook), opened},
      {"damaged shared strings", zip_archive(bad_strings), opened},
      {"damaged sheet XML", xlsx("<row><c><v>1</v></row>"), sheet},
      {"missing shared string", xlsx(R"(<row><c t="s"><v>5</v></c></row>)"), sheet},
      {"reference beyond the sheet", xlsx(R"(<row><c r="XFE1"><v>1</v></c></row>)"), sheet},
      {"row beyond the sheet", xlsx(R"(<row r="1048577"><c><v>1</v></c></row>)"), sheet},
      {"a number that is none", xlsx(R"(<row><c><v>12abc</v></c></row>)"), sheet},
      {"an entity declaration",
       zip_archive(xlsx_parts({{"S", R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">]><worksheet>&a;</worksheet>)"}})),
       sheet},
  };
  for (const auto& c : cases) {
    Json e = error("名单.xlsx", c.bytes);
    EXPECT_EQ(code_and_message(e), c.expected) << c.what;
    // Both kinds of failure carry the reader's own description under details.excelError.
    EXPECT_TRUE(e["details"]["excelError"].is_string()) << c.what;
  }
}

TEST_F(RosterImport, XlsxPartsThatInflateBeyondReasonAreRefused) {
  // About 300 MiB of white space deflate to well under the file limit.
  std::string huge = R"(<worksheet><sheetData><row><c><v>1</v></c></row>)";
  // 300 << 20 is 300 MiB of spaces, which deflate to a small fraction of that size.
  huge.append(300u << 20, ' ');
  huge += "</sheetData></worksheet>";
  const std::string bytes = zip_archive(xlsx_parts({{"S", huge}}));
  // Frees the uncompressed text before the import, so the test does not hold it in memory during
  // the read.
  huge.clear();
  huge.shrink_to_fit();
  ASSERT_LT(bytes.size(), kRosterFileLimit);
  Json e = error("炸弹.xlsx", bytes);
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED Excel 第一张工作表无法读取。");
  // The refusal comes from a cap on inflated size. It is reported through the sheet message, with
  // the reader's explanation in the details.
  EXPECT_NE(e["details"]["excelError"].get<std::string>().find("inflates beyond"), std::string::npos);
}

TEST_F(RosterImport, XlsxWrittenByASpreadsheetLibrary) {
  // The case needs an external Python with openpyxl and is skipped, not failed, when that is
  // absent.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-openpyxl is not installed";
  }
  const fs::path target = root() / "班主任" / "名单.xlsx";
  // The generator script goes in the fixture's base_ folder, and only the workbook it writes goes
  // into the 班主任 folder.
  const fs::path script = base_ / "make.py";
  std::ofstream(script) << "import datetime, sys, openpyxl\n"
                           "wb = openpyxl.Workbook()\n"
                           "ws = wb.active\n"
                           "ws['C3'] = '姓名'; ws['D3'] = '电话'; ws['E3'] = '入学'\n"
                           "ws['C4'] = '张三'; ws['D4'] = 13800138000; ws['E4'] = datetime.date(2024, 9, 1)\n"
                           "ws['C5'] = True; ws['D5'] = 2.5; ws['E5'] = datetime.datetime(2024, 9, 1, 12, 0)\n"
                           "ws['C6'] = '#N/A'\n"
                           "wb.create_sheet('第二')['A1'] = 'x'\n"
                           "wb.save(sys.argv[1])\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + target.string() + "'").c_str()), 0);
  // Dates and date-times written by the library come back as their serial numbers, 45536 and
  // 45536.5. The second sheet is ignored, and row 6 is padded to three columns.
  EXPECT_EQ(ok("homeroom_import_table", {{"filePath", target.string()}}),
            table({{"姓名", "电话", "入学"}, {"张三", "13800138000", "45536"}, {"true", "2.5", "45536.5"},
                   {"#N/A", "", ""}}));
}

// ---- XLS ------------------------------------------------------------------------

std::string cell_prefix(std::uint16_t row, std::uint16_t column) { return le16(row) + le16(column) + le16(15); }

// Builds a cell record carrying a double copied bit for bit into 8 little-endian bytes.
std::string number_record(std::uint16_t row, std::uint16_t column, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return biff_record(0x0203, cell_prefix(row, column) + le64(bits));
}

std::string formula_record(std::uint16_t row, std::uint16_t column, const std::string& value8) {
  // value8 is the 8-byte cached result; the zeros after it fill out the rest of the record body.
  return biff_record(0x0006, cell_prefix(row, column) + value8 + le16(0) + le32(0) + le16(0));
}

// A string table of four strings; the third runs from the table into a CONTINUE record,
// its first half one byte per character, its second half two bytes.
std::string sst_records() {
  // Two 32-bit counts of 4 strings, then the first two strings whole.
  std::string sst = le32(4) + le32(4) + biff_string(u"姓名", true) + biff_string(u"Zhang", false);
  // Rich text: two formatting runs after the characters.
  sst += le16(6) + std::string(1, '\x08') + le16(2) + "abc";
  // The continuation opens with a byte of 1, switching to two-byte characters for the last 3 of
  // the 6. Then come the two 4-byte formatting runs, which must be skipped before 末 is read.
  std::string cont = std::string(1, '\x01') + le16(u'张') + le16(u'三') + le16(u'丰') + le32(0) + le32(0);
  cont += biff_string(u"末", true);
  // The continuation record must directly follow the string table for the split string to join
  // into abc张三丰.
  return biff_record(0x00FC, sst) + biff_record(0x003C, cont);
}

std::string xls_cells() {
  std::string r;
  // Row 2 (0-based), from column C: the strings.
  for (std::uint16_t i = 0; i < 4; ++i) r += biff_record(0x00FD, cell_prefix(2, 2 + i) + le32(i));
  // Row 3: NUMBER, RK integer, RK hundredths, and a MULRK of two integers.
  r += number_record(3, 2, 0.1 + 0.2);
  // The low two bits of an RK value are flags. 0x02 marks an integer held in the upper 30 bits, so
  // this reads as 45536.
  r += biff_record(0x027E, cell_prefix(3, 3) + le32((45536u << 2) | 0x02));
  // 0x03 also divides by 100, so 250 reads as 2.5.
  r += biff_record(0x027E, cell_prefix(3, 4) + le32((250u << 2) | 0x03));
  // Row 3 and first column 5 (F), then format and RK pairs for 7 and -8, then last column 6 (G).
  // Multiplying -8 by 4 keeps the sign in the upper bits.
  r += biff_record(0x00BD, le16(3) + le16(5) + le16(15) + le32((7u << 2) | 2) + le16(15) +
                               le32(static_cast<std::uint32_t>(-8 * 4) | 2) + le16(6));
  // Row 4: booleans and an error, a date-time serial, a blank.
  r += biff_record(0x0205, cell_prefix(4, 2) + std::string("\x01\x00", 2));
  // The second byte separates the kinds: 0 for a boolean, as in the true above, and 1 for an error
  // code, expected as #N/A.
  r += biff_record(0x0205, cell_prefix(4, 3) + std::string("\x2A\x01", 2));
  r += number_record(4, 4, 45536.5);
  // The blank in column J carries only a format and must not widen the range past G.
  r += biff_record(0x0201, cell_prefix(4, 9));
  // Row 5: formula results (number, text, boolean, error) and a LABEL.
  r += formula_record(5, 2, le64(0x4008000000000000ull));  // 3.0
  // The last two bytes, 0xFFFF, mark a non-numeric result. A leading 0 says the text follows in
  // the next record.
  r += formula_record(5, 3, std::string("\x00\x00\x00\x00\x00\x00\xFF\xFF", 8));
  // The string record must come straight after its formula; it supplies 结果.
  r += biff_record(0x0207, biff_string(u"结果", true));
  // A leading 1 marks a boolean result, here true.
  r += formula_record(5, 4, std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF", 8));
  // A leading 2 marks an error result, expected as #DIV/0!.
  r += formula_record(5, 5, std::string("\x02\x00\x07\x00\x00\x00\xFF\xFF", 8));
  r += biff_record(0x0204, cell_prefix(5, 6) + biff_string(u"标签", true));
  return r;
}

// Columns C to G; the blank cell in J holds no value.
const Json kXlsRows = table({{"姓名", "Zhang", "abc张三丰", "末", ""},
                             {"0.30000000000000004", "45536", "2.5", "7", "-8"},
                             {"true", "#N/A", "45536.5", "", ""},
                             {"3", "结果", "true", "#DIV/0!", "标签"}});

TEST_F(RosterImport, XlsCellsInTheMiniStreamAndInRegularSectors) {
  // Two sheets, the second empty; only the first is read.
  const std::string stream = biff_workbook(sst_records(), {{u"名单", xls_cells()}, {u"第二", ""}});
  // The stream stays under the 4,096-byte cutoff, so the compound file holds it in the mini
  // stream.
  ASSERT_LT(stream.size(), 4096u);
  EXPECT_EQ(rows("名单.xls", compound_file(stream)), kXlsRows);

  // Padded past the mini-stream cutoff with records of no meaning.
  std::string padding;
  while (padding.size() < 6000) padding += biff_record(0x00E1, std::string(200, '\0'));
  // The same cells after about 6,000 bytes of padding sit in regular sectors and must give the
  // same rows.
  const std::string big = biff_workbook(sst_records() + padding, {{u"名单", xls_cells()}});
  EXPECT_EQ(rows("名单.xls", compound_file(big)), kXlsRows);
}

TEST_F(RosterImport, XlsSheetsAndDamage) {
  const std::string opened = "FILE_DAMAGED Excel 学生名单无法解析，可能已损坏或加密。";
  const std::string sheet = "FILE_DAMAGED Excel 第一张工作表无法读取。";
  const std::string cells = biff_record(0x00FD, cell_prefix(0, 0) + le32(0));
  const std::string strings = biff_record(0x00FC, le32(1) + le32(1) + biff_string(u"名", true));

  // The smallest readable workbook: one string cell at A1 pointing at string 0.
  EXPECT_EQ(rows("名单.xls", compound_file(biff_workbook(strings, {{u"S", cells}}))), table({{"名"}}));
  // A first sheet with no cells gives an empty array, matching the XLSX case.
  EXPECT_EQ(rows("空.xls", compound_file(biff_workbook("", {{u"S", ""}}))), Json::array());

  Json e = error("名单.xls", compound_file(biff_workbook("", {})));
  EXPECT_EQ(code_and_message(e), "FILE_DAMAGED Excel 文件中没有可读取的工作表。");

  // Extra zero bytes make the stream span several sectors, so it has a chain to break.
  std::string broken_chain = compound_file(biff_workbook(strings, {{u"S", cells}}) + std::string(5000, '\0'));
  // The stream's chain points back at itself.
  const std::size_t fat_at = 512;
  // Allocation table entries are 4 bytes each, starting after the 512-byte header. Entry 2 is set
  // to 2, so that sector points at itself.
  broken_chain.replace(fat_at + 2 * 4, 4, le32(2));

  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // Problems with the container, encryption or BIFF version fail at opening. These fail while
  // reading the sheet: a chart as first sheet, a string index past the one-string table, and a
  // cell record of only 2 bytes.
  const std::vector<Case> cases{
      {"not a compound file", "\xD0\xCF\x11\xE0 short", opened},
      {"a zip", xlsx(""), opened},
      {"no workbook stream", compound_file(std::string(100, '\0'), u"Other"), opened},
      {"encrypted", compound_file(biff_workbook(biff_record(0x002F, std::string(6, '\0')), {{u"S", cells}})), opened},
      {"not BIFF8", compound_file(biff_record(0x0809, le16(0x0500) + le16(5)) + biff_record(0x000A, "")), opened},
      {"a looping sector chain", broken_chain, opened},
      {"a chart first", compound_file(biff_workbook(strings, {{u"C", "", 2}, {u"S", cells}})), sheet},
      {"a string index beyond the table",
       compound_file(biff_workbook(strings, {{u"S", biff_record(0x00FD, cell_prefix(0, 0) + le32(3))}})), sheet},
      {"a cut cell record", compound_file(biff_workbook(strings, {{u"S", biff_record(0x0203, le16(0))}})), sheet},
  };
  for (const auto& c : cases) {
    e = error("名单.xls", c.bytes);
    EXPECT_EQ(code_and_message(e), c.expected) << c.what;
    EXPECT_TRUE(e["details"]["excelError"].is_string()) << c.what;
  }
}

TEST_F(RosterImport, AnExtensionWithCapitalsTakesTheFormatThatOpens) {
  const std::string xls = compound_file(biff_workbook("", {{u"S", number_record(0, 0, 1)}}));
  const std::string zipped = xlsx(R"(<row><c><v>2</v></c></row>)");
  // An XLS body under .XLSX and an XLSX body under .Xls both read, because any capital in the
  // extension lets the reader use whichever format opens.
  EXPECT_EQ(rows("名单.XLSX", xls), table({{"1"}}));
  EXPECT_EQ(rows("名单.Xls", zipped), table({{"2"}}));
  EXPECT_EQ(rows("名单.XLS", xls), table({{"1"}}));
  // Lower case holds the reader to the format it names.
  EXPECT_EQ(code_and_message(error("名单.xls", zipped)), "FILE_DAMAGED Excel 学生名单无法解析，可能已损坏或加密。");
  EXPECT_EQ(code_and_message(error("名单.xlsx", xls)), "FILE_DAMAGED Excel 学生名单无法解析，可能已损坏或加密。");
}

}  // namespace
}  // namespace qv::timetable
