#pragma once
// What the roster import readers share: the table they answer, the used range of a
// worksheet gathered cell by cell, and the one way a number becomes text.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::timetable {

// Rows of cell texts, the file's first row first.
using RosterTable = std::vector<std::vector<std::string>>;
// The same as JSON text: an array of arrays of strings.
std::string roster_table_json(const RosterTable& table);

// Bounds of the roster import.
inline constexpr std::uint64_t kRosterFileLimit = 20'971'520;
inline constexpr std::size_t kRosterCsvDataRecords = 2'001;
inline constexpr std::size_t kRosterSheetRows = 2'002;
// A worksheet has at most 1,048,576 rows and 16,384 columns; references beyond are damage.
inline constexpr std::uint32_t kSheetMaxRows = 1'048'576;
inline constexpr std::uint32_t kSheetMaxColumns = 16'384;

// The shortest decimal that reads back as the same double, never in exponent form,
// without a fractional part when the value is integral.
std::string number_text(double value);

// The cells of one worksheet that hold a value, gathered in any order. Only the rows that
// can still be among the first kRosterSheetRows rows of the used range are kept, so a
// sheet of any length needs memory for those rows only.
class UsedRange {
 public:
  // Row and column from 0. A later value for the same cell replaces the earlier one.
  void add(std::uint32_t row, std::uint32_t column, std::string text);
  // The used range cut into rows of its width, at most kRosterSheetRows of them, none
  // for a sheet without a value; as JSON text, written from the cells that hold a value
  // (a sheet of two far-apart cells is a wide range of empty ones).
  std::string take_json();

 private:
  bool any_ = false;
  std::uint32_t first_row_ = 0, last_row_ = 0, first_column_ = 0, last_column_ = 0;
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> rows_;
};

}  // namespace qv::timetable
