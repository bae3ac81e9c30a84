/*
 * Shared output helpers for the roster readers. number_text formats cell numbers, and
 * roster_table_json serialises a RosterTable. UsedRange collects worksheet cells through add and
 * writes them once through take_json. add tracks the bounds of every cell but stores only the rows
 * that take_json can still emit.
 */
#include "timetable/roster_table.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/json.hpp"

namespace qv::timetable {

std::string number_text(double value) {
  // NaN and the infinities get fixed texts because they have no decimal form.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fixed format without a precision is the shortest text that reads back exactly.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  // Falls back to std::to_string, with six fraction digits, if to_chars reports an error.
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer.data(), end);
}

// Example with kRosterSheetRows at 2002: a cell at row 5000 and then one at row 10 make first_row_
// 10, and row 5000 is erased because it is at least 2012.
void UsedRange::add(std::uint32_t row, std::uint32_t column, std::string text) {
  if (!any_) {
    any_ = true;
    first_row_ = last_row_ = row;
    first_column_ = last_column_ = column;
  } else {
    if (row < first_row_) {
      first_row_ = row;
      // Rows that can no longer be among the first rows of the range are let go.
      rows_.erase(rows_.lower_bound(first_row_ + static_cast<std::uint32_t>(kRosterSheetRows)), rows_.end());
    }
    // The bounds grow from every cell, stored or not, so a row that is not kept still widens the
    // columns and the height.
    last_row_ = std::max(last_row_, row);
    first_column_ = std::min(first_column_, column);
    last_column_ = std::max(last_column_, column);
  }
  // After the update row is never below first_row_, so the unsigned difference cannot wrap. A row
  // 2002 or more below the first is not stored.
  if (row - first_row_ < kRosterSheetRows) rows_[row][column] = std::move(text);
}

// Each row becomes its own array, so rows of different lengths keep their own lengths in the
// output.
std::string roster_table_json(const RosterTable& table) {
  std::string out;
  json::append_list(out, table, [](std::string& o, const std::vector<std::string>& row) {
    json::append_list(o, row, [](std::string& oo, const std::string& cell) { json::append_string(oo, cell); });
  });
  return out;
}

std::string UsedRange::take_json() {
  std::string out = "[";
  if (any_) {
    // The height is clipped: rows 10 to 5000 give 2002 rows, from 10 to 2011.
    const std::uint32_t height = std::min<std::uint32_t>(last_row_ - first_row_ + 1, kRosterSheetRows);
    // rows_ is sorted and holds only keys inside the window, so one forward iterator meets each
    // stored row in order.
    auto next = rows_.begin();
    for (std::uint32_t r = 0; r < height; ++r) {
      if (r) out += ',';
      out += '[';
      const std::map<std::uint32_t, std::string>* cells = nullptr;
      if (next != rows_.end() && next->first == first_row_ + r) cells = &(next++)->second;
      // The cells of a row also come in column order, and each column without an entry is written
      // as an empty string.
      auto cell = cells ? cells->begin() : std::map<std::uint32_t, std::string>::const_iterator();
      for (std::uint32_t c = first_column_; c <= last_column_; ++c) {
        if (c != first_column_) out += ',';
        if (cells && cell != cells->end() && cell->first == c) {
          json::append_string(out, (cell++)->second);
        } else {
          out += "\"\"";
        }
      }
      out += ']';
    }
  }
  out += ']';
  // Frees the gathered cells once they are written.
  rows_.clear();
  return out;
}

}  // namespace qv::timetable
