#include "copilot/copilot_commands.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "ai/ai_requests.hpp"
#include "ai/ai_service_state.hpp"
#include "commands/command_table.hpp"
#include "copilot/chat_request.hpp"
#include "copilot/platform_snapshot.hpp"
#include "state/app_state.hpp"
#include "storage/ai_usage.hpp"
#include "storage/open_workspace.hpp"
#include "workspace/file_records.hpp"

namespace qv::copilot {

namespace {

namespace fs = std::filesystem;
using commands::CommandCall;

// The attached file must exist as a regular file (links followed) and, like every path
// from the interface, lie in the workspace, a bound folder or a path the teacher picked.
Status check_attachment(const storage::OpenWorkspace& workspace, const std::string& path_text) {
  const fs::path path(path_text);
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (path_text.empty() || ec || !fs::is_regular_file(status)) {
    return fail(app_error("FILE_NOT_FOUND", "附上的文件不存在或无法读取。", false));
  }
  auto authorized = workspace::authorize_existing_path(workspace, path);
  if (!authorized) return fail(authorized.error());
  return {};
}

// Runs on a worker of the task pool; the command entry answers an abnormal end.
Result<JsonText> cmd_ai_agent_send(CommandCall& call) {
  ai::AiAgentRequest request = ai::ai_agent_request_from(call.json("request"));
  const std::shared_ptr<app::AppState> state = call.app().managed_state();
  if (!state) {
    return fail(set_error_details(app_error("AI_AGENT_UNAVAILABLE", "AI 后台任务异常中断。", true),
                                  Json{{"cause", "state not managed"}}));
  }
  auto ws = app::current_workspace(*state);
  if (!ws) return fail(ws.error());
  const std::shared_ptr<storage::OpenWorkspace> workspace = *ws;

  if (request.attachment_path) {
    if (auto ok = check_attachment(*workspace, *request.attachment_path); !ok) return fail(ok.error());
  }
  auto snapshot = build_platform_snapshot(*workspace);
  if (!snapshot) return fail(snapshot.error());
  if (request.current_section && snapshot->is_object()) (*snapshot)["currentSection"] = *request.current_section;
  const fs::path root(storage::clone_workspace_record(*workspace).root_path);

  // Both handles are fixed once the state is built; a missing service is no DeepSeek adapter.
  const std::shared_ptr<ai::AiServiceState> service = state->ai ? state->ai : std::make_shared<ai::AiServiceState>();
  auto reply = send_copilot_request(*service, request, root, std::move(*snapshot), *workspace);

  // The usage row is bookkeeping: a failure to write it never changes the answer.
  if (reply) {
    (void)storage::record_ai_usage_event(*workspace->database, "success", 0, reply->provider, std::nullopt);
  } else {
    (void)storage::record_ai_usage_event(*workspace->database, "failed", 0, kCopilotProvider, reply.error().code);
  }
  if (!reply) return fail(reply.error());
  return write_ai_agent_reply(*reply);
}

}  // namespace

void bind_copilot_commands() { commands::bind_command("ai_agent_send", &cmd_ai_agent_send); }

}  // namespace qv::copilot
