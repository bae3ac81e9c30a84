#pragma once
// The asset protocol: files that are not part of the program (workspace files, imported
// pets) served to the interface by their absolute path, only inside the scope.
//
// A request path is percent-decoded, refused when it holds NUL or a ".." component,
// resolved to its canonical form (links followed, so a link cannot lead out of the
// scope) and must then match a scope pattern. Below a pattern's folder the hidden data
// folder ".quorvane" is never served, except what lies in ".quorvane/attachments/".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace qv::app {

namespace fs = std::filesystem;

// Absolute glob patterns: "**" spans any number of folders, "*" any run of characters
// within one name, "?" one character; wildcards also match names beginning with ".".
class AssetScope {
 public:
  void allow_pattern(std::string pattern);
  // recursive: every file at any depth below; otherwise the folder's own files.
  void allow_directory(const fs::path& dir, bool recursive);
  // Withdraws what allow_directory granted for this folder.
  void forbid_directory(const fs::path& dir);
  // `canonical` must already be canonical (no links, no "." or "..").
  bool is_allowed(const fs::path& canonical) const;
  std::vector<std::string> patterns() const;

 private:
  struct Entry {
    std::string text;
    std::vector<std::string> base;  // literal folder components
    std::vector<std::string> rest;  // glob components
  };
  static bool entry_allows(const Entry& e, const std::vector<std::string>& path);
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// "$APPDATA/pets/**" with the per-user data folder in place of "$APPDATA".
std::string expand_scope_pattern(std::string_view pattern, const fs::path& app_data_dir);

// An open file the response reads from.
class AssetFile {
 public:
  explicit AssetFile(int fd) : fd_(fd) {}
  ~AssetFile();
  AssetFile(const AssetFile&) = delete;
  AssetFile& operator=(const AssetFile&) = delete;
  // Reads exactly `length` bytes at `offset` (fewer only at a short file).
  Result<std::string> read(std::uint64_t offset, std::uint64_t length) const;

 private:
  int fd_;
};

// One piece of a body: literal text, or a slice of the file.
struct BodyPiece {
  std::string literal;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool from_file = false;
};

struct AssetFileResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::shared_ptr<AssetFile> file;
  std::vector<BodyPiece> body;
  std::uint64_t content_length = 0;
  std::string error;  // the refusal text of a failed request (also the body)

  std::string header(std::string_view name) const;
  // The whole body in memory (tests and hosts that cannot stream).
  Result<std::string> read_body() const;
};

struct AssetRequest {
  std::string_view path;                    // the URL path, percent-encoded
  std::optional<std::string_view> range;    // the "range" header
  std::string_view origin;                  // for Access-Control-Allow-Origin, may be empty
};

AssetFileResponse serve_asset_protocol(const AssetScope& scope, const AssetRequest& request);

// Ranges of one "bytes=" header against a size; nothing when the header is not a
// byte-range header at all (the whole file is served then).
struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
};
struct RangeParse {
  bool satisfiable = true;
  std::vector<ByteRange> ranges;
};
std::optional<RangeParse> parse_range_header(std::string_view header, std::uint64_t size);

std::string scope_refusal_text(std::string_view path);

}  // namespace qv::app
