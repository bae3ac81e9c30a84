/*
 * Serves WebSocket connections on a loopback port, with one acceptor thread and one worker thread
 * per connection. start binds the socket and launches accept_loop, which hands each accepted
 * socket to serve. serve reads and checks the HTTP upgrade request, asks the admit handler,
 * answers 101, then reads frames and passes each complete text message to the message handler.
 * Each WebSocketConnection takes its own write lock before writing to the socket, so frames sent
 * from several threads do not interleave. stop wakes the acceptor through a pipe, shuts every live
 * connection down and joins all threads before closing the descriptors.
 */
#include "hosts/web/web_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qv::web {

namespace {

// ASCII-only lowercasing, which is enough for header names and the tokens compared here; bytes of
// 0x80 and above stay unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Strips spaces and tabs from both ends, but a carriage return only from the end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// MSG_NOSIGNAL makes a write to a peer that has gone away fail with an error instead of raising
// SIGPIPE. The loop keeps going after partial writes.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A return of 0 means the peer closed before n bytes came, so it counts as failure. Once the
// receive timeout set in serve runs out, recv fails and this returns false.
bool recv_all(int fd, char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, data, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Reads the handshake request up to its blank line.
std::optional<Handshake> read_handshake(int fd) {
  std::string buf;
  char chunk[2048];
  while (buf.find("\r\n\r\n") == std::string::npos) {
    // The 16 KiB limit is checked before each read, so a header block can grow to about 18 KiB
    // before it is refused.
    if (buf.size() > 16 * 1024) return std::nullopt;
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(r));
  }
  // Nothing may follow the handshake before our answer.
  if (buf.size() != buf.find("\r\n\r\n") + 4) return std::nullopt;
  Handshake h;
  std::string_view rest = buf;
  const auto line_end = rest.find("\r\n");
  std::string_view line = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 2);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  // Needs two distinct spaces: "GET /ws?x=1 HTTP/1.1" gives method "GET" and target "/ws?x=1". A
  // line with one space makes sp1 equal sp2 and is refused.
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  h.method = std::string(line.substr(0, sp1));
  h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (line.substr(sp2 + 1) != "HTTP/1.1") return std::nullopt;
  while (true) {
    const auto e = rest.find("\r\n");
    // Stops at the empty line that ends the headers (e == 0).
    if (e == std::string_view::npos || e == 0) break;
    std::string_view header = rest.substr(0, e);
    rest.remove_prefix(e + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = lower(trim(header.substr(0, colon)));
    const std::string value(trim(header.substr(colon + 1)));
    auto [it, fresh] = h.headers.emplace(name, value);
    if (!fresh) {
      // Repeated headers join as a list; a repeated Host or Origin is refused by the host.
      it->second += name == "cookie" ? "; " : ", ";
      it->second += value;
      // Duplicates of these three headers refuse the whole handshake, so the host never sees a
      // joined value for them.
      if (name == "host" || name == "origin" || name == "sec-websocket-key") return std::nullopt;
    }
  }
  return h;
}

// Lowercases the list, splits it on commas and trims each item, so "keep-alive, Upgrade" contains
// "upgrade". The token passed in must already be lower case.
bool has_token(const std::string& list, std::string_view token) {
  const std::string l = lower(list);
  std::string_view rest = l;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (trim(rest.substr(0, comma)) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// A missing header reads as an empty string, so checks such as version == "13" fail when the
// header is absent.
std::string Handshake::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Appends the protocol's fixed GUID to the client key, takes its SHA-1 and returns it in base64.
// The 20-byte digest encodes to 28 characters, well inside the 64-byte buffer.
std::string websocket_accept_key(std::string_view key) {
  const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
}

// ---- connection --------------------------------------------------------------------

WebSocketConnection::~WebSocketConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Server frames are sent unmasked with FIN set (0x80). The length form depends on the size: a
// 300-byte payload gets 126 followed by 0x01 0x2C, and sizes above 65535 get 127 and eight
// big-endian bytes. open_ is checked under the write lock, so nothing is written after a failed
// write or after close.
bool WebSocketConnection::send_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 10);
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xff));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xff));
  }
  frame.append(payload);
  std::lock_guard l(write_mutex_);
  if (!open_.load()) return false;
  if (!send_all(fd_, frame.data(), frame.size())) {
    open_ = false;
    return false;
  }
  return true;
}

bool WebSocketConnection::send_text(std::string_view text) { return send_frame(0x1, text); }

// Shutdown wakes a worker blocked in recv, so its loop ends. The descriptor itself stays valid
// until the destructor runs.
void WebSocketConnection::close() {
  open_ = false;
  ::shutdown(fd_, SHUT_RDWR);
}

// ---- server ------------------------------------------------------------------------

WebSocketServer::WebSocketServer(Handlers handlers) : handlers_(std::move(handlers)) {}

WebSocketServer::~WebSocketServer() { stop(); }

// Port 0 lets the system pick a free loopback port, which getsockname then reports. The wake pipe
// must exist before the acceptor thread starts polling it.
Status WebSocketServer::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(app_error_from_errno("WEB_HOST_BIND_FAILED", "无法打开本地端口。", errno, false));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    return fail(app_error_from_errno("WEB_HOST_BIND_FAILED", "无法打开本地端口。", errno, false));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    return fail(app_error_from_errno("WEB_HOST_BIND_FAILED", "无法打开本地端口。", errno, false));
  }
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

void WebSocketServer::stop() {
  // The exchange makes a second call, such as the one from the destructor, do nothing.
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    const char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  // The acceptor is joined before workers_ is taken, so no new worker can be added after the swap.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard l(mutex_);
    for (auto& weak : connections_)
      if (auto c = weak.lock()) c->close();
  }
  // The worker threads are joined outside the lock, because accept_loop needs the same mutex.
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void WebSocketServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop, even when a connection is waiting as well.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_shared<WebSocketConnection>(fd);
    std::lock_guard l(mutex_);
    // Connections whose workers have finished are pruned on each accept, so the list does not grow
    // with every page load.
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    connections_.push_back(conn);
    // The lambda holds a shared_ptr to the connection, which keeps it and its descriptor alive
    // until serve returns.
    workers_.emplace_back([this, conn] { serve(conn); });
  }
}

void WebSocketServer::serve(std::shared_ptr<WebSocketConnection> conn) {
  const int fd = conn->fd_;
  timeval handshake_timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &handshake_timeout, sizeof handshake_timeout);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  auto refuse = [&](std::string_view status) {
    const std::string answer = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, answer.data(), answer.size());
    conn->close();
  };
  auto h = read_handshake(fd);
  if (!h) return refuse("400 Bad Request");
  if (h->method != "GET" || !has_token(h->header("upgrade"), "websocket") ||
      !has_token(h->header("connection"), "upgrade") || h->header("sec-websocket-version") != "13" ||
      h->header("sec-websocket-key").empty()) {
    return refuse("400 Bad Request");
  }
  // Without an admit handler every handshake is refused with 403.
  if (!handlers_.admit || !handlers_.admit(*h, *conn)) return refuse("403 Forbidden");
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + websocket_accept_key(h->header("sec-websocket-key")) +
                             "\r\n\r\n";
  {
    // Takes the connection's write lock, as every other write to this socket does.
    std::lock_guard l(conn->write_mutex_);
    if (!send_all(fd, answer.data(), answer.size())) return conn->close();
  }
  timeval none{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  if (handlers_.opened) handlers_.opened(conn);

  std::string message;
  bool in_message = false;
  std::uint16_t close_code = 1000;
  while (!stopping_.load()) {
    unsigned char head[2];
    if (!recv_all(fd, reinterpret_cast<char*>(head), 2)) break;
    const bool fin = head[0] & 0x80;
    const std::uint8_t opcode = head[0] & 0x0f;
    const bool masked = head[1] & 0x80;
    std::uint64_t len = head[1] & 0x7f;
    // A set reserved bit (0x70) or an unmasked client frame closes with 1002.
    if ((head[0] & 0x70) != 0 || !masked) {  // no extensions; clients always mask
      close_code = 1002;
      break;
    }
    // Reads the extended length in big-endian order: 126 followed by 0x01 0x00 gives 256.
    if (len == 126 || len == 127) {
      unsigned char ext[8];
      const int n = len == 126 ? 2 : 8;
      if (!recv_all(fd, reinterpret_cast<char*>(ext), static_cast<std::size_t>(n))) break;
      len = 0;
      for (int i = 0; i < n; ++i) len = (len << 8) | ext[i];
    }
    const bool control = opcode & 0x08;
    // This check comes before the payload buffer is allocated, so an announced length past
    // kMaxMessage (512 MiB counted with what is already gathered) never allocates and closes with
    // 1009.
    if ((control && (!fin || len > 125)) || message.size() + len > kMaxMessage) {
      close_code = control ? 1002 : 1009;
      break;
    }
    unsigned char mask[4];
    if (!recv_all(fd, reinterpret_cast<char*>(mask), 4)) break;
    std::string payload(static_cast<std::size_t>(len), '\0');
    if (len > 0 && !recv_all(fd, payload.data(), payload.size())) break;
    // Unmasks by XOR with the four mask bytes in turn.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);

    // The close is answered by echoing at most the two status-code bytes. close_code stays 1000,
    // so no second close frame is sent.
    if (opcode == 0x8) {  // close
      conn->send_frame(0x8, payload.substr(0, std::min<std::size_t>(payload.size(), 2)));
      break;
    }
    // Ping and pong are handled without touching message, so they may arrive between the fragments
    // of a text message.
    if (opcode == 0x9) {
      conn->send_frame(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;
    if (opcode == 0x1 || opcode == 0x2) {
      // A new data frame while a message is unfinished gives 1002, and a binary frame gives 1003.
      if (in_message || opcode == 0x2) {  // text messages only
        close_code = opcode == 0x2 ? 1003 : 1002;
        break;
      }
      in_message = true;
      message = std::move(payload);
    } else if (opcode == 0x0 && in_message) {
      message += payload;
    } else {
      close_code = 1002;
      break;
    }
    if (fin) {
      in_message = false;
      if (handlers_.message) handlers_.message(conn, std::move(message));
      message.clear();
    }
  }
  // A read failure or peer close leaves close_code at 1000 and sends nothing. Protocol errors send
  // a close frame with the code in big-endian bytes.
  if (close_code != 1000) {
    const char code[2] = {static_cast<char>(close_code >> 8), static_cast<char>(close_code & 0xff)};
    conn->send_frame(0x8, std::string_view(code, 2));
  }
  conn->close();
  if (handlers_.closed) handlers_.closed(conn);
}

}  // namespace qv::web
