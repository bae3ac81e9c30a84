#pragma once
// The per-workspace store of the phone sync server: the desktop's identity towards
// phones, the paired phones, the message ids already applied and the uploads already
// received. One JSON file in the workspace's hidden data folder, read once when the
// server starts and rewritten whole after every change.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::storage {
struct OpenWorkspace;
}

namespace qv::sync {

inline constexpr std::string_view kSyncConfigFileName = "mobile-sync-devices.json";

struct PairedDevice {
  std::string device_id;
  std::string name;
  std::string secret;  // the shared secret the phone presents with every request
  std::string paired_at;
  std::optional<std::string> last_seen_at;
  bool operator==(const PairedDevice&) const = default;
};

struct UploadedFile {
  std::string key;
  std::string id;
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const UploadedFile&) const = default;
};

struct SyncConfig {
  std::string desktop_device_id;
  std::vector<PairedDevice> devices;
  std::deque<std::string> processed_messages;  // oldest first
  std::deque<UploadedFile> uploaded_files;     // oldest first
  bool operator==(const SyncConfig&) const = default;
};

// A store with a new desktop id and empty lists.
SyncConfig fresh_sync_config();

// root/.quorvane/mobile-sync-devices.json, from the workspace record's root text.
std::filesystem::path sync_config_path(const storage::OpenWorkspace& workspace);

// The store in the file; a fresh store when the file is missing or unreadable.
// Never fails and never writes.
SyncConfig load_sync_config(const std::filesystem::path& path);

// Writes the whole store through a temporary file renamed over the old one.
Status save_sync_config(const std::filesystem::path& path, const SyncConfig& store);

// The written form: two-space indent, keys in declared order.
std::string serialize_sync_config(const SyncConfig& store);
// The store of a file's text, or nothing when the text breaks the reading rules.
std::optional<SyncConfig> parse_sync_config(std::string_view text);

}  // namespace qv::sync
