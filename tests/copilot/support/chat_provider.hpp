#pragma once
// A scripted AI provider on 127.0.0.1 that speaks the chat-completions protocol: each
// request gets the next scripted reply (the last one repeats), and every request is
// kept for the test to read back.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/scripted_http_server.hpp"

namespace qv::copilot::testing {

using ProviderReply = ::qv::testing::ScriptedHttpReply;
using ProviderRequest = ::qv::testing::ScriptedHttpRequest;

// Answers 500 "{}" while nothing is scripted.
class ChatProvider : public ::qv::testing::ScriptedHttpServer {
 public:
  ChatProvider();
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
