/*
 * Sends one chat-completion request to DeepSeek and turns each way it can fail into an AppError
 * with its own message. send_ai_prototype_request rejects a blank prompt and a simulated cancel,
 * then calls the adapter's send_chat_request. DeepSeekAdapter::send_chat_request reads the key and
 * the model, builds the body with chat_request_body, posts it through http_send and takes the
 * first choice's message text. ai_prototype_send wraps all of this and writes one usage row,
 * success or failure, when a database is given. The connect, read and JSON error helpers are also
 * used by the schedule photo code.
 */
#include "ai/deepseek_chat.hpp"

#include "ai/http_client.hpp"
#include "core/text.hpp"
#include "storage/ai_usage.hpp"

namespace qv::ai {

namespace {

constexpr const char* kSystemText =
    "你是 Quorvane 的教师 AI 助手。请用清晰、准确、适合教师使用的中文回答。不要声称执行了本地文件操作。";
constexpr long kChatTimeoutSeconds = 120;

// The flag is passed as true here; deepseek_status_error sets that same flag only for 5xx
// statuses. The lower-level text is kept under details.cause.
AppError with_cause(std::string_view code, std::string_view message, std::string_view cause) {
  AppError e = app_error(code, message, true);
  e.details = Json{{"cause", std::string(cause)}};
  return e;
}

}  // namespace

AppError deepseek_connect_error(std::string_view cause) {
  return with_cause("AI_SERVICE_UNAVAILABLE", "无法连接 DeepSeek 服务，请检查网络或稍后重试。", cause);
}
AppError deepseek_read_error(std::string_view cause) {
  return with_cause("AI_SERVICE_UNAVAILABLE", "无法读取 DeepSeek 返回结果。", cause);
}
AppError deepseek_invalid_json_error(std::string_view cause) {
  return with_cause("AI_SERVICE_UNAVAILABLE", "DeepSeek 返回的内容不是有效 JSON。", cause);
}
AppError schedule_invalid_json_error(std::string_view cause) {
  return with_cause("AI_SCHEDULE_PARSE_FAILED", "DeepSeek 返回的内容不是有效 JSON。", cause);
}

// 401 and 429 get their own messages with the flag false. Any other status gets the general
// message, with the flag true only for 500–599: 503 gives true, 404 gives false. Every branch
// stores the numeric status in details.
AppError deepseek_status_error(long status) {
  AppError e;
  if (status == 401) {
    e = app_error("AI_SERVICE_UNAVAILABLE", "DeepSeek API Key 无效或已失效，请重新配置。", false);
  } else if (status == 429) {
    e = app_error("AI_SERVICE_UNAVAILABLE", "DeepSeek 请求过于频繁或额度不足，请稍后重试。", false);
  } else {
    e = app_error("AI_SERVICE_UNAVAILABLE", "DeepSeek 服务返回错误，请稍后重试。", status >= 500 && status <= 599);
  }
  e.details = Json{{"httpStatus", status}};
  return e;
}

// The mode line is always first, even when the mode is empty. Mode "m", prompt "  p  " and no
// attachment give "任务模式：m\n\np". An attachment that is present but empty is left out.
std::string chat_user_text(const AiPrototypeRequest& request) {
  std::string out = "任务模式：" + request.mode;
  const std::string_view prompt = text::trim(request.prompt);
  if (!prompt.empty()) out += "\n\n" + std::string(prompt);
  if (request.attachment_text && !request.attachment_text->empty()) out += "\n\n附件正文：\n" + *request.attachment_text;
  return out;
}

std::string chat_request_body(const AiPrototypeRequest& request, std::string_view model) {
  Json body = {
      {"messages", Json::array({Json{{"content", kSystemText}, {"role", "system"}},
                                Json{{"content", chat_user_text(request)}, {"role", "user"}}})},
      {"model", std::string(model)},
      {"stream", false},
  };
  // The system message comes first and the built user text second, with streaming off, so the
  // reply arrives as one JSON document.
  return json::free_text(body);
}

// The simulated failure is checked before the key, the model or the network, so it works even with
// no key configured.
Result<std::string> DeepSeekAdapter::send_chat_request(const AiPrototypeRequest& request) {
  if (request.simulate_failure) return fail(app_error("AI_SERVICE_UNAVAILABLE", "模拟 DeepSeek 服务暂时不可用。", true));
  auto key = require_api_key(*this);
  if (!key) return fail(key.error());
  auto model = read_model();
  if (!model) return fail(model.error());

  HttpRequest http;
  http.method = "POST";
  http.url = provider_url(base_url_, "/chat/completions");
  http.headers = {{"authorization", "Bearer " + *key}, {"content-type", "application/json; charset=utf-8"}};
  http.body = chat_request_body(request, *model);
  http.timeout_seconds = kChatTimeoutSeconds;
  auto response = http_send(http);
  if (!response) {
    const auto& f = response.error();
    switch (f.stage) {
      case HttpFailure::Stage::Init:
        return fail(with_cause("AI_SERVICE_UNAVAILABLE", "无法初始化 DeepSeek 网络请求。", f.cause));
      case HttpFailure::Stage::Connect: return fail(deepseek_connect_error(f.cause));
      case HttpFailure::Stage::Read: return fail(deepseek_read_error(f.cause));
    }
  }
  // A status outside 2xx is reported from the status alone, and its body is never parsed.
  if (response->status < 200 || response->status > 299) return fail(deepseek_status_error(response->status));
  auto parsed = json::parse(response->body);
  if (!parsed) return fail(deepseek_invalid_json_error(parsed.error()));

  // This is a view into parsed, which lives until the return. A missing or mistyped step anywhere
  // on the choices[0].message.content path leaves it empty.
  std::string_view answer;
  if (parsed->is_object()) {
    auto choices = parsed->find("choices");
    if (choices != parsed->end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
      const Json& first = (*choices)[0];
      auto message = first.find("message");
      if (message != first.end() && message->is_object()) {
        auto content = message->find("content");
        if (content != message->end() && content->is_string()) answer = content->get_ref<const std::string&>();
      }
    }
  }
  answer = text::trim(answer);
  // A missing content and whitespace-only content both end here.
  if (answer.empty()) return fail(app_error("AI_SERVICE_UNAVAILABLE", "DeepSeek 没有返回可用内容。", true));
  // The view is copied into a string before parsed is destroyed.
  return std::string(answer);
}

JsonText write_prototype_reply(const AiPrototypeReply& reply) {
  JsonText out;
  json::ObjectWriter w(out.text);
  w.str("content", reply.content).str("provider", reply.provider);
  w.end();
  return out;
}

Result<AiPrototypeReply> send_ai_prototype_request(const AiServiceState& ai, const AiPrototypeRequest& request) {
  // A blank prompt is rejected before the cancel check, and neither case reaches the adapter.
  if (text::is_blank(request.prompt)) return fail(app_error("INVALID_ARGUMENT", "请输入要交给 AI 的具体要求。", false));
  if (request.simulate_cancel) {
    return fail(app_error("AI_REQUEST_CANCELLED", "请求已取消，未发送正文，也未扣除额度。", true));
  }
  auto answer = ai.adapter->send_chat_request(request);
  if (!answer) return fail(answer.error());
  return AiPrototypeReply{std::move(*answer), ai.adapter->adapter_id()};
}

Result<AiPrototypeReply> ai_prototype_send(const AiServiceState& ai, const AiPrototypeRequest& request,
                                           storage::Database* usage_db) {
  // The provider is read before the request because a failed outcome carries no provider to
  // record.
  const std::string provider = ai.adapter->adapter_id();
  auto outcome = send_ai_prototype_request(ai, request);
  // The results of both record calls are discarded, so a failed usage write never changes what the
  // caller gets back. The amount is always 0.
  if (usage_db) {
    if (outcome) {
      (void)storage::record_ai_usage_event(*usage_db, "success", 0, outcome->provider, std::nullopt);
    } else {
      (void)storage::record_ai_usage_event(*usage_db, "failed", 0, provider, outcome.error().code);
    }
  }
  return outcome;
}

}  // namespace qv::ai
