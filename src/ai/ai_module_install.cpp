/*
 * Installs the AI runtime. The package is streamed with libcurl into a ".part" file in the module
 * folder while its SHA-256 is computed, and the digest is compared with the expected one. The
 * package is then unpacked into a staging folder under the install root, checked for python.exe,
 * and moved into place as agent-runtime before the module is enabled. Progress events go out
 * throughout: 0–70 percent while downloading, 72 while verifying, 75–99 while unpacking and 100 at
 * the end. A process-wide flag lets only one install run at a time. The download file is always
 * removed afterwards, and the staging folder only on failure.
 */
#include "ai/ai_module_install.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "commands/app_handle.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "platform/zip_handles.hpp"

#ifndef QV_AI_RUNTIME_ORIGIN
// The build can set each of these values; these fallbacks apply only when it defines none.
#define QV_AI_RUNTIME_ORIGIN "https://service.quorvane.invalid"
#endif
#ifndef QV_AI_RUNTIME_SHA256
#define QV_AI_RUNTIME_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEvent = "ai-module-install-progress";
constexpr const char* kDownloadFile = "ai-runtime-download.zip.part";
constexpr const char* kStagingFolder = ".agent-runtime-installing";
constexpr const char* kMsgDownloading = "正在下载 AI 运行库…";
constexpr std::size_t kChunk = 1 << 20;  // 1 MiB for reading and for writing
// Progress events are throttled to about one per second, or sooner once 256 KiB more has arrived,
// as decided in Download::piece.
constexpr std::uint64_t kEventBytes = 256 * 1024;
// The package's digest is checked before anything is unpacked; this bound only keeps
// a malformed archive from filling the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 16ULL << 30;

AppError install_failed_io(std::string_view message, const IoError& io) {
  return app_error_from_io("AI_MODULE_INSTALL_FAILED", message, io, true);
}
AppError install_failed_errno(std::string_view message, int err) {
  return install_failed_io(message, IoError::from_errno(err));
}
AppError install_failed_ec(std::string_view message, const std::error_code& ec) {
  return install_failed_io(message, IoError::from_error_code(ec));
}
AppError install_failed_cause(std::string_view message, std::string_view cause) {
  return set_error_details(app_error("AI_MODULE_INSTALL_FAILED", message, true), Json{{"cause", cause}});
}
AppError unsafe_path() { return app_error("AI_MODULE_VERIFY_FAILED", "AI 组件包包含不安全路径。", false); }

// ASCII letters compare without case, so an upper-case hex digest matches a lower-case one; all
// other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The download phase covers 0–70 percent: for example, 50 of 100 bytes gives 50*70/100 = 35. An
// unknown length reports a fixed 35. A declared length of 0 is divided as 1, so the percent jumps
// to the 70 cap once any byte arrives. The product saturates instead of overflowing.
std::uint8_t download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total) return 35;
  const std::uint64_t t = *total == 0 ? 1 : *total;
  const std::uint64_t product = received > std::numeric_limits<std::uint64_t>::max() / 70
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : received * 70;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(product / t, 70));
}

// Owns one descriptor. close() reports a close error as an errno value and clears fd, so the
// destructor does not close the descriptor a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int close() {
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// The running download: the file, its write buffer, the digest and the throttle.
struct Download {
  CURL* curl = nullptr;
  EventSink* events = nullptr;
  fs::path path;
  Fd file;
  std::vector<char> buffer;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  // started marks that begin() has run, so the status check and file creation happen once.
  // bad_status and error record why a callback stopped the transfer, for download_package to
  // report after libcurl returns.
  bool started = false;
  std::optional<long> bad_status;
  std::optional<AppError> error;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  // mark_time and mark_bytes are the time and byte count at the last progress event.
  std::chrono::steady_clock::time_point mark_time;
  std::uint64_t mark_bytes = 0;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // At the first byte of the body (or at the end of an empty one): the status must be
  // a success before the download file is created.
  bool begin() {
    started = true;
    const long code = status();
    // Any status outside 2xx, e.g. 404, is remembered and stops the transfer before the download
    // file exists.
    if (code < 200 || code > 299) {
      bad_status = code;
      return false;
    }
    curl_off_t length = -1;
    // A negative length means the server sent none; total then stays empty and the reported
    // percent stays at 35.
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      total = static_cast<std::uint64_t>(length);
    // O_NOFOLLOW refuses a symbolic link at the download path, and O_TRUNC drops any bytes left
    // from an earlier run.
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file.fd < 0) {
      error = install_failed_errno("无法创建 AI 下载文件。", errno);
      return false;
    }
    buffer.reserve(kChunk);
    mark_time = std::chrono::steady_clock::now();
    return true;
  }

  bool flush() {
    if (buffer.empty()) return true;
    if (const int err = write_all(file.fd, buffer.data(), buffer.size())) {
      error = install_failed_errno("无法保存 AI 下载文件。", err);
      return false;
    }
    buffer.clear();
    return true;
  }

  bool piece(const char* data, std::size_t size) {
    if (!started && !begin()) return false;
    // The buffer is flushed before it would grow past 1 MiB. A piece of 1 MiB or more is written
    // straight through after that flush, so bytes reach the file in the order they arrived.
    if (buffer.size() + size > kChunk && !flush()) return false;
    if (size >= kChunk) {
      if (const int err = write_all(file.fd, data, size)) {
        error = install_failed_errno("无法保存 AI 下载文件。", err);
        return false;
      }
    } else {
      buffer.insert(buffer.end(), data, data + size);
    }
    // Every received byte is hashed, whether it went through the buffer or not.
    EVP_DigestUpdate(sha.get(), data, size);
    received += size;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - mark_time;
    const bool completes = total && received >= *total;
    const bool second = since >= std::chrono::seconds(1);
    // Example with a known total: a 300 KiB gain after 250 ms triggers an event, a 100 KiB gain
    // after 900 ms does not, and the piece that reaches the total always does.
    const bool burst = received - mark_bytes >= kEventBytes && since >= std::chrono::milliseconds(200);
    if (completes || second || burst) {
      emit_install_progress(*events, new_install_progress("downloading", download_percent(received, total), received,
                                                          total, kMsgDownloading));
      mark_time = now;
      mark_bytes = received;
    }
    return true;
  }
};

// Returning fewer bytes than offered makes libcurl stop the transfer with a write error, and
// Download then holds the reason.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t n = size * count;
  return d->piece(data, n) ? n : 0;
}

// curl_global_init runs once per process, before the first handle is made, however many installs
// start.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

AppError status_error(long status) {
  return set_error_details(app_error("AI_MODULE_DOWNLOAD_FAILED", "AI 组件暂时无法下载，请稍后重试。", true),
                           Json{{"status", status}});
}

// Steps 6 to 10: the package streamed to the download file, its digest returned.
Result<std::string> download_package(const AiModuleDownloadSource& source, const fs::path& path, EventSink& events,
                                     std::uint64_t& received, std::optional<std::uint64_t>& total) {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Download d;
  // The hash context is set to SHA-256 here; a missing handle or context fails before any request
  // is made.
  if (!curl || !d.sha || EVP_DigestInit_ex(d.sha.get(), EVP_sha256(), nullptr) != 1)
    return fail(ai_module_download_error("无法创建 AI 下载任务。", "the HTTP client could not be built"));
  d.curl = curl.get();
  d.events = &events;
  d.path = path;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  // Only the source's protocols are allowed, the TLS peer and host are verified, the whole
  // transfer is limited to 1800 seconds, and NOSIGNAL keeps libcurl from using signals.
  const bool ok = curl_easy_setopt(c, CURLOPT_URL, source.url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, source.protocols.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_TIMEOUT, 1800L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d) == CURLE_OK;
  if (!ok) return fail(ai_module_download_error("无法创建 AI 下载任务。", "the HTTP client rejected an option"));
  // Larger pieces when the library allows them; at most 1 MiB is read at a time.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));

  const CURLcode rc = curl_easy_perform(c);
  // The byte counts are handed back even on failure, so later events can carry them.
  received = d.received;
  total = d.total;
  // Reasons recorded inside the callback are reported first, because libcurl itself only sees an
  // aborted write.
  if (d.error) return fail(*d.error);
  if (d.bad_status) return fail(status_error(*d.bad_status));
  const std::string cause = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
  const long code = d.status();
  if (rc != CURLE_OK) {
    // A status of 0 means no response arrived, so this is reported as a connection failure. An
    // HTTP error status becomes status_error, and anything else is an interrupted download.
    if (code <= 0) return fail(ai_module_download_error("无法连接 AI 组件下载服务器。", cause));
    if (code < 200 || code > 299) return fail(status_error(code));
    return fail(app_error_from_io("AI_MODULE_DOWNLOAD_FAILED", "AI 组件下载中断。", IoError::made("Other", cause), true));
  }
  // An empty body never calls on_body, so the status check and file creation run here instead; an
  // empty 200 response yields an empty file.
  if (!d.started && !d.begin()) {
    if (d.error) return fail(*d.error);
    return fail(status_error(d.bad_status.value_or(code)));
  }
  // total is read again because begin() may have just set it.
  total = d.total;
  if (!d.flush()) return fail(*d.error);
  // The close result is checked too, because a failing close can mean the last bytes never reached
  // the disk.
  if (const int err = d.file.close()) return fail(install_failed_errno("无法写完 AI 下载文件。", err));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(d.sha.get(), digest, &length);
  // The digest is written as lowercase hex, two characters per byte, which is 64 characters for
  // SHA-256.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

// The entry's name as a path below the staging folder: "/" and "\" both separate,
// "." parts are dropped, ".." may not climb above the top, no root and no drive.
std::optional<fs::path> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  // Example: "a/./b/../c.txt" becomes a/c.txt, "../x" and "C:x" are refused, and "a/.." becomes an
  // empty path, which callers treat as the staging folder itself. The drive test applies only to
  // the first part. The loop runs up to start == size, so a trailing empty part is seen and
  // skipped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z')))
      return std::nullopt;
    first = false;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  fs::path out;
  for (auto p : parts) out /= fs::path(std::string(p));
  return out;
}

using platform::zip_code_text;
using platform::zip_io_error;
using Archive = platform::ZipArchive;
using EntryFile = platform::ZipEntryFile;

// Steps 11 and 12.
Status unpack_package(const fs::path& package, const fs::path& staging, EventSink& events, std::uint64_t received,
                      std::optional<std::uint64_t> total) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(install_failed_ec("无法创建 AI 安装目录。", ec));
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(install_failed_errno("无法读取 AI 组件包。", errno));
  int zip_err = 0;
  Archive archive;
  archive.za = zip_fdopen(fd, ZIP_RDONLY, &zip_err);
  // If zip_fdopen fails, the descriptor is closed here; once it succeeds, the archive owns the
  // descriptor.
  if (!archive.za) {
    ::close(fd);
    return fail(install_failed_cause("AI 组件包格式无效。", zip_code_text(zip_err)));
  }
  const zip_int64_t count = zip_get_num_entries(archive.za, 0);
  if (count < 0) return fail(install_failed_cause("AI 组件包格式无效。", zip_error_strerror(zip_get_error(archive.za))));
  // n is at least 1, so the percent calculation below never divides by zero.
  const std::uint64_t n = count == 0 ? 1 : static_cast<std::uint64_t>(count);
  std::uint64_t unpacked = 0;
  std::vector<char> chunk(kChunk);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(archive.za, i, ZIP_FL_ENC_GUESS);
    if (!raw_name) return fail(install_failed_cause("无法读取 AI 组件文件。", zip_error_strerror(zip_get_error(archive.za))));
    EntryFile entry;
    entry.zf = zip_fopen_index(archive.za, i, 0);
    if (!entry.zf) return fail(install_failed_cause("无法读取 AI 组件文件。", zip_error_strerror(zip_get_error(archive.za))));
    const std::string_view name(raw_name);
    const auto relative = enclosed_name(name);
    if (!relative) return fail(unsafe_path());
    // A name ending in a separator is a directory entry, and it only creates folders.
    const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    const fs::path target = relative->empty() ? staging : staging / *relative;
    if (folder) {
      fs::create_directories(target, ec);
      if (ec) return fail(install_failed_ec("无法创建 AI 组件目录。", ec));
    } else {
      // A file entry that resolves to the staging folder itself, such as "a/..", is refused.
      if (relative->empty()) return fail(unsafe_path());
      fs::create_directories(target.parent_path(), ec);
      if (ec) return fail(install_failed_ec("无法创建 AI 组件目录。", ec));
      Fd out;
      // O_NOFOLLOW refuses a symbolic link at the target path.
      out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (out.fd < 0) return fail(install_failed_errno("无法写入 AI 组件文件。", errno));
      zip_stat_t st;
      zip_stat_init(&st);
      const bool sized = zip_stat_index(archive.za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
      std::uint64_t written = 0;
      for (;;) {
        const zip_int64_t got = zip_fread(entry.zf, chunk.data(), chunk.size());
        if (got < 0) return fail(install_failed_io("无法解压 AI 组件文件。", zip_io_error(zip_file_get_error(entry.zf))));
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        unpacked += static_cast<std::uint64_t>(got);
        // The declared entry size and the 16 GiB overall total are checked before each write, so
        // an entry that unpacks past its stated size stops the install.
        if ((sized && written > st.size) || unpacked > kMaxUnpackedBytes) {
          return fail(install_failed_io("无法解压 AI 组件文件。",
                                        IoError::made("InvalidData", "the entry is larger than the archive declares")));
        }
        if (const int err = write_all(out.fd, chunk.data(), static_cast<std::size_t>(got)))
          return fail(install_failed_errno("无法解压 AI 组件文件。", err));
      }
      if (const int err = out.close()) return fail(install_failed_errno("无法解压 AI 组件文件。", err));
    }
    // Example with 1000 entries: entry 0 reports 1*24/1000+75 = 75, entry 100 reports 77, and the
    // last entry reports 1000*24/1000+75 = 99. Events go out at every 100th entry and at the last
    // one.
    if (i % 100 == 0 || i + 1 == static_cast<zip_uint64_t>(count)) {
      const auto percent = static_cast<std::uint8_t>((i + 1) * 24 / n + 75);
      emit_install_progress(events, new_install_progress("installing", percent, received, total, "正在安装 AI 运行库…"));
    }
  }
  return {};
}

Result<AiModuleStatus> run_install(const fs::path& folder, EventSink& events, const AiModuleDownloadSource& source,
                                   const fs::path& root, const fs::path& download, const fs::path& staging) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(install_failed_ec("无法创建 AI 下载目录。", ec));
  // Leftovers from an interrupted run are removed. Errors here are ignored, since the usual case
  // is that nothing is there.
  fs::remove(download, ec);
  fs::remove_all(staging, ec);

  emit_install_progress(events, new_install_progress("downloading", 0, 0, std::nullopt, kMsgDownloading));
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  auto digest = download_package(source, download, events, received, total);
  if (!digest) return fail(digest.error());
  emit_install_progress(events, new_install_progress("verifying", 72, received, total, "正在校验组件完整性…"));
  // The digest is compared before anything is unpacked, and a mismatch reports the actual digest
  // in the details.
  if (!ascii_iequal(*digest, source.expected_sha256)) {
    return fail(set_error_details(app_error("AI_MODULE_VERIFY_FAILED", "AI 组件完整性校验失败，已停止安装。", true),
                                  Json{{"actualSha256", *digest}}));
  }

  if (auto unpacked = unpack_package(download, staging, events, received, total); !unpacked)
    return fail(unpacked.error());
  std::error_code type_ec;
  // symlink_status makes a symbolic link named python.exe fail the check, just like a missing
  // file.
  if (fs::symlink_status(staging / "python.exe", type_ec).type() != fs::file_type::regular)
    return fail(app_error("AI_MODULE_VERIFY_FAILED", "AI 组件安装后缺少运行文件，已停止启用。", true));

  const fs::path runtime = root / "agent-runtime";
  // The old runtime is removed only when its type could be read and it exists; a failed removal
  // stops the install before the rename.
  if (fs::symlink_status(runtime, type_ec).type() != fs::file_type::not_found && !type_ec) {
    fs::remove_all(runtime, ec);
    if (ec) return fail(install_failed_ec("无法替换旧 AI 运行库。", ec));
  }
  // The finished staging folder becomes agent-runtime in a single rename, since both sit under the
  // same root.
  fs::rename(staging, runtime, ec);
  if (ec) return fail(install_failed_ec("无法完成 AI 运行库安装。", ec));

  // The module is enabled only after the runtime is in place, and that status becomes the
  // command's result.
  auto status = set_ai_module_enabled(folder, true);
  if (!status) return fail(status.error());
  emit_install_progress(events, new_install_progress("completed", 100, received, total, "AI 助手安装完成。"));
  return status;
}

// Process-wide and shared by all threads; it is set while an install is running.
std::atomic<bool> g_installing{false};

}  // namespace

AiModuleDownloadSource default_ai_module_download_source() {
  std::string origin = QV_AI_RUNTIME_ORIGIN;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  // Trailing slashes are dropped before the package path is appended, and https is the only
  // allowed protocol.
  return AiModuleDownloadSource{origin + kRuntimePackagePath, QV_AI_RUNTIME_SHA256, "https"};
}

bool matches_expected_runtime_digest(std::string_view sha256_hex) {
  // Case-insensitive, like the check made after a download.
  return ascii_iequal(sha256_hex, QV_AI_RUNTIME_SHA256);
}

void emit_install_progress(EventSink& events, const AiModuleInstallProgress& progress) {
  // The payload is written once and then passed to emit_all.
  std::string payload;
  write_install_progress(payload, progress);
  try {
    events.emit_all(kEvent, payload);
  } catch (...) {
    // A window that cannot take the event does not stop the installation.
  }
}

Result<AiModuleStatus> install_ai_module(const fs::path& folder, EventSink& events) {
  // The two-argument form uses the built-in origin, the built-in digest and https.
  return install_ai_module(folder, events, default_ai_module_download_source());
}

Result<AiModuleStatus> install_ai_module(const fs::path& folder, EventSink& events,
                                         const AiModuleDownloadSource& source) {
  // If the runtime files are already present, nothing is downloaded; the module is only enabled.
  if (ai_module_files_present()) return set_ai_module_enabled(folder, true);
  // Two runs would share the download file and the staging folder.
  if (g_installing.exchange(true)) {
    // exchange sets the flag and returns its previous value, so a second caller sees true and
    // fails at once with a retryable error.
    return fail(app_error("AI_MODULE_INSTALL_FAILED", "AI 运行库正在安装，请等待当前安装完成。", true));
  }
  // Once this call has taken the flag, this resets it on every return below, including failures.
  struct Release {
    ~Release() { g_installing.store(false); }
  } release;

  const auto root = ai_install_root();
  // A missing install root is a failure that cannot be retried.
  if (!root) return fail(app_error("AI_MODULE_INSTALL_FAILED", "无法定位应用程序目录。", false));
  const fs::path download = folder / kDownloadFile;
  const fs::path staging = *root / kStagingFolder;
  auto outcome = run_install(folder, events, source, *root, download, staging);
  std::error_code ec;
  fs::remove(download, ec);
  // On success the staging folder was already renamed to agent-runtime; on failure its partial
  // contents are dropped. The download file is removed in both cases.
  if (!outcome) fs::remove_all(staging, ec);
  return outcome;
}

}  // namespace qv::ai
