#pragma once
// Files that a paired phone sends to POST /api/v1/files, one file per request: either
// bound to a record (a notification, a homeroom event, a meeting / research record) and
// kept in the owner's attachment folder, or a free transfer into the phone-transfer
// folder of the resource library, optionally into a sub-folder that the phone names once.
// Owner-bound uploads are remembered in the device store so that a resent file is
// answered without writing it again.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sync/device_store.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

inline constexpr std::string_view kDefaultUploadName = "手机文件.bin";
inline constexpr std::string_view kDefaultUploadStem = "手机文件";
inline constexpr std::string_view kMissingFileNoteName = "留痕说明.txt";
inline constexpr std::string_view kMissingFileNoteContent = "File not found";
inline constexpr std::size_t kMaxUploadedFiles = 2000;

// root/资源/手机文件传输
std::filesystem::path phone_transfer_folder(const std::filesystem::path& root);

// Serves one upload for an authenticated phone and writes exactly one reply.
IoStatus handle_file_upload(int connection, const std::shared_ptr<MobileSyncState>& state, std::string_view device_id,
                            std::string_view query, std::string_view body);

// The last component of a phone's file name (both / and \ separate, a drive prefix is
// dropped), with forbidden characters replaced, white space trimmed and leading dots
// removed, cut to 180 characters; `fallback` when nothing is left.
std::string safe_upload_file_name(std::string_view raw, std::string_view fallback);
// safe_upload_file_name with "手机文件.bin".
std::string phone_upload_file_name(std::string_view name);

// folder/name when nothing is there, else "stem (n).ext" for the first free n up to
// 9999, else "stem-{uuid}.ext".
std::filesystem::path unique_upload_path(const std::filesystem::path& folder, std::string_view name);

// The folder of a free upload: the phone-transfer folder, or the phone's sub-folder for
// that folder id (created and recorded the first time).
Result<std::filesystem::path> store_free_folder_file(MobileSyncState& state, const std::filesystem::path& root,
                                                     std::string_view device_id, std::string_view folder_id,
                                                     std::string_view folder_name);

// True when the file can be read and holds exactly "File not found".
bool is_missing_file_note(const std::filesystem::path& path);

// {"id","key","name","path","sha256","size"}
Json uploaded_file_to_json(const UploadedFile& file);

// Registers POST /api/v1/files.
void register_phone_file_routes();

}  // namespace qv::sync
