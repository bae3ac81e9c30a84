#pragma once
// The pet catalogue: the official pets compiled into the program, the custom pets
// imported into the pets folder of the per-user application data folder, and the
// selection kept in "selected.json" there. Nothing is cached; every call reads afresh.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/app_error.hpp"
#include "pet/installed_manifest.hpp"

namespace qv::pet {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultPetId = "haha";
inline constexpr std::string_view kCustomPrefix = "custom-";
// The four states every pet must have, in the order they are checked.
inline constexpr std::string_view kRequiredStates[] = {"idle", "waving", "celebrating", "resting"};

struct PetStateAsset {
  std::string src;
  std::string media_type;
  double playback_rate = 1.0;
};

struct OfficialPet {
  std::string format;
  std::string id;
  std::string display_name;
  std::string description;
  std::string renderer;
  std::string preview;
  std::string fallback;
  std::map<std::string, PetStateAsset> states;
};

struct OfficialCatalog {
  std::string format;
  std::vector<OfficialPet> pets;
};

struct PetCatalogItem {
  std::string id;
  std::string display_name;
  std::string description;
  bool custom = false;
  std::string preview;
  bool selected = false;
};

struct PetAppearance {
  std::string id;
  std::string display_name;
  bool custom = false;
  std::string renderer;
  std::string preview;
  std::string fallback;
  std::map<std::string, PetStateAsset> states;
};

// Parses and validates a catalogue text (PET_CATALOG_INVALID on the first fault).
Result<OfficialCatalog> parse_official_catalog(std::string_view text);
// The embedded catalogue, validated anew on each call.
Result<OfficialCatalog> load_official_catalog();
// Display names of the official pets, trimmed of Unicode white space.
std::set<std::string> official_display_names(const std::vector<OfficialPet>& pets);

// The folder "pets" of the application data folder, created when missing.
Result<fs::path> ensure_pets_dir(AppHandle& app);
fs::path custom_root(const fs::path& pets_dir);
// The selected id as stored, "haha" when the file is missing or unusable.
std::string read_selected_pet_id(const fs::path& pets_dir);
Status write_selected_pet_id(const fs::path& pets_dir, std::string_view id);

// Non-empty, neither "." nor "..", without "\", "/", ":" or NUL: names one folder.
bool is_plain_folder_name(std::string_view id);
// A custom pet folder's manifest, normalised and checked against its files; nullopt
// when anything is wrong with it.
std::optional<InstalledManifest> read_custom_pet(const fs::path& folder);
std::optional<PetCatalogItem> load_custom_pet_item(const fs::path& folder, std::string_view selected_id);
PetCatalogItem official_pet_item(const OfficialPet& pet, std::string_view selected_id);
PetAppearance official_pet_appearance(const OfficialPet& pet);
// Path text as the interface receives it (invalid UTF-8 replaced by U+FFFD).
std::string path_text(const fs::path& path);

Result<std::vector<PetCatalogItem>> list_pet_catalog(AppHandle& app);
Result<PetAppearance> current_pet_appearance(AppHandle& app);
Status select_pet(AppHandle& app, std::string_view id);
Status delete_custom_pet(AppHandle& app, std::string_view id);

// Records as the interface receives them: keys in declared order.
void append_pet_catalog_item(std::string& out, const PetCatalogItem& item);
void append_pet_appearance(std::string& out, const PetAppearance& appearance);

}  // namespace qv::pet
