/*
 * Builds preview HTML for three document kinds: the first sheet of a workbook as a table, a Word
 * body as paragraphs and tables, and each slide's text as a section. All document text passes
 * through escape_preview_html, and the tags come only from these builders. A Word or slide parse
 * stops quietly at the first XML error and keeps what it has built so far. A package that will not
 * open, or a part that cannot be read, makes the whole preview absent.
 */
#include "office/html_preview.hpp"

#include "core/html_text.hpp"
#include "core/text.hpp"
#include "office/text_extraction.hpp"
#include "office/text_extraction_sheet.hpp"
#include "office/text_extraction_xml.hpp"

namespace qv::office {

using namespace qv::text;

std::string escape_preview_html(std::string_view raw) { return text::html_escape(raw); }

std::optional<std::string> read_preview_part(ZipPackage& package, std::string_view part_name) {
  auto bytes = package.read(part_name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<OfficePreviewHtml> build_sheet_preview(const std::filesystem::path& path) {
  auto book = open_workbook(path);
  if (!book) return std::nullopt;
  const auto& names = (*book)->sheet_names();
  if (names.empty()) return std::nullopt;
  auto range = (*book)->read_sheet(names.front());
  if (!range) return std::nullopt;
  // Example: 100 rows by 20 columns gives 80 rows of 16 cells with truncated true. A sheet with no
  // rows is never marked truncated because of its column count.
  bool truncated = range->rows > kPreviewSheetRows || (range->rows > 0 && range->columns > kPreviewSheetCells);
  std::string html = "<article class=\"sheet-preview\"><h4>" + escape_preview_html(names.front()) + "</h4><table>";
  const std::uint32_t rows = std::min<std::uint32_t>(range->rows, kPreviewSheetRows);
  const std::uint32_t cells = std::min<std::uint32_t>(range->columns, kPreviewSheetCells);
  for (std::uint32_t r = 0; r < rows; ++r) {
    html += "<tr>";
    // Cells are stored sparsely by row and column; a missing cell still emits an empty td, so
    // every row has the same width.
    auto row = range->cells.find(r);
    for (std::uint32_t c = 0; c < cells; ++c) {
      html += "<td>";
      if (row != range->cells.end()) {
        auto cell = row->second.find(c);
        if (cell != row->second.end()) html += escape_preview_html(cell->second);
      }
      html += "</td>";
    }
    html += "</tr>";
    // The limit is checked only after each whole row, so the fragment can exceed it by the row
    // that crossed it.
    if (html.size() > kPreviewHtmlLimit) {
      truncated = true;
      break;
    }
  }
  html += "</table></article>";
  return OfficePreviewHtml{std::move(html), truncated};
}

std::optional<OfficePreviewHtml> build_word_preview(const std::filesystem::path& path) {
  auto package = ZipPackage::open(path);
  if (!package) return std::nullopt;
  auto bytes = read_preview_part(*package, "word/document.xml");
  if (!bytes) return std::nullopt;
  // The part is made valid UTF-8 before parsing, so bad bytes never reach the parser.
  const std::string xml = lossy_utf8(*bytes);
  XmlPullParser parser(xml, XmlReferences::keep_unresolved);
  std::string html = "<article class=\"docx-preview\">";
  bool in_paragraph = false;
  for (;;) {
    auto ev = parser.next();
    if (ev.kind == XmlEventKind::eof || ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error) break;
    // Matching on the local name lets prefixed tags such as w:p or w:tbl count as p or tbl.
    const std::string_view n = xml_local_name_after_first_colon(ev.name);
    switch (ev.kind) {
      case XmlEventKind::start:
        // At most one paragraph is open at a time: a nested p start is ignored, and the first p
        // end closes the paragraph.
        if (n == "p" && !in_paragraph) html += "<p>", in_paragraph = true;
        else if (n == "tbl") html += "<table>";
        else if (n == "tr") html += "<tr>";
        else if (n == "tc") html += "<td>";
        break;
      case XmlEventKind::end:
        if (n == "p" && in_paragraph) html += "</p>", in_paragraph = false;
        else if (n == "tbl") html += "</table>";
        else if (n == "tr") html += "</tr>";
        else if (n == "tc") html += "</td>";
        break;
      case XmlEventKind::empty:
        if (in_paragraph && (n == "br" || n == "cr")) html += "<br/>";
        else if (in_paragraph && n == "tab") html += ' ';
        break;
      case XmlEventKind::text:
        // Blank text outside a paragraph is dropped. Other loose text opens a paragraph, which the
        // next p end or the final close ends.
        if (!in_paragraph && is_blank(ev.text)) break;
        if (!in_paragraph) html += "<p>", in_paragraph = true;
        html += escape_preview_html(ev.text);
        break;
      default: break;
    }
    if (html.size() > kPreviewHtmlLimit) break;
  }
  // Measured before the closing tags are appended, so the returned HTML can be slightly longer
  // than the limit.
  const bool truncated = html.size() > kPreviewHtmlLimit;
  if (in_paragraph) html += "</p>";
  html += "</article>";
  return OfficePreviewHtml{std::move(html), truncated};
}

std::optional<OfficePreviewHtml> build_slides_preview(const std::filesystem::path& path) {
  auto package = ZipPackage::open(path);
  if (!package) return std::nullopt;
  auto names = package->entry_names();
  if (!names) return std::nullopt;
  const auto slides = ordered_slide_parts(*names);
  std::string html = "<article class=\"ppt-preview\">";
  std::size_t k = 0;
  for (const auto& part : slides) {
    if (k == kPreviewSlides) break;
    auto bytes = read_preview_part(*package, part);
    // Unlike the Word builder, a single unreadable slide part drops the whole preview.
    if (!bytes) return std::nullopt;
    XmlPullParser parser(*bytes, XmlReferences::keep_unresolved);
    std::string text;
    for (;;) {
      auto ev = parser.next();
      if (ev.kind == XmlEventKind::eof || ev.kind == XmlEventKind::error || ev.kind == XmlEventKind::entity_error) break;
      if (ev.kind != XmlEventKind::text) continue;
      const std::string_view node = trim_xml_space(ev.text);
      // Slide bytes are not converted, so a text node that is not UTF-8 is skipped rather than
      // repaired. Kept nodes are joined by single LFs inside one paragraph.
      if (node.empty() || !is_valid_utf8(node)) continue;
      if (!text.empty() && text.back() != '\n') text += '\n';
      text.append(node);
    }
    ++k;
    html += "<section><h4>" + escape_preview_html("第 " + std::to_string(k) + " 页") + "</h4><p>" +
            escape_preview_html(text) + "</p></section>";
    if (html.size() > kPreviewHtmlLimit) {
      html += "</article>";
      return OfficePreviewHtml{std::move(html), true};
    }
  }
  html += "</article>";
  // Reaching this point means the size limit was never crossed, so truncated is true exactly when
  // there are more than twelve slide parts.
  return OfficePreviewHtml{std::move(html), slides.size() > kPreviewSlides};
}

std::optional<OfficePreviewHtml> build_office_preview_html(const std::filesystem::path& path, std::string_view extension) {
  if (extension == "docx") return build_word_preview(path);
  // Names must match exactly, so a caller passing "DOCX" gets no preview.
  if (extension == "xlsx" || extension == "xls" || extension == "csv") return build_sheet_preview(path);
  if (extension == "pptx") return build_slides_preview(path);
  return std::nullopt;
}

}  // namespace qv::office
