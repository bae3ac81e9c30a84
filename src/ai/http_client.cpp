/*
 * Performs one blocking HTTP exchange through libcurl, using a fresh easy handle for each call
 * after a process-wide global init that runs once. http_send copies the caller's headers into a
 * curl list and blanks Expect. It limits protocols to http and https, requires peer and host
 * verification, and collects the whole body through on_body. A failure is returned as a stage plus
 * curl's text. A non-2xx status is not treated as a failure here and is left to the caller.
 * provider_url builds the address that the AI callers pass in.
 */
#include "ai/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace qv::ai {

namespace {

// call_once keeps two concurrent first requests from both running curl_global_init. Its return
// code is not checked.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl aborts the transfer when fewer than size*count bytes are reported. This returns the full
// amount every time.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// "base//" with "/chat/completions" gives "base/chat/completions". An empty base yields just the
// path.
std::string provider_url(const std::string& base_url, std::string_view path) {
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  return url;
}

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
  curl_init_once();
  // The deleter runs curl_easy_cleanup on every return path below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Stage::Init, "curl_easy_init failed"});

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // The header list holds its own copies; the key in an authorization header never
    // reaches a log, only this list.
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (!headers) return std::unexpected(HttpFailure{HttpFailure::Stage::Init, "curl_slist_append failed"});
  }
  // curl adds "Expect: 100-continue" to large POSTs and an accept header of its own; neither is ours.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);

  // The buffer starts zeroed so that an empty first byte means curl wrote no message, which is
  // checked after perform.
  char error[CURL_ERROR_SIZE] = {0};
  HttpResponse answer;
  CURL* c = curl.get();
  // The && chain stops at the first option curl rejects, and the whole chain is then reported as
  // one Init failure.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer.body) == CURLE_OK;
  // The size is set explicitly, so the body is not read as a C string and embedded NUL bytes
  // survive. The body is not copied, so request must outlive perform, which it does here.
  if (ok && request.method == "POST") {
    ok = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
  } else if (ok) {
    // Any method other than "POST" is sent as GET.
    ok = curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) return std::unexpected(HttpFailure{HttpFailure::Stage::Init, "the HTTP client rejected an option"});

  const CURLcode rc = curl_easy_perform(c);
  // The status stays 0 when no status line arrived. The stage choice below depends on this.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  if (rc != CURLE_OK) {
    std::string cause = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    // A status line that arrived means a response began: what failed was its body.
    const auto stage = answer.status > 0 ? HttpFailure::Stage::Read : HttpFailure::Stage::Connect;
    return std::unexpected(HttpFailure{stage, std::move(cause)});
  }
  // The response can carry any status, including 4xx and 5xx.
  return answer;
}

}  // namespace qv::ai
