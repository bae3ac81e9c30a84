#pragma once
// The spreadsheet reader of the text extraction and the workbook preview: OOXML
// workbooks (xlsx, xlsm, xlam) read from their XML parts, legacy binary workbooks
// (xls, xla) through FreeXL. Errors are the reader's own description texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::office {

// The rectangle from the first to the last used cell of a sheet; cells keyed by their
// row and column relative to the rectangle's top-left corner, each holding its
// display text. A cell that is not in the map is empty.
struct SheetRange {
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> cells;

  bool empty() const { return rows == 0; }
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  virtual std::expected<SheetRange, std::string> read_sheet(std::string_view name) = 0;
};

// Picks the format by the path's own extension (xls, xla, xlsx, xlsm, xlam, xlsb, ods);
// for any other extension tries the known formats in turn. Binary OOXML and
// OpenDocument workbooks are recognised but not read.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path);

// The display text of a number: an integral value in decimal, else the shortest
// decimal that reads back exactly, never with an exponent.
std::string number_display_text(double value);

}  // namespace qv::office
