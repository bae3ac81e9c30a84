#pragma once
// A read-only look at whether a file that claims to be an Office document or a PDF
// looks like one, and whether an office program seems to hold it open. At most the
// first 16 bytes and, for OOXML files, the ZIP directory are read; nothing is
// repaired, renamed, converted or decrypted.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.hpp"

namespace qv::office {

struct OfficeFileAssessment {
  std::string state;
  std::string label;
  std::string message;
  bool can_attempt_external_open = false;
  bool lock_file_signal = false;
};

struct OfficeFileListItem {
  storage::FileRecord file;
  OfficeFileAssessment assessment;
};

OfficeFileAssessment make_office_assessment(std::string state, std::string label, std::string message,
                                            bool can_attempt_external_open);
// Never fails: every problem becomes a state.
OfficeFileAssessment assess_office_file(const std::filesystem::path& path);
// Up to the first 16 bytes of one read; none when the file cannot be opened or read.
std::optional<std::string> read_file_head(const std::filesystem::path& path);
// Folders and records that are not active are described, not read.
std::vector<OfficeFileListItem> assess_listed_records(const std::vector<storage::FileRecord>& records);

void write_office_file_assessment(std::string& out, const OfficeFileAssessment& a);
void write_office_file_list_item(std::string& out, const OfficeFileListItem& item);

}  // namespace qv::office
