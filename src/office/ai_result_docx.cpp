/*
 * Turns plain text into a minimal Word document. Each line becomes one paragraph with a single
 * run, characters XML does not allow are dropped, and markup characters are escaped.
 * write_ai_result_docx refuses text that would be blank after dropping, builds a package from two
 * blank parts plus the generated document part, writes it to a temporary path and verifies the
 * result as a docx.
 */
#include "office/ai_result_docx.hpp"

#include "core/text.hpp"
#include "office/office_package.hpp"

namespace qv::office {

namespace {

constexpr std::string_view kDocumentHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
constexpr std::string_view kDocumentTail = "<w:sectPr/></w:body></w:document>";
constexpr std::string_view kParagraphOpen = R"(<w:p><w:r><w:t xml:space="preserve">)";
constexpr std::string_view kParagraphClose = "</w:t></w:r></w:p>";

// Space needed is the text's byte size plus this 1 MiB, so 10 bytes of text call for 1,048,586
// bytes.
constexpr std::uint64_t kSpaceMargin = 1'048'576;

// The characters XML 1.0 allows in content.
bool xml_char(char32_t c) {
  // Below 0x20 only tab, line feed and carriage return are allowed.
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

// len comes from utf8_sequence_length. For the bytes C3 A9, case 2 gives (0x03 << 6) | 0x29 =
// 0xE9.
char32_t decode(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Splits on \n and strips a \r only from lines ended by a newline. A trailing newline adds no
// empty last line, empty text gives no lines, and "a\n\nb" gives three.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      fn(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    pos = nl + 1;
  }
}

// The text with the characters Word refuses dropped, nothing else changed.
std::string keep_xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks invalid UTF-8, and utf8_invalid_span tells how many bytes to skip.
    const std::size_t len = text::utf8_sequence_length(text, i);
    if (len == 0) {
      i += text::utf8_invalid_span(text, i);
      continue;
    }
    if (xml_char(decode(text, i, len))) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::uint64_t ai_result_required_space(std::string_view text) { return text.size() + kSpaceMargin; }

std::string escape_docx_text(std::string_view text) {
  const std::string kept = keep_xml_chars(text);
  std::string out;
  // Reserves an eighth more room for the longer escape sequences.
  out.reserve(kept.size() + kept.size() / 8);
  for (const char c : kept) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string docx_paragraphs_xml(std::string_view text) {
  std::string out;
  // Each line is wrapped in a run with xml:space="preserve", so leading and repeated spaces
  // survive. An empty line still gives an empty paragraph.
  for_each_line(text, [&](std::string_view line) {
    out += kParagraphOpen;
    out += escape_docx_text(line);
    out += kParagraphClose;
  });
  return out;
}

std::string ai_result_document_xml(std::string_view text) {
  std::string out(kDocumentHead);
  out += docx_paragraphs_xml(text);
  out += kDocumentTail;
  return out;
}

Status write_ai_result_docx(const std::filesystem::path& temporary_path, std::string_view text) {
  // A text made only of characters that are dropped would give an empty document
  // reported as the saved answer.
  if (text::is_blank(keep_xml_chars(text))) {
    return fail(app_error("INVALID_ARGUMENT", "AI 结果为空，未创建 Word 文件。", false));
  }
  const auto blank = blank_package_parts(OfficeKind::document);
  const std::string document = ai_result_document_xml(text);
  // The first two blank parts are kept, and the document part is replaced by the generated one.
  const PackagePart parts[] = {blank[0], blank[1], {"word/document.xml", document}};
  if (auto s = write_package_file(temporary_path, parts,
                                  {"无法创建 Word 临时文件，未生成正式文件。", "Word 临时文件未能安全写入磁盘。"});
      !s) {
    return s;
  }
  // The file is checked after writing, so a write that succeeded but left a broken package is
  // still reported as an error.
  return verify_office_package(temporary_path, "docx");
}

}  // namespace qv::office
