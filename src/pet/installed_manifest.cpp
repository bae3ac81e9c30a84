/*
 * Reads and writes the manifest record kept in each imported pet's folder.
 * parse_installed_manifest rejects the whole file on any bad part, and lets optional keys fall
 * back to defaults. installed_manifest_text writes a record out in a fixed, indented key order.
 */
#include "pet/installed_manifest.hpp"

#include "core/json.hpp"
#include "pet/pet_json.hpp"

namespace qv::pet {

// The states read_custom_pet substitutes when a manifest has none: all still images at rate 1.0.
InstalledStates default_image_states() {
  return {
      {"idle", {"idle.png", "image", 1.0}},
      {"waving", {"reminder.png", "image", 1.0}},
      {"celebrating", {"celebrate.png", "image", 1.0}},
      {"resting", {"rest.png", "image", 1.0}},
  };
}

namespace {

std::optional<InstalledState> read_state(const Json& value) {
  auto object = pjson::record(value);
  if (!object) return std::nullopt;
  auto file = pjson::required_text(**object, "file");
  auto media_type = pjson::required_text(**object, "mediaType");
  auto rate = pjson::number_or(**object, "playbackRate", 1.0);
  if (!file || !media_type || !rate) return std::nullopt;
  return InstalledState{*file, *media_type, *rate};
}

}  // namespace

std::optional<InstalledManifest> parse_installed_manifest(std::string_view bytes) {
  auto parsed = pjson::parse_noting_repeats(bytes);
  if (!parsed) return std::nullopt;
  auto top = pjson::record(*parsed);
  if (!top) return std::nullopt;
  const Json& o = **top;
  auto id = pjson::required_text(o, "id");
  auto display_name = pjson::required_text(o, "displayName");
  auto description = pjson::required_text(o, "description");
  // For these three keys, absence gives an empty inner value and leads to a default below. A
  // present value of another type fails the read.
  auto renderer = pjson::optional_text(o, "renderer");
  auto preview = pjson::optional_text(o, "previewFile");
  auto fallback = pjson::optional_text(o, "fallbackFile");
  auto states = pjson::optional_object(o, "states");
  if (!id || !display_name || !description || !renderer || !preview || !fallback || !states) return std::nullopt;
  InstalledManifest m;
  m.id = *id;
  m.display_name = *display_name;
  m.description = *description;
  // A missing renderer becomes "image". Missing preview and fallback become empty, which
  // read_custom_pet later replaces with "idle.png".
  m.renderer = renderer->value_or("image");
  m.preview_file = preview->value_or("");
  m.fallback_file = fallback->value_or("");
  if (*states) {
    for (const auto& [name, value] : (*states)->items()) {
      // Entries that pjson::is_repeat_note marks are skipped so they never become states.
      if (pjson::is_repeat_note(name)) continue;
      auto state = read_state(value);
      if (!state) return std::nullopt;
      m.states[name] = *state;
    }
  }
  return m;
}

namespace {

// Indents two spaces per depth level, then writes the escaped key followed by ": ".
void member(std::string& out, int depth, std::string_view key) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  json::append_string(out, key);
  out += ": ";
}

}  // namespace

// The six text keys come out in this fixed order. States follow in std::map order, so
// "celebrating" is written before "idle".
std::string installed_manifest_text(const InstalledManifest& m) {
  std::string out = "{\n";
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"id", &m.id},           {"displayName", &m.display_name}, {"description", &m.description},
      {"renderer", &m.renderer}, {"previewFile", &m.preview_file}, {"fallbackFile", &m.fallback_file}};
  for (const auto& [key, value] : texts) {
    member(out, 1, key);
    json::append_string(out, *value);
    out += ",\n";
  }
  member(out, 1, "states");
  if (m.states.empty()) {
    // No states gives "states": {} and the closing brace with no final line break.
    out += "{}\n}";
    return out;
  }
  out += "{\n";
  // Counts down so only the last state omits its comma. With two states the first ends ",\n" and
  // the second "\n".
  std::size_t left = m.states.size();
  for (const auto& [name, state] : m.states) {
    member(out, 2, name);
    out += "{\n";
    member(out, 3, "file");
    json::append_string(out, state.file);
    out += ",\n";
    member(out, 3, "mediaType");
    json::append_string(out, state.media_type);
    out += ",\n";
    member(out, 3, "playbackRate");
    json::append_f64(out, state.playback_rate);
    // Closes the state object at four spaces, matching depth 2.
    out += "\n    }";
    out += --left ? ",\n" : "\n";
  }
  out += "  }\n}";
  return out;
}

}  // namespace qv::pet
