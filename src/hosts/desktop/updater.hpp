#pragma once
// The host side of updates: ask the update service, download with progress, verify the
// signature, then replace the installed program folder in one atomic step.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace qv::desktop {

struct UpdaterConfig {
  // Endpoint templates with {{target}}, {{arch}} and {{current_version}}.
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  // The folder the program runs from; replaced whole by an install.
  std::filesystem::path install_dir;
  // A file that every update archive must hold at its top level (the program).
  std::string required_entry = "quorvane";
  // Extra certificate authority file, for services signed by a private authority.
  std::string ca_file;
  long connect_timeout_seconds = 20;
  long timeout_seconds = 600;
  std::uint64_t max_download_bytes = 1024ull * 1024 * 1024;
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
};

std::string fill_endpoint(const std::string& endpoint, const UpdaterConfig& config);
// -1, 0, 1 by semantic-version precedence; nullopt when either is not a version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// nullopt: no newer update. Errors carry "network" for transport failures.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};
// The whole update in memory: nothing touches the disk before it is verified.
Result<std::vector<std::uint8_t>> download_update(const UpdaterConfig& config, const UpdateInfo& update,
                                                  const DownloadEvents& events);

// Verifies the archive, unpacks it beside the install folder and swaps the two folders.
// On any failure the installed program is left exactly as it was.
Status install_update(const UpdaterConfig& config, const UpdateInfo& update, std::span<const std::uint8_t> archive);

}  // namespace qv::desktop
