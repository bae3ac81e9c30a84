#pragma once
// "pet.json", the description file in the folder of every imported pet: its record,
// the defaults a reader supplies for missing keys, and the exact layout it is written in.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::pet {

struct InstalledState {
  std::string file;
  std::string media_type;
  double playback_rate = 1.0;
  bool operator==(const InstalledState&) const = default;
};

using InstalledStates = std::map<std::string, InstalledState>;

struct InstalledManifest {
  std::string id;
  std::string display_name;
  std::string description;
  std::string renderer = "image";
  std::string preview_file;
  std::string fallback_file;
  InstalledStates states;
  bool operator==(const InstalledManifest&) const = default;
};

// The four states of a still-image pet.
InstalledStates default_image_states();

// The record of a "pet.json" text; nullopt when the file is unreadable (syntax, a
// missing required key, a repeated known key, a value of another JSON type).
std::optional<InstalledManifest> parse_installed_manifest(std::string_view bytes);

// The bytes of "pet.json": UTF-8, two-space pretty form, no final line break.
std::string installed_manifest_text(const InstalledManifest& manifest);

}  // namespace qv::pet
