#pragma once
// A scripted AI provider on 127.0.0.1 that speaks the chat-completions protocol: each
// request gets the next scripted reply (the last one repeats), and every request is
// kept for the test to read back.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace httplib {
class Server;
}

namespace qv::copilot::testing {

struct ProviderReply {
  int status = 200;
  std::string body;
  int delay_ms = 0;         // wait this long before answering
  bool break_body = false;  // announce the whole body, send half of it, close
};

struct ProviderRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string body;  // as received
  Json json() const;
};

class ChatProvider {
 public:
  ChatProvider();
  ~ChatProvider();
  ChatProvider(const ChatProvider&) = delete;
  ChatProvider& operator=(const ChatProvider&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  void script(std::vector<ProviderReply> replies);
  std::vector<ProviderRequest> received() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ProviderReply> replies_;
  std::size_t next_ = 0;
  std::vector<ProviderRequest> received_;
};

// A reply whose first choice's message is {"role":"assistant","content":content}.
ProviderReply answer(const Json& content);
// A reply whose first choice's message asks for `calls` (each made with tool_call).
ProviderReply tool_calls(const std::vector<Json>& calls, const Json& content = nullptr);
// {"id":id,"type":"function","function":{"name":name,"arguments":arguments}}
Json tool_call(const std::string& id, const std::string& name, const Json& arguments);
// A reply of the given status and body text.
ProviderReply raw_reply(int status, std::string body);

// A small snapshot of the teacher's data: twelve periods Monday to Friday (cell
// [0][2] "初一（1）班"), one pending task "t-1", one countdown, no notifications, an
// empty homeroom and grade book.
Json sample_snapshot();

}  // namespace qv::copilot::testing
