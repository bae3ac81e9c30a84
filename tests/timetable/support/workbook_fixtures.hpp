#pragma once
// Small workbooks written byte by byte for the roster import tests: ZIP packages of
// XML parts, and compound files holding a BIFF8 workbook stream.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::timetable::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the parts, deflated, in memory.
std::string zip_archive(const Parts& parts);

// The parts of a minimal workbook: the package relationships, xl/workbook.xml naming
// the sheets in order (each a part under xl/worksheets/ with its relationship type),
// its relationships, and the shared strings when given.
struct SheetPart {
  std::string name;
  std::string xml;  // the sheet part
  std::string type = "worksheet";
};
Parts xlsx_parts(const std::vector<SheetPart>& sheets, const std::string& shared_strings_xml = {});
// A worksheet part around the rows' XML.
std::string sheet_xml(const std::string& sheet_data);

// BIFF8 records.
std::string biff_record(std::uint16_t type, const std::string& data);
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);
// An XLUnicodeString: 16-bit count, flags, characters (UTF-16 when `wide`).
std::string biff_string(const std::u16string& text, bool wide);

// A BIFF8 workbook stream: globals (BOF, `globals`, one BOUNDSHEET per sheet, EOF) and
// each sheet's substream (BOF of a worksheet or chart, its records, EOF).
struct BiffSheet {
  std::u16string name;
  std::string records;
  std::uint8_t kind = 0;  // 0 worksheet, 2 chart
};
std::string biff_workbook(const std::string& globals, const std::vector<BiffSheet>& sheets);

// A compound file holding one stream under `stream_name`; a stream shorter than 4,096
// bytes goes to the mini stream.
std::string compound_file(const std::string& stream, const std::u16string& stream_name = u"Workbook");

}  // namespace qv::timetable::testing
