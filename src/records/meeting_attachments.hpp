#pragma once
// Image and audio files of meeting and teaching-research records. Each record keeps
// its files in one folder of the data folder:
//   <root>/.quorvane/attachments/meetingResearch/<record id>/<8 hex digits>-<name>
// A stored file becomes part of a record only when the caller saves the record with
// the returned item; these operations never touch the database.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "records/meeting_types.hpp"

namespace qv::records {

inline constexpr std::uint64_t kMaxImageBytes = 10485760;  // 10 MiB
inline constexpr std::uint64_t kMaxAudioBytes = 26214400;  // 25 MiB

// The record's attachment folder (not created).
std::filesystem::path meeting_attachment_folder(const std::filesystem::path& root, std::string_view record_id);

// The folder in canonical form, but only when it is a real folder reached without any
// link below the root; none otherwise (also when it does not exist).
std::optional<std::filesystem::path> canonical_meeting_attachment_folder(const std::filesystem::path& root,
                                                                         std::string_view record_id);

// True when `path` exists and its canonical form lies inside the record's real
// attachment folder (whole components; a sibling folder with a longer name fails).
bool lies_in_meeting_attachment_folder(const std::filesystem::path& root, std::string_view record_id,
                                       const std::filesystem::path& path);

// INVALID_ARGUMENT unless the record id is one plain folder name.
Status check_meeting_record_id(std::string_view record_id);

// Kind, extension and size of a file about to be stored.
Status check_meeting_research_attachment(std::string_view kind, std::string_view file_name, std::uint64_t size);

// Stores the bytes as a new file of the record's folder (created with its parents).
Result<MeetingResearchAttachment> write_meeting_research_attachment(const std::filesystem::path& root,
                                                                    std::string_view record_id, std::string_view kind,
                                                                    std::string_view file_name,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::optional<double> duration);

// Upload: the record id check, then the writer.
Result<MeetingResearchAttachment> upload_meeting_research_attachment(const std::filesystem::path& root,
                                                                     std::string_view record_id, std::string_view kind,
                                                                     std::string_view file_name,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::optional<double> duration);

// Import of a dropped file by path. The source must be a regular file that lies in
// `roots` (the authorised roots) or was granted to the program; it is only read.
Result<MeetingResearchAttachment> import_meeting_research_attachment(const std::filesystem::path& root,
                                                                     const std::vector<std::filesystem::path>& roots,
                                                                     std::string_view record_id, std::string_view kind,
                                                                     const std::string& source_path,
                                                                     std::optional<double> duration);

// Deletes one stored file of the record (outright, not to a trash).
Status remove_meeting_research_attachment(const std::filesystem::path& root, std::string_view record_id,
                                          const std::string& attachment_path);

}  // namespace qv::records
