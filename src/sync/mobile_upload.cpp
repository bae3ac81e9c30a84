/*
 * Runs a short-lived HTTP server through which a phone on the same network sends files into the
 * workspace. start_mobile_upload binds a listener on the chosen LAN address with a kernel-picked
 * port. It then creates a MobileUploadSession with a token and an expiry, publishes it in the app
 * state slot and starts a detached accept_loop thread. Each accepted connection gets its own
 * detached thread running handle_upload_request, which checks the session and token and either
 * serves the upload page or streams the body into a new file in the receive folder. The slot, the
 * accept loop and every handler share the session through shared_ptr, and stop_mobile_upload marks
 * it stopped and wakes the blocked accept.
 */
#include "sync/mobile_upload.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "sync/phone_files.hpp"
#include "sync/phone_upload_page.hpp"
#include "sync/sync_server.hpp"
#include "workspace/names.hpp"

namespace qv::sync {

namespace fs = std::filesystem;

namespace {

// This caps the request head, which handle_upload_request reads byte by byte; a head that reaches
// the cap without a blank line is parsed as it stands.
constexpr std::size_t kHeadLimit = 65'536;
constexpr std::size_t kChunk = 8'192;
constexpr std::string_view kSlotInvalid = "上传服务状态异常。";

std::mutex g_selector_mutex;
// The address chooser can be replaced through set_upload_address_selector and is read only under
// g_selector_mutex.
std::function<std::optional<Ipv4>()> g_selector = select_lan_ipv4;

std::optional<Ipv4> selected_address() {
  std::function<std::optional<Ipv4>()> select;
  {
    std::lock_guard lock(g_selector_mutex);
    // The chooser is copied under the lock and called after the lock is released, so a slow
    // network query never holds the mutex.
    select = g_selector;
  }
  return select ? select() : std::nullopt;
}

std::string without_dashes(std::string id) {
  std::erase(id, '-');
  return id;
}

// Stem and extension as a file name splits at its last dot; a name whose only dot is
// its first character has no extension.
std::pair<std::string, std::optional<std::string>> split_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  // "photo.tar.gz" gives "photo.tar" and "gz", ".hidden" has no extension, and "name." gives an
  // empty extension; ".." is named here because its last dot is not at position 0.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

bool nothing_at(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a dangling link counts as free here, unlike in no_entry_at.
  return ::stat(p.c_str(), &st) != 0;
}

// No entry at all, a dangling link included.
bool no_entry_at(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) != 0;
}

fs::path unique_path_by(const fs::path& folder, std::string_view name, bool (*free)(const fs::path&)) {
  const fs::path plain = folder / fs::path(std::string(name));
  // When "report.pdf" is taken, the next tries are "report (1).pdf", then "report (2).pdf", up to
  // 9999; after that the name comes from new_id with a .bin extension.
  if (free(plain)) return plain;
  auto [stem, ext] = split_stem(name);
  if (stem.empty()) stem = "file";
  const std::string dot_ext = ext ? "." + *ext : std::string();
  for (int n = 1; n <= 9999; ++n) {
    fs::path candidate = folder / fs::path(stem + " (" + std::to_string(n) + ")" + dot_ext);
    if (free(candidate)) return candidate;
  }
  return folder / fs::path(stem + "-" + new_id() + ".bin");
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a phone that hung up produce an error here instead of a signal to the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_upload_response(int connection, int status, std::string_view content_type, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Each connection carries one request and is closed after the reply.
  head += "Connection: close\r\n";
  head += "Access-Control-Allow-Origin: *\r\n\r\n";
  return send_all(connection, head) && send_all(connection, body);
}

bool text_reply(int connection, int status, std::string_view body) {
  return write_upload_response(connection, status, "text/plain; charset=utf-8", body);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void add_received(MobileUploadSession& session, const std::string& path) {
  // The path is recorded only when the lock call yields a guard; otherwise it is dropped without
  // an error.
  if (auto guard = session.received_lock.lock()) session.received.insert(path);
}

struct UploadRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  std::vector<std::string> header_lines;
};

UploadRequest parse_head(std::string_view head_bytes) {
  const std::string head = text::lossy_utf8(head_bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits the head on CRLF; the blank lines that end the head come out as empty lines, which are
  // not kept as headers.
  while (start <= head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  UploadRequest r;
  const std::string& first = lines.empty() ? std::string() : lines.front();
  std::vector<std::string> words;
  for (std::size_t i = 0; i < first.size();) {
    while (i < first.size() && (first[i] == ' ' || first[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < first.size() && first[j] != ' ' && first[j] != '\t') ++j;
    if (j > i) words.push_back(first.substr(i, j - i));
    i = j;
  }
  r.method = words.size() > 0 ? words[0] : std::string();
  r.target = words.size() > 1 ? words[1] : std::string("/");
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  // Only the first '?' splits path from query, and a target without one has an empty query.
  r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) r.header_lines.push_back(lines[i]);
  return r;
}

bool send_all_file(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the target file new (never through an existing entry or link), taking the
// next free name when another upload took the chosen one meanwhile.
int create_target(const fs::path& folder, std::string_view name, fs::path& chosen) {
  // O_EXCL with O_NOFOLLOW fails when any entry, a link included, appeared after the name was
  // chosen; EEXIST means another upload took that name, so the next free one is tried, up to 64
  // times.
  for (int attempt = 0; attempt < 64; ++attempt) {
    chosen = unique_path_by(folder, name, no_entry_at);
    const int fd = ::open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Any other open error ends the attempts and returns -1 with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void handle_upload(int connection, MobileUploadSession& session, const UploadRequest& request) {
  const auto length = content_length_of(request.header_lines);
  // A missing or unreadable Content-Length is answered like an empty or oversized one, with 413.
  if (!length || *length < 1 || *length > kUploadMaxBytes) {
    text_reply(connection, 413, "file too large or empty");
    return;
  }
  // The name is sanitised before the extension check, so the check sees the name that will be
  // written; without a filename parameter the name is upload.bin.
  const std::string name = sanitize_upload_name(query_param(request.query, "filename").value_or("upload.bin"));
  if (!allowed_upload_extension(name)) {
    text_reply(connection, 415, "file type not allowed");
    return;
  }
  // Before each upload the old inbox is moved into the receive folder, which also creates that
  // folder; the moved files are listed as received.
  auto moved = migrate_legacy_inbox(session.receive_folder, session.legacy_inbox);
  if (!moved) return;
  for (const auto& p : *moved) add_received(session, text::lossy_utf8(p.string()));

  fs::path target;
  const int file = create_target(session.receive_folder, name, target);
  if (file < 0) return;
  std::uint64_t missing = *length;
  std::array<char, kChunk> buffer{};
  bool failed = false;
  while (missing > 0) {
    // Each read asks for at most the bytes still owed, so nothing past the declared length is
    // taken from the socket.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(missing, kChunk));
    const ssize_t n = ::recv(connection, buffer.data(), want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { failed = true; break; }
    // The phone closed early: the partial file is removed below and the reply is 400, whose phrase
    // falls to the generic "Error".
    if (n == 0) break;
    if (!send_all_file(file, buffer.data(), static_cast<std::size_t>(n))) { failed = true; break; }
    missing -= static_cast<std::uint64_t>(n);
  }
  if (failed || missing > 0) {
    ::close(file);
    std::error_code ec;
    fs::remove(target, ec);
    // A receive or disk write error removes the partial file and sends no reply.
    if (!failed) text_reply(connection, 400, "incomplete upload");
    return;
  }
  session.upload_count.fetch_add(1);
  add_received(session, text::lossy_utf8(target.string()));
  // The count and the received list already include this file when the reply goes out.
  write_upload_response(connection, 200, "application/json; charset=utf-8", R"({"ok":true,"message":"uploaded"})");
  ::close(file);
}

void accept_loop(int listener, std::shared_ptr<MobileUploadSession> session) {
  const int flags = ::fcntl(listener, F_GETFL);
  // The listener is made blocking so that accept waits instead of returning at once.
  if (flags >= 0) ::fcntl(listener, F_SETFL, flags & ~O_NONBLOCK);
  // stopped and the expiry are checked only between accepts, so a wait in accept ends with the
  // next connection, including the one stop_session makes.
  while (!session->stopped.load() && !session->expired()) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (session->stopped.load()) break;
      // A short pause after a failed accept keeps persistent errors from spinning the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    try {
      // Each handler thread holds its own reference to the session, so the session lives until its
      // last request ends.
      std::thread(handle_upload_request, connection, session).detach();
    } catch (...) {
      ::close(connection);
    }
  }
  // stopped is set so that mobile_upload_status treats an ended loop as gone; the loop closes the
  // listener itself when it ends.
  session->stopped.store(true);
  session.reset();
  ::close(listener);
}

// Sets stopped and wakes the accept loop; the caller holds the slot lock.
void stop_session(MobileUploadSession& session) {
  session.stopped.store(true);
  // Connecting to its own listener wakes the accept blocked in accept_loop; that connection
  // reaches handle_upload_request, which sees stopped and answers 403.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(session.port);
  ::inet_pton(AF_INET, session.lan_ip.c_str(), &addr.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

}  // namespace

void set_upload_address_selector(std::function<std::optional<Ipv4>()> select) {
  std::lock_guard lock(g_selector_mutex);
  g_selector = std::move(select);
}

void append_mobile_upload_status(std::string& out, const MobileUploadStatus& s) {
  json::ObjectWriter w(out);
  w.boolean("active", s.active)
      .opt_str("uploadUrl", s.upload_url)
      .opt_str("token", s.token)
      .opt_str("lanIp", s.lan_ip)
      .opt_u64("port", s.port ? std::optional<std::uint64_t>(*s.port) : std::nullopt)
      .opt_str("expiresAt", s.expires_at)
      .u64("sessionUploadCount", s.session_upload_count)
      .str("computerName", s.computer_name)
      .opt_str("error", s.error);
  w.end();
}

void append_received_upload_files(std::string& out, const std::vector<ReceivedUploadFile>& files) {
  json::append_list(out, files, [](std::string& o, const ReceivedUploadFile& f) {
    json::ObjectWriter w(o);
    // isDirectory is always false because list_received_uploads skips directories.
    w.str("name", f.name).str("path", f.path).u64("sizeBytes", f.size_bytes).boolean("isDirectory", false);
    w.opt_str("modifiedAt", f.modified_at);
    w.end();
  });
}

std::string sanitize_upload_name(std::string_view raw) { return safe_upload_file_name(raw, "upload.bin"); }

bool allowed_upload_extension(std::string_view name) {
  static constexpr std::array<std::string_view, 28> kAllowed = {
      "jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "mp4", "mov", "avi", "mkv", "webm", "m4v", "pdf",
      "doc", "docx", "ppt", "pptx", "xls", "xlsx", "txt", "md",  "zip", "rar", "7z",  "mp3", "wav", "m4a"};
  const auto ext = split_stem(name).second;
  // The extension must be valid UTF-8 and is compared in ASCII lower case, so "IMG.JPG" passes,
  // while "notes" with no extension and "name." with an empty one do not.
  if (!ext || text::lossy_utf8(*ext) != *ext) return false;
  const std::string lower = ascii_lower(*ext);
  return std::find(kAllowed.begin(), kAllowed.end(), lower) != kAllowed.end();
}

// This uses stat, so a dangling link counts as a free name here; create_target uses no_entry_at
// instead.
fs::path unique_file_path(const fs::path& folder, std::string_view name) { return unique_path_by(folder, name, nothing_at); }

std::expected<std::vector<fs::path>, IoError> migrate_legacy_inbox(const fs::path& receive_folder,
                                                                   const fs::path& legacy_inbox) {
  std::error_code ec;
  // The receive folder is created even when there is no old inbox, and a missing old inbox gives
  // an empty list.
  fs::create_directories(receive_folder, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  if (!fs::is_directory(legacy_inbox, ec)) return std::vector<fs::path>{};
  std::vector<fs::path> moved;
  fs::directory_iterator it(legacy_inbox, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    // Directories and links stay in the old inbox; symlink_status judges the entry itself, not its
    // target.
    if (fs::is_directory(status) || fs::is_symlink(status)) continue;
    const fs::path source = it->path();
    const fs::path destination = unique_file_path(receive_folder, text::lossy_utf8(source.filename().string()));
    // Rename is tried first; when it fails, as it does across file systems, the file is copied,
    // its size is checked and the source is removed.
    fs::rename(source, destination, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(source, destination, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
      const auto copied = fs::file_size(destination, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
      const auto original = fs::file_size(source, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
      // A size mismatch removes the copy and leaves the source in place.
      if (copied != original) {
        fs::remove(destination, ec);
        return std::unexpected(IoError::made("InvalidData", "legacy mobile file verification failed"));
      }
      fs::remove(source, ec);
      if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
    // An error stops the migration at the current file; files moved before it stay in the receive
    // folder but are not reported.
    moved.push_back(destination);
  }
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return moved;
}

std::optional<std::uint64_t> content_length_of(const std::vector<std::string>& header_lines) {
  for (const auto& line : header_lines) {
    const auto colon = line.find(':');
    // The header name is compared in ASCII lower case, so "Content-Length" and "content-length"
    // both match.
    if (colon == std::string::npos || ascii_lower(line.substr(0, colon)) != "content-length") continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
    // One leading '+' is accepted, and at most 20 digits may follow, the most a 64-bit count can
    // need.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty() || value.size() > 20) continue;
    std::uint64_t n = 0;
    bool ok = true;
    for (char c : value) {
      if (c < '0' || c > '9') { ok = false; break; }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // This refuses a value past UINT64_MAX: n*10+digit must not exceed it, so n may be at most
      // (UINT64_MAX-digit)/10.
      if (n > (UINT64_MAX - digit) / 10) { ok = false; break; }
      n = n * 10 + digit;
    }
    // The first well-formed Content-Length wins, and malformed ones are skipped.
    if (ok) return n;
  }
  return std::nullopt;
}

void handle_upload_request(int connection, std::shared_ptr<MobileUploadSession> session) {
  // Thirty-second receive and send limits end a stalled phone's thread instead of leaving it
  // blocked.
  timeval timeout{30, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string head;
  bool read_failed = false;
  // The head is read one byte at a time so that no body byte is taken past the blank line;
  // handle_upload then reads exactly Content-Length bytes from the socket.
  while (head.size() < kHeadLimit && !head.ends_with("\r\n\r\n")) {
    char c;
    const ssize_t n = ::recv(connection, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive error, the timeout included, closes the connection without a reply.
    if (n < 0) { read_failed = true; break; }
    if (n == 0) break;
    head.push_back(c);
  }
  if (!read_failed) {
    const UploadRequest request = parse_head(head);
    if (session->stopped.load() || session->expired()) {
      text_reply(connection, 403, "session expired");
    } else if (!equal_in_constant_time(query_param(request.query, "token").value_or(""), session->token)) {
      text_reply(connection, 403, "invalid token");
    } else {
      const std::string method = ascii_lower(request.method);
      // The method is matched in ASCII lower case; GET on "/" or "/upload" serves the page, and
      // POST is accepted only on "/upload".
      if (method == "get" && (request.path == "/upload" || request.path == "/")) {
        write_upload_response(connection, 200, "text/html; charset=utf-8",
                              phone_upload_page_html(computer_display_name(kUploadComputerFallback)));
      } else if (method == "post" && request.path == "/upload") {
        handle_upload(connection, *session, request);
      } else {
        text_reply(connection, 404, "not found");
      }
    }
  }
  ::close(connection);
}

MobileUploadStatus build_upload_status(const MobileUploadSession* session, std::optional<std::string> error) {
  MobileUploadStatus s;
  s.computer_name = computer_display_name(kUploadComputerFallback);
  s.error = std::move(error);
  if (!session) return s;
  s.active = true;
  s.upload_url = "http://" + session->lan_ip + ":" + std::to_string(session->port) + "/upload?token=" + session->token;
  s.token = session->token;
  s.lan_ip = session->lan_ip;
  s.port = session->port;
  // The shown expiry is the wall-clock start plus the lifetime, while expired() itself works from
  // the steady-clock time set in start_mobile_upload.
  s.expires_at = unix_time_text(static_cast<std::int64_t>(session->started_at) + kUploadSessionLifetime.count());
  s.session_upload_count = session->upload_count.load();
  return s;
}

void stop_mobile_upload(app::AppState& slot) {
  auto guard = slot.mobile_upload_lock.lock();
  if (!guard) return;
  // The session leaves the slot under the lock, and stop_session runs while the lock is still
  // held, as it requires.
  std::shared_ptr<MobileUploadSession> session = std::move(slot.mobile_upload);
  slot.mobile_upload.reset();
  if (session) stop_session(*session);
}

Result<MobileUploadStatus> start_mobile_upload(app::AppState& slot, const fs::path& workspace_root) {
  // Any earlier session is stopped before a new listener is opened.
  stop_mobile_upload(slot);
  const auto address = selected_address();
  if (!address)
    return fail(app_error("NETWORK_UNAVAILABLE", "暂时无法开启手机传入，请检查网络或防火墙设置。", true));
  const fs::path receive_folder = workspace_root / "资源" / "手机文件传输";
  const fs::path legacy_inbox = workspace_root / ".quorvane" / "resources" / "mobile-inbox";

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // io_fail closes the listener when it was opened, so each early return leaves no open socket.
  const auto io_fail = [&](std::string_view message, int err) {
    if (listener >= 0) ::close(listener);
    return fail(app_error_from_io("NETWORK_UNAVAILABLE", message, IoError::from_errno(err), true));
  };
  if (listener < 0) return io_fail("无法监听上传端口。", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(address->value());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0)
    return io_fail("无法监听上传端口。", errno);
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags & ~O_NONBLOCK) != 0) return io_fail("网络端口设置失败。", errno);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return io_fail("无法读取上传端口。", errno);

  auto session = std::make_shared<MobileUploadSession>();
  // The token is a new id with its hyphens removed; phones present it as the token query
  // parameter.
  session->token = without_dashes(new_id());
  session->started_at = unix_now_seconds();
  session->lan_ip = address->text();
  // Every field is set before the session is published or its thread starts, so readers never see
  // a half-filled session.
  session->set_expires_at(std::chrono::steady_clock::now() + kUploadSessionLifetime);
  session->receive_folder = receive_folder;
  session->legacy_inbox = legacy_inbox;
  session->port = ntohs(local.sin_port);

  // The slot lock is held while the thread starts and the session is stored, so a status call
  // never sees a running loop without its session in the slot.
  auto guard = slot.mobile_upload_lock.lock();
  if (!guard) {
    ::close(listener);
    return fail(app_error("DEVICE_OFFLINE", kSlotInvalid, true));
  }
  try {
    std::thread(accept_loop, listener, session).detach();
  } catch (...) {
    ::close(listener);
    return fail(app_error("DEVICE_OFFLINE", kSlotInvalid, true));
  }
  slot.mobile_upload = session;
  return build_upload_status(session.get(), std::nullopt);
}

MobileUploadStatus mobile_upload_status(app::AppState& slot) {
  {
    auto guard = slot.mobile_upload_lock.lock();
    if (!guard) return build_upload_status(nullptr, std::string(kSlotInvalid));
    if (!slot.mobile_upload) return build_upload_status(nullptr, std::nullopt);
    // A live session is reported as it is; a stopped or expired one is removed below.
    if (!slot.mobile_upload->stopped.load() && !slot.mobile_upload->expired())
      return build_upload_status(slot.mobile_upload.get(), std::nullopt);
  }
  // The lock is released before this call because stop_mobile_upload takes it again.
  stop_mobile_upload(slot);
  return build_upload_status(nullptr, "二维码已失效，请重新尝试。");
}

std::vector<ReceivedUploadFile> list_received_uploads(app::AppState& slot) {
  std::vector<ReceivedUploadFile> out;
  auto guard = slot.mobile_upload_lock.lock();
  if (!guard || !slot.mobile_upload) return out;
  std::vector<std::string> paths;
  {
    auto received = slot.mobile_upload->received_lock.lock();
    if (!received) return out;
    // The paths are copied under the session's own lock and checked on disk after that lock is
    // released.
    paths.assign(slot.mobile_upload->received.begin(), slot.mobile_upload->received.end());
  }
  for (const auto& text : paths) {
    struct stat st{};
    // Files deleted since they arrived, and paths that now name a directory, are left out.
    if (::stat(text.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ReceivedUploadFile f;
    const std::string name = text::lossy_utf8(fs::path(text).filename().string());
    f.name = name.empty() ? "file" : name;
    f.path = text;
    f.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // A modification time before 1970 leaves modifiedAt empty.
    if (st.st_mtime >= 0) f.modified_at = unix_time_text(static_cast<std::int64_t>(st.st_mtime));
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace qv::sync
