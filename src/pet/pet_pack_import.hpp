#pragma once
// Import of a pet pack: a ZIP archive of a "manifest.json" and the media of the four
// states. The whole pack is read into memory and checked before anything is written;
// the pet is then written into a temporary folder that takes its final name by one
// rename, so a failed import leaves no pet behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/app_error.hpp"
#include "pet/pet_catalog.hpp"

namespace qv::pet {

inline constexpr std::uint64_t kMaxPackBytes = 62'914'560;        // archive, and all entries together
inline constexpr std::uint64_t kMaxVideoEntryBytes = 20'971'520;  // one ".webm" entry
inline constexpr std::uint64_t kMaxOtherEntryBytes = 12'582'912;  // any other entry
inline constexpr std::uint64_t kMaxPackEntries = 16;

struct PackState {
  double playback_rate = 1.0;
};

struct PackManifest {
  std::string format;
  std::string name;
  std::optional<std::string> renderer;
  std::map<std::string, PackState> states;
};

// Entry name -> content, one pair per file entry of the pack.
using PackTable = std::map<std::string, std::string>;

// The archive's path as the import may open it (the canonical path of a file the user
// granted), or the refusal.
using ArchiveAuthorizer = std::function<Result<std::filesystem::path>(const std::filesystem::path&)>;

Result<PetCatalogItem> import_pet_pack(AppHandle& app, const std::filesystem::path& archive_path,
                                       const ArchiveAuthorizer& authorize);

// Checks of single parts, each a PET_PACK_INVALID refusal naming the file or state.
Status check_pack_png(std::string_view name, std::string_view bytes);
Status check_pack_webm(std::string_view name, std::string_view bytes);
// nullopt when the text is not a readable manifest.
std::optional<PackManifest> parse_pack_manifest(std::string_view text);
Result<double> pack_state_rate(const PackManifest& manifest, std::string_view state);
Result<InstalledStates> video_states_from_manifest(const PackManifest& manifest);
// Writes the checked files and "pet.json" into `temp_dir` and renames it to `final_dir`
// (never over an existing folder). On any failure the temporary folder is removed.
Status install_pet_files(const std::filesystem::path& temp_dir, const std::filesystem::path& final_dir,
                         const PackTable& table, const std::vector<std::string>& files, bool with_base,
                         const InstalledManifest& manifest);
// The safety of one entry name: nullopt when it may be unpacked at the top level,
// else the refusal (unsafe path or a folder part).
std::optional<AppError> check_entry_path(std::string_view name);

}  // namespace qv::pet
