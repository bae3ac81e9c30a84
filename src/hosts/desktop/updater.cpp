/*
 * Checks an update service for a newer release, downloads the archive into memory and installs it
 * by unpacking into a staging folder beside the program folder and swapping the two with one
 * rename. check_for_update tries each endpoint in turn through http_get and turns the release JSON
 * into an UpdateInfo only when compare_versions finds it newer. download_update feeds progress to
 * DownloadEvents from the curl write callback. install_update verifies the signature first, then
 * unpacks, then renames, and removes the staging folder on every failure path, so the installed
 * folder is only touched by the final rename.
 */
#include "hosts/desktop/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "hosts/desktop/update_signature.hpp"

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

// Caps on the unpacked size (4 GiB summed over all entries) and on the entry count.
constexpr std::uint64_t kMaxUnpackedBytes = 4ull * 1024 * 1024 * 1024;
constexpr zip_int64_t kMaxEntries = 200000;

AppError network_error(std::string text) {
  return app_error_with_message("UPDATE_NETWORK", "network error: " + text, true);
}
AppError release_error(std::string text) {
  return app_error_with_message("UPDATE_RELEASE_INVALID", "could not fetch a valid release JSON: " + text, true);
}
AppError install_error(std::string text) {
  return app_error_with_message("UPDATE_INSTALL_FAILED", "update install failed: " + text, false);
}

// Runs curl_global_init at most once per process, however many threads fetch.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared between http_get and on_body for one transfer; curl lets on_body read the content
// length.
struct Transfer {
  const UpdaterConfig* config = nullptr;
  std::vector<std::uint8_t> body;
  const DownloadEvents* events = nullptr;
  bool started = false;
  bool too_large = false;
  CURL* curl = nullptr;
};

// curl write callback; returning fewer bytes than offered (here 0) makes curl abort the transfer
// with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Reports the start once, on the first chunk; a length of -1 means the server sent no length,
  // reported as nullopt.
  if (t->events && !t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (t->events->started)
      t->events->started(length >= 0 ? std::optional<std::uint64_t>(std::uint64_t(length)) : std::nullopt);
  }
  // Aborts before appending, so the body never exceeds max_download_bytes; too_large tells
  // http_get why curl failed.
  if (t->body.size() + n > t->config->max_download_bytes) {
    t->too_large = true;
    return 0;
  }
  t->body.insert(t->body.end(), data, data + n);
  if (t->events && t->events->progress) t->events->progress(n);
  return n;
}

struct HttpAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Fetches one URL into memory without checking the HTTP status; callers decide what each status
// means.
Result<HttpAnswer> http_get(const UpdaterConfig& config, const std::string& url, const DownloadEvents* events,
                            const char* accept) {
  // Rejects non-HTTPS addresses up front; the protocol options below also keep every redirect on
  // HTTPS.
  if (!url.starts_with("https://")) return fail(network_error("only HTTPS addresses are used for updates: " + url));
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail(network_error("the HTTP client could not be created"));
  Transfer t;
  t.config = &config;
  t.events = events;
  t.curl = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, accept);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("Quorvane/" + config.current_version).c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, config.connect_timeout_seconds);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, config.timeout_seconds);
  // Keeps curl from using signals for timeouts, as required when transfers run on threads other
  // than the main one.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl.get());
  // Checked before rc, because the abort from on_body also shows up as a curl write error.
  if (t.too_large) return fail(network_error("the download is larger than allowed"));
  // Prefers curl's detailed error buffer and falls back to the generic text for the code.
  if (rc != CURLE_OK) return fail(network_error(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
  HttpAnswer answer;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(t.body);
  return answer;
}

// Semantic version; an empty pre list marks a release, which ranks above any pre-release of the
// same numbers.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Example: "v1.2.3-rc.1+build" gives 1, 2, 3 with pre {"rc","1"}; the leading "v" and the "+"
// build part are dropped.
std::optional<Version> parse_version(std::string s) {
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  if (auto plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  std::string core = s, pre;
  // Only the first dash splits, so "1.0.0-a-b" has the pre-release "a-b"; a dash with nothing
  // after it is rejected.
  if (auto dash = s.find('-'); dash != std::string::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  unsigned long long* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = core.find('.', pos);
    if ((i < 2) != (end != std::string::npos)) return std::nullopt;
    const std::string part = core.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // At most 18 digits keeps stoull within 64 bits; leading zeros such as "01" are rejected.
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string::npos ||
        (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    *parts[i] = std::stoull(part);
    pos = end + 1;
  }
  // Splits the pre-release on dots; an empty field, as in "rc..1", rejects the whole version.
  std::size_t p = 0;
  while (!pre.empty()) {
    std::size_t end = pre.find('.', p);
    v.pre.push_back(pre.substr(p, end == std::string::npos ? std::string::npos : end - p));
    if (v.pre.back().empty()) return std::nullopt;
    if (end == std::string::npos) break;
    p = end + 1;
  }
  return v;
}

// Returns -1, 0 or 1. Numeric fields compare by length, then by text, so "2" < "10"; numeric
// fields rank below alphanumeric ones; a shorter list that is a prefix ranks lower, so "alpha" <
// "alpha.1".
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Release beats pre-release: an empty a against a non-empty b gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = a[i].find_first_not_of("0123456789") == std::string::npos;
    const bool bn = b[i].find_first_not_of("0123456789") == std::string::npos;
    if (an && bn) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Empty string when the key is missing or its value is not a string.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A name inside the archive that stays inside the folder it is unpacked into.
bool safe_entry_name(std::string_view name) {
  // Rejects absolute names, embedded NUL and empty names; one trailing slash is allowed and marks
  // a folder.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  std::string_view rest = name;
  if (rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return false;
  for (std::size_t pos = 0;;) {
    const std::size_t end = rest.find('/', pos);
    const std::string_view part = rest.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Empty, "." and ".." components are refused, so "a//b" and "a/../b" fail and nothing can land
    // outside the target folder.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    pos = end + 1;
  }
}

// fsync of a file or folder; errno is saved before close, which may change it.
Status sync_path(const fs::path& p, bool directory) {
  const int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return fail(install_error("cannot open " + p.string() + ": " + std::strerror(errno)));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(install_error("cannot flush " + p.string() + ": " + std::strerror(err)));
  return {};
}

// Unpacks the archive into the folder `into`, which must exist; on failure it returns early and
// leaves partial files for the caller to remove.
Status unpack(std::span<const std::uint8_t> archive, const fs::path& into, const std::string& required) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // Last argument 0: libzip does not free the archive bytes, which stay owned by the caller.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &zerr);
  if (!src) return fail(install_error("the archive cannot be read"));
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (!za) {
    // The source was not taken over by a zip_t, so it must be freed here; once open succeeds,
    // zip_discard frees it.
    zip_source_free(src);
    std::string why = zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return fail(install_error("the update is not a ZIP archive: " + why));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> guard(za, zip_discard);
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count <= 0 || count > kMaxEntries) return fail(install_error("the archive holds no usable entries"));
  std::uint64_t total = 0;
  // An empty required name needs no check; otherwise some entry's full name must equal it exactly.
  bool has_required = required.empty();
  std::vector<char> buffer(1 << 16);
  std::vector<std::pair<fs::path, bool>> written;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return fail(install_error("an archive entry cannot be read"));
    const std::string name = st.name;
    if (!safe_entry_name(name)) return fail(install_error("the archive holds an unsafe name: " + name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attributes);
    // Unix modes live in the upper 16 bits of the external attributes; entries made elsewhere
    // count as mode 0.
    const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
    const bool is_dir = name.back() == '/';
    // Symlinks, devices and other special entries are refused; a mode with no type bits is taken
    // as a plain file.
    if (unix_mode != 0 && !is_dir && !S_ISREG(unix_mode) && (unix_mode & S_IFMT) != 0)
      return fail(install_error("the archive holds an entry that is not a plain file: " + name));
    const fs::path target = into / name;
    std::error_code ec;
    if (is_dir) {
      fs::create_directories(target, ec);
      if (ec) return fail(install_error("cannot create " + target.string() + ": " + ec.message()));
      written.emplace_back(target, true);
      continue;
    }
    if (name == required) has_required = true;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(install_error("cannot create " + target.parent_path().string() + ": " + ec.message()));
    // Any execute bit in the archive yields 0755, otherwise 0644; other permission bits are not
    // copied.
    const mode_t mode = (unix_mode & 0111) ? 0755 : 0644;
    // O_EXCL fails on an existing file, so a duplicate entry name aborts the unpack; O_NOFOLLOW
    // refuses a symlink at the target.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(install_error("cannot create " + target.string() + ": " + std::strerror(errno)));
    zip_file_t* zf = zip_fopen_index(za, i, 0);
    if (!zf) {
      ::close(fd);
      return fail(install_error("cannot read " + name + " from the archive"));
    }
    bool ok = true;
    zip_int64_t n;
    while ((n = zip_fread(zf, buffer.data(), buffer.size())) > 0) {
      total += std::uint64_t(n);
      // The cap counts decompressed bytes actually read, not sizes claimed by the archive.
      if (total > kMaxUnpackedBytes) {
        ok = false;
        break;
      }
      // write may take fewer bytes than asked; loops until the chunk is written or a write fails.
      for (zip_int64_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, buffer.data() + off, std::size_t(n - off));
        if (w <= 0) {
          ok = false;
          break;
        }
        off += w;
      }
      if (!ok) break;
    }
    // zip_fread returns a negative count on a read or decompression error.
    if (n < 0) ok = false;
    zip_fclose(zf);
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (!ok) return fail(install_error("cannot unpack " + name));
  }
  if (!has_required) return fail(install_error("the archive does not hold the program \"" + required + "\""));
  // Flushes folders deepest first, then the root, so every new directory entry is on disk before
  // the swap.
  for (auto it = written.rbegin(); it != written.rend(); ++it)
    if (auto r = sync_path(it->first, true); !r) return r;
  return sync_path(into, true);
}

}  // namespace

std::string fill_endpoint(const std::string& endpoint, const UpdaterConfig& config) {
  std::string out = endpoint;
  const std::pair<const char*, const std::string*> fills[] = {
      {"{{target}}", &config.target}, {"{{arch}}", &config.arch}, {"{{current_version}}", &config.current_version}};
  for (const auto& [placeholder, value] : fills) {
    for (std::size_t pos; (pos = out.find(placeholder)) != std::string::npos;)
      out.replace(pos, std::strlen(placeholder), *value);
  }
  return out;
}

std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  // Either string that is not a valid version makes the comparison unknown.
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre(va->pre, vb->pre);
}

// The first endpoint that yields a usable answer decides; failures are remembered and the last one
// is returned if none does.
Result<std::optional<UpdateInfo>> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return fail(release_error("no update endpoint is configured"));
  std::optional<AppError> last;
  for (const auto& endpoint : config.endpoints) {
    auto answer = http_get(config, fill_endpoint(endpoint, config), nullptr, "Accept: application/json");
    if (!answer) {
      last = answer.error();
      continue;
    }
    // HTTP 204 means the service has no update to offer.
    if (answer->status == 204) return std::optional<UpdateInfo>();
    if (answer->status != 200) {
      last = release_error("the update service answered HTTP " + std::to_string(answer->status));
      continue;
    }
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()));
    if (!parsed || !parsed->is_object()) {
      last = release_error("the answer is not a JSON object");
      continue;
    }
    const Json& release = *parsed;
    UpdateInfo info;
    info.version = text_of(release, "version");
    info.current_version = config.current_version;
    info.notes = trim(text_of(release, "notes"));
    info.date = text_of(release, "pub_date");
    info.url = text_of(release, "url");
    info.signature = text_of(release, "signature");
    // A "platforms" object overrides the top-level url and signature with the entry for
    // "target-arch", e.g. "linux-x86_64"; a missing entry skips this endpoint.
    if (auto platforms = release.find("platforms"); platforms != release.end() && platforms->is_object()) {
      auto it = platforms->find(config.target + "-" + config.arch);
      if (it == platforms->end() || !it->is_object()) {
        last = release_error("the release has no build for " + config.target + "-" + config.arch);
        continue;
      }
      info.url = text_of(*it, "url");
      info.signature = text_of(*it, "signature");
    }
    const auto order = compare_versions(info.version, config.current_version);
    if (!order || info.url.empty() || info.signature.empty()) {
      last = release_error("the release lacks a valid version, url or signature");
      continue;
    }
    // A release that is not newer than the running version counts as no update.
    if (*order <= 0) return std::optional<UpdateInfo>();
    return std::optional<UpdateInfo>(std::move(info));
  }
  // Each loop pass either returns or sets last, and the list is non-empty, so last holds a value
  // here.
  return fail(*last);
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterConfig& config, const UpdateInfo& update,
                                                  const DownloadEvents& events) {
  auto answer = http_get(config, update.url, &events, "Accept: application/octet-stream");
  if (!answer) return fail(answer.error());
  if (answer->status != 200)
    return fail(network_error("the download request answered HTTP " + std::to_string(answer->status)));
  // Progress listeners then see a start even when the body is empty.
  if (events.started && answer->body.empty()) events.started(0);
  if (events.finished) events.finished();
  return std::move(answer->body);
}

Status install_update(const UpdaterConfig& config, const UpdateInfo& update, std::span<const std::uint8_t> archive) {
  // The signature is checked before anything is written to disk.
  if (auto verified = verify_update_signature(archive, update.signature, config.pubkey); !verified) return verified;
  if (config.install_dir.empty() || !config.install_dir.is_absolute())
    return fail(install_error("the program folder is unknown"));
  const fs::path install_dir = config.install_dir.lexically_normal();
  const fs::path parent = install_dir.parent_path();
  // The staging folder is a hidden sibling of the install folder, so the final rename stays within
  // one parent folder.
  std::string pattern = (parent / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail(install_error("cannot create a folder beside " + install_dir.string() + ": " + std::strerror(errno)));
  const fs::path staging = pattern;
  ::chmod(staging.c_str(), 0755);
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  if (auto r = unpack(archive, staging, config.required_entry); !r) {
    discard();
    return r;
  }
  struct stat st;
  // lstat does not follow links, so an install path that is a symlink is refused as not a folder.
  const bool exists = ::lstat(install_dir.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) {
    discard();
    return fail(install_error(install_dir.string() + " is not a folder"));
  }
  // An existing folder is swapped atomically with the staging one; when none exists, NOREPLACE
  // makes the rename fail if something appears at the path meanwhile.
  const unsigned flags = exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), flags) != 0) {
    const int err = errno;
    discard();
    return fail(install_error("cannot replace " + install_dir.string() + ": " + std::strerror(err)));
  }
  (void)sync_path(parent, true);
  discard();  // after an exchange this is the previous program
  return {};
}

}  // namespace qv::desktop
