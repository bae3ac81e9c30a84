#pragma once
// The plain text of ONE file the teacher chose, whole or not at all, before any of it
// goes to the AI provider: a byte limit is checked before reading and a character
// limit on the finished text, and nothing is ever cut to fit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "office/text_extraction_package.hpp"

namespace qv::office {

struct ExtractedFileText {
  std::string file_name;
  std::string extension;
  std::string text;
  std::uint64_t character_count = 0;
  std::uint64_t estimated_tokens = 0;
  std::uint64_t source_size_bytes = 0;
  std::string source_sha256;
  std::optional<std::string> prepared_path;
};

// {"fileName","extension","text","characterCount","estimatedTokens","sourceSizeBytes","sourceSha256","preparedPath"}.
void write_extracted_file_text(std::string& out, const ExtractedFileText& value);

// Limits of the callers.
inline constexpr std::uint64_t kAiExtractMaxSourceBytes = 20971520;
inline constexpr std::uint64_t kAiExtractMaxCharacters = 240000;
inline constexpr std::uint64_t kPreviewPdfMaxSourceBytes = 8388608;
inline constexpr std::uint64_t kPreviewPdfMaxCharacters = 8000;
inline constexpr std::uint64_t kCopilotMaxSourceBytes = 8388608;
inline constexpr std::uint64_t kCopilotMaxCharacters = 240000;

// Reads the file only: no database, no workspace, no lock.
Result<ExtractedFileText> extract_selected_file_text(const std::filesystem::path& path, std::uint64_t max_source_bytes,
                                                     std::uint64_t max_characters);

// The format readers: raw text before normalisation.
Result<std::string> extract_docx_text(const std::filesystem::path& path);
Result<std::string> extract_pptx_text(const std::filesystem::path& path);
Result<std::string> extract_spreadsheet_text(const std::filesystem::path& path);
Result<std::string> extract_pdf_text(const std::filesystem::path& path, std::string_view bytes);

// The XML text walker of the Word and PowerPoint readers.
Result<std::string> collect_xml_text(std::string_view xml, const std::vector<std::string_view>& line_end_names,
                                     const std::vector<std::string_view>& space_names);

Result<ZipPackage> open_office_package(const std::filesystem::path& path, std::string_view format_name);
Result<std::string> read_package_part_text(ZipPackage& package, std::string_view part_name, std::string_view format_name);

// FILE_DAMAGED "{format} 文件损坏或结构无法读取，内容未上传。" with details {"extractError"}.
AppError file_damaged_error(std::string_view format_name, std::string_view extract_error);

// The sort key of a slide part: the number in "ppt/slides/slideN.xml", or the largest
// value when there is none.
std::uint64_t slide_number_of_part(std::string_view part_name);
// Keeps the names of slide parts in central-directory order and sorts them stably by
// their slide number.
std::vector<std::string> ordered_slide_parts(const std::vector<std::string>& entry_names);

// Trailing white space off every line, LF line ends, white space off both ends.
std::string normalize_extracted_text(std::string_view text);

}  // namespace qv::office
