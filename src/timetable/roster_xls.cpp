// The Excel 97-2003 workbook: a compound file (sectors chained through allocation
// tables) whose "Workbook" stream holds BIFF8 records. Every offset, length and chain
// read from the file is checked against the bytes that are there.
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "timetable/roster_workbook.hpp"

namespace qv::timetable {

namespace {

// Chain terminator and free-sector marker. Ids above kMaxRegular are special values, not sector
// numbers.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;

// Little-endian reads; each caller checks that the bytes at `at` exist.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}
// Reinterprets the eight little-endian bytes as an IEEE double.
double f64(std::string_view b, std::size_t at) { return std::bit_cast<double>(u64(b, at)); }

// Open failures let read_workbook go on to try XLSX; sheet failures do not.
WorkbookFailure open_failure(std::string reason) { return WorkbookFailure{WorkbookFailure::Step::Open, std::move(reason)}; }
WorkbookFailure sheet_failure(std::string reason) {
  return WorkbookFailure{WorkbookFailure::Step::Sheet, std::move(reason)};
}

// ---- the compound file ------------------------------------------------------

class CompoundFile {
 public:
  // The only way to build one: the header, allocation tables, directory and mini stream are all
  // loaded before the object is returned.
  static std::expected<CompoundFile, std::string> open(std::string_view bytes) {
    CompoundFile f(bytes);
    if (auto bad = f.load()) return std::unexpected(*bad);
    return f;
  }

  struct Entry {
    std::string name;  // UTF-8
    // The directory entry's type byte; this code treats 2 as a stream and 5 as the root.
    std::uint8_t type;
    // The first sector id, in the regular or the mini table as stream() chooses by size.
    std::uint32_t start;
    std::uint64_t size;
  };
  const std::vector<Entry>& entries() const { return entries_; }

  // Streams smaller than the header's cutoff live in the mini stream, and all others in regular
  // sectors.
  std::expected<std::string, std::string> stream(const Entry& e) const {
    if (e.size < mini_cutoff_) return read_chain(mini_fat_, e.start, e.size, true);
    return read_chain(fat_, e.start, e.size, false);
  }

 private:
  explicit CompoundFile(std::string_view bytes) : b_(bytes) {}

  // Counts the sectors after the header; it only bounds the allocation table's sector count and
  // the list walk.
  std::size_t sector_count() const { return b_.size() > sector_size_ ? (b_.size() - sector_size_) / sector_size_ + 1 : 0; }

  std::optional<std::string_view> sector(std::uint32_t id) const {
    // Sector 0 starts right after the header, so with 512-byte sectors sector 3 starts at byte
    // 2048.
    const std::uint64_t at = (static_cast<std::uint64_t>(id) + 1) * sector_size_;
    if (id > kMaxRegular || at >= b_.size()) return std::nullopt;
    // The last sector of a file may be cut short.
    return b_.substr(static_cast<std::size_t>(at), sector_size_);
  }

  // Follows a chain of the regular (or the mini) allocation table and gathers `size` bytes.
  std::expected<std::string, std::string> read_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                     std::uint64_t size, bool mini) const {
    // Mini sectors are 64 bytes long and index into the mini stream rather than the file.
    const std::size_t unit = mini ? 64 : sector_size_;
    const std::string_view pool = mini ? std::string_view(mini_stream_) : b_;
    // A stream cannot be longer than its pool, which also bounds the reserve below.
    if (size > pool.size()) return std::unexpected(std::string("stream longer than the file"));
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    std::uint32_t id = start;
    // Visited ids are marked, so a chain that loops ends in an error rather than running on. An
    // end-of-chain id fails the bound check too.
    std::vector<bool> seen(table.size());
    while (out.size() < size) {
      if (id >= table.size() || seen[id]) return std::unexpected(std::string("broken sector chain"));
      seen[id] = true;
      std::string_view piece;
      if (mini) {
        const std::size_t at = static_cast<std::size_t>(id) * unit;
        if (at >= pool.size()) return std::unexpected(std::string("mini sector outside the mini stream"));
        piece = pool.substr(at, unit);
      } else {
        auto s = sector(id);
        if (!s) return std::unexpected(std::string("sector outside the file"));
        piece = *s;
      }
      // The last piece is cut to the bytes still missing, so out ends at exactly `size` bytes.
      out.append(piece.substr(0, std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size) - out.size())));
      id = table[id];
    }
    return out;
  }

  // A chain of whole regular sectors, to its end.
  std::expected<std::string, std::string> read_whole_chain(std::uint32_t start) const {
    std::string out;
    std::uint32_t id = start;
    std::vector<bool> seen(fat_.size());
    // Stops only at the end marker; a free marker or any other special id fails the bound check.
    while (id != kEndOfChain) {
      if (id >= fat_.size() || seen[id]) return std::unexpected(std::string("broken sector chain"));
      seen[id] = true;
      auto s = sector(id);
      if (!s) return std::unexpected(std::string("sector outside the file"));
      out.append(*s);
      id = fat_[id];
    }
    return out;
  }

  // Returns nothing on success, otherwise the reason the file cannot be read.
  std::optional<std::string> load() {
    // Needs at least a whole 512-byte header and the compound file signature.
    if (b_.size() < 512 || b_.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
      return "not a compound document";
    }
    // The header stores the sector size as a power of two: 9 for 512 bytes and 12 for 4096.
    const std::uint16_t shift = u16(b_, 0x1E);
    if (shift != 9 && shift != 12) return "unsupported sector size";
    sector_size_ = std::size_t{1} << shift;
    mini_cutoff_ = u32(b_, 0x38);
    const std::size_t sectors = sector_count();

    // The allocation table's own sectors: 109 in the header, the rest in a chain.
    std::vector<std::uint32_t> fat_sectors;
    // The number of allocation table sectors, at header offset 0x2C.
    const std::uint32_t fat_count = u32(b_, 0x2C);
    if (fat_count > sectors) return "allocation table larger than the file";
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(u32(b_, 0x4C + i * 4));
    // The first sector of the list of further table sectors, at header offset 0x44.
    std::uint32_t difat = u32(b_, 0x44);
    // Counts the list sectors, so a cyclic list fails after as many steps as the file has sectors.
    std::size_t guard = 0;
    while (fat_sectors.size() < fat_count && difat <= kMaxRegular) {
      auto s = sector(difat);
      if (!s || s->size() < sector_size_ || ++guard > sectors) return "broken allocation table list";
      // Each list sector holds ids in every slot but its last, which names the next list sector:
      // 127 ids for 512-byte sectors.
      const std::size_t per = sector_size_ / 4 - 1;
      for (std::size_t i = 0; i < per && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(u32(*s, i * 4));
      difat = u32(*s, per * 4);
    }
    if (fat_sectors.size() < fat_count) return "allocation table incomplete";
    // Each table sector adds sector_size / 4 ids, for example 128 for 512-byte sectors.
    for (std::uint32_t id : fat_sectors) {
      auto s = sector(id);
      if (!s || s->size() < sector_size_) return "allocation table sector outside the file";
      for (std::size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(u32(*s, i * 4));
    }

    // The directory chain starts at header offset 0x30. Entries are 128 bytes each, and a partial
    // entry at the end is ignored.
    auto directory = read_whole_chain(u32(b_, 0x30));
    if (!directory) return "directory: " + directory.error();
    for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
      const std::string_view d = std::string_view(*directory).substr(at, 128);
      // The name length is in bytes with the terminator included, and at most 64 bytes (32 units)
      // are read.
      const std::size_t name_bytes = std::min<std::size_t>(u16(d, 0x40), 64);
      std::u16string units;
      for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
        // NUL units are dropped wherever they appear in the name.
        if (const char16_t c = u16(d, i)) units.push_back(c);
      }
      std::string name;
      // Each unit is converted on its own, so every surrogate, paired or not, becomes U+FFFD.
      for (char16_t c : units) text::append_scalar(name, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t(c));
      std::uint64_t size = u64(d, 0x78);
      // In files with 512-byte sectors only the low 32 bits of the size count.
      if (sector_size_ == 512) size &= 0xFFFFFFFFu;
      // The type is at byte 0x42 of the entry and the start sector at 0x74.
      entries_.push_back(Entry{std::move(name), static_cast<std::uint8_t>(d[0x42]), u32(d, 0x74), size});
    }
    // The first entry must be the root, of type 5.
    if (entries_.empty() || entries_[0].type != 5) return "no root entry";

    // The mini stream lives in the root entry's chain; its table in its own chain.
    const Entry& root = entries_[0];
    // A root with no size, or with a special start id, leaves the mini stream empty.
    if (root.size > 0 && root.start <= kMaxRegular) {
      // The mini stream is read through the regular table whatever its size.
      auto mini = read_chain(fat_, root.start, root.size, false);
      if (!mini) return "mini stream: " + mini.error();
      mini_stream_ = std::move(*mini);
    }
    // The mini table chain starts at header offset 0x3C; a special id there means there is no mini
    // table.
    const std::uint32_t mini_fat_start = u32(b_, 0x3C);
    if (mini_fat_start <= kMaxRegular) {
      auto table = read_whole_chain(mini_fat_start);
      if (!table) return "mini allocation table: " + table.error();
      // Ids are 4 bytes each, and a partial id at the end is ignored.
      for (std::size_t i = 0; i + 4 <= table->size(); i += 4) mini_fat_.push_back(u32(*table, i));
    }
    return std::nullopt;
  }

  std::string_view b_;
  std::size_t sector_size_ = 512;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::string mini_stream_;
  std::vector<Entry> entries_;
};

// Folds ASCII case only; it is used to match stream names.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ---- BIFF8 records ----------------------------------------------------------

struct Record {
  std::uint16_t type;
  std::string_view data;
};

// Walks BIFF records, each a 2-byte type and a 2-byte length followed by that many bytes; a
// record's data points into the stream.
class RecordReader {
 public:
  explicit RecordReader(std::string_view stream, std::size_t at = 0) : s_(stream), pos_(at) {}
  // The next record; nothing at the end of the stream; an error for a cut record.
  std::expected<std::optional<Record>, std::string> next() {
    // Reaching exactly the end of the stream is a normal finish.
    if (pos_ >= s_.size()) return std::optional<Record>();
    if (s_.size() - pos_ < 4) return std::unexpected(std::string("record header cut short"));
    const std::uint16_t type = u16(s_, pos_);
    const std::uint16_t length = u16(s_, pos_ + 2);
    // The subtraction cannot wrap, because at least 4 bytes remain here.
    if (s_.size() - pos_ - 4 < length) return std::unexpected("record " + std::to_string(type) + " cut short");
    Record r{type, s_.substr(pos_ + 4, length)};
    pos_ += 4 + length;
    return std::optional<Record>(r);
  }
  // The type of the record that follows, or 0 at the end.
  std::uint16_t peek_type() const { return s_.size() - pos_ >= 4 ? u16(s_, pos_) : 0; }

 private:
  std::string_view s_;
  std::size_t pos_;
};

// Decodes UTF-16 units to UTF-8. A high surrogate followed by a low one joins: D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A lone surrogate becomes U+FFFD.
void append_code_units(std::string& out, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = U'\uFFFD';
    }
    text::append_scalar(out, c);
  }
}

// Bytes of a record and its CONTINUE records; a string's characters that run into the
// next piece start there with a fresh flags byte.
class PieceReader {
 public:
  explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  // Reads n bytes across piece boundaries and appends them when out is given; returns false if the
  // pieces run out first.
  bool bytes(std::size_t n, std::string* out = nullptr) {
    while (n > 0) {
      if (!settle()) return false;
      const std::size_t take = std::min(n, pieces_[piece_].size() - pos_);
      if (out) out->append(pieces_[piece_].substr(pos_, take));
      pos_ += take;
      n -= take;
    }
    return true;
  }
  // Fixed-width values go through bytes, so a value split across two pieces is still read whole.
  bool u8(std::uint8_t& v) {
    std::string b;
    if (!bytes(1, &b)) return false;
    v = static_cast<std::uint8_t>(b[0]);
    return true;
  }
  bool u16v(std::uint16_t& v) {
    std::string b;
    if (!bytes(2, &b)) return false;
    v = u16(b, 0);
    return true;
  }
  bool u32v(std::uint32_t& v) {
    std::string b;
    if (!bytes(4, &b)) return false;
    v = u32(b, 0);
    return true;
  }

  // Reads count characters of one byte (Latin-1 values) or two (UTF-16) each, and converts to
  // UTF-8 only at the end, so a surrogate pair split across pieces still joins.
  bool chars(std::size_t count, bool high_byte, std::string& out) {
    std::u16string units;
    units.reserve(count);
    while (count > 0) {
      if (pos_ >= pieces_[piece_].size()) {
        // The characters go on in the next piece, which restates the width.
        if (piece_ + 1 >= pieces_.size()) return false;
        ++piece_;
        pos_ = 0;
        std::uint8_t flags = 0;
        // The continuing piece's flags byte; its bit 0 gives the character width from here on.
        if (!u8(flags)) return false;
        high_byte = (flags & 1) != 0;
      }
      const std::string_view p = pieces_[piece_];
      if (high_byte) {
        // A two-byte character split between pieces counts as cut.
        if (p.size() - pos_ < 2) return false;
        units.push_back(u16(p, pos_));
        pos_ += 2;
      } else {
        units.push_back(static_cast<unsigned char>(p[pos_]));
        pos_ += 1;
      }
      --count;
    }
    append_code_units(out, units);
    return true;
  }

  // A unicode string with a 16-bit length (XLUnicodeRichExtendedString when rich).
  bool string(std::string& out, bool extended) {
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
    if (!u16v(count) || !u8(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    if (extended && (flags & 0x08) && !u16v(runs)) return false;
    if (extended && (flags & 0x04) && !u32v(ext)) return false;
    if (!chars(count, (flags & 1) != 0, out)) return false;
    return bytes(std::size_t{runs} * 4) && bytes(ext);
  }

 private:
  // Moves past exhausted pieces, empty ones included; returns false when nothing is left in the
  // last piece.
  bool settle() {
    while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].size()) {
      if (piece_ + 1 >= pieces_.size()) return false;
      ++piece_;
      pos_ = 0;
    }
    return piece_ < pieces_.size();
  }
  std::vector<std::string_view> pieces_;
  std::size_t piece_ = 0;
  std::size_t pos_ = 0;
};

// Maps BIFF error codes to their texts; an unknown code gives an empty view, which the callers
// reject.
std::string_view error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#DATA!";
    default: return {};
  }
}

// Bit 1 set means a 30-bit signed integer in the upper bits; otherwise the upper 30 bits form a
// double's high word, with the low word zero. Bit 0 divides by 100. Example: 0x192 has bit 1 set
// and bit 0 clear, so 402 >> 2 = 100, while 0x193 gives 1.
double rk_number(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  return (rk & 0x01) ? v / 100 : v;
}

struct SheetEntry {
  // The stream position of the sheet's BOF record.
  std::uint32_t offset;
  std::uint8_t kind;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// Sheets in record order, and shared strings in table order.
struct Globals {
  std::vector<SheetEntry> sheets;
  std::vector<std::string> strings;
};

// The record types of BOF, EOF and CONTINUE.
constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C;

// Reads from the stream's first BOF to the first EOF or the stream's end, collecting sheet records
// and the shared string table. Any FILEPASS record marks the workbook as encrypted.
std::expected<Globals, std::string> read_globals(std::string_view stream) {
  RecordReader records(stream);
  auto first = records.next();
  if (!first || !*first || (*first)->type != kBof || (*first)->data.size() < 4) return std::unexpected(std::string("no BOF record"));
  // Version 0x0600 at the start of the BOF data means BIFF8.
  if (u16((*first)->data, 0) != 0x0600) return std::unexpected(std::string("not a BIFF8 workbook"));
  Globals g;
  for (;;) {
    auto r = records.next();
    if (!r) return std::unexpected(r.error());
    if (!*r || (*r)->type == kEof) break;
    const Record& rec = **r;
    if (rec.type == 0x002F) return std::unexpected(std::string("the workbook is encrypted"));
    if (rec.type == 0x0085) {
      if (rec.data.size() < 8) return std::unexpected(std::string("sheet record cut short"));
      // The offset is at byte 0 and the sheet type at byte 5. The visibility byte is not looked
      // at, so hidden sheets count.
      g.sheets.push_back(SheetEntry{u32(rec.data, 0), static_cast<std::uint8_t>(rec.data[5])});
    } else if (rec.type == 0x00FC) {
      std::vector<std::string_view> pieces{rec.data};
      // The table's CONTINUE records follow right after it, and their data are read together as
      // one run of pieces.
      while (records.peek_type() == kContinue) {
        auto c = records.next();
        if (!c || !*c) return std::unexpected(std::string("string table cut short"));
        pieces.push_back((*c)->data);
      }
      PieceReader reader(std::move(pieces));
      std::uint32_t total = 0, unique = 0;
      // The total is read only to reach the unique count; the strings are indexed by their order
      // in the table.
      if (!reader.u32v(total) || !reader.u32v(unique)) return std::unexpected(std::string("string table cut short"));
      for (std::uint32_t i = 0; i < unique; ++i) {
        std::string s;
        if (!reader.string(s, true)) return std::unexpected("string " + std::to_string(i) + " of the table cut short");
        g.strings.push_back(std::move(s));
      }
    }
  }
  return g;
}

// Reads cell records from the sheet's BOF to its EOF into a UsedRange. Records of other types are
// skipped, and a later value for a cell replaces an earlier one.
std::expected<std::string, std::string> read_sheet(std::string_view stream, const SheetEntry& sheet,
                                                   const std::vector<std::string>& strings) {
  if (sheet.kind != 0) return std::unexpected(std::string("the first sheet is not a worksheet"));
  if (sheet.offset >= stream.size()) return std::unexpected(std::string("sheet offset outside the stream"));
  RecordReader records(stream, sheet.offset);
  auto first = records.next();
  if (!first || !*first || (*first)->type != kBof || (*first)->data.size() < 4) {
    return std::unexpected(std::string("no BOF record at the sheet offset"));
  }
  // A BOF sheet type of 0x0010 means a worksheet.
  if (u16((*first)->data, 2) != 0x0010) return std::unexpected(std::string("the first sheet is not a worksheet"));

  UsedRange range;
  // Checks that a record has at least `need` bytes before any fixed offset is read.
  auto cell = [&](std::string_view d, std::size_t need) { return d.size() >= need; };
  for (;;) {
    auto r = records.next();
    if (!r) return std::unexpected(r.error());
    if (!*r || (*r)->type == kEof) break;
    const std::string_view d = (*r)->data;
    const std::uint16_t type = (*r)->type;
    auto cut = [&] { return std::unexpected("cell record " + std::to_string(type) + " cut short"); };
    switch (type) {
      // Each cell record starts with row, column and format index, 2 bytes each, and its value
      // starts at byte 6. LABELSST names its text by a 4-byte index into the shared strings.
      case 0x00FD: {  // LABELSST
        if (!cell(d, 10)) return cut();
        const std::uint32_t index = u32(d, 6);
        if (index >= strings.size()) return std::unexpected("shared string " + std::to_string(index) + " does not exist");
        range.add(u16(d, 0), u16(d, 2), strings[index]);
        break;
      }
      case 0x0203:  // NUMBER
        if (!cell(d, 14)) return cut();
        range.add(u16(d, 0), u16(d, 2), number_text(f64(d, 6)));
        break;
      case 0x027E:  // RK
        if (!cell(d, 10)) return cut();
        range.add(u16(d, 0), u16(d, 2), number_text(rk_number(u32(d, 6))));
        break;
      case 0x00BD: {  // MULRK
        // Row, first column, then 6 bytes per cell (format index, then RK), then a 2-byte last
        // column: two cells make 18 bytes, and (18 − 6) / 6 = 2.
        if (!cell(d, 6) || (d.size() - 6) % 6 != 0) return cut();
        const std::uint16_t row = u16(d, 0);
        const std::uint16_t column = u16(d, 2);
        const std::size_t count = (d.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i) {
          // Columns are counted up from the first column; the trailing last column is not read.
          range.add(row, static_cast<std::uint32_t>(column + i), number_text(rk_number(u32(d, 4 + i * 6 + 2))));
        }
        break;
      }
      case 0x0205: {  // BOOLERR
        if (!cell(d, 8)) return cut();
        const auto value = static_cast<std::uint8_t>(d[6]);
        // Byte 7 tells a boolean (0) from an error code, and byte 6 holds the value.
        if (d[7] == 0) {
          range.add(u16(d, 0), u16(d, 2), value ? "true" : "false");
        } else {
          const std::string_view e = error_text(value);
          if (e.empty()) return std::unexpected("unsupported cell error value " + std::to_string(value));
          range.add(u16(d, 0), u16(d, 2), std::string(e));
        }
        break;
      }
      case 0x0006: {  // FORMULA: its last stored result
        if (!cell(d, 20)) return cut();
        const std::uint16_t row = u16(d, 0), column = u16(d, 2);
        // If bytes 12–13 are not 0xFFFF, bytes 6–13 hold a number. Otherwise byte 6 gives the
        // result kind and byte 8 holds a boolean or an error code.
        if (u16(d, 12) != 0xFFFF) {
          range.add(row, column, number_text(f64(d, 6)));
          break;
        }
        const auto kind = static_cast<std::uint8_t>(d[6]);
        if (kind == 0) {
          // The text follows in a STRING record.
          while (records.peek_type() == 0x04BC || records.peek_type() == 0x0221) (void)records.next();
          auto s = records.next();
          if (!s || !*s || (*s)->type != 0x0207) return std::unexpected(std::string("formula text missing"));
          std::string value;
          // The STRING record is read as a single piece, so text that runs on into a CONTINUE
          // fails as cut short.
          PieceReader reader({(*s)->data});
          if (!reader.string(value, false)) return std::unexpected(std::string("formula text cut short"));
          range.add(row, column, std::move(value));
        } else if (kind == 1) {
          range.add(row, column, d[8] ? "true" : "false");
        } else if (kind == 2) {
          const std::string_view e = error_text(static_cast<std::uint8_t>(d[8]));
          if (e.empty()) return std::unexpected(std::string("unsupported formula error value"));
          range.add(row, column, std::string(e));
        } else if (kind == 3) {
          // Kind 3 is an empty text result and still marks the cell as used; any other kind adds
          // no cell.
          range.add(row, column, "");
        }
        break;
      }
      case 0x0204:    // LABEL
      case 0x00D6: {  // RSTRING
        if (!cell(d, 9)) return cut();
        std::string value;
        // The string starts after the 6-byte cell header; the formatting runs that follow an
        // RSTRING's text are not read.
        PieceReader reader({d.substr(6)});
        std::uint16_t count = 0;
        std::uint8_t flags = 0;
        if (!reader.u16v(count) || !reader.u8(flags) || !reader.chars(count, (flags & 1) != 0, value)) return cut();
        range.add(u16(d, 0), u16(d, 2), std::move(value));
        break;
      }
      default: break;
    }
  }
  return range.take_json();
}

}  // namespace

// Opens the compound file, finds the workbook stream, reads the globals and then the first sheet
// record's worksheet. Every failure before the sheet is an Open failure, so read_workbook may
// still try XLSX; a workbook without sheet records is NoSheet.
WorkbookResult<std::string> read_xls_first_sheet(std::string_view bytes) {
  auto file = CompoundFile::open(bytes);
  if (!file) return std::unexpected(open_failure(file.error()));
  const CompoundFile::Entry* workbook = nullptr;
  for (const auto& e : file->entries()) {
    if (e.type != 2) continue;
    if (same_name_ignoring_case(e.name, "EncryptedPackage")) return std::unexpected(open_failure("the workbook is encrypted"));
    // The last stream named Workbook or Book, in any ASCII case, is kept. An EncryptedPackage
    // stream anywhere in the directory fails as encrypted.
    if (same_name_ignoring_case(e.name, "Workbook") || same_name_ignoring_case(e.name, "Book")) workbook = &e;
  }
  if (!workbook) return std::unexpected(open_failure("no workbook stream"));
  auto stream = file->stream(*workbook);
  if (!stream) return std::unexpected(open_failure("workbook stream: " + stream.error()));
  auto globals = read_globals(*stream);
  if (!globals) return std::unexpected(open_failure(globals.error()));
  if (globals->sheets.empty()) return std::unexpected(WorkbookFailure{WorkbookFailure::Step::NoSheet, {}});
  // Only the first sheet record is read, whatever its visibility; if it is not a worksheet, the
  // read fails rather than moving on to the next.
  auto rows = read_sheet(*stream, globals->sheets.front(), globals->strings);
  if (!rows) return std::unexpected(sheet_failure(rows.error()));
  return std::move(*rows);
}

}  // namespace qv::timetable
