/*
 * Turns a workbook into SheetRange grids of cell text, one sheet at a time, found by its exact
 * name. open_workbook chooses a reader from the lowercased extension: FreeXL for the binary
 * formats, or a ZIP package with XML parsing for the OOXML formats. Both readers load the sheet
 * names when they are opened and feed each cell's text into a CellCollector. The collector shifts
 * the grid so that it starts at the first used row and column. The OOXML reader follows
 * relationship parts from the package root to the workbook, the worksheets and the shared strings.
 * It loads the shared strings once, when the workbook is opened, and every cell of type "s" then
 * looks up its text there by index.
 */
#include "office/text_extraction_sheet.hpp"

#include <freexl.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/text.hpp"
#include "office/text_extraction_package.hpp"
#include "office/text_extraction_xml.hpp"

namespace qv::office {

using namespace qv::text;

namespace {

// One-based upper bounds: row 1048576 and column 16384 are the last accepted. In letters, 16384 is
// "XFD" (24·676 + 6·26 + 4).
constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;

// Cells as read, in absolute 0-based coordinates; the range is cut from them at the end.
struct CellCollector {
  // Nested ordered maps, so `finish` visits rows and then columns in ascending order. A second
  // `put` at the same cell replaces the earlier text.
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> cells;
  // The minimums start at the largest value, so the first `put` sets them.
  std::uint32_t min_row = std::numeric_limits<std::uint32_t>::max(), max_row = 0;
  std::uint32_t min_col = std::numeric_limits<std::uint32_t>::max(), max_col = 0;

  void put(std::uint32_t row, std::uint32_t col, std::string text) {
    min_row = std::min(min_row, row);
    max_row = std::max(max_row, row);
    min_col = std::min(min_col, col);
    max_col = std::max(max_col, col);
    cells[row][col] = std::move(text);
  }

  // Cells at (3,2) and (5,4) give 3 rows and 3 columns, stored at (0,0) and (2,2). With no cells,
  // a default-constructed range is returned.
  SheetRange finish() {
    SheetRange range;
    if (cells.empty()) return range;
    range.rows = max_row - min_row + 1;
    range.columns = max_col - min_col + 1;
    for (auto& [row, columns] : cells) {
      auto& out = range.cells[row - min_row];
      for (auto& [col, text] : columns) out[col - min_col] = std::move(text);
    }
    return range;
  }
};

// Folds only ASCII A–Z, so the bytes of any non-ASCII characters pass through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ---- OOXML workbooks ------------------------------------------------------------

std::string_view local(std::string_view name) { return xml_local_name_after_last_colon(name); }

// A relative target resolved against a folder inside the package ("xl/").
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  // A leading slash means a path from the package root. The slash is dropped and the rest is
  // returned without resolving dot segments.
  if (target.starts_with('/')) return std::string(target.substr(1));
  std::vector<std::string> parts;
  auto push_all = [&](std::string_view text) {
    std::size_t i = 0;
    // `<=` makes the piece after the last slash count as well. Empty pieces and "." are skipped,
    // so "a//b/./c" becomes a, b, c.
    while (i <= text.size()) {
      auto slash = text.find('/', i);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view piece = text.substr(i, slash - i);
      // ".." removes one level but never climbs above the root: base "xl" with "../docProps/x.xml"
      // gives "docProps/x.xml", and "../../a" gives "a".
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.emplace_back(piece);
      }
      i = slash + 1;
    }
  };
  // The base pieces go in first so the target is resolved from there: "xl" with
  // "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml".
  push_all(base_dir);
  push_all(target);
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// "xl/workbook.xml" gives "xl"; a name without a slash gives an empty string, which is the package
// root.
std::string dir_of(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

struct Relationship {
  std::string id, type, target;
};

// Collects every element whose local name is Relationship, whatever its prefix. Attributes that
// are absent come back as empty strings. A parse error is reported with the part name in front.
std::expected<std::vector<Relationship>, std::string> read_relationships(ZipPackage& package, const std::string& part) {
  auto bytes = package.read(part);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<Relationship> out;
  XmlPullParser parser(*bytes, XmlReferences::keep_unresolved);
  for (;;) {
    auto ev = parser.next();
    if (ev.kind == XmlEventKind::eof) break;
    if (ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error) return std::unexpected(part + ": " + ev.text);
    if ((ev.kind == XmlEventKind::start || ev.kind == XmlEventKind::empty) && local(ev.name) == "Relationship")
      out.push_back({std::string(ev.attribute("Id")), std::string(ev.attribute("Type")), std::string(ev.attribute("Target"))});
  }
  return out;
}

// Returns the first prefixed attribute whose local name is "id", such as "r:id". An unprefixed
// "id" does not count, and an empty view means none was found.
std::string_view relationship_id(const XmlEvent& ev) {
  for (const auto& [k, v] : ev.attributes)
    if (k.find(':') != std::string_view::npos && local(k) == "id") return v;
  return {};
}

// Turns a reference such as "B12" into 0-based col 1 and row 11. Letters are read in either case
// by clearing bit 0x20. The column bound is checked inside the loop, so a long run of letters
// cannot overflow `c`.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char up = static_cast<char>(ref[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(up - 'A' + 1);
    if (c > kMaxColumns) return false;
    ++i;
  }
  // Rejects a reference with no letters, or one with letters but no row number.
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // The whole rest of the string must be the row number, so a trailing character fails, and so do
  // row 0 and rows above the bound.
  if (res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r == 0 || r > kMaxRows) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

class OoxmlWorkbook final : public Workbook {
 public:
  // Reads the workbook part, the list of sheets and the shared strings before it returns. On any
  // failure only the message text is passed on, and the ZipReadError's io flag is not.
  static std::expected<std::unique_ptr<Workbook>, std::string> open(const std::filesystem::path& path) {
    auto package = ZipPackage::open(path);
    if (!package) return std::unexpected(package.error().text);
    // The constructor is private, so std::make_unique cannot reach it.
    auto book = std::unique_ptr<OoxmlWorkbook>(new OoxmlWorkbook(std::move(*package)));
    if (auto r = book->load(); !r) return std::unexpected(r.error());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetRange, std::string> read_sheet(std::string_view name) override {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return read_part(parts_[i]);
    return std::unexpected("worksheet not found: " + std::string(name));
  }

 private:
  explicit OoxmlWorkbook(ZipPackage package) : package_(std::move(package)) {}

  std::expected<void, std::string> load() {
    // This default is used when the root relationships part is missing or cannot be read. If
    // several officeDocument relations exist, the last one wins.
    std::string workbook_part = "xl/workbook.xml";
    if (auto root = read_relationships(package_, "_rels/.rels")) {
      for (const auto& rel : *root)
        if (rel.type.ends_with("/officeDocument")) workbook_part = resolve_target("", rel.target);
    }
    auto bytes = package_.read(workbook_part);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string base = dir_of(workbook_part);
    // For "xl/workbook.xml" this gives "workbook.xml", so the relationships part is
    // "xl/_rels/workbook.xml.rels". If that part cannot be read, `rels` stays empty and the
    // fallback paths are used.
    const std::string file = workbook_part.substr(base.empty() ? 0 : base.size() + 1);
    std::vector<Relationship> rels;
    if (auto r = read_relationships(package_, resolve_target(base, "_rels/" + file + ".rels"))) rels = std::move(*r);

    XmlPullParser parser(*bytes, XmlReferences::keep_unresolved);
    for (;;) {
      auto ev = parser.next();
      if (ev.kind == XmlEventKind::eof) break;
      if (ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error)
        return std::unexpected(workbook_part + ": " + ev.text);
      if ((ev.kind == XmlEventKind::start || ev.kind == XmlEventKind::empty) && local(ev.name) == "sheet") {
        const std::string_view id = relationship_id(ev);
        std::string target;
        for (const auto& rel : rels)
          if (rel.id == id) target = resolve_target(base, rel.target);
        // The fallback is by position: the third sheet element with no resolvable target maps to
        // "<base>/worksheets/sheet3.xml".
        if (target.empty()) target = resolve_target(base, "worksheets/sheet" + std::to_string(names_.size() + 1) + ".xml");
        names_.emplace_back(ev.attribute("name"));
        parts_.push_back(std::move(target));
      }
    }
    // This default path is replaced by any relationship whose type ends in "/sharedStrings".
    std::string strings_part = resolve_target(base, "sharedStrings.xml");
    for (const auto& rel : rels)
      if (rel.type.ends_with("/sharedStrings")) strings_part = resolve_target(base, rel.target);
    auto entries = package_.entry_names();
    if (!entries) return std::unexpected(entries.error());
    // The part is looked up in the entry list first, so a workbook without shared strings opens
    // with an empty table. Any cell of type "s" in it then fails as an invalid index.
    for (const auto& e : *entries)
      if (e == strings_part) return load_shared_strings(strings_part);
    return {};
  }

  // Each si element adds exactly one string, so string indexes line up with cell values. Its text
  // is all t text outside phonetic rPh runs, joined together, and an empty si adds an empty
  // string.
  std::expected<void, std::string> load_shared_strings(const std::string& part) {
    auto bytes = package_.read(part);
    if (!bytes) return std::unexpected(bytes.error());
    XmlPullParser parser(*bytes, XmlReferences::keep_unresolved);
    bool in_si = false, in_t = false;
    // Counts rPh depth, so text inside any phonetic run is skipped.
    int phonetic = 0;
    std::string current;
    for (;;) {
      auto ev = parser.next();
      if (ev.kind == XmlEventKind::eof) break;
      if (ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error) return std::unexpected(part + ": " + ev.text);
      const std::string_view n = local(ev.name);
      if (ev.kind == XmlEventKind::start) {
        if (n == "si") in_si = true, current.clear();
        else if (n == "rPh") ++phonetic;
        else if (n == "t") in_t = true;
      } else if (ev.kind == XmlEventKind::empty && n == "si") {
        strings_.emplace_back();
      } else if (ev.kind == XmlEventKind::end) {
        if (n == "si") in_si = false, strings_.push_back(std::move(current)), current.clear();
        else if (n == "rPh") --phonetic;
        else if (n == "t") in_t = false;
      } else if ((ev.kind == XmlEventKind::text || ev.kind == XmlEventKind::cdata) && in_si && in_t && phonetic == 0) {
        current += ev.text;
      }
    }
    return {};
  }

  // Keeps a row/column cursor. Each row element sets or advances the row and resets the column to
  // 0. A cell without "r" takes the cursor position, and the column advances after every cell, so
  // cells without references fill successive columns.
  std::expected<SheetRange, std::string> read_part(const std::string& part) {
    auto bytes = package_.read(part);
    if (!bytes) return std::unexpected(bytes.error());
    XmlPullParser parser(*bytes, XmlReferences::keep_unresolved);
    CellCollector cells;
    std::uint32_t row = 0, col = 0;
    bool any_row = false, in_cell = false, in_v = false, in_is = false, in_t = false, has_value = false;
    int phonetic = 0;
    std::string type, value;
    // A cell with "r" moves the cursor there. The type and the collected value are reset for each
    // cell.
    auto begin_cell = [&](const XmlEvent& ev) -> std::expected<void, std::string> {
      const std::string_view ref = ev.attribute("r");
      if (!ref.empty()) {
        std::uint32_t r = 0, c = 0;
        if (!parse_cell_reference(ref, r, c)) return std::unexpected("invalid cell reference '" + std::string(ref) + "'");
        row = r, col = c;
      }
      type = std::string(ev.attribute("t"));
      value.clear();
      has_value = false;
      return {};
    };
    auto end_cell = [&]() -> std::expected<void, std::string> {
      // A cell with neither v nor is is left out of the grid, but it still moves the column on.
      if (has_value) {
        std::string text;
        // Value "3" gives the fourth shared string. Space around the index is trimmed before
        // parsing.
        if (type == "s") {
          std::uint64_t index = 0;
          auto trimmed = trim_xml_space(value);
          auto res = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), index);
          if (res.ec != std::errc() || res.ptr != trimmed.data() + trimmed.size() || index >= strings_.size())
            return std::unexpected("invalid shared string index '" + value + "'");
          text = strings_[index];
        } else if (type == "b") {
          // After trimming, only "1" gives "true"; any other value gives "false".
          text = trim_xml_space(value) == "1" ? "true" : "false";
        } else if (type == "e" || type == "str" || type == "inlineStr" || type == "d") {
          text = value;
        } else {
          auto trimmed = trim_xml_space(value);
          double number = 0;
          auto res = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
          if (res.ec != std::errc() || res.ptr != trimmed.data() + trimmed.size())
            return std::unexpected("invalid number '" + value + "'");
          text = number_display_text(number);
        }
        cells.put(row, col, std::move(text));
      }
      if (col + 1 >= kMaxColumns) return std::unexpected("too many columns");
      ++col;
      return {};
    };
    for (;;) {
      auto ev = parser.next();
      if (ev.kind == XmlEventKind::eof) break;
      if (ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error) return std::unexpected(part + ": " + ev.text);
      const std::string_view n = local(ev.name);
      if (ev.kind == XmlEventKind::start || ev.kind == XmlEventKind::empty) {
        if (n == "row") {
          const std::string_view r = ev.attribute("r");
          std::uint64_t number = 0;
          if (!r.empty()) {
            auto res = std::from_chars(r.data(), r.data() + r.size(), number);
            if (res.ec != std::errc() || number == 0 || number > kMaxRows) return std::unexpected("invalid row number '" + std::string(r) + "'");
            row = static_cast<std::uint32_t>(number - 1);
          } else if (any_row) {
            if (row + 1 >= kMaxRows) return std::unexpected("too many rows");
            ++row;
          }
          any_row = true;
          col = 0;
        } else if (n == "c") {
          if (auto r = begin_cell(ev); !r) return std::unexpected(r.error());
          // A self-closing c has no value, so it only moves the column on.
          if (ev.kind == XmlEventKind::empty) {
            if (auto r = end_cell(); !r) return std::unexpected(r.error());
          } else {
            in_cell = true;
          }
        } else if (ev.kind == XmlEventKind::start && in_cell) {
          // A v or is element marks the cell as having a value even if its text turns out to be
          // empty.
          if (n == "v") in_v = true, has_value = true;
          else if (n == "is") in_is = true, has_value = true;
          else if (n == "rPh") ++phonetic;
          else if (n == "t" && in_is) in_t = true;
        } else if (ev.kind == XmlEventKind::empty && in_cell && n == "is") {
          // A self-closing is gives an inline string cell with empty text.
          has_value = true;
        }
      } else if (ev.kind == XmlEventKind::end) {
        if (n == "c" && in_cell) {
          in_cell = in_v = in_is = in_t = false;
          if (auto r = end_cell(); !r) return std::unexpected(r.error());
        } else if (n == "v") in_v = false;
        else if (n == "is") in_is = false;
        else if (n == "rPh") --phonetic;
        else if (n == "t") in_t = false;
      } else if (ev.kind == XmlEventKind::text || ev.kind == XmlEventKind::cdata) {
        // Text inside v is kept whole. Inline-string text is kept only inside t and outside rPh.
        if (in_v || (in_is && in_t && phonetic == 0)) value += ev.text;
      }
    }
    return cells.finish();
  }

  ZipPackage package_;
  std::vector<std::string> names_;
  std::vector<std::string> parts_;
  std::vector<std::string> strings_;
};

// ---- Legacy binary workbooks (FreeXL) ---------------------------------------------

std::string freexl_error_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
    case FREEXL_INVALID_CFBF_HEADER: return "invalid compound file header";
    case FREEXL_CFBF_READ_ERROR: return "compound file read error";
    case FREEXL_CFBF_SEEK_ERROR: return "compound file seek error";
    case FREEXL_CFBF_INVALID_SIGNATURE: return "invalid compound file signature";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "invalid compound file sector size";
    case FREEXL_CFBF_EMPTY_FAT_CHAIN: return "empty FAT chain";
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY: return "illegal FAT entry";
    case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF BOF record";
    case FREEXL_BIFF_INVALID_SST: return "invalid shared string table";
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "illegal shared string index";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "workbook stream not found";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "illegal worksheet index";
    case FREEXL_INVALID_CHARACTER: return "invalid character in text";
    case FREEXL_UNSUPPORTED_CHARSET: return "unsupported character set";
    case FREEXL_ILLEGAL_CELL_ROW_COL: return "cell outside the worksheet";
    case FREEXL_ILLEGAL_RK_VALUE: return "illegal RK value";
    case FREEXL_INVALID_MINI_STREAM: return "invalid mini stream";
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "illegal mini FAT entry";
    case FREEXL_CRAFTED_FILE: return "severely corrupted file";
    default: return "xls read error " + std::to_string(code);
  }
}

class XlsWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(const std::filesystem::path& path) {
    const void* handle = nullptr;
    const int rc = freexl_open(path.c_str(), &handle);
    // The book is built before the result is checked, so its destructor closes any handle
    // freexl_open set, even when opening fails.
    auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(handle));
    if (rc != FREEXL_OK) return std::unexpected(freexl_error_text(rc));
    unsigned int info = 0;
    // If the password query itself fails, the check is skipped and opening goes on.
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
      return std::unexpected(std::string("workbook is password protected (encrypted)"));
    unsigned int count = 0;
    if (int r = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count); r != FREEXL_OK)
      return std::unexpected(freexl_error_text(r));
    // Sheet indexes are passed to FreeXL as unsigned short, so at most 65536 names are listed.
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
      const char* name = nullptr;
      if (int r = freexl_get_worksheet_name(handle, static_cast<unsigned short>(i), &name); r != FREEXL_OK)
        return std::unexpected(freexl_error_text(r));
      // A null name gives an empty string.
      book->names_.emplace_back(name ? lossy_utf8(name) : std::string());
    }
    return std::unique_ptr<Workbook>(std::move(book));
  }

  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetRange, std::string> read_sheet(std::string_view name) override {
    std::size_t index = 0;
    while (index < names_.size() && names_[index] != name) ++index;
    if (index == names_.size()) return std::unexpected("worksheet not found: " + std::string(name));
    // Selecting a sheet changes the handle's active worksheet, so every read first selects its own
    // sheet.
    if (int r = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)); r != FREEXL_OK)
      return std::unexpected(freexl_error_text(r));
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (int r = freexl_worksheet_dimensions(handle_, &rows, &columns); r != FREEXL_OK)
      return std::unexpected(freexl_error_text(r));
    CellCollector cells;
    // Visits every cell inside the reported dimensions. One failing cell aborts the whole sheet,
    // and cell types not handled below are left out of the grid.
    for (unsigned int row = 0; row < rows; ++row) {
      for (unsigned short col = 0; col < columns; ++col) {
        FreeXL_CellValue cell;
        if (int r = freexl_get_cell_value(handle_, row, col, &cell); r != FREEXL_OK)
          return std::unexpected(freexl_error_text(r));
        switch (cell.type) {
          case FREEXL_CELL_INT: cells.put(row, col, std::to_string(cell.value.int_value)); break;
          case FREEXL_CELL_DOUBLE: cells.put(row, col, number_display_text(cell.value.double_value)); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          // Dates and times are taken as the text FreeXL supplies, not converted from numbers.
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            cells.put(row, col, cell.value.text_value ? lossy_utf8(cell.value.text_value) : std::string());
            break;
          default: break;
        }
      }
    }
    return cells.finish();
  }

 private:
  explicit XlsWorkbook(const void* handle) : handle_(handle) {}
  const void* handle_;
  std::vector<std::string> names_;
};

// Used for formats that are recognised by extension but have no reader.
std::expected<std::unique_ptr<Workbook>, std::string> unsupported(std::string_view what) {
  return std::unexpected("unsupported workbook format: " + std::string(what));
}

}  // namespace

// Writes the shortest fixed-notation form, with no exponent: 1e-7 gives "0.0000001". `value !=
// value` holds only for NaN. 512 bytes hold the longest fixed form of a finite double, about 326
// characters for 5e-324.
std::string number_display_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buffer[512];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::to_string(value);
  return std::string(buffer, res.ptr);
}

// The extension is lowercased first, so "Book.XLSX" goes to the OOXML reader. An unknown extension
// tries FreeXL and then OOXML, and the errors of both attempts are replaced by one generic
// message.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path) {
  const std::string ext = lower_ascii(path.extension().string());
  if (ext == ".xls" || ext == ".xla") return XlsWorkbook::open(path);
  if (ext == ".xlsx" || ext == ".xlsm" || ext == ".xlam") return OoxmlWorkbook::open(path);
  if (ext == ".xlsb") return unsupported("binary OOXML workbook");
  if (ext == ".ods") return unsupported("OpenDocument spreadsheet");
  if (auto book = XlsWorkbook::open(path)) return book;
  if (auto book = OoxmlWorkbook::open(path)) return book;
  return std::unexpected(std::string("cannot detect the workbook format"));
}

}  // namespace qv::office
