#pragma once
// Workbook roster reading: the first sheet (hidden or not) of an Office Open XML
// workbook or of an Excel 97-2003 (BIFF8) workbook, as the rows of its used range.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "timetable/roster_table.hpp"

namespace qv::timetable {

// How a workbook reader failed; the import turns it into its error.
struct WorkbookFailure {
  enum class Step { Open, NoSheet, Sheet } step;
  std::string reason;  // the reader's own description
};

template <class T>
using WorkbookResult = std::expected<T, WorkbookFailure>;

// The rows of the first sheet's used range as JSON text (see UsedRange).
WorkbookResult<std::string> read_xlsx_first_sheet(std::string_view bytes);
WorkbookResult<std::string> read_xls_first_sheet(std::string_view bytes);

// The import's error for a failure: FILE_DAMAGED with the message of its step and,
// except for a workbook without a sheet, details {"excelError"}.
AppError workbook_error(const WorkbookFailure& failure);

// The error texts of a cell, one per kind.
bool is_cell_error_text(std::string_view text);

}  // namespace qv::timetable
