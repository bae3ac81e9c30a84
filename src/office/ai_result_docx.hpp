#pragma once
// The Word document of an AI answer: a minimal docx package whose body holds the
// answer's text, one unformatted paragraph per line.
//
// The save operation of the file engine picks the folder and the final name, checks
// the free space (`ai_result_required_space`), hands a temporary path to
// `write_ai_result_docx`, then commits the file by rename and records it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::office {

// The free space the volume must have for the document: the text's UTF-8 length plus 1 MiB.
std::uint64_t ai_result_required_space(std::string_view text);

// The text as XML element content: & < > " ' escaped, and every character XML 1.0
// cannot carry dropped (control characters other than tab, LF and CR, U+FFFE/U+FFFF,
// surrogates and bytes that are not UTF-8). Word refuses to open a document that
// holds any of them.
std::string escape_docx_text(std::string_view text);

// One paragraph element per line of the text: lines end at LF (a CR before it belongs
// to the break), a final break adds no empty paragraph; empty for a text without lines.
std::string docx_paragraphs_xml(std::string_view text);

// The whole "word/document.xml" part: head, paragraphs, tail.
std::string ai_result_document_xml(std::string_view text);

// Writes the document into `temporary_path` (created or truncated, never through a
// link), flushes it to the disk and re-opens it as a package. A text with nothing
// left to show once the characters Word refuses are dropped is refused with
// INVALID_ARGUMENT before anything is created. On any later failure the partly
// written file stays for the caller to remove.
Status write_ai_result_docx(const std::filesystem::path& temporary_path, std::string_view text);

}  // namespace qv::office
