#pragma once
// A small WebSocket server on 127.0.0.1: the web host's fast lane for bridge messages
// (a call over an open socket costs far less in the browser than a request each).
// Text messages only; the host decides in `admit` whether a handshake is accepted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app_error.hpp"

namespace qv::web {

struct Handshake {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const;
};

class WebSocketConnection {
 public:
  explicit WebSocketConnection(int fd) : fd_(fd) {}
  ~WebSocketConnection();
  // Sends one text message; false once the connection is gone.
  bool send_text(std::string_view text);
  void close();
  bool open() const { return open_.load(); }
  // What the host attached at the handshake (the page load's token).
  std::string tag;

 private:
  friend class WebSocketServer;
  bool send_frame(std::uint8_t opcode, std::string_view payload);
  int fd_;
  std::mutex write_mutex_;
  std::atomic<bool> open_{true};
};

class WebSocketServer {
 public:
  struct Handlers {
    // Accept or refuse a handshake; may set the connection's tag.
    std::function<bool(const Handshake&, WebSocketConnection&)> admit;
    std::function<void(const std::shared_ptr<WebSocketConnection>&)> opened;
    std::function<void(const std::shared_ptr<WebSocketConnection>&, std::string)> message;
    std::function<void(const std::shared_ptr<WebSocketConnection>&)> closed;
  };

  explicit WebSocketServer(Handlers handlers);
  ~WebSocketServer();
  Status start();  // any free port on 127.0.0.1
  void stop();
  std::uint16_t port() const { return port_; }

  static constexpr std::size_t kMaxMessage = std::size_t{512} << 20;

 private:
  void accept_loop();
  void serve(std::shared_ptr<WebSocketConnection> conn);

  Handlers handlers_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::weak_ptr<WebSocketConnection>> connections_;
};

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept_key(std::string_view key);

}  // namespace qv::web
