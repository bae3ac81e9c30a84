#pragma once
// A pets folder in a fresh data folder, the command entry over a recording handle,
// and builders for pet packs: ZIP archives written byte by byte (so names, links,
// sizes and checksums can be anything) and PNG headers of any size and colour type.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "support/test_folder.hpp"

namespace qv::pet::testing {

namespace fs = std::filesystem;

using ::qv::testing::TempDir;

using ::qv::testing::read_file;
using ::qv::testing::write_file;
std::vector<std::string> folder_names(const fs::path& dir);

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  std::uint8_t made_by_system = 3;  // Unix
  std::optional<std::uint32_t> external_attributes;  // default: a plain file, mode 0644
  bool bad_crc = false;
  bool encrypted = false;
};
std::string build_zip(const std::vector<ZipEntry>& entries);
ZipEntry symlink_entry(std::string name, std::string target);

// The first 45 bytes of a PNG (signature, IHDR, IEND) with the given header fields.
std::string png(std::uint32_t width = 256, std::uint32_t height = 256, std::uint8_t colour_type = 6);
std::string webm();

// Entries of complete packs, manifest first.
std::vector<ZipEntry> image_pack(const std::string& name = "小橘");
std::vector<ZipEntry> video_pack(const std::string& manifest_json);
std::string video_manifest(const std::string& states_json);

class PetFixture {
 public:
  PetFixture();
  ~PetFixture();
  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path pets_dir() const { return data_dir() / "pets"; }
  fs::path custom_dir() const { return pets_dir() / "custom"; }
  fs::path packs_dir() const { return dir_.path() / "packs"; }

  // {"ok":…} reply text of a call, parsed.
  Json call(const std::string& name, const std::string& args = "{}");
  std::string call_text(const std::string& name, const std::string& args = "{}");
  Json import_pack(const std::vector<ZipEntry>& entries, const std::string& file_name = "pet.zip");
  fs::path write_pack(const std::vector<ZipEntry>& entries, const std::string& file_name = "pet.zip");
  // A custom pet folder with its pet.json and every file it names.
  fs::path add_custom_pet(const std::string& folder, const std::string& pet_json,
                          const std::vector<std::string>& files = {"idle.png", "reminder.png", "celebrate.png",
                                                                   "rest.png"});
  std::string selected_json() const;

 private:
  TempDir dir_;

 public:
  RecordingAppHandle app;
  commands::CommandEntry entry;
};

// A still-image pet.json with the given id and name; no states (the defaults apply).
std::string image_pet_json(const std::string& id, const std::string& name);

}  // namespace qv::pet::testing
