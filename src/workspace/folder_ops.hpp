#pragma once
// New items in an authorised folder: a sub-folder under a typed name, an empty text
// file, a blank Office document, and the Word document of an AI answer. The three
// files are journalled, written under a temporary name, checked, committed by rename
// and recorded; the folder is created directly.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "office/office_package.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"
#include "workspace/journal.hpp"

namespace qv::workspace {

Result<storage::FileRecord> create_directory_in_root(const storage::OpenWorkspace& workspace,
                                                     const std::filesystem::path& folder, std::string_view name);

// "新建文本.txt", 0 bytes.
Result<FileOperationOutcome> create_blank_text(const storage::OpenWorkspace& workspace,
                                               const std::filesystem::path& folder, ConflictPolicy policy,
                                               std::string_view owner_type, const std::optional<std::string>& owner_id);

// The kind's default name ("新建课件.pptx", "新建文档.docx", "新建表格.xlsx").
Result<FileOperationOutcome> create_blank_office(const storage::OpenWorkspace& workspace,
                                                 const std::filesystem::path& folder, office::OfficeKind kind,
                                                 ConflictPolicy policy, std::string_view owner_type,
                                                 const std::optional<std::string>& owner_id);

// "新建文档.docx" holding the text (kept as given), one paragraph per line. A text that
// is blank is refused before anything else.
Result<FileOperationOutcome> write_ai_result_word(const storage::OpenWorkspace& workspace,
                                                  const std::filesystem::path& folder, std::string_view text,
                                                  ConflictPolicy policy);

}  // namespace qv::workspace
