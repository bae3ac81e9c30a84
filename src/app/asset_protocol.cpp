/*
 * Serves local files through the asset protocol, limited by a configurable scope. AssetScope keeps
 * each pattern split into a literal folder part and a wildcard part. serve_asset_protocol decodes
 * and checks the request path, resolves it with realpath, asks the scope about the canonical path,
 * opens the file and builds an AssetFileResponse. That response's body is a list of literal-text
 * pieces and file-range pieces. Range headers go through parse_range_header and lead to a 200,
 * 206, multipart 206 or 416 reply. The response holds the open AssetFile, so read_body can fetch
 * the file pieces later with pread.
 */
#include "app/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/assets.hpp"
#include "core/clock.hpp"

namespace qv::app {

namespace {

// Splits on '/' and drops empty names, so "//a///b/" gives {"a","b"}. join turns such a list back
// into "/a/b", or "/" when the list is empty.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.emplace_back(path.substr(start, i - start));
  }
  return out;
}

bool has_wildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// '?' matches any one character. On a mismatch after a '*', the name position moves one past the
// saved mark and matching resumes just after the star. For "*.png" against "a.png", the star first
// absorbs nothing, fails on 'a', then absorbs "a" and the rest matches.
bool name_matches(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match with one backtrack point per "*".
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool glob_matches(const std::vector<std::string>& pat, std::size_t i, const std::vector<std::string>& path,
                  std::size_t j) {
  if (i == pat.size()) return j == path.size();
  // "**" matches zero or more whole components: every split point from j to the end is tried. Any
  // other component must match exactly one path name.
  if (pat[i] == "**") {
    for (std::size_t k = j; k <= path.size(); ++k)
      if (glob_matches(pat, i + 1, path, k)) return true;
    return false;
  }
  return j < path.size() && name_matches(pat[i], path[j]) && glob_matches(pat, i + 1, path, j + 1);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out.push_back('/');
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Below the pattern's folder, ".quorvane" is served only inside ".quorvane/attachments/".
bool hidden_folder_ok(const std::vector<std::string>& below) {
  for (std::size_t k = 0; k < below.size(); ++k) {
    if (below[k] != ".quorvane") continue;
    // A ".quorvane" name passes only when "attachments" follows it and at least one more name
    // comes after that. {".quorvane","attachments","x.png"} passes; {".quorvane","attachments"}
    // and {".quorvane","x"} do not.
    if (k + 2 >= below.size() || below[k + 1] != "attachments") return false;
  }
  return true;
}

}  // namespace

bool AssetScope::entry_allows(const Entry& e, const std::vector<std::string>& path) {
  // The folder part is compared in its canonical form when it exists.
  std::vector<std::string> base = e.base;
  // The base is resolved with realpath because request paths are canonical. A base that does not
  // exist keeps its literal names.
  if (auto canon = real_path(join(e.base))) base = components(*canon);
  if (path.size() < base.size()) return false;
  // The comparison is per component, so a base of /a/b does not cover /a/bc.
  for (std::size_t k = 0; k < base.size(); ++k)
    if (path[k] != base[k]) return false;
  std::vector<std::string> below(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
  // A pattern with no wildcard has an empty rest, which matches only when nothing lies below the
  // base, so only that exact path is allowed.
  return glob_matches(e.rest, 0, below, 0) && hidden_folder_ok(below);
}

namespace {


// Builds a plain-text error reply whose single literal body piece is the message itself, with the
// content length set to the message size.
AssetFileResponse refusal(int status, std::string text) {
  AssetFileResponse r;
  r.status = status;
  r.error = std::move(text);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.push_back({r.error});
  r.content_length = r.error.size();
  return r;
}

std::string missing_permission_text(std::string_view path, int err) {
  return "Missing OS permission to access path \"" + std::string(path) + "\": " + std::strerror(err);
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  // At most 19 digits, so the value stays below the uint64 limit and the multiply cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- scope -------------------------------------------------------------------------

void AssetScope::allow_pattern(std::string pattern) {
  Entry e;
  e.text = pattern;
  bool wild = false;
  for (auto& c : components(pattern)) {
    if (!wild && has_wildcard(c)) wild = true;
    (wild ? e.rest : e.base).push_back(std::move(c));
  }
  std::lock_guard l(mutex_);
  entries_.push_back(std::move(e));
}

void AssetScope::allow_directory(const fs::path& dir, bool recursive) {
  // The folder is taken literally, whatever characters its names hold.
  Entry e;
  // Names go straight into base, so '*' or '?' in a folder name are matched literally, not as
  // wildcards.
  e.base = components(dir.lexically_normal().string());
  e.rest = {recursive ? "**" : "*"};
  e.text = join(e.base) + (recursive ? "/**" : "/*");
  std::lock_guard l(mutex_);
  entries_.push_back(std::move(e));
}

void AssetScope::forbid_directory(const fs::path& dir) {
  const auto base = components(dir.lexically_normal().string());
  std::lock_guard l(mutex_);
  // Removes only entries with exactly this base and a single "*" or "**" as their rest. Patterns
  // with other wildcard parts under the same folder remain in force.
  std::erase_if(entries_, [&](const Entry& e) {
    return e.base == base && e.rest.size() == 1 && (e.rest[0] == "**" || e.rest[0] == "*");
  });
}

std::vector<std::string> AssetScope::patterns() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

bool AssetScope::is_allowed(const fs::path& canonical) const {
  const auto path = components(canonical.string());
  std::vector<Entry> entries;
  {
    std::lock_guard l(mutex_);
    // The entries are copied under the lock and matched after it is released, so the realpath
    // calls in entry_allows do not hold the mutex.
    entries = entries_;
  }
  for (const auto& e : entries)
    if (entry_allows(e, path)) return true;
  return false;
}

std::string expand_scope_pattern(std::string_view pattern, const fs::path& app_data_dir) {
  constexpr std::string_view kAppData = "$APPDATA";
  // Only a leading "$APPDATA" is replaced; the token anywhere else is left as text.
  if (pattern.starts_with(kAppData)) return app_data_dir.string() + std::string(pattern.substr(kAppData.size()));
  return std::string(pattern);
}

std::string scope_refusal_text(std::string_view path) {
  return "asset protocol not configured to allow the path: " + std::string(path);
}

// ---- files -------------------------------------------------------------------------

AssetFile::~AssetFile() {
  // The AssetFile owns the descriptor and closes it once the last shared owner lets go.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> AssetFile::read(std::uint64_t offset, std::uint64_t length) const {
  std::string out;
  out.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  // pread leaves the shared file offset untouched, so concurrent reads on one AssetFile do not
  // disturb each other. A zero-byte read means end of file, and the result is then shorter than
  // length.
  while (done < length) {
    const ssize_t n = ::pread(fd_, out.data() + done, static_cast<std::size_t>(length - done),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(app_error_from_errno("IO_ERROR", "读取文件失败。", errno, true));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::string AssetFileResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
  return {};
}

Result<std::string> AssetFileResponse::read_body() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(content_length));
  for (const auto& piece : body) {
    // Literal pieces are appended as they are, and file pieces are read from the shared file at
    // their offset. A failed read aborts the whole body.
    if (!piece.from_file) {
      out += piece.literal;
      continue;
    }
    auto bytes = file->read(piece.offset, piece.length);
    if (!bytes) return fail(bytes.error());
    out += *bytes;
  }
  return out;
}

std::optional<RangeParse> parse_range_header(std::string_view header, std::uint64_t size) {
  header = trim(header);
  // A missing "bytes=" prefix, a malformed part or more than 32 parts gives nullopt, and the
  // caller then serves the whole file with 200.
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  RangeParse out;
  std::size_t count = 0;
  while (true) {
    const auto comma = header.find(',');
    std::string_view range_text = trim(header.substr(0, comma));
    if (++count > 32) return std::nullopt;  // too many parts: serve the whole file
    const auto dash = range_text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = trim(range_text.substr(0, dash)), b = trim(range_text.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {
      if (!parse_u64(b, last)) return std::nullopt;
      // A suffix range counts back from the end: with size 1000, "-500" gives 500-999 and "-2000"
      // gives 0-999. "-0" and an empty file add nothing.
      if (last > 0 && size > 0) out.ranges.push_back({last >= size ? 0 : size - last, size - 1});
    } else {
      if (!parse_u64(a, first)) return std::nullopt;
      if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
      } else {
        if (!parse_u64(b, last) || last < first) return std::nullopt;
        // An end past the file is clamped: with size 1000, "200-5000" gives 200-999, and "500-"
        // gives 500-999. A start at or beyond the size drops that part.
        if (size > 0 && last >= size) last = size - 1;
      }
      if (first < size) out.ranges.push_back({first, last});
    }
    if (comma == std::string_view::npos) break;
    header = header.substr(comma + 1);
  }
  // When every part was dropped, the result is still returned but marked unsatisfiable, which the
  // caller answers with 416.
  out.satisfiable = !out.ranges.empty();
  return out;
}

AssetFileResponse serve_asset_protocol(const AssetScope& scope, const AssetRequest& request) {
  std::string path = percent_decode(request.path);
  while (path.starts_with("//")) path.erase(0, 1);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  // A NUL byte would cut the path short at the C call, so the request is refused. The message
  // shows only the text before the NUL.
  if (path.find('\0') != std::string::npos) return refusal(403, scope_refusal_text(path.substr(0, path.find('\0'))));
  // ".." is refused before realpath, so it cannot lead out of the scope's folders.
  for (const auto& c : components(path))
    if (c == "..") return refusal(403, scope_refusal_text(path));

  auto canonical = real_path(path);
  if (!canonical) {
    const int err = errno;
    if (err == EACCES) return refusal(403, missing_permission_text(path, err));
    // Say "not found" only where the path would have been served.
    if (!scope.is_allowed(fs::path(join(components(path))))) return refusal(403, scope_refusal_text(path));
    return refusal(404, "asset not found: " + path);
  }
  // The scope is checked against the resolved path, so a symlink inside an allowed folder that
  // points elsewhere is refused.
  if (!scope.is_allowed(*canonical)) return refusal(403, scope_refusal_text(path));

  // O_NOFOLLOW makes open fail with ELOOP if the final name became a symlink after realpath ran.
  // That case is answered below with the scope refusal.
  const int fd = ::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return refusal(403, missing_permission_text(path, err));
    if (err == ELOOP) return refusal(403, scope_refusal_text(path));
    return refusal(404, "asset not found: " + path);
  }
  // Wrapping the descriptor at once means the early 404 returns below still close it.
  auto file = std::make_shared<AssetFile>(fd);
  struct stat st{};
  // Directories and other non-regular files are reported as not found.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refusal(404, "asset not found: " + path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string mime = mime_type_for(*canonical);

  AssetFileResponse r;
  r.file = file;
  // The request's origin is echoed into the CORS header only when one was given.
  if (!request.origin.empty()) r.headers.emplace_back("Access-Control-Allow-Origin", std::string(request.origin));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  std::optional<RangeParse> ranges;
  if (request.range) ranges = parse_range_header(*request.range, size);
  if (!ranges) {
    r.status = 200;
    r.headers.emplace_back("Content-Type", mime);
    // The whole file is one file piece from offset 0, so nothing is read until read_body runs.
    r.body.push_back({{}, 0, size, true});
    r.content_length = size;
    return r;
  }
  if (!ranges->satisfiable) {
    AssetFileResponse u = refusal(416, "requested range not satisfiable");
    u.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return u;
  }
  r.status = 206;
  auto range_text = [&](const ByteRange& b) {
    return "bytes " + std::to_string(b.first) + "-" + std::to_string(b.last) + "/" + std::to_string(size);
  };
  if (ranges->ranges.size() == 1) {
    const auto& b = ranges->ranges.front();
    r.headers.emplace_back("Content-Type", mime);
    r.headers.emplace_back("Content-Range", range_text(b));
    // A single range is sent directly, with Content-Range set and a length of last-first+1;
    // "bytes=0-99" gives 100 bytes.
    r.body.push_back({{}, b.first, b.last - b.first + 1, true});
    r.content_length = b.last - b.first + 1;
    return r;
  }
  // Several ranges become a multipart body under a random boundary. Each part is a literal header,
  // a file piece and a CRLF, and a closing boundary line follows the last part.
  const std::string boundary = ("qv-" + random_hex(12));
  r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (const auto& b : ranges->ranges) {
    std::string head = "--" + boundary + "\r\nContent-Type: " + mime + "\r\nContent-Range: " + range_text(b) + "\r\n\r\n";
    // content_length adds up the exact bytes of every piece pushed in this loop plus the tail
    // line, so the parts and this sum must change together.
    r.content_length += head.size() + (b.last - b.first + 1) + 2;
    r.body.push_back({std::move(head)});
    r.body.push_back({{}, b.first, b.last - b.first + 1, true});
    r.body.push_back({"\r\n"});
  }
  std::string tail = "--" + boundary + "--\r\n";
  r.content_length += tail.size();
  r.body.push_back({std::move(tail)});
  return r;
}

}  // namespace qv::app
