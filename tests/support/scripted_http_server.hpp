#pragma once
// A scripted HTTP server on 127.0.0.1 standing in for a remote service: each request
// gets the next scripted reply (the last one repeats, `unscripted` answers while there
// is none), and every request is kept for the test to read back.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace httplib {
class Server;
}

namespace qv::testing {

struct ScriptedHttpReply {
  int status = 200;
  std::string body;
  int delay_ms = 0;         // wait this long before answering
  bool break_body = false;  // announce the whole body, send half of it, close
};

struct ScriptedHttpRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string accept;
  std::string body;  // as received
  // The body parsed; null when it is not JSON.
  Json json() const;
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(ScriptedHttpReply unscripted);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  void script(std::vector<ScriptedHttpReply> replies);
  std::vector<ScriptedHttpRequest> received() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  const ScriptedHttpReply unscripted_;
  std::vector<ScriptedHttpReply> replies_;
  std::size_t next_ = 0;
  std::vector<ScriptedHttpRequest> received_;
};

}  // namespace qv::testing
