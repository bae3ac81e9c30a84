/*
 * Runs one copilot turn against a chat-completions endpoint. The turn first tries a confirmed
 * replay or a local timetable edit. Otherwise it builds a message list (system prompt, a context
 * message drawn from the snapshot, an optional attachment excerpt, the earlier conversation, the
 * prompt) and loops: it sends the list with the platform tool definitions, passes each returned
 * tool call to dispatch_platform_tool, and appends each answer as a "tool" message. Answers that
 * need confirmation are held in a pending list, with their result texts kept as the summary, and
 * the turn ends after the round in which any appears. The endpoint is one process-wide value
 * guarded by a mutex.
 */
#include "copilot/chat_turn.hpp"

#include <mutex>
#include <optional>

#include "ai/ai_service_state.hpp"
#include "ai/deepseek_chat.hpp"
#include "ai/http_client.hpp"
#include "copilot/local_timetable_edit.hpp"
#include "copilot/summaries.hpp"
#include "copilot/tool_definitions.hpp"
#include "core/text.hpp"
#include "office/text_extraction.hpp"

namespace qv::copilot {

// Sent as the first message of every request in the loop; its numbered rules steer which tool the
// model picks and tell it that deleting and clearing calls are still made and then confirmed on
// the desktop.
const char* const kCopilotSystemPrompt =
    "你是 Quorvane 的平台操作助手。你非常了解本软件：今日工作台、个人课表、事务待办、通知、期待日、班主任（班级课表、名单、班费）和成绩。\n"
    "规则：\n"
    "1. 教师口语直接执行。改课表、记待办、收录通知、添加期待日、改名单/班费、录入成绩都立刻调用工具，不要只口头答应。\n"
    "2. 删除待办/通知/学生、删除班费、清空课格属于危险操作，仍要调用对应工具；桌面会再向教师确认。\n"
    "3. 节次从 1 开始。星期用周一至周日。班级课表只有周一至周五。\n"
    "4. 今日待办来自事务。参加会议/教研/培训应写入通知（meeting / teaching_research / training），需要提醒再创建待办。不要创建空会议纪要。\n"
    "5. 今日速记类「提醒我…」默认普通优先级；未说时间则用明天 09:00。\n"
    "6. 只使用提供的工具。问课表默认查/改个人课表（platform_schedule）。只有教师明确说「班级课表」「班课表」「本班课表」时，才用 platform_class_schedule。问名单/班费先 list/get。工具成功后才可说已经改了。\n"
    "7. 改名单、班费、成绩时默认当前班主任班级。不要编造名单里没有的学生，除非教师明确要求新增。成绩按考试标题+班级+姓名+学科写入。\n"
    "8. 用简洁中文回复教师，列出实际完成的操作。\n"
    "9. 个人课表每个格子写的是任课班级（如「初一（3）班」），不是学科。教师说「把周三第三节改为初一（3）班」时，set_class 的 course 必须原样写成「初一（3）班」：不要改成语文/数学，也不要写成「语文·初一（3）班」。className 只用于代课等工作记录，不要用来改格子。班级课表格子通常写学科，且必须教师点名班级课表后才改。\n"
    "10. 若系统消息里有「教师附上了文件」，先阅读附件再回答：可以概括、查找、改写。成绩表要用 platform_grades.import_rows 写入，不要只口头说已导入。不要声称已经修改了该文件本身。";

namespace {

constexpr const char* kConfirmedContent = "已按确认执行。";
constexpr const char* kPendingContent = "以下操作需要确认后才会执行。";
// Sent back to the model as the tool's answer for a call whose changes were held back, so it does
// not report the change as done.
constexpr const char* kHeldBackToolError = "需要教师确认后才会执行删除或清空。";

// Function-local statics are built once on first use; this mutex serializes reads and writes of
// the override below.
std::mutex& endpoint_override_mutex() {
  static std::mutex m;
  return m;
}
std::optional<CopilotEndpoint>& endpoint_override() {
  static std::optional<CopilotEndpoint> value;
  return value;
}

// Returns a copy, or null when the key or the object is missing, so every context key is written
// even when the snapshot lacks it.
Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A present but non-string value also yields the fallback.
std::string string_member(const Json& object, const char* key, std::string_view fallback) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

Json chat_message(std::string_view role, std::string content) {
  return Json{{"content", std::move(content)}, {"role", std::string(role)}};
}

// Extraction is bounded by the byte and character limits; the model then sees at most
// kAttachmentExcerptCharacters scalars, and the note about an excerpt is added only when the
// extracted count exceeds that limit.
Result<Json> attachment_message(const std::string& path) {
  auto extracted = office::extract_selected_file_text(path, kAttachmentMaxSourceBytes, kAttachmentMaxCharacters);
  if (!extracted) return fail(extracted.error());
  const std::string_view excerpt = text::take_scalars(extracted->text, kAttachmentExcerptCharacters);
  const std::string note =
      extracted->character_count > kAttachmentExcerptCharacters ? "正文较长，以下为前段摘录。\n" : "";
  return chat_message("system", "教师附上了文件《" + extracted->file_name +
                                    "》。请阅读后回答（概括、查找、改写都可以）。不要声称已经修改该文件。" + note +
                                    "正文：\n" + std::string(excerpt));
}

// Maps each failure stage to its own error; the return after the switch covers a stage value
// outside the enum's listed cases.
AppError transport_error(const ai::HttpFailure& failure) {
  switch (failure.stage) {
    case ai::HttpFailure::Stage::Init:
      return set_error_details(app_error("AI_SERVICE_UNAVAILABLE", "无法初始化 DeepSeek 网络请求。", true),
                               Json{{"cause", failure.cause}});
    case ai::HttpFailure::Stage::Connect: return ai::deepseek_connect_error(failure.cause);
    case ai::HttpFailure::Stage::Read: return ai::deepseek_read_error(failure.cause);
  }
  return ai::deepseek_connect_error(failure.cause);
}

// The first choice's message of a reply, null when any step of the way is missing.
Json first_message(const Json& reply) {
  const Json* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  return member_or_null((*choices)[0], "message");
}

// The summary becomes confirmation_summary; needs_confirmation follows from whether anything is
// pending.
CopilotTurnResult finish(std::string content, const std::string& model, std::vector<PlatformMutation> mutations,
                         std::vector<std::string> summary, std::vector<PlatformMutation> pending) {
  CopilotTurnResult r;
  r.content = std::move(content);
  r.model = model;
  r.mutations = std::move(mutations);
  r.confirmation_summary = std::move(summary);
  r.pending_mutations = std::move(pending);
  r.needs_confirmation = !r.pending_mutations.empty();
  return r;
}

}  // namespace

// Returns a copy taken under the lock, so a concurrent set_copilot_endpoint_for_testing cannot
// change it mid-read.
CopilotEndpoint default_copilot_endpoint() {
  std::lock_guard lock(endpoint_override_mutex());
  if (endpoint_override()) return *endpoint_override();
  return CopilotEndpoint{ai::kDefaultBaseUrl, kCopilotRequestTimeoutSeconds};
}

void set_copilot_endpoint_for_testing(std::optional<CopilotEndpoint> endpoint) {
  std::lock_guard lock(endpoint_override_mutex());
  endpoint_override() = std::move(endpoint);
}

// The snapshot's "tasks" is sent as "pendingTasks", a missing current section as "", and homeroom
// and grades go through their summary functions instead of being copied whole.
Json build_copilot_context(const PlatformSnapshot& snapshot, const ai::AiAgentRequest& request) {
  Json context = Json::object();
  context["today"] = member_or_null(snapshot, "today");
  context["now"] = member_or_null(snapshot, "now");
  context["weekday"] = member_or_null(snapshot, "weekday");
  context["time"] = member_or_null(snapshot, "time");
  context["currentSection"] = request.current_section.value_or("");
  context["schedule"] = member_or_null(snapshot, "schedule");
  context["pendingTasks"] = member_or_null(snapshot, "tasks");
  context["countdowns"] = member_or_null(snapshot, "countdowns");
  context["notifications"] = member_or_null(snapshot, "notifications");
  context["homeroom"] = homeroom_summary(member_or_null(snapshot, "homeroom"));
  context["grades"] = grades_summary(member_or_null(snapshot, "grades"));
  return context;
}

Result<CopilotTurnResult> run_copilot_turn(const std::string& api_key, const std::string& model,
                                           const ai::AiAgentRequest& request, PlatformSnapshot snapshot) {
  // Uses the override, if one is set, at the moment of the call.
  return run_copilot_turn(api_key, model, request, std::move(snapshot), default_copilot_endpoint());
}

Result<CopilotTurnResult> run_copilot_turn(const std::string& api_key, const std::string& model,
                                           const ai::AiAgentRequest& request, PlatformSnapshot snapshot,
                                           const CopilotEndpoint& endpoint) {
  // Checked first, so even a confirmed replay fails when a failure is simulated.
  if (request.simulate_failure) {
    return fail(app_error("AI_SERVICE_UNAVAILABLE", "模拟 DeepSeek 服务暂时不可用。", true));
  }
  // A replay needs both the flag and the list; the confirmed mutations are returned as given, with
  // no request to the provider.
  if (request.confirmed && request.confirmed_mutations) {
    return finish(kConfirmedContent, model, *request.confirmed_mutations, {}, {});
  }
  // A local edit, when it applies, is returned as the whole turn, before any network use.
  if (auto local = try_local_timetable_edit(request.prompt, snapshot, model)) return std::move(*local);

  // Passed to every tool call as the default day; "" when the snapshot has no text "today".
  const std::string today = string_member(snapshot, "today", "");

  Json messages = Json::array();
  messages.push_back(chat_message("system", kCopilotSystemPrompt));
  messages.push_back(chat_message("system", "当前平台数据：" + json::free_text(build_copilot_context(snapshot, request))));
  // A blank path counts as no attachment; a failed extraction fails the whole turn before anything
  // is sent.
  if (request.attachment_path && !text::is_blank(*request.attachment_path)) {
    auto attachment = attachment_message(*request.attachment_path);
    if (!attachment) return fail(attachment.error());
    messages.push_back(std::move(*attachment));
  }
  for (const auto& entry : request.conversation) messages.push_back(chat_message(entry.role, entry.content));
  // The earlier conversation keeps its order, and the new prompt always comes last.
  messages.push_back(chat_message("user", request.prompt));

  ai::HttpRequest http;
  http.method = "POST";
  http.url = ai::provider_url(endpoint.base_url, "/chat/completions");
  http.headers = {{"authorization", "Bearer " + api_key}, {"content-type", "application/json; charset=utf-8"}};
  http.timeout_seconds = endpoint.timeout_seconds;

  std::vector<PlatformMutation> mutations;
  std::vector<std::string> summary;
  std::vector<PlatformMutation> pending;
  int rounds = 0;
  for (;;) {
    // The body is rebuilt every round because messages grows with each assistant reply and tool
    // answer.
    http.body = json::free_text(Json{{"messages", messages},
                                     {"model", model},
                                     {"tool_choice", "auto"},
                                     {"tools", platform_tool_definitions()}});
    auto response = ai::http_send(http);
    if (!response) return fail(transport_error(response.error()));
    if (response->status < 200 || response->status > 299) return fail(ai::deepseek_status_error(response->status));
    auto reply = json::parse(response->body);
    if (!reply) return fail(ai::deepseek_invalid_json_error(reply.error()));

    Json message = first_message(*reply);
    // The assistant message is appended before its tool answers, because each "tool" message must
    // follow the message that holds its call id.
    messages.push_back(message);
    const Json* tool_calls = member(message, "tool_calls");
    // With no tool calls, non-empty trimmed content ends the turn with that text; empty content
    // falls to the closing text below.
    if (!tool_calls || !tool_calls->is_array() || tool_calls->empty()) {
      const std::string content(text::trim(string_member(message, "content", "")));
      if (!content.empty()) return finish(content, model, std::move(mutations), std::move(summary), std::move(pending));
      break;
    }

    ++rounds;
    for (const Json& call : *tool_calls) {
      const std::string id = string_member(call, "id", "tool");
      const Json function = member_or_null(call, "function");
      const std::string name = string_member(function, "name", "");
      const std::string arguments_text = string_member(function, "arguments", "{}");
      auto parsed = json::parse(arguments_text);
      // Unparseable arguments become an empty object, so the tool refuses over missing fields
      // instead of the turn failing.
      const Json arguments = parsed ? std::move(*parsed) : Json::object();

      auto outcome = dispatch_platform_tool(name, arguments, snapshot, today);
      std::string content;
      // A tool refusal goes back to the model as {"error", "ok": false} and the loop continues, so
      // the model can correct itself or explain.
      if (!outcome) {
        content = json::free_text(Json{{"error", outcome.error()}, {"ok", false}});
      } else if (!outcome->needs_confirmation || request.confirmed) {
        for (auto& m : outcome->mutations) mutations.push_back(std::move(m));
        content = json::free_text(outcome->result);
      } else {
        for (auto& m : outcome->mutations) pending.push_back(std::move(m));
        summary.push_back(json::free_text(outcome->result));
        content = json::free_text(Json{{"error", kHeldBackToolError}, {"ok", false}});
      }
      messages.push_back(Json{{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", id}});
    }
    // Checked only after every call of the round has been answered, so all held-back calls of that
    // round are gathered together.
    if (!pending.empty()) {
      return finish(kPendingContent, model, std::move(mutations), std::move(summary), std::move(pending));
    }
    // At most kMaxToolRounds rounds with tool calls; after the eighth one the turn stops without
    // asking the model again.
    if (rounds >= kMaxToolRounds) break;
  }

  // Reached on an empty final answer or at the round limit; the closing text depends on whether
  // any mutation was collected.
  const bool changed = !mutations.empty() || !pending.empty();
  return finish(changed ? "已处理完毕。" : "我已查看平台数据，但这一次没有改动。", model, std::move(mutations),
                std::move(summary), std::move(pending));
}

}  // namespace qv::copilot
