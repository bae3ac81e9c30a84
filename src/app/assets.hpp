#pragma once
// The embedded interface: a read-only table of Brotli-compressed files packed at build
// time, and the rules by which the application's own origin serves it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::app {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/app-1a2b3c4d.js"
  const unsigned char* data = nullptr;
  std::size_t size = 0;  // compressed bytes; the plain size is not kept
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// A small descriptor of the packed data; copying it copies a few spans.
struct EmbeddedAssetTable {
  std::span<const AssetEntry> entries;
  // Open-addressing lookup map: entry index + 1 at slot (hash & (size - 1)) onwards,
  // 0 for an empty slot; size is a power of two.
  std::span<const std::uint32_t> slots;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
  // True when the interface was not built and a stand-in page was packed.
  bool placeholder = false;

  const AssetEntry* find(std::string_view key) const;
  // The uncompressed bytes; nothing for a missing key or a stream that does not decode.
  std::optional<std::string> get(std::string_view key) const;
  // The script hashes followed by the page's own inline-script hashes.
  std::vector<std::string_view> hashes_for(std::string_view page) const;
};

// The hash of the lookup map (64-bit FNV-1a); the packing tool uses the same one.
std::uint64_t asset_key_hash(std::string_view key);

// Brotli stream -> bytes, in 4 KiB steps; nothing when it does not decode.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

std::string percent_decode(std::string_view text);
// The MIME type of a file name, with "; charset=utf-8" for text types.
std::string mime_type_for(std::string_view path);

// Adds sources to directives of a policy: the hashes and nonces of a page, and a host's
// own transport origins. Directives are kept in their order; a directive missing from
// the policy is added at the end.
struct CspSources {
  std::vector<std::pair<std::string, std::string>> extra;  // directive, source
};
std::string build_csp(std::string_view policy, const CspSources& sources);

struct AssetResponse {
  int status = 200;
  std::string key;  // the key that was served
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string error;                                        // for a failed request
};

enum class LogLevel { Debug, Error };
using AssetLog = std::function<void(LogLevel, const std::string&)>;

struct ServeOptions {
  std::string_view policy;          // the configured content security policy
  std::string_view origin;          // the window's origin, for Access-Control-Allow-Origin
  CspSources host_sources;          // sources a host adds for its own transport
  AssetLog log;                     // may be empty
  std::optional<std::string_view> range;  // the "range" header, for audio and video
};

// Serves one request path of the application's own origin (the path only, without
// the query): fallbacks to ".html", "/index.html" and "index.html", the MIME type,
// and the policy with the page's hashes on HTML responses only.
AssetResponse serve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path,
                                   const ServeOptions& options);

// Placeholders a page may carry for a fresh nonce per response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QV_STYLE_NONCE__";

}  // namespace qv::app
