#pragma once
// Small HTML fragments of Word documents, workbooks and presentations for the file
// preview: structure only (article, heading, table, row, cell, paragraph, line break,
// section) around the document's escaped text, so nothing of the file's own markup,
// style or script reaches the page. Bounded in size, rows, cells and slides.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "office/text_extraction_package.hpp"

namespace qv::office {

inline constexpr std::size_t kPreviewHtmlLimit = 48000;
inline constexpr std::size_t kPreviewSheetRows = 80;
inline constexpr std::size_t kPreviewSheetCells = 16;
inline constexpr std::size_t kPreviewSlides = 12;

struct OfficePreviewHtml {
  std::string html;
  bool truncated = false;
};

// By extension (lower-cased by the caller): docx, xlsx/xls/csv, pptx; nothing for any
// other extension and whenever a builder fails.
std::optional<OfficePreviewHtml> build_office_preview_html(const std::filesystem::path& path, std::string_view extension);

std::optional<OfficePreviewHtml> build_word_preview(const std::filesystem::path& path);
std::optional<OfficePreviewHtml> build_sheet_preview(const std::filesystem::path& path);
std::optional<OfficePreviewHtml> build_slides_preview(const std::filesystem::path& path);

// & < > and the double quote replaced by their references; everything else copied.
std::string escape_preview_html(std::string_view text);

// The whole decompressed bytes of the part with exactly this name.
std::optional<std::string> read_preview_part(ZipPackage& package, std::string_view part_name);

}  // namespace qv::office
