#pragma once
// One HTTP(S) exchange with the AI provider: a new client per request, the whole body
// read before the status is looked at, and the failure stage told apart so that each
// caller can give its own message.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qv::ai {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_seconds = 30;  // connecting until the last byte of the reply
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Stage {
    Init,     // the client could not be built
    Connect,  // no response arrived (connection, TLS, proxy, time-out before the response)
    Read,     // the response began but its body could not be read
  } stage;
  std::string cause;  // the client's own description
};

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// The base address without its trailing slashes, joined with `path` ("/chat/completions").
std::string provider_url(const std::string& base_url, std::string_view path);

}  // namespace qv::ai
