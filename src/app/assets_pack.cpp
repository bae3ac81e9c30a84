/*
 * Builds asset tables from plain files. Files are sorted by key and each is Brotli-compressed at a
 * quality chosen by its MIME type. Script files and each HTML page's inline scripts are hashed for
 * the content security policy, and the slot map is built from the sorted keys so that slot values
 * match file order. pack_directory feeds pack_files from a folder walk, and placeholder_table from
 * one fixed page. OwnedAssetTable keeps a PackedTable alive and exposes it as the non-owning view
 * that serve_embedded_asset reads.
 */
#include "app/assets_pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::app {

namespace fs = std::filesystem;

// A SHA-256 digest is 32 bytes, whose Base64 form (44 characters plus NUL) fits in 64;
// EVP_EncodeBlock returns the length without the NUL.
std::string csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Decided from the MIME table, so wasm and svg count as text and get the higher quality.
bool is_text_type(std::string_view key) {
  const std::string mime = mime_type_for(key);
  return mime.starts_with("text/") || mime.starts_with("application/json") || mime.starts_with("image/svg") ||
         mime.starts_with("application/xml") || mime.starts_with("application/wasm");
}

}  // namespace

// Finds tags in a lowercased copy but hashes the original text at the same offsets, which is
// possible because ASCII lowercasing keeps every byte in place.
std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  const std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    // The +7 skips "<script".
    const std::string_view attrs = std::string_view(low).substr(at + 7, tag_end - at - 7);
    const std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    // A script counts as external only when "src" starts a word and is followed, after spaces, by
    // '='. So "data-src=" and "srcset=" do not count.
    for (std::size_t p = attrs.find("src"); p != std::string_view::npos; p = attrs.find("src", p + 3)) {
      const bool word_start = p == 0 || attrs[p - 1] == ' ' || attrs[p - 1] == '\t' || attrs[p - 1] == '\n';
      std::size_t q = p + 3;
      while (q < attrs.size() && attrs[q] == ' ') ++q;
      if (word_start && q < attrs.size() && attrs[q] == '=') has_src = true;
    }
    // The hash covers exactly the bytes between the tag's '>' and "</script", whitespace included.
    if (!has_src) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    // The +8 skips "</script", and the next search starts there.
    at = close + 8;
  }
  return out;
}

std::string brotli_compress(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    // An empty string is the failure result.
    return {};
  }
  out.resize(size);
  return out;
}

// The slot count is the smallest power of two that is at least twice the key count, e.g. 5 keys
// give 16 slots. Values are key index + 1, keeping 0 for an empty slot, and collisions probe
// linearly as EmbeddedAssetTable::find does.
std::vector<std::uint32_t> build_lookup_slots(const std::vector<std::string>& keys) {
  std::size_t n = 1;
  while (n < keys.size() * 2) n <<= 1;
  std::vector<std::uint32_t> slots(n, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t s = asset_key_hash(keys[i]) & (n - 1);
    while (slots[s] != 0) s = (s + 1) & (n - 1);
    slots[s] = static_cast<std::uint32_t>(i + 1);
  }
  return slots;
}

PackedTable pack_files(std::vector<std::pair<std::string, std::string>> files) {
  // Sorting first fixes the order of both files and keys, so a slot's index + 1 names the right
  // file.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  PackedTable t;
  std::vector<std::string> keys;
  for (auto& [key, bytes] : files) {
    // Text compresses well at the top quality; media is already compressed.
    const int quality = is_text_type(key) ? 11 : 5;
    // A .js file gets a whole-file hash; an .html page gets its inline-script hashes, recorded
    // under its key.
    if (key.ends_with(".js")) t.script_hashes.push_back(csp_hash(bytes));
    if (key.ends_with(".html")) t.page_hashes.emplace_back(key, inline_script_hashes(bytes));
    t.files.push_back({key, brotli_compress(bytes, quality)});
    keys.push_back(key);
  }
  t.slots = build_lookup_slots(keys);
  return t;
}

Result<PackedTable> pack_directory(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return fail(app_error_from_io("ASSET_READ_FAILED", "无法读取界面构建目录。", IoError::from_error_code(ec), false));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(app_error_from_io("ASSET_READ_FAILED", "无法读取界面构建目录。", IoError::from_error_code(ec), false));
    // Links and non-regular entries are skipped, so nothing reached through a link is packed.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Any read error other than reaching the end fails the whole pack.
    if (!in.good() && !in.eof()) return fail(app_error("ASSET_READ_FAILED", "无法读取界面文件。", false));
    std::string key(1, '/');
    // The key is '/' plus the path relative to dir, with forward slashes: dir/assets/app.js
    // becomes "/assets/app.js".
    key += it->path().lexically_relative(dir).generic_string();
    files.emplace_back(std::move(key), std::move(bytes));
  }
  return pack_files(std::move(files));
}

PackedTable placeholder_table() {
  static constexpr std::string_view kPage =
      "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\" />\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
      "<title>Quorvane · 教师工作台</title>\n</head>\n<body>\n"
      "<div id=\"root\" style=\"min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#f4f5f8;color:#5c6478;font:500 15px/1.5 'Segoe UI','Microsoft YaHei UI',sans-serif\">"
      "界面尚未构建：请在 ui/ 中运行 npm ci 与 npm run build，然后重新构建程序。</div>\n</body>\n</html>\n";
  // Goes through pack_files so the page gets a slot map and inline-script hashes like any other
  // table.
  PackedTable t = pack_files({{"/index.html", std::string(kPage)}});
  t.placeholder = true;
  return t;
}

// entries_ and the hash views point into packed_'s strings and vectors, so they are valid only
// while packed_ keeps those buffers unchanged.
OwnedAssetTable::OwnedAssetTable(PackedTable packed) : packed_(std::move(packed)) {
  for (const auto& f : packed_.files)
    entries_.push_back({f.key, reinterpret_cast<const unsigned char*>(f.compressed.data()), f.compressed.size()});
  for (const auto& h : packed_.script_hashes) script_views_.push_back(h);
  for (const auto& [page, hashes] : packed_.page_hashes) {
    std::vector<std::string_view> v(hashes.begin(), hashes.end());
    page_views_.push_back(std::move(v));
  }
  // pages_ is built once page_views_ is complete, pairing each page key with its own view list by
  // index.
  for (std::size_t i = 0; i < packed_.page_hashes.size(); ++i)
    pages_.push_back({packed_.page_hashes[i].first, page_views_[i]});
}

// Copies only spans; the returned table is usable only while this object lives.
EmbeddedAssetTable OwnedAssetTable::table() const {
  EmbeddedAssetTable t;
  t.entries = entries_;
  t.slots = packed_.slots;
  t.script_hashes = script_views_;
  t.page_hashes = pages_;
  t.placeholder = packed_.placeholder;
  return t;
}

}  // namespace qv::app
