/*
 * Checks a DeepSeek API key by calling the provider's balance endpoint with the live key and
 * turning the response into a DeepSeekConnectionStatus. Transport failures, non-2xx statuses and
 * unparseable bodies each map to AI_CONNECTION_CHECK_FAILED errors, with a cause or HTTP status in
 * the details. A well-formed body is read tolerantly: missing or mistyped fields give defaults
 * instead of errors. ai_check_deepseek_connection wraps the check: it temporarily installs a
 * candidate key, persists it only after a successful check, and restores the earlier live key
 * whenever the check or the store fails.
 */
#include "ai/connection_check.hpp"

#include <cstdio>
#include <ctime>

#include "ai/credential_store.hpp"
#include "ai/http_client.hpp"
#include "core/text.hpp"

namespace qv::ai {

namespace {

// Used as the whole request timeout for the balance call.
constexpr long kCheckTimeoutSeconds = 30;

// Maps HTTP statuses to messages. 401, 402 and 429 carry false as the last argument, and other
// statuses carry true only for 500–599. For example, 503 gives the generic message with true, and
// 404 gives it with false. The status is always copied into details.httpStatus.
AppError balance_status_error(long status) {
  AppError e;
  switch (status) {
    case 401: e = app_error("AI_CONNECTION_CHECK_FAILED", "DeepSeek API Key 无效或已失效，请重新配置。", false); break;
    case 402: e = app_error("AI_CONNECTION_CHECK_FAILED", "DeepSeek 账户余额不足。", false); break;
    case 429: e = app_error("AI_CONNECTION_CHECK_FAILED", "DeepSeek 请求过于频繁，请稍后重试。", false); break;
    default:
      e = app_error("AI_CONNECTION_CHECK_FAILED", "DeepSeek 连通性检测失败，请稍后重试。", status >= 500 && status <= 599);
  }
  e.details = Json{{"httpStatus", status}};
  return e;
}

// Falls back to `otherwise` when the key is missing or holds a non-string value.
std::string string_member(const Json& o, const char* key, const char* otherwise) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string(otherwise);
}

}  // namespace

// Used for init, connect, read and parse failures, always with true as the last argument and the
// raw cause in details.
AppError connection_check_error(std::string_view message, std::string_view cause) {
  AppError e = app_error("AI_CONNECTION_CHECK_FAILED", message, true);
  e.details = Json{{"cause", std::string(cause)}};
  return e;
}

// Currency and total must both be strings, or the element is dropped. The granted and topped-up
// amounts default to "0". Amounts stay as the provider's strings and are never converted to
// numbers.
std::optional<DeepSeekBalance> parse_balance_info(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto currency = element.find("currency");
  auto total = element.find("total_balance");
  if (currency == element.end() || !currency->is_string() || total == element.end() || !total->is_string()) {
    return std::nullopt;
  }
  return DeepSeekBalance{currency->get<std::string>(), total->get<std::string>(),
                         string_member(element, "granted_balance", "0"),
                         string_member(element, "topped_up_balance", "0")};
}

// Splits nanoseconds since the epoch into whole seconds and a remainder for gmtime_r and the
// fraction.
std::string rfc3339_offset_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(ns_total / 1'000'000'000);
  long long ns = ns_total % 1'000'000'000;
  // Integer division truncates toward zero, so for times before the epoch the remainder is
  // negative and is moved into range. For example, -1,500,000,000 ns becomes secs -2 and ns
  // 500,000,000.
  if (ns < 0) {
    ns += 1'000'000'000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // Uses the shortest exact fraction. For example, 500,000,000 ns gives ".500", 1,500 ns gives
  // ".000001500", and 0 ns gives no fraction.
  if (ns != 0) {
    char frac[16];
    if (ns % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", ns / 1'000'000);
    } else if (ns % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", ns / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", ns);
    }
    out += frac;
  }
  return out + "+00:00";
}

// `connected` is never assigned in this file, so every status built by check_deepseek_balance
// reports its default, true.
JsonText write_connection_status(const DeepSeekConnectionStatus& s) {
  JsonText out;
  json::ObjectWriter w(out.text);
  w.boolean("connected", s.connected).boolean("isAvailable", s.is_available);
  json::append_list(w.value("balances"), s.balances, [](std::string& o, const DeepSeekBalance& b) {
    json::ObjectWriter e(o);
    e.str("currency", b.currency).str("totalBalance", b.total_balance);
    e.str("grantedBalance", b.granted_balance).str("toppedUpBalance", b.topped_up_balance);
    e.end();
  });
  w.str("checkedAt", s.checked_at);
  w.end();
  return out;
}

// Requires a live key before any network traffic; without one the error is AI_API_KEY_MISSING.
Result<DeepSeekConnectionStatus> check_deepseek_balance(const AiServiceState& ai) {
  if (!ai.deepseek) {
    return fail(app_error("AI_SERVICE_UNAVAILABLE", "当前 AI 适配器不支持 DeepSeek 连通性检测。", false));
  }
  auto key = require_api_key(*ai.deepseek);
  if (!key) return fail(key.error());

  HttpRequest http;
  http.method = "GET";
  http.url = provider_url(ai.deepseek->base_url(), "/user/balance");
  http.headers = {{"authorization", "Bearer " + *key}, {"accept", "application/json"}};
  http.timeout_seconds = kCheckTimeoutSeconds;
  auto response = http_send(http);
  // Each transport stage gets its own user-facing message, and the underlying cause is kept in
  // details.
  if (!response) {
    const auto& f = response.error();
    switch (f.stage) {
      case HttpFailure::Stage::Init: return fail(connection_check_error("无法初始化 DeepSeek 连通性检测。", f.cause));
      case HttpFailure::Stage::Connect:
        return fail(connection_check_error("无法连接 DeepSeek，请检查网络、代理或防火墙。", f.cause));
      case HttpFailure::Stage::Read:
        return fail(connection_check_error("无法读取 DeepSeek 余额接口返回结果。", f.cause));
    }
  }
  // Any status outside 200–299 fails here, before the body is parsed.
  if (response->status < 200 || response->status > 299) return fail(balance_status_error(response->status));
  auto parsed = json::parse(response->body);
  if (!parsed) return fail(connection_check_error("DeepSeek 余额接口返回了无法识别的数据。", parsed.error()));

  DeepSeekConnectionStatus status;
  // A valid JSON body that is not an object still succeeds, with is_available false and no
  // balances. A non-boolean is_available counts as false, and malformed balance elements are
  // skipped.
  if (parsed->is_object()) {
    auto available = parsed->find("is_available");
    status.is_available = available != parsed->end() && available->is_boolean() && available->get<bool>();
    auto infos = parsed->find("balance_infos");
    if (infos != parsed->end() && infos->is_array()) {
      for (const auto& element : *infos) {
        if (auto b = parse_balance_info(element)) status.balances.push_back(std::move(*b));
      }
    }
  }
  // The timestamp is taken after the response arrives, not when the request is sent.
  status.checked_at = rfc3339_offset_text(std::chrono::system_clock::now());
  return status;
}

Result<DeepSeekConnectionStatus> ai_check_deepseek_connection(const AiServiceState& ai,
                                                              const std::filesystem::path& credential_dir,
                                                              std::string_view workspace_id,
                                                              const std::optional<std::string>& api_key) {
  // A missing, empty or whitespace-only candidate means "check the current key" and changes no
  // state.
  const std::string_view candidate = api_key ? text::trim(*api_key) : std::string_view();
  if (candidate.empty()) return check_deepseek_balance(ai);

  // The current key, which may be none, is captured before anything changes so every later failure
  // can put it back. If it cannot be read, the function fails with nothing modified.
  auto previous = deepseek_runtime_api_key(ai);
  if (!previous) return fail(previous.error());
  if (auto set = set_deepseek_runtime_api_key(ai, std::string(candidate)); !set) return fail(set.error());
  // The check always runs with whatever key is live, so the candidate has to be installed first.
  auto status = check_deepseek_balance(ai);
  if (!status) {
    (void)set_deepseek_runtime_api_key(ai, *previous);
    return fail(status.error());
  }
  // The candidate is persisted only after it has passed the check. A store failure also puts the
  // previous live key back, so the live key and the stored key never disagree because of this
  // call.
  if (auto stored = store_deepseek_api_key(credential_dir, workspace_id, candidate); !stored) {
    (void)set_deepseek_runtime_api_key(ai, *previous);
    return fail(stored.error());
  }
  return status;
}

}  // namespace qv::ai
