/*
 * Runs the LAN HTTP server that paired phones talk to. start_mobile_sync_server binds a listener,
 * loads and saves the device store, and starts a detached accept thread. Each accepted loopback or
 * private peer gets its own detached thread running handle_sync_request. That function reads one
 * request and serves OPTIONS, health and pairing without credentials. It authenticates everything
 * else against the stored devices and then dispatches through the (method, path) route table. The
 * accept thread, the connection threads and the AppState slot share one MobileSyncState. The
 * slot's handle has a deleter that requests the stop once its last copy is dropped.
 */
#include "sync/sync_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "commands/app_handle.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "sync/pairing.hpp"

namespace qv::sync {

namespace {

// A head that reaches 64 KiB without its blank line ends in a 400.
constexpr std::size_t kHeadLimit = 65536;
constexpr std::uint64_t kBodyLimit = 2097152;          // 2 MiB
constexpr std::uint64_t kUploadBodyLimit = 209715200;  // 200 MiB, targets under /api/v1/files
// Set on each connection as both receive and send timeout, so a stalled phone frees its thread
// after 35 seconds.
constexpr int kIoTimeoutSeconds = 35;

// start_mobile_sync_server copies the endpoint under this lock; set_sync_endpoint replaces it
// under the same lock.
std::mutex endpoint_mutex;
SyncEndpoint& endpoint() {
  static SyncEndpoint value;
  return value;
}

// Starts run one at a time, so two of them never both bind and store a server.
std::mutex start_mutex;

struct RouteTable {
  std::shared_mutex lock;
  std::map<std::pair<std::string, std::string>, RouteHandler> routes;
};
RouteTable& route_table() {
  static RouteTable table;
  return table;
}

// Any status not listed, such as the 500 of document routes, gets "Internal Server Error".
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

// send may write fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a write to a closed
// peer into an EPIPE errno instead of a signal, and EINTR restarts the write.
IoStatus send_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Header names and values are trimmed of these six ASCII space characters only.
std::string_view ascii_trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

IoStatus error_reply(int connection, std::uint16_t status, std::string_view message) {
  return write_json_response(connection, status, Json{{"error", std::string(message)}, {"ok", false}});
}

// Digits with at most one leading "+", fitting 64 bits; anything else counts as 0.
std::uint64_t content_length_of(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checking before multiplying keeps n*10+digit within 64 bits. For example, "+12" gives 12,
    // while "12a", "-1" and any value past 2^64-1 give 0, so a bad header reads no body.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

void set_io_timeouts(int fd) {
  // When a timeout fires, recv fails and read_request answers 400 with the errno text; setsockopt
  // failures are ignored.
  timeval tv{kIoTimeoutSeconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Why a request could not be read: the message of its 400 reply.
struct ReadFailure {
  std::string message;
};

// Reads the head one byte at a time so no body bytes are consumed past the blank line, then reads
// exactly Content-Length bytes of body.
std::expected<SyncRequest, ReadFailure> read_request(int fd) {
  std::string head;
  for (;;) {
    if (head.size() >= kHeadLimit) return std::unexpected(ReadFailure{"请求头不完整"});
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{std::strerror(errno)});
    }
    // A peer that closes before the blank line gets the same message as an oversized head.
    if (n == 0) return std::unexpected(ReadFailure{"请求头不完整"});
    head.push_back(c);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  // Invalid UTF-8 anywhere in the head is rejected before any parsing.
  if (!text::is_valid_utf8(head)) return std::unexpected(ReadFailure{"请求头编码无效"});

  SyncRequest req;
  std::size_t start = 0;
  bool first = true;
  // Splits the head at CRLF. The first line gives the method and target, and each later line with
  // a colon gives one header. The trailing empty lines and any line without a colon add nothing.
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string_view piece(head.data() + start, end - start);
    if (first) {
      first = false;
      std::vector<std::string_view> words;
      std::size_t i = 0;
      // Takes at most the first two whitespace-separated words, so "GET /x HTTP/1.1" gives method
      // GET and target /x; a line with one word gets target "/".
      while (i < piece.size() && words.size() < 2) {
        while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
        std::size_t j = i;
        while (j < piece.size() && !std::isspace(static_cast<unsigned char>(piece[j]))) ++j;
        if (j > i) words.push_back(piece.substr(i, j - i));
        i = j;
      }
      req.method = words.size() > 0 ? std::string(words[0]) : std::string();
      req.target = words.size() > 1 ? std::string(words[1]) : std::string("/");
    } else if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
      std::string name(ascii_trim(piece.substr(0, colon)));
      // Names are lower-cased so header() matches on lower-case names; repeated headers are all
      // kept and header() returns the first.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      req.headers.emplace_back(std::move(name), std::string(ascii_trim(piece.substr(colon + 1))));
    }
    if (end >= head.size()) break;
    start = end + 2;
  }

  const std::uint64_t length = content_length_of(req.header("content-length").value_or(""));
  // The limit is chosen on the raw target, query included, so "/api/v1/files?x=1" also gets the
  // 200 MiB limit.
  const std::uint64_t limit = req.target.starts_with("/api/v1/files") ? kUploadBodyLimit : kBodyLimit;
  if (length > limit) return std::unexpected(ReadFailure{"请求内容过大"});
  // A zero length, from an absent or malformed header, reads no body.
  req.body.assign(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < req.body.size()) {
    const ssize_t n = ::recv(fd, req.body.data() + got, req.body.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A close or error before the full length arrives ends the request with a 400.
    if (n <= 0) return std::unexpected(ReadFailure{"请求正文不完整"});
    got += static_cast<std::size_t>(n);
  }

  // The path is everything before the first '?', so routes are matched without the query.
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  return req;
}

IoStatus health_reply(int connection, MobileSyncState& state) {
  std::string desktop_id;
  // Health is served without credentials; a poisoned config lock leaves desktopDeviceId empty.
  if (auto guard = state.config_lock.lock()) desktop_id = state.config.desktop_device_id;
  return write_json_response(connection, 200,
                             Json{{"computerName", computer_display_name(kComputerFallback)},
                                  {"desktopDeviceId", desktop_id},
                                  {"ok", true},
                                  {"protocolVersion", std::string(kProtocolVersion)}});
}

// The paired phone's id, or the 401 message.
std::expected<std::string, std::string_view> authenticate(const SyncRequest& req, MobileSyncState& state) {
  const auto id = req.header("x-qv-device-id");
  if (!id) return std::unexpected(std::string_view("缺少设备标识"));
  const auto secret = req.header("x-qv-device-secret");
  if (!secret) return std::unexpected(std::string_view("缺少设备凭据"));
  {
    auto guard = state.config_lock.lock();
    if (!guard) return std::unexpected(std::string_view("设备授权状态异常"));
    bool found = false;
    for (const auto& device : state.config.devices) {
      // Both texts are always compared, so the time taken says nothing about either.
      const bool id_equal = equal_in_constant_time(device.device_id, *id);
      const bool secret_equal = equal_in_constant_time(device.secret, *secret);
      found |= id_equal && secret_equal;
    }
    // Every stored device is compared even after a match; no match, including a revoked device,
    // gives 401.
    if (!found) return std::unexpected(std::string_view("设备未配对或授权已撤销"));
  }
  // The last-seen time is written under a second lock after the check; a poisoned lock or a failed
  // save skips it without changing the reply.
  if (auto guard = state.config_lock.lock()) {
    for (auto& device : state.config.devices) {
      if (device.device_id == *id) {
        device.last_seen_at = utc_now_text();
        break;
      }
    }
    (void)save_sync_config(state.config_path, state.config);
  }
  return *id;
}

void request_stop(MobileSyncState& state) {
  // exchange makes every later call return at once, so stop_mobile_sync followed by the handle's
  // deleter produces one wake-up connection; a failed connect is ignored.
  if (state.stop_requested.exchange(true)) return;
  // Wake the blocked accept with a connection to the listener's own address.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(state.port);
    addr.sin_addr.s_addr = htonl(state.lan_ip.value());
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }
}

// Each accept failure sleeps 30 ms and retries unless a stop was requested. Once the wake-up
// connection makes accept return, the loop condition sees the flag and exits.
void accept_loop(int listener, std::shared_ptr<MobileSyncState> state) {
  while (!state->stop_requested.load()) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (state->stop_requested.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    if (!peer_allowed(peer)) {
      ::close(fd);
      continue;
    }
    try {
      // Each connection thread holds its own copy of the state, so the state outlives the accept
      // loop while requests are still being served.
      std::thread([fd, s = state]() mutable { (void)handle_sync_request(fd, std::move(s)); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // no thread for it: the phone sees the connection closed and retries
    }
  }
  // The accept loop's copy is released before the listener is closed.
  state.reset();
  ::close(listener);
}

struct BoundListener {
  int fd = -1;
  std::uint16_t port = 0;
};

std::expected<BoundListener, int> open_listener(const Ipv4& address, std::uint16_t port) {
  int last = 0;
  // Right after a stop the previous listener may still be closing: retry for a second.
  for (int attempt = 0; attempt < 40; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address.value());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0) {
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      return BoundListener{fd, ntohs(bound.sin_port)};
    }
    last = errno;
    ::close(fd);
    if (last != EADDRINUSE) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::unexpected(last);
}

}  // namespace

bool peer_allowed(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto a = Ipv4::from_value(ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr));
    return a.octets[0] == 127 || is_private_ipv4(a);
  }
  if (peer.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    // Masking the low bit of the first byte accepts both the fc and fd prefixes.
    return (a.s6_addr[0] & 0xFE) == 0xFC;  // fc00::/7
  }
  return false;
}

void MobileSyncState::emit_changed(std::string_view what) const {
  if (app) app->emit_all("mobile-sync-changed", json::string_text(what));
}

void set_sync_endpoint(SyncEndpoint value) {
  std::lock_guard lock(endpoint_mutex);
  endpoint() = std::move(value);
}

// Linear scan in arrival order, compared exactly, so callers pass lower-case names.
std::optional<std::string> SyncRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

// If serialization throws, the body becomes {"ok":false} while the given status line is kept.
// Content-Length always matches the bytes sent, and Connection: close matches one request per
// connection.
IoStatus write_json_response(int connection, std::uint16_t status, const Json& value) {
  std::string body;
  try {
    body = json::free_text(value);
  } catch (...) {
    body = R"({"ok":false})";
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  head += "Content-Type: application/json; charset=utf-8\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += "Access-Control-Allow-Origin: *\r\n";
  head += "Access-Control-Allow-Headers: Content-Type, X-QV-Device-Id, X-QV-Device-Secret\r\n";
  head += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n\r\n";
  if (auto r = send_all(connection, head); !r) return r;
  return send_all(connection, body);
}

// The caller supplies the content type; the head always says 200 and its length comes from the
// bytes sent after it.
IoStatus write_download_head(int connection, std::string_view content_type, std::string_view bytes) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(bytes.size()) + "\r\n";
  head += "Connection: close\r\n";
  head += "Access-Control-Allow-Origin: *\r\n";
  head += "Access-Control-Allow-Headers: X-QV-Device-Id, X-QV-Device-Secret\r\n";
  head += "Access-Control-Allow-Methods: GET, OPTIONS\r\n\r\n";
  if (auto r = send_all(connection, head); !r) return r;
  return send_all(connection, bytes);
}

// Example: query "a=1&name=x%41+y" with name "name" gives "xA y". Keys are compared undecoded. A
// key without '=' gives an empty value, and a '%' without two hex digits after it is kept as is.
// The decoded bytes pass through lossy_utf8.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (key == name) {
      const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      std::string bytes;
      const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          bytes.push_back(' ');
        } else if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
          bytes.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
          i += 2;
        } else {
          bytes.push_back(raw[i]);
        }
      }
      return text::lossy_utf8(bytes);
    }
    // Only the first parameter of that name is decoded; a name that never appears gives nullopt.
    if (end >= query.size()) return std::nullopt;
    start = end + 1;
  }
}

std::uint64_t unix_now_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock before 1970 gives 0 instead of a wrapped value.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

std::string unix_time_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Years past 9999 return an empty text so the year keeps four digits; negative input was
  // clamped, so -5 gives "1970-01-01T00:00:00+00:00".
  if (!::gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999) return {};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string utc_now_text() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return unix_time_text(s.count());
}

// Runs over the longer length, reading missing bytes as 0. A size mismatch alone makes the result
// false: "ab" against "abc" starts with diff 1 and still walks 3 bytes.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// A later registration of the same method and path replaces the earlier handler.
void register_sync_route(std::string method, std::string path, RouteHandler handler) {
  auto& table = route_table();
  std::unique_lock lock(table.lock);
  table.routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void register_sync_document_route(std::string path,
                                  std::function<Result<Json>(const std::shared_ptr<MobileSyncState>&)> build) {
  register_sync_route("GET", std::move(path), [build = std::move(build)](RouteContext& ctx) {
    auto document = build(ctx.state);
    if (!document) return error_reply(ctx.connection, 500, document.error().message);
    return write_json_response(ctx.connection, 200, Json{{"data", std::move(*document)}, {"ok", true}});
  });
}

IoStatus handle_sync_request(int connection, std::shared_ptr<MobileSyncState> state) {
  set_io_timeouts(connection);
  IoStatus outcome = [&]() -> IoStatus {
    auto req = read_request(connection);
    if (!req) return error_reply(connection, 400, req.error().message);
    // OPTIONS gets 200 on any path before authentication, so cross-origin preflight receives the
    // CORS headers.
    if (req->method == "OPTIONS") return write_json_response(connection, 200, Json{{"ok", true}});
    if (req->method == "GET" && req->path == "/api/v1/health") return health_reply(connection, *state);
    // Pairing is served before authentication because the phone has no credentials until it
    // completes.
    if (req->method == "POST" && req->path == "/api/v1/pair") return handle_pair_request(connection, state, *req);

    auto device = authenticate(*req, *state);
    if (!device) return error_reply(connection, 401, device.error());
    RouteHandler handler;
    {
      auto& table = route_table();
      std::shared_lock lock(table.lock);
      // Looked up by method and query-less path; the handler is copied so it runs after the shared
      // lock is released.
      if (auto it = table.routes.find({req->method, req->path}); it != table.routes.end()) handler = it->second;
    }
    if (!handler) return error_reply(connection, 404, "接口不存在");
    // RouteContext holds references to locals of this lambda, which stay alive until the handler
    // returns.
    RouteContext ctx{connection, state, *req, *device};
    return handler(ctx);
  }();
  ::shutdown(connection, SHUT_WR);
  ::close(connection);
  return outcome;
}

AppError sync_state_invalid_error() { return app_error("SYNC_STATE_INVALID", "手机联动状态异常。", true); }

Result<std::shared_ptr<MobileSyncState>> start_mobile_sync_server(app::AppState& slot,
                                                                  std::shared_ptr<storage::OpenWorkspace> workspace,
                                                                  EventSink& app, std::optional<SyncConfig> config) {
  // Serializes starts so two callers never both bind and install a server.
  std::lock_guard serial(start_mutex);
  {
    auto guard = slot.mobile_sync_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    // A running server is reused: only its workspace is swapped, and the given config is not
    // applied.
    if (slot.mobile_sync) {
      auto ws_guard = slot.mobile_sync->workspace_lock.lock();
      if (!ws_guard) return fail(sync_state_invalid_error());
      slot.mobile_sync->workspace = std::move(workspace);
      return slot.mobile_sync;
    }
  }

  SyncEndpoint where;
  {
    std::lock_guard lock(endpoint_mutex);
    where = endpoint();
  }
  // An endpoint without select_address counts as having no address.
  const auto lan_ip = where.select_address ? where.select_address() : std::nullopt;
  if (!lan_ip)
    return fail(app_error("NETWORK_UNAVAILABLE", "未找到可供手机访问的局域网地址，请检查 Wi-Fi、网线或防火墙。", true));
  auto listener = open_listener(*lan_ip, where.port);
  if (!listener)
    return fail(app_error_from_errno("NETWORK_UNAVAILABLE", "手机联动端口被占用或被防火墙阻止。", listener.error(), true));

  const auto config_path = sync_config_path(*workspace);
  SyncConfig store = config ? std::move(*config) : load_sync_config(config_path);
  // The store is saved before any thread starts; a failed save closes the listener and installs
  // nothing.
  if (auto saved = save_sync_config(config_path, store); !saved) {
    ::close(listener->fd);
    return fail(saved.error());
  }

  auto inner = std::make_shared<MobileSyncState>();
  inner->app = &app;
  inner->config_path = config_path;
  inner->workspace = std::move(workspace);
  inner->config = std::move(store);
  inner->port = listener->port;
  inner->lan_ip = *lan_ip;
  try {
    // The accept thread receives its own copy of inner.
    std::thread(accept_loop, listener->fd, inner).detach();
  } catch (const std::system_error& e) {
    ::close(listener->fd);
    return fail(app_error_from_errno("NETWORK_UNAVAILABLE", "手机联动端口被占用或被防火墙阻止。", e.code().value(), true));
  }
  // The slot's handle: once the last copy taken from the slot is gone (the slot is
  // emptied or AppState is dropped), the server is told to stop.
  std::shared_ptr<MobileSyncState> handle(inner.get(), [keep = inner](MobileSyncState*) mutable {
    request_stop(*keep);
    keep.reset();
  });
  {
    auto guard = slot.mobile_sync_lock.lock();
    // Returning here drops the only handle, whose deleter stops the server just started.
    if (!guard) return fail(sync_state_invalid_error());
    slot.mobile_sync = handle;
  }
  // A successful start clears the slot's previous start error.
  if (auto guard = slot.mobile_sync_error_lock.lock()) slot.mobile_sync_error.reset();
  return handle;
}

void start_mobile_sync(app::AppState& slot, std::shared_ptr<storage::OpenWorkspace> workspace, EventSink& app) {
  if (!workspace) return;
  // The loaded store decides whether to start and is then handed over, so start_mobile_sync_server
  // does not read it again.
  SyncConfig store = load_sync_config(sync_config_path(*workspace));
  if (store.devices.empty()) return;
  auto started = start_mobile_sync_server(slot, std::move(workspace), app, std::move(store));
  if (started) return;
  if (auto guard = slot.mobile_sync_error_lock.lock()) slot.mobile_sync_error = started.error().message;
}

void stop_mobile_sync(app::AppState& slot) {
  std::shared_ptr<MobileSyncState> server;
  {
    auto guard = slot.mobile_sync_lock.lock();
    if (!guard) return;
    // Moving out empties the slot. The stop is requested under the lock, and the local copy is
    // released after the lock, when the deleter finds the stop already requested.
    server = std::move(slot.mobile_sync);
    slot.mobile_sync.reset();
    if (server) request_stop(*server);
  }
}

}  // namespace qv::sync
