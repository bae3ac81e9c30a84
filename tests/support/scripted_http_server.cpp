/*
 * Runs an httplib server on a loopback port in a background thread. Every GET and POST goes
 * through one handler. Under the mutex, the handler records the request and picks a reply; after
 * releasing the lock, it applies the reply's delay, status and body. script() replaces the reply
 * list and starts again at its first entry, and received() returns a copy of the log. The
 * constructor returns only once the server is running, and the destructor stops the server and
 * joins its thread.
 */
#include "support/scripted_http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace qv::testing {

Json ScriptedHttpRequest::json() const {
  auto parsed = json::parse(body);
  return parsed ? *parsed : Json(nullptr);
}

ScriptedHttpServer::ScriptedHttpServer(ScriptedHttpReply unscripted)
    : server_(std::make_unique<httplib::Server>()), unscripted_(std::move(unscripted)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ScriptedHttpReply r;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(ScriptedHttpRequest{req.method, req.path, req.get_header_value("Authorization"),
                                              req.get_header_value("Content-Type"),
                                              req.get_header_value("Accept"), req.body});
      if (!replies_.empty()) {
        // Once next_ passes the end, the index is clamped, so the last scripted reply repeats
        // while next_ keeps counting.
        r = replies_[std::min(next_, replies_.size() - 1)];
        ++next_;
      } else {
        r = unscripted_;
      }
    }
    // The sleep happens after the lock is released, so a delayed reply does not hold up the
    // logging of other requests.
    if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
    res.status = r.status;
    if (r.break_body) {
      const std::string half = r.body.substr(0, r.body.size() / 2);
      // The provider announces the full length, writes only the first half and returns false to
      // end the response, so the client receives a short body.
      res.set_content_provider(r.body.size(), "application/json",
                               [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(half.data(), half.size());
                                 return false;
                               });
    } else {
      res.set_content(r.body, "application/json");
    }
  };
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  // Binding to any free port keeps parallel servers apart; the chosen port is the one base_url
  // reports.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedHttpServer::~ScriptedHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedHttpServer::script(std::vector<ScriptedHttpReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_ = std::move(replies);
  next_ = 0;
}

std::vector<ScriptedHttpRequest> ScriptedHttpServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace qv::testing
