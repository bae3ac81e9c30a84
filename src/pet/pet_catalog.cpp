/*
 * Manages which pet the program shows: official pets from the built-in catalogue, and custom pets
 * stored as folders under "custom" in the app data "pets" directory. The choice is kept in
 * "selected.json" there. Each public call starts with ensure_pets_dir, and most then parse and
 * validate the built-in catalogue afresh. Custom folders are re-read through read_custom_pet,
 * which fills manifest defaults and checks that every referenced file exists. list_pet_catalog,
 * current_pet_appearance and delete_custom_pet rewrite a selection that no longer resolves to
 * kDefaultPetId.
 */
#include "pet/pet_catalog.hpp"

#include <system_error>

#include "core/json.hpp"
#include "core/list_helpers.hpp"
#include "core/text.hpp"
#include "pet/official_catalog.hpp"
#include "pet/pet_files.hpp"
#include "pet/pet_json.hpp"

namespace qv::pet {

namespace {

AppError catalog_invalid(std::string message) {
  return app_error_with_message("PET_CATALOG_INVALID", std::move(message), false);
}

// Official previews and media must be web paths under "/pets/", so disk paths are rejected for
// them.
bool is_web_pet_path(std::string_view path) { return path.starts_with("/pets/"); }

// "haha" and "a-1" pass. "-a" fails on its first character, "A1" fails on the uppercase letter,
// and one-character ids fail on length.
bool is_official_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 39) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(id[0])) return false;
  for (char c : id.substr(1))
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

// Inclusive bounds: 0.5 and 2.0 pass, 2.01 fails, and NaN fails both comparisons.
bool rate_in_range(double rate) { return rate >= 0.5 && rate <= 2.0; }

// All three keys are required here, unlike installed manifests, where playbackRate defaults to
// 1.0. The first missing key's error is returned.
pjson::Read<PetStateAsset> read_state_asset(const Json& value) {
  auto object = pjson::record(value);
  if (!object) return std::unexpected(object.error());
  auto src = pjson::required_text(**object, "src");
  if (!src) return std::unexpected(src.error());
  auto media_type = pjson::required_text(**object, "mediaType");
  if (!media_type) return std::unexpected(media_type.error());
  auto rate = pjson::required_number(**object, "playbackRate");
  if (!rate) return std::unexpected(rate.error());
  return PetStateAsset{*src, *media_type, *rate};
}

// Keys are read in table order and the first failure wins. Keys not listed are ignored, and state
// names marked as repeat notes are skipped.
pjson::Read<OfficialPet> read_official_pet(const Json& value) {
  auto object = pjson::record(value);
  if (!object) return std::unexpected(object.error());
  const Json& o = **object;
  OfficialPet pet;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"format", &pet.format},     {"id", &pet.id},       {"displayName", &pet.display_name},
      {"description", &pet.description}, {"renderer", &pet.renderer}, {"preview", &pet.preview},
      {"fallback", &pet.fallback}};
  for (const auto& [key, target] : texts) {
    auto v = pjson::required_text(o, key);
    if (!v) return std::unexpected(v.error());
    *target = std::move(*v);
  }
  auto states = pjson::required_object(o, "states");
  if (!states) return std::unexpected(states.error());
  for (const auto& [name, state] : (*states)->items()) {
    if (pjson::is_repeat_note(name)) continue;
    auto asset = read_state_asset(state);
    if (!asset) return std::unexpected(asset.error());
    pet.states[name] = std::move(*asset);
  }
  return pet;
}

// Stops at the first unreadable pet. Its error text passes up unchanged for parse_official_catalog
// to prefix.
pjson::Read<OfficialCatalog> read_catalog(std::string_view text) {
  auto parsed = pjson::parse_noting_repeats(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto object = pjson::record(*parsed);
  if (!object) return std::unexpected(object.error());
  OfficialCatalog catalog;
  auto format = pjson::required_text(**object, "format");
  if (!format) return std::unexpected(format.error());
  catalog.format = std::move(*format);
  auto pets = pjson::required_array(**object, "pets");
  if (!pets) return std::unexpected(pets.error());
  for (const auto& value : **pets) {
    auto pet = read_official_pet(value);
    if (!pet) return std::unexpected(pet.error());
    catalog.pets.push_back(std::move(*pet));
  }
  return catalog;
}

// Checks values the reader accepted structurally. A set insertion returning false marks a repeated
// id. Only the states in kRequiredStates are checked; any further states pass unchecked.
Status validate_catalog(const OfficialCatalog& catalog) {
  if (catalog.format != "quorvane-official-pet-catalog-v1" || catalog.pets.empty())
    return fail(catalog_invalid("官方桌宠目录格式无效。"));
  std::set<std::string> ids;
  for (const auto& pet : catalog.pets) {
    if (pet.format != "quorvane-pet-pack-v2" || !is_official_id(pet.id) || !ids.insert(pet.id).second ||
        (pet.renderer != "image" && pet.renderer != "video") || !is_web_pet_path(pet.preview) ||
        !is_web_pet_path(pet.fallback))
      return fail(catalog_invalid("官方桌宠条目格式无效。"));
    for (std::string_view state : kRequiredStates) {
      const auto it = pet.states.find(std::string(state));
      if (it == pet.states.end())
        return fail(catalog_invalid(pet.id + " 缺少 " + std::string(state) + " 状态。"));
      const auto& asset = it->second;
      if (!is_web_pet_path(asset.src) || (asset.media_type != "image" && asset.media_type != "video") ||
          !rate_in_range(asset.playback_rate))
        return fail(catalog_invalid(pet.id + " 的 " + std::string(state) + " 状态无效。"));
    }
  }
  // The default pet must exist, because current_pet_appearance falls back to it.
  if (!ids.contains(std::string(kDefaultPetId))) return fail(catalog_invalid("官方目录缺少默认桌宠。"));
  return {};
}

// Linear scan for the first match. The pointer is valid only while the catalogue lives, so callers
// copy out of it before returning.
const OfficialPet* find_official(const OfficialCatalog& catalog, std::string_view id) {
  for (const auto& pet : catalog.pets)
    if (pet.id == id) return &pet;
  return nullptr;
}

// A single plain file name inside the pet folder: relative, one component.
bool is_single_component(std::string_view name) {
  // "idle.png" passes, while "a/idle.png", "." and ".." fail.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The error_code overload turns missing or unreadable paths into false instead of an exception.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// symlink_status does not follow links, so a link to a directory counts as false.
// delete_custom_pet relies on this before remove_all.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool usable_file(const fs::path& folder, std::string_view name) {
  return is_single_component(name) && is_existing_file(folder / name);
}

AppError select_failed(const IoError& io) {
  return app_error_from_io("PET_SELECT_FAILED", "保存桌宠选择失败。", io, false);
}

// Lets display names that differ only in surrounding whitespace compare equal.
std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

}  // namespace

// Two stages: the structural read, whose errors get the parse prefix, then validate_catalog.
Result<OfficialCatalog> parse_official_catalog(std::string_view text) {
  auto catalog = read_catalog(text);
  if (!catalog) return fail(catalog_invalid("官方桌宠目录无法解析：" + catalog.error()));
  if (auto ok = validate_catalog(*catalog); !ok) return fail(ok.error());
  return std::move(*catalog);
}

// Parses on every call; nothing is cached between calls.
Result<OfficialCatalog> load_official_catalog() { return parse_official_catalog(official_catalog_text()); }

std::set<std::string> official_display_names(const std::vector<OfficialPet>& pets) {
  std::set<std::string> names;
  for (const auto& pet : pets) names.insert(trimmed(pet.display_name));
  return names;
}

// Creates the directory if needed. It fails when it cannot be created or the path is not a
// directory.
Result<fs::path> ensure_pets_dir(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data)
    return fail(app_error_with_message("PET_PATH_FAILED", "无法确定桌宠数据目录：" + data.error().message, false));
  std::error_code ec;
  fs::path dir = fs::absolute(*data / "pets", ec);
  // If making the path absolute fails, the relative form is used as is.
  if (ec) dir = *data / "pets";
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return fail(app_error_from_io("PET_PATH_FAILED", "无法创建桌宠数据目录。",
                                  ec ? IoError::from_error_code(ec) : IoError::from_errno(ENOTDIR), false));
  return dir;
}

fs::path custom_root(const fs::path& pets_dir) { return pets_dir / "custom"; }

// Any failure (no file, bad JSON, no string "id") silently yields kDefaultPetId. The id returned
// is not checked against any pet here.
std::string read_selected_pet_id(const fs::path& pets_dir) {
  auto bytes = read_whole_file(pets_dir / "selected.json");
  if (!bytes) return std::string(kDefaultPetId);
  auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::string(kDefaultPetId);
  const auto it = value->find("id");
  if (it == value->end() || !it->is_string()) return std::string(kDefaultPetId);
  return it->get<std::string>();
}

// Writes the compact form {"id":"…"} through replace_file. A failure becomes PET_SELECT_FAILED.
Status write_selected_pet_id(const fs::path& pets_dir, std::string_view id) {
  std::string text = "{\"id\":";
  json::append_string(text, id);
  text += "}";
  if (auto err = replace_file(pets_dir / "selected.json", text)) return fail(select_failed(*err));
  return {};
}

bool is_plain_folder_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  // The explicit length 4 keeps the NUL in the set. A view built from the literal alone would end
  // before it.
  return id.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

// Order matters: defaults are filled in before the checks. A manifest with renderer "video" and no
// states therefore fails, since the default states are images.
std::optional<InstalledManifest> read_custom_pet(const fs::path& folder) {
  auto bytes = read_whole_file(folder / "pet.json");
  if (!bytes) return std::nullopt;
  auto manifest = parse_installed_manifest(*bytes);
  if (!manifest) return std::nullopt;
  if (manifest->states.empty()) manifest->states = default_image_states();
  if (manifest->preview_file.empty()) manifest->preview_file = "idle.png";
  if (manifest->fallback_file.empty()) manifest->fallback_file = "idle.png";
  if (manifest->renderer != "image" && manifest->renderer != "video") return std::nullopt;
  if (!usable_file(folder, manifest->preview_file) || !usable_file(folder, manifest->fallback_file))
    return std::nullopt;
  for (std::string_view name : kRequiredStates) {
    const auto it = manifest->states.find(std::string(name));
    if (it == manifest->states.end()) return std::nullopt;
    const auto& state = it->second;
    // Each required state must match the pet's renderer, lie in the rate range and name an
    // existing plain file in the folder.
    if (state.media_type != manifest->renderer || !rate_in_range(state.playback_rate) ||
        !usable_file(folder, state.file))
      return std::nullopt;
  }
  return manifest;
}

std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

// Reads the manifest again and turns the preview into a full file path; custom is true.
std::optional<PetCatalogItem> load_custom_pet_item(const fs::path& folder, std::string_view selected_id) {
  auto manifest = read_custom_pet(folder);
  if (!manifest) return std::nullopt;
  return PetCatalogItem{manifest->id, manifest->display_name, manifest->description, true,
                        path_text(folder / manifest->preview_file), manifest->id == selected_id};
}

// Official previews stay web paths, and custom is false.
PetCatalogItem official_pet_item(const OfficialPet& pet, std::string_view selected_id) {
  return PetCatalogItem{pet.id, pet.display_name, pet.description, false, pet.preview, pet.id == selected_id};
}

PetAppearance official_pet_appearance(const OfficialPet& pet) {
  return PetAppearance{pet.id, pet.display_name, false, pet.renderer, pet.preview, pet.fallback, pet.states};
}

// Resolves the selection against both kinds of pet before building items, so at most one item can
// be marked selected.
Result<std::vector<PetCatalogItem>> list_pet_catalog(AppHandle& app) {
  auto pets_dir = ensure_pets_dir(app);
  if (!pets_dir) return fail(pets_dir.error());
  auto catalog = load_official_catalog();
  if (!catalog) return fail(catalog.error());
  const auto official_names = official_display_names(catalog->pets);
  std::string selected = read_selected_pet_id(*pets_dir);

  std::set<std::string> custom_ids;
  std::vector<fs::path> custom_folders;
  std::error_code ec;
  for (fs::directory_iterator it(custom_root(*pets_dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Skips plain files and symlinks. A failed type query leaves is_directory false.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    auto manifest = read_custom_pet(it->path());
    // A custom pet whose trimmed display name equals an official one is hidden, along with its id.
    if (!manifest || official_names.contains(trimmed(manifest->display_name))) continue;
    custom_ids.insert(manifest->id);
    custom_folders.push_back(it->path());
  }

  // A selection matching neither an official id nor a listed custom id is reset on disk before any
  // item is built.
  if (!find_official(*catalog, selected) && !custom_ids.contains(selected)) {
    if (auto written = write_selected_pet_id(*pets_dir, kDefaultPetId); !written) return fail(written.error());
    selected = std::string(kDefaultPetId);
  }

  std::vector<PetCatalogItem> items;
  for (const auto& pet : catalog->pets) items.push_back(official_pet_item(pet, selected));
  // Each folder is read again here, so one that changed since the scan can drop out of the list.
  for (const auto& folder : custom_folders)
    if (auto item = load_custom_pet_item(folder, selected)) items.push_back(std::move(*item));
  lists::sort_pet_catalog(items);
  return items;
}

// Order of lookup: official id first, then a custom folder named exactly by the selected id.
// Otherwise the selection is reset and the default pet returned.
Result<PetAppearance> current_pet_appearance(AppHandle& app) {
  auto pets_dir = ensure_pets_dir(app);
  if (!pets_dir) return fail(pets_dir.error());
  const std::string selected = read_selected_pet_id(*pets_dir);
  auto catalog = load_official_catalog();
  if (!catalog) return fail(catalog.error());
  if (const auto* pet = find_official(*catalog, selected)) return official_pet_appearance(*pet);
  if (is_plain_folder_name(selected)) {
    const fs::path folder = custom_root(*pets_dir) / selected;
    if (auto manifest = read_custom_pet(folder)) {
      PetAppearance a{manifest->id,
                      manifest->display_name,
                      true,
                      manifest->renderer,
                      path_text(folder / manifest->preview_file),
                      path_text(folder / manifest->fallback_file),
                      {}};
      for (const auto& [name, state] : manifest->states)
        a.states[name] = PetStateAsset{path_text(folder / state.file), state.media_type, state.playback_rate};
      return a;
    }
  }
  // Reached when the selection is unknown or its folder no longer passes read_custom_pet.
  if (auto written = write_selected_pet_id(*pets_dir, kDefaultPetId); !written) return fail(written.error());
  if (const auto* pet = find_official(*catalog, kDefaultPetId)) return official_pet_appearance(*pet);
  return fail(app_error("PET_CATALOG_INVALID", "默认桌宠不存在。", false));
}

// Official ids take precedence. A custom id must be a plain folder name whose folder passes
// read_custom_pet.
Status select_pet(AppHandle& app, std::string_view id) {
  auto pets_dir = ensure_pets_dir(app);
  if (!pets_dir) return fail(pets_dir.error());
  auto catalog = load_official_catalog();
  if (!catalog) return fail(catalog.error());
  const bool official = find_official(*catalog, id) != nullptr;
  const bool custom =
      !official && is_plain_folder_name(id) && read_custom_pet(custom_root(*pets_dir) / std::string(id)).has_value();
  if (!official && !custom) return fail(app_error("PET_NOT_FOUND", "所选桌宠不存在或已损坏。", false));
  return write_selected_pet_id(*pets_dir, id);
}

Status delete_custom_pet(AppHandle& app, std::string_view id) {
  // The prefix is checked before any filesystem access, so official ids are refused outright.
  if (!id.starts_with(kCustomPrefix))
    return fail(app_error("PET_DELETE_DENIED", "只能删除教师导入的自定义桌宠，官方桌宠不可删除。", false));
  auto pets_dir = ensure_pets_dir(app);
  if (!pets_dir) return fail(pets_dir.error());
  const fs::path folder = custom_root(*pets_dir) / std::string(id);
  // Requires a real directory, not a link, so remove_all never runs on a symlinked target.
  if (!is_plain_folder_name(id) || !is_real_directory(folder))
    return fail(app_error("PET_NOT_FOUND", "自定义桌宠不存在。", false));
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(app_error_from_io("PET_DELETE_FAILED", "删除自定义桌宠失败。", IoError::from_error_code(ec), false));
  // The selection is reset only when the deleted pet was the selected one.
  if (read_selected_pet_id(*pets_dir) == id) return write_selected_pet_id(*pets_dir, kDefaultPetId);
  return {};
}

// One compact JSON object per catalogue item, with keys in this order.
void append_pet_catalog_item(std::string& out, const PetCatalogItem& item) {
  json::ObjectWriter(out)
      .str("id", item.id)
      .str("displayName", item.display_name)
      .str("description", item.description)
      .boolean("custom", item.custom)
      .str("preview", item.preview)
      .boolean("selected", item.selected)
      .end();
}

void append_pet_appearance(std::string& out, const PetAppearance& a) {
  json::ObjectWriter w(out);
  w.str("id", a.id)
      .str("displayName", a.display_name)
      .boolean("custom", a.custom)
      .str("renderer", a.renderer)
      .str("preview", a.preview)
      .str("fallback", a.fallback);
  // value("states") hands back the output buffer for a raw value, so the states object is written
  // by hand, keyed by state name.
  std::string& states = w.value("states");
  states.push_back('{');
  bool first = true;
  for (const auto& [name, asset] : a.states) {
    // Writes a comma before every state except the first, so there is no trailing comma.
    if (!first) states.push_back(',');
    first = false;
    json::append_string(states, name);
    states.push_back(':');
    json::ObjectWriter(states)
        .str("src", asset.src)
        .str("mediaType", asset.media_type)
        .f64("playbackRate", asset.playback_rate)
        .end();
  }
  states.push_back('}');
  w.end();
}

}  // namespace qv::pet
