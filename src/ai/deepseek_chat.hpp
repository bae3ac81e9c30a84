#pragma once
// The DeepSeek chat-completion request and the one-shot AI request built on it.
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_requests.hpp"
#include "ai/ai_service_state.hpp"
#include "core/app_error.hpp"

namespace qv::storage {
class Database;
}

namespace qv::ai {

// Failures that carry the client's or the reader's own text as details.cause.
AppError deepseek_connect_error(std::string_view cause);
AppError deepseek_read_error(std::string_view cause);
AppError deepseek_invalid_json_error(std::string_view cause);
AppError schedule_invalid_json_error(std::string_view cause);
// The status error of a chat request (details {"httpStatus"}).
AppError deepseek_status_error(long status);

// The USER text of a chat request: "任务模式：…", the trimmed prompt and "附件正文：\n…",
// empty parts left out, joined by a blank line.
std::string chat_user_text(const AiPrototypeRequest& request);
// The compact request body, keys in byte order at every depth.
std::string chat_request_body(const AiPrototypeRequest& request, std::string_view model);

struct AiPrototypeReply {
  std::string content;
  std::string provider;
};
JsonText write_prototype_reply(const AiPrototypeReply& reply);

Result<AiPrototypeReply> send_ai_prototype_request(const AiServiceState& ai, const AiPrototypeRequest& request);
// The command body: the request, then one usage row when a workspace database is given.
Result<AiPrototypeReply> ai_prototype_send(const AiServiceState& ai, const AiPrototypeRequest& request,
                                           storage::Database* usage_db);

}  // namespace qv::ai
