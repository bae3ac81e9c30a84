/*
 * Builds workbook files in memory. zip_archive packs named parts into a ZIP with libzip, and
 * xlsx_parts with sheet_xml supplies the workbook, relationship and worksheet XML parts for it.
 * For the binary format, le16, le32 and le64 write little-endian integers, and biff_record and
 * biff_string build records and strings. biff_workbook lays out a globals stream followed by one
 * substream per sheet, and compound_file wraps that stream as the only stream of a compound file
 * with 512-byte sectors, or 64-byte mini sectors for streams under 4096 bytes.
 */
#include "timetable/support/workbook_fixtures.hpp"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace qv::timetable::testing {

// The archive writes into an empty growable buffer source. zip_source_keep keeps that buffer alive
// after zip_close releases the archive, so the finished bytes can be read back from it.
std::string zip_archive(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  zip_source_keep(buffer);
  for (const auto& [name, content] : parts) {
    // The part sources point at the caller's strings without copying, so parts must stay alive
    // until zip_close writes them out.
    zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  // After closing, the buffer's stat size is the length of the finished archive.
  zip_source_stat(buffer, &st);
  std::string out(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  // Releases the extra reference taken with zip_source_keep.
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Rows are given as raw sheetData XML and wrapped in the spreadsheetml worksheet element.
std::string sheet_xml(const std::string& sheet_data) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         sheet_data + "</sheetData></worksheet>";
}

// Sheet i, counted from 0, is listed in workbook.xml with sheetId i+1 and relationship rId(i+1),
// targeting xl/worksheets/sheet(i+1).xml. Its type is appended to the relationship namespace. For
// example, two sheets give rId1 with sheet1.xml and rId2 with sheet2.xml.
Parts xlsx_parts(const std::vector<SheetPart>& sheets, const std::string& shared_strings_xml) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string workbook = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" +
                         rel + R"("><sheets>)";
  std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  Parts parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    const std::string file = "sheet" + std::to_string(i + 1) + ".xml";
    workbook += R"(<sheet name=")" + sheets[i].name + R"(" sheetId=")" + std::to_string(i + 1) + R"(" r:id=")" + id + R"("/>)";
    rels += R"(<Relationship Id=")" + id + R"(" Type=")" + rel + "/" + sheets[i].type + R"(" Target="worksheets/)" + file + R"("/>)";
    parts.emplace_back("xl/worksheets/" + file, sheets[i].xml);
  }
  workbook += "</sheets></workbook>";
  // The shared strings part and its rIdS relationship are added only when XML is given, so an
  // empty string means there is none.
  if (!shared_strings_xml.empty()) {
    rels += R"(<Relationship Id="rIdS" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
    parts.emplace_back("xl/sharedStrings.xml", shared_strings_xml);
  }
  rels += "</Relationships>";
  // The workbook and both relationship parts come after the sheets, and the package relationships
  // point at xl/workbook.xml.
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("_rels/.rels",
                     R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type=")" +
                         rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  return parts;
}

// Low byte first: le16(0x1234) gives the bytes 0x34 then 0x12. le32 and le64 split into halves the
// same way, low half first.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }
std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }

// A record is its 16-bit type, the 16-bit data length, then the data.
std::string biff_record(std::uint16_t type, const std::string& data) {
  return le16(type) + le16(static_cast<std::uint16_t>(data.size())) + data;
}

// A character count, one flag byte (1 for two bytes per character, 0 for one), then the
// characters. Narrow mode keeps only each character's low byte, so u"ab" gives the bytes 02 00 00
// 61 62.
std::string biff_string(const std::u16string& text, bool wide) {
  std::string out = le16(static_cast<std::uint16_t>(text.size())) + std::string(1, wide ? '\x01' : '\x00');
  for (char16_t c : text) out += wide ? le16(c) : std::string(1, static_cast<char>(c));
  return out;
}

// The globals stream holds the bof_globals record, the given globals records, one sheet record per
// sheet, and eof. Each sheet substream follows with its own leading record and eof, and every
// sheet record stores the absolute byte offset of its substream.
std::string biff_workbook(const std::string& globals, const std::vector<BiffSheet>& sheets) {
  const std::string bof_globals = biff_record(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  const std::string eof = biff_record(0x000A, "");
  // BOUNDSHEET records have a fixed size per name, so the offsets can be worked out first.
  std::vector<std::string> bounds;
  std::size_t globals_size = bof_globals.size() + globals.size() + eof.size();
  for (const auto& s : sheets) {
    std::string name;
    name += static_cast<char>(s.name.size());
    name += '\x01';
    for (char16_t c : s.name) name += le16(c);
    // A sheet record is a 4-byte record header, a 4-byte offset, two bytes, and the name: a length
    // byte, flag 1 and UTF-16LE characters. For one sheet named u"S1" with empty globals: 20 + 4 +
    // (4 + 6 + 6) = 40, so its substream starts at byte 40.
    globals_size += 4 + 6 + name.size();
    bounds.push_back(name);
  }
  std::string body;
  std::string stream = bof_globals + globals;
  std::size_t offset = globals_size;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    stream += biff_record(0x0085, le32(static_cast<std::uint32_t>(offset)) + std::string(1, '\0') +
                                      std::string(1, static_cast<char>(sheets[i].kind)) + bounds[i]);
    const std::string sub = biff_record(0x0809, le16(0x0600) + le16(sheets[i].kind == 0 ? 0x0010 : 0x0020) +
                                                    std::string(12, '\0')) +
                            sheets[i].records + eof;
    body += sub;
    offset += sub.size();
  }
  // The globals stream closes before the substreams, matching the size counted above.
  stream += eof;
  return stream + body;
}

std::string compound_file(const std::string& stream, const std::u16string& stream_name) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  // Streams under 4096 bytes, the cutoff written into the header, go to the mini stream.
  const bool mini = stream.size() < 4096;
  auto sectors_for = [](std::size_t n, std::size_t unit) { return (n + unit - 1) / unit; };

  // Sector layout: FAT sectors, the directory, then the stream (or the mini stream and
  // its allocation table).
  std::vector<std::string> data_sectors;
  std::vector<std::uint32_t> fat;
  std::uint32_t stream_start = kEnd, mini_stream_start = kEnd, mini_fat_start = kEnd;
  std::size_t mini_stream_size = 0;
  std::string payload;
  std::string mini_fat;
  if (mini) {
    payload = stream;
    // Padded to whole 64-byte mini sectors: for example, 1000 bytes becomes 1024, sixteen mini
    // sectors chained 1, 2, and so on, with the last one ending the chain.
    payload.resize(sectors_for(stream.size(), 64) * 64, '\0');
    mini_stream_size = payload.size();
    const std::size_t n = payload.size() / 64;
    for (std::size_t i = 0; i < n; ++i) mini_fat += le32(i + 1 == n ? kEnd : static_cast<std::uint32_t>(i + 1));
    // The mini allocation table fills exactly one 512-byte sector, with unused entries set to all
    // ones like kFree.
    mini_fat.resize(512, '\xFF');
  } else {
    payload = stream;
  }
  const std::size_t payload_sectors = sectors_for(payload.size(), 512);
  // Sectors other than the FAT: one directory sector, the payload, and one mini-table sector in
  // mini mode.
  const std::size_t other = 1 + payload_sectors + (mini ? 1 : 0);
  std::size_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + other) ++fat_sectors;
  const std::uint32_t dir_sector = static_cast<std::uint32_t>(fat_sectors);
  const std::uint32_t payload_first = dir_sector + 1;
  // Layout: FAT sectors from 0, the directory right after, then the payload chain, then the mini
  // table. For the 1000-byte stream: the FAT is in sector 0, the directory in 1, the payload in 2
  // and 3, and the mini table in 4.
  for (std::size_t i = 0; i < fat_sectors; ++i) fat.push_back(kFatSect);
  fat.push_back(kEnd);  // directory
  for (std::size_t i = 0; i < payload_sectors; ++i) {
    fat.push_back(i + 1 == payload_sectors ? kEnd : static_cast<std::uint32_t>(payload_first + i + 1));
  }
  if (mini) {
    mini_fat_start = static_cast<std::uint32_t>(payload_first + payload_sectors);
    // The mini table fills one sector, so its chain ends at once.
    fat.push_back(kEnd);
    mini_stream_start = payload_first;
  } else {
    stream_start = payload_first;
  }
  fat.resize(fat_sectors * 128, kFree);

  // Builds one 128-byte directory entry. It holds the UTF-16LE name, its byte length counting a
  // terminator, the type, a colour byte, two link fields set to all ones, the child, the start
  // sector and the size.
  auto entry = [](const std::u16string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                  std::uint64_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
      e[i * 2] = static_cast<char>(name[i] & 0xFF);
      e[i * 2 + 1] = static_cast<char>(name[i] >> 8);
    }
    const std::string len = le16(static_cast<std::uint16_t>((name.size() + 1) * 2));
    e.replace(0x40, 2, len);
    e[0x42] = static_cast<char>(type);
    e[0x43] = 1;  // black
    e.replace(0x44, 4, le32(0xFFFFFFFF));
    e.replace(0x48, 4, le32(0xFFFFFFFF));
    e.replace(0x4C, 4, le32(child));
    e.replace(0x74, 4, le32(start));
    e.replace(0x78, 8, le64(size));
    return e;
  };
  // The root entry names entry 1 as its child and describes the mini stream. The stream entry
  // starts at mini sector 0 in mini mode, and otherwise at its first regular sector.
  std::string directory = entry(u"Root Entry", 5, 1, mini_stream_start, mini_stream_size) +
                          entry(stream_name, 2, 0xFFFFFFFF, mini ? 0 : stream_start, stream.size());
  directory.resize(512, '\0');
  // The two unused entries of the 512-byte directory sector get all ones in the three link fields
  // that the used entries set at 0x44, 0x48 and 0x4C.
  for (std::size_t at = 256; at < 512; at += 128) {
    directory.replace(at + 0x44, 12, std::string(12, '\xFF'));
  }

  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  header.replace(0x18, 2, le16(0x003E));
  header.replace(0x1A, 2, le16(3));
  header.replace(0x1C, 2, le16(0xFFFE));
  header.replace(0x1E, 2, le16(9));
  header.replace(0x20, 2, le16(6));
  header.replace(0x2C, 4, le32(static_cast<std::uint32_t>(fat_sectors)));
  header.replace(0x30, 4, le32(dir_sector));
  header.replace(0x38, 4, le32(4096));
  header.replace(0x3C, 4, le32(mini_fat_start));
  header.replace(0x40, 4, le32(mini ? 1 : 0));
  header.replace(0x44, 4, le32(kEnd));
  // The header lists FAT sector numbers in 109 slots. FAT sectors start at sector 0, so slot i
  // holds i and the remaining slots hold kFree.
  for (std::size_t i = 0; i < 109; ++i) {
    header.replace(0x4C + i * 4, 4, le32(i < fat_sectors ? static_cast<std::uint32_t>(i) : kFree));
  }

  // Sector n begins at byte 512 * (n + 1), after the 512-byte header, so the FAT, the directory,
  // the padded payload and the mini table are appended in layout order.
  std::string out = header;
  for (std::uint32_t v : fat) out += le32(v);
  out += directory;
  std::string padded = payload;
  padded.resize(payload_sectors * 512, '\0');
  out += padded;
  if (mini) out += mini_fat;
  return out;
}

}  // namespace qv::timetable::testing
