/*
 * Writes Office packages, workbooks and PDF bytes for the extraction and preview tests, and
 * provides a workspace fixture behind the command entry. The ZIP-based writers build a list of
 * part names and XML strings and pass it to write_zip; write_xlsx also derives cell references and
 * relationship ids. write_xls assembles binary records by hand and wraps them in a compound file
 * laid out as header, one FAT sector, one directory sector and then the stream. pdf_bytes numbers
 * its objects from the page count and records each object's byte offset for the cross-reference
 * table. PreviewWorkspace clears grants at both ends of each test.
 */
#include "office/support/preview_fixture.hpp"

#include <cstring>
#include <mutex>

#include "office/office_package.hpp"
#include "office/preview_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"
#include "workspace/grants.hpp"

namespace qv::office::testing {

namespace {

constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Turns a zero-based column index into a letter name in bijective base 26. 0 gives A and 25 gives
// Z. For 26, the increment makes 27: the first pass writes A for (27-1)%26 = 0 and leaves 1, and
// the second pass writes another A, giving AA.
std::string column_name(std::size_t col) {
  std::string out;
  ++col;
  while (col > 0) {
    out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return out;
}

// Escapes the four characters that matter in element text and double-quoted attributes;
// apostrophes pass through, and no writer here quotes attributes with them.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

// Parts are added in the given order. A failed ASSERT returns from this helper only, leaving the
// file unwritten while the calling test carries on.
void write_zip(const fs::path& path, const Parts& parts) {
  PackageWriter writer;
  for (const auto& [name, bytes] : parts) {
    auto added = writer.add(name, bytes);
    ASSERT_TRUE(added.has_value()) << name;
  }
  auto archive = writer.finish();
  ASSERT_TRUE(archive.has_value());
  write_file(path, *archive);
}

// Content types are reduced to an empty Types element; only the document part carries text.
void write_docx_part(const fs::path& path, std::string_view document_xml) {
  write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", std::string(document_xml)}});
}

void write_docx(const fs::path& path, std::string_view body) {
  write_docx_part(path, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" +
                            std::string(kWordNs) + "\"><w:body>" + std::string(body) + "</w:body></w:document>");
}

// Each text becomes its own shape holding one paragraph with one run, escaped; the a and p
// prefixes are bound to placeholder namespace names.
std::string slide_xml(const std::vector<std::string>& texts) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree>";
  for (const auto& t : texts)
    xml += "<p:sp><p:txBody><a:p><a:r><a:t>" + xml_escape(t) + "</a:t></a:r></a:p></p:txBody></p:sp>";
  xml += "</p:spTree></p:cSld></p:sld>";
  return xml;
}

// The slides sit between the fixed presentation part and a slide relationships part, so every pptx
// has a non-slide entry under ppt/slides that readers must skip. An empty list gives a package
// with no slides.
void write_pptx(const fs::path& path, const Parts& slides) {
  Parts parts{{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\"/>"}};
  for (const auto& s : slides) parts.push_back(s);
  parts.push_back({"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"});
  write_zip(path, parts);
}

Cell text_cell(std::string v) { return Cell{Cell::inline_text, std::move(v)}; }
Cell number_cell(std::string v) { return Cell{Cell::number, std::move(v)}; }

// Fills rows × cells inline-text cells named by one-based position, so grid_sheet("S", 2, 3) ends
// with r2c3.
Sheet grid_sheet(std::string name, std::size_t rows, std::size_t cells) {
  Sheet sheet{std::move(name), {}};
  for (std::size_t r = 0; r < rows; ++r) {
    sheet.rows.emplace_back();
    for (std::size_t c = 0; c < cells; ++c)
      sheet.rows.back().push_back(text_cell("r" + std::to_string(r + 1) + "c" + std::to_string(c + 1)));
  }
  return sheet;
}

// One worksheet part per sheet, with sheetId and relationship id both equal to its one-based
// position. The shared strings, workbook and workbook relationships parts are appended after all
// sheets.
void write_xlsx(const fs::path& path, const std::vector<Sheet>& sheets, const std::vector<std::string>& shared_strings) {
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string workbook = "<workbook xmlns=\"x\" xmlns:r=\"" + rel_ns + "\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  Parts parts{{"[Content_Types].xml", "<Types/>"},
              {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel_ns +
                                  "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"}};
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + xml_escape(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    std::string xml = "<worksheet xmlns=\"x\"><sheetData>";
    for (std::size_t r = 0; r < sheets[i].rows.size(); ++r) {
      xml += "<row r=\"" + std::to_string(r + 1) + "\">";
      for (std::size_t c = 0; c < sheets[i].rows[r].size(); ++c) {
        const Cell& cell = sheets[i].rows[r][c];
        // The reference comes from the column index, not from a count of written cells, so a
        // skipped empty cell leaves a gap: the second cell of row 3 is always B3.
        const std::string ref = column_name(c) + std::to_string(r + 1);
        switch (cell.kind) {
          case Cell::inline_text:
            // An empty inline string writes no cell element at all.
            if (cell.value.empty()) break;
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + xml_escape(cell.value) + "</t></is></c>";
            break;
          case Cell::number: xml += "<c r=\"" + ref + "\"><v>" + cell.value + "</v></c>"; break;
          case Cell::boolean: xml += "<c r=\"" + ref + "\" t=\"b\"><v>" + cell.value + "</v></c>"; break;
          // Error cells carry the formula 1/0 plus the escaped error text as the cached value;
          // number, boolean and shared values are written unescaped.
          case Cell::error: xml += "<c r=\"" + ref + "\" t=\"e\"><f>1/0</f><v>" + xml_escape(cell.value) + "</v></c>"; break;
          case Cell::shared: xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + cell.value + "</v></c>"; break;
        }
      }
      xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", xml});
  }
  workbook += "</sheets></workbook>";
  // The shared strings part and its relationship exist only when strings are given; the id rIdS
  // cannot collide with the numbered sheet ids.
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    std::string sst = "<sst xmlns=\"x\">";
    for (const auto& s : shared_strings) sst += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
    sst += "</sst>";
    parts.push_back({"xl/sharedStrings.xml", sst});
  }
  rels += "</Relationships>";
  parts.push_back({"xl/workbook.xml", workbook});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  write_zip(path, parts);
}

namespace {

// Little-endian 16-bit write; bits above 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Overwrites four bytes in place, little-endian, so at + 4 must lie within out.
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A record is a 16-bit type, a 16-bit body length and then the body, so a body over 65535 bytes
// cannot be described.
void record(std::string& out, std::uint16_t type, const std::string& body) {
  put16(out, type);
  put16(out, static_cast<std::uint32_t>(body.size()));
  out += body;
}
// UTF-16LE of an ASCII or BMP text given as UTF-8 (the fixtures' texts).
std::string utf16(std::string_view utf8, std::size_t& units) {
  std::string out;
  units = 0;
  // Decodes one-, two- and three-byte sequences. units counts the 16-bit values written, one per
  // character, for example 2 for the name 二班.
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xE0) cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F), len = 3;
    else if (c >= 0xC0) cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F), len = 2;
    put16(out, cp);
    ++units;
    i += len;
  }
  return out;
}
// Builds the fixed body used for both the workbook-globals header and each sheet header; only kind
// differs.
std::string bof(std::uint16_t kind) {
  std::string b;
  put16(b, 0x0600);
  put16(b, kind);
  put16(b, 0x0DBB);
  put16(b, 0x07CC);
  put32(b, 0);
  put32(b, 0x06);
  return b;
}

}  // namespace

// Strings are gathered across all sheets in cell order, so each text cell's index is its position
// in that single table.
void write_xls(const fs::path& path, const std::vector<Sheet>& sheets) {
  std::vector<std::string> strings;
  std::string globals;
  record(globals, 0x0809, bof(0x0005));
  {
    std::string cp;
    put16(cp, 0x04B0);
    record(globals, 0x0042, cp);
  }
  // Where each sheet entry's 32-bit placeholder sits. The record header is four bytes, so
  // globals.size() + 4 is the first byte of the body about to be written.
  std::vector<std::size_t> offset_fields;
  for (const auto& sheet : sheets) {
    std::size_t units = 0;
    const std::string name = utf16(sheet.name, units);
    std::string b;
    // Placeholder for the sheet body's stream offset, patched once the length of the globals is
    // known.
    put32(b, 0);
    b += '\0';
    b += '\0';
    // A one-byte length in code units, a flag byte of 1, then the UTF-16 name.
    b += static_cast<char>(units);
    b += '\1';
    b += name;
    offset_fields.push_back(globals.size() + 4);
    record(globals, 0x0085, b);
  }
  std::vector<std::string> bodies;
  for (const auto& sheet : sheets) {
    std::string s;
    record(s, 0x0809, bof(0x0010));
    std::string dim;
    std::size_t cols = 0;
    // The widest row sets the column count; the row count includes empty rows.
    for (const auto& row : sheet.rows) cols = std::max(cols, row.size());
    put32(dim, 0);
    put32(dim, static_cast<std::uint32_t>(sheet.rows.size()));
    put16(dim, 0);
    put16(dim, static_cast<std::uint32_t>(cols));
    put16(dim, 0);
    record(s, 0x0200, dim);
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        const Cell& cell = sheet.rows[r][c];
        std::string b;
        put16(b, static_cast<std::uint32_t>(r));
        put16(b, static_cast<std::uint32_t>(c));
        put16(b, 0);
        // A number becomes the eight raw bytes of the parsed double, low half first; std::stod
        // throws on a value that does not parse.
        if (cell.kind == Cell::number) {
          const double v = std::stod(cell.value);
          std::uint64_t bits;
          std::memcpy(&bits, &v, 8);
          put32(b, static_cast<std::uint32_t>(bits));
          put32(b, static_cast<std::uint32_t>(bits >> 32));
          record(s, 0x0203, b);
        } else if (!cell.value.empty()) {
          put32(b, static_cast<std::uint32_t>(strings.size()));
          strings.push_back(cell.value);
          record(s, 0x00FD, b);
        }
      }
    }
    record(s, 0x000A, "");
    bodies.push_back(std::move(s));
  }
  std::string sst;
  // Both counts are strings.size(), because each text cell got its own entry even when texts
  // repeat.
  put32(sst, static_cast<std::uint32_t>(strings.size()));
  put32(sst, static_cast<std::uint32_t>(strings.size()));
  for (const auto& text : strings) {
    std::size_t units = 0;
    const std::string chars = utf16(text, units);
    put16(sst, static_cast<std::uint32_t>(units));
    sst += '\1';
    sst += chars;
  }
  record(globals, 0x00FC, sst);
  record(globals, 0x000A, "");
  // The globals come first, so each sheet's offset is the stream length just before its body is
  // appended.
  std::string stream = globals;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    set32(stream, offset_fields[i], static_cast<std::uint32_t>(stream.size()));
    stream += bodies[i];
  }
  // Streams below 4096 bytes would live in the mini stream; pad past it.
  if (stream.size() < 4096) stream.resize(4096, '\0');
  // Rounds up to whole 512-byte sectors; the padded minimum of 4096 bytes gives 8.
  const std::size_t sectors = (stream.size() + 511) / 512;
  std::string stream_sectors = stream;
  stream_sectors.resize(sectors * 512, '\0');

  // The header fills 512 bytes: 76 bytes of fields, then 109 four-byte slots for FAT sector
  // locations, the first naming sector 0.
  std::string header;
  header += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header += std::string(16, '\0');
  put16(header, 0x003E);
  put16(header, 0x0003);
  put16(header, 0xFFFE);
  put16(header, 0x0009);
  put16(header, 0x0006);
  header += std::string(6, '\0');
  put32(header, 0);           // directory sectors (version 3)
  put32(header, 1);           // FAT sectors
  put32(header, 1);           // first directory sector
  put32(header, 0);           // transaction signature
  put32(header, 0x1000);      // mini stream cutoff
  put32(header, 0xFFFFFFFE);  // no mini FAT
  put32(header, 0);
  put32(header, 0xFFFFFFFE);  // no DIFAT sectors
  put32(header, 0);
  put32(header, 0);  // the FAT is sector 0
  for (int i = 1; i < 109; ++i) put32(header, 0xFFFFFFFF);

  // Sector 0 is this FAT and sector 1 the directory, so the stream starts at sector 2. Entry 2+i
  // points to 3+i, and the last stream sector ends the chain: with 8 sectors, entries 2..8 point
  // to 3..9 and entry 9 ends it.
  std::string fat;
  put32(fat, 0xFFFFFFFD);
  put32(fat, 0xFFFFFFFE);
  for (std::size_t i = 0; i < sectors; ++i) put32(fat, i + 1 == sectors ? 0xFFFFFFFE : static_cast<std::uint32_t>(3 + i));
  fat.resize(512, '\xFF');

  // Builds a 128-byte directory entry. The UTF-16 name is padded to 64 bytes, and its stored
  // length counts a terminating zero, so "Root Entry" gives 22. Then come the type, a flag byte,
  // two all-ones fields, the child, zeroed fields, the start sector and the size.
  auto entry = [](std::string_view name, std::uint8_t type, std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    std::string e;
    std::size_t units = 0;
    std::string n = utf16(name, units);
    n.resize(64, '\0');
    e += n;
    put16(e, static_cast<std::uint32_t>(name.empty() ? 0 : (units + 1) * 2));
    e += static_cast<char>(type);
    e += '\1';
    put32(e, 0xFFFFFFFF);
    put32(e, 0xFFFFFFFF);
    put32(e, child);
    e += std::string(16 + 4 + 16, '\0');
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
  };
  // The root's child is entry 1; the workbook stream starts at sector 2 with its length before
  // sector padding. Two empty entries fill the 512-byte directory sector.
  std::string dir = entry("Root Entry", 5, 1, 0xFFFFFFFE, 0);
  dir += entry("Workbook", 2, 0xFFFFFFFF, 2, static_cast<std::uint32_t>(stream.size()));
  dir += entry("", 0, 0xFFFFFFFF, 0, 0);
  dir += entry("", 0, 0xFFFFFFFF, 0, 0);
  write_file(path, header + fat + dir + stream_sectors);
}

// Objects are numbered 1 for the catalog, 2 for the page tree, 3+2i for page i, 4+2i for its
// content and 3+2n for the font. With two pages that gives pages 3 and 5, contents 4 and 6, and
// font 7.
std::string pdf_bytes(const std::vector<std::string>& pages, std::string_view extra_trailer) {
  std::vector<std::string> objects;
  std::string kids;
  const std::size_t font = 3 + 2 * pages.size();
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> >>");
    // Each line of the page text is shown on a line of its own.
    std::string stream = "BT /F1 12 Tf 40 760 Td";
    std::size_t from = 0;
    for (;;) {
      const auto lf = pages[i].find('\n', from);
      // Each line, an empty one included, is shown with Tj and then a 14-unit move down; the text
      // goes between the parentheses as given.
      stream += " (" + pages[i].substr(from, lf == std::string::npos ? std::string::npos : lf - from) + ") Tj 0 -14 Td";
      if (lf == std::string::npos) break;
      from = lf + 1;
    }
    stream += " ET";
    // Length is the content's byte count, excluding the newlines around it.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table starts at object 0, the required free entry, so the count is objects + 1. Each
  // in-use line is 20 bytes with a 10-digit offset.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  // extra_trailer is spliced into the trailer dictionary, for example an /Encrypt reference;
  // startxref gives the offset of the xref keyword.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + std::string(extra_trailer) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

PreviewWorkspace::PreviewWorkspace() {
  static std::once_flag bound;
  std::call_once(bound, [] { bind_preview_commands(); });
  // Grants are cleared here and again in the destructor, so none carries from one test into the
  // next.
  workspace::clear_grants();
  // Canonicalised so that root and put_outside use the resolved path even when the temporary
  // folder is reached through a link.
  const fs::path root = fs::canonical(dir_.path()) / "Quorvane Work";
  fs::create_directories(root / ".quorvane" / "recycle");
  // A recycle folder and a folder with a non-ASCII name exist before the workspace is opened.
  fs::create_directories(root / "教学");
  workspace_ = qv::testing::open_test_workspace(root);
  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

PreviewWorkspace::~PreviewWorkspace() {
  // The entry is dropped before the grants are cleared.
  entry_.reset();
  workspace::clear_grants();
}

Json PreviewWorkspace::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json PreviewWorkspace::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json PreviewWorkspace::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

// Creates parent folders, writes the bytes and returns the full path for use as a command
// argument.
fs::path PreviewWorkspace::put(std::string_view relative, std::string_view bytes) {
  const fs::path p = root() / fs::path(std::string(relative));
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
  return p;
}

fs::path PreviewWorkspace::put_outside(std::string_view relative, std::string_view bytes) {
  // Files land under dir_/outside, beside the workspace root rather than within it.
  const fs::path p = fs::canonical(dir_.path()) / "outside" / fs::path(std::string(relative));
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
  return p;
}

}  // namespace qv::office::testing
