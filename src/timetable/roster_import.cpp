/*
 * Turns a roster file path into JSON rows of cell text. homeroom_import_table runs the checks that
 * need only metadata and the name before authorisation, then reads the canonical file whole
 * through the workspace file system. CSV bytes go to read_csv_table; workbook bytes go to
 * read_workbook, which picks the XLS or XLSX reader. Each failure comes back as an AppError whose
 * code tells missing, too large, unsupported and damaged files apart. workbook_error turns reader
 * failures into errors, and a failed read gets the damaged error of the format the extension
 * names.
 */
#include "timetable/roster_import.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/json.hpp"
#include "timetable/homeroom_files.hpp"
#include "timetable/roster_csv.hpp"
#include "timetable/roster_workbook.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"

namespace qv::timetable {

namespace {

using workspace::EntryKind;
using workspace::FdGuard;
using workspace::FileStat;
using workspace::file_system;

constexpr std::string_view kNotFound = "选择的学生名单不存在或无法读取。";
constexpr std::string_view kTooLarge = "学生名单必须是小于 20 MB 的 Excel 或 CSV 文件。";
constexpr std::string_view kUnsupported = "请选择 XLSX、XLS 或 CSV 学生名单。";

// Lowers only ASCII letters and passes every other byte through unchanged, so the extension
// comparison stays byte-wise.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Replaces any details the error already had with a one-key object, such as {"csvError": reason}.
AppError with_details(AppError e, std::string_view key, const std::string& reason) {
  e.details = Json{{std::string(key), reason}};
  return e;
}

// The whole file, at most the size limit; errno on failure.
int read_whole(const fs::path& path, std::string& out) {
  int fd = -1;
  if (const int err = file_system().open(path, O_RDONLY | O_CLOEXEC, 0, fd); err) return err;
  FdGuard guard(fd);
  out.clear();
  // One byte of room past the limit tells a file that grew since it was measured.
  std::size_t filled = 0;
  // Starts at 64 KiB and doubles, clamping the last step to the limit plus one: 16,777,216 becomes
  // 20,971,521 rather than 33,554,432.
  out.resize(1 << 16);
  for (;;) {
    if (filled == out.size()) {
      // A full buffer already past the limit means the file is over it, so reading stops there and
      // the caller's size check reports it.
      if (out.size() > kRosterFileLimit) break;
      out.resize(std::min<std::size_t>(out.size() * 2, kRosterFileLimit + 1));
    }
    std::size_t got = 0;
    if (const int err = file_system().read(fd, out.data() + filled, out.size() - filled, got); err) return err;
    // A read of zero bytes is the end of the file.
    if (got == 0) break;
    filled += got;
  }
  // Trims the unused tail so that the size equals the bytes actually read.
  out.resize(filled);
  return 0;
}

// Takes the extension as written, so only the exact lowercase forms pick a single reader.
Result<std::string> read_workbook(std::string_view bytes, const std::string& extension) {
  WorkbookResult<std::string> rows;
  if (extension == "xls") {
    rows = read_xls_first_sheet(bytes);
  } else if (extension == "xlsx") {
    rows = read_xlsx_first_sheet(bytes);
  } else {
    // An extension written with capitals says nothing sure about the format: the first
    // reader that opens the file serves.
    rows = read_xls_first_sheet(bytes);
    // Falls back to XLSX only when the XLS reader could not open the file at all. A compound file
    // whose sheet fails keeps the XLS error.
    if (!rows && rows.error().step == WorkbookFailure::Step::Open) rows = read_xlsx_first_sheet(bytes);
  }
  if (!rows) return fail(workbook_error(rows.error()));
  return std::move(*rows);
}

}  // namespace

// Compares exactly and case-sensitively against the eight texts the XLS reader gives error cells.
bool is_cell_error_text(std::string_view text) {
  constexpr std::array<std::string_view, 8> kErrors{"#DIV/0!", "#N/A",  "#NAME?",  "#NULL!",
                                                    "#NUM!",   "#REF!", "#VALUE!", "#DATA!"};
  for (auto e : kErrors) {
    if (e == text) return true;
  }
  return false;
}

AppError workbook_error(const WorkbookFailure& failure) {
  switch (failure.step) {
    case WorkbookFailure::Step::Open:
      return with_details(app_error("FILE_DAMAGED", "Excel 学生名单无法解析，可能已损坏或加密。", false), "excelError",
                          failure.reason);
    case WorkbookFailure::Step::NoSheet: return app_error("FILE_DAMAGED", "Excel 文件中没有可读取的工作表。", false);
    // Sheet failures fall through to the final return, which also serves any other step value.
    case WorkbookFailure::Step::Sheet: break;
  }
  return with_details(app_error("FILE_DAMAGED", "Excel 第一张工作表无法读取。", false), "excelError", failure.reason);
}

Result<std::string> homeroom_import_table(const std::string& file_path, const std::vector<fs::path>& roots) {
  const fs::path path(file_path);
  FileStat st;
  // Any stat failure maps to FILE_NOT_FOUND, carrying its errno.
  if (const int err = file_system().stat(path, st, true); err) {
    return fail(app_error_from_errno("FILE_NOT_FOUND", kNotFound, err, false));
  }
  // Anything that is not a regular file, a directory for example, also gets the too-large error
  // and message.
  if (st.kind != EntryKind::File || st.size > kRosterFileLimit) return fail(app_error("FILE_TOO_LARGE", kTooLarge, false));

  std::string extension;
  if (!homeroom_file_extension(path.filename().native(), extension)) {
    return fail(app_error("FILE_UNSUPPORTED", kUnsupported, false));
  }
  // The case-folded form decides whether the file counts as CSV or workbook, while the original
  // spelling still steers read_workbook.
  const std::string lower = ascii_lower(extension);
  if (lower != "csv" && lower != "xls" && lower != "xlsx") return fail(app_error("FILE_UNSUPPORTED", kUnsupported, false));

  // Only a file the teacher picked (a dialog's grant) or one under an authorised root.
  auto canonical = workspace::authorize_path(roots, path);
  // An authorisation failure is passed on as it is.
  if (!canonical) return fail(canonical.error());

  std::string bytes;
  // A read failure is reported as damage in the format the extension names, with the strerror text
  // as its reason.
  if (const int err = read_whole(*canonical, bytes); err) {
    if (lower == "csv") {
      return fail(with_details(app_error("FILE_DAMAGED", "CSV 学生名单无法解析。", false), "csvError",
                               std::string(std::strerror(err))));
    }
    return fail(workbook_error(WorkbookFailure{WorkbookFailure::Step::Open, std::strerror(err)}));
  }
  // The file may have grown since stat, in which case read_whole returns one byte over the limit.
  if (bytes.size() > kRosterFileLimit) return fail(app_error("FILE_TOO_LARGE", kTooLarge, false));

  if (lower == "csv") {
    auto rows = read_csv_table(bytes);
    if (!rows) return fail(rows.error());
    return roster_table_json(*rows);
  }
  // An extension spelled with capitals, such as "XLS" or "Xlsx", is passed as "mixed", so both
  // readers get a chance.
  return read_workbook(bytes, extension == "xls" || extension == "xlsx" ? extension : std::string("mixed"));
}

}  // namespace qv::timetable
