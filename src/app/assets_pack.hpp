#pragma once
// Packing the built interface into an asset table: keys, Brotli streams, the hashes of
// every script file and of each page's inline scripts, and the lookup map. Used by the
// build tool that generates the embedded table, and by tests to make small tables.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "core/app_error.hpp"

namespace qv::app {

struct PackedFile {
  std::string key;
  std::string compressed;
};

struct PackedTable {
  std::vector<PackedFile> files;  // sorted by key
  std::vector<std::uint32_t> slots;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  bool placeholder = false;
};

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string csp_hash(std::string_view bytes);
// Hashes of the inline scripts (script elements without "src") of an HTML page.
std::vector<std::string> inline_script_hashes(std::string_view html);
std::string brotli_compress(std::string_view bytes, int quality);
std::vector<std::uint32_t> build_lookup_slots(const std::vector<std::string>& keys);

// Files as (key, plain bytes); keys begin with "/".
PackedTable pack_files(std::vector<std::pair<std::string, std::string>> files);
// Walks a built interface folder (links are not followed).
Result<PackedTable> pack_directory(const std::filesystem::path& dir);
// The stand-in table when the interface has not been built: one page saying so.
PackedTable placeholder_table();

// A packed table that owns its bytes and hands out a descriptor over them.
class OwnedAssetTable {
 public:
  explicit OwnedAssetTable(PackedTable packed);
  OwnedAssetTable(const OwnedAssetTable&) = delete;
  OwnedAssetTable& operator=(const OwnedAssetTable&) = delete;
  EmbeddedAssetTable table() const;
  PackedTable& packed() { return packed_; }

 private:
  PackedTable packed_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> script_views_;
  std::vector<std::vector<std::string_view>> page_views_;
  std::vector<PageHashes> pages_;
};

}  // namespace qv::app
