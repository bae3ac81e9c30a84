#pragma once
// One copilot request from its checks to its reply: the key and the model are copied
// from the AI service, the chat turn runs, and its changes are either applied at once
// or handed back for the teacher's confirmation.
#include <filesystem>
#include <string>
#include <vector>

#include "ai/ai_requests.hpp"
#include "ai/ai_service_state.hpp"
#include "copilot/chat_turn.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/open_workspace.hpp"

namespace qv::copilot {

inline constexpr const char* kCopilotProvider = "deepseek-copilot";

struct AiAgentReply {
  std::string content;
  std::string provider = kCopilotProvider;
  std::string model;
  // Copilot requests produce no files: "executedFiles" is always written empty.
  bool platform_applied = false;
  std::vector<std::string> platform_summary;
  bool needs_confirmation = false;
  std::vector<std::string> confirmation_summary;
  std::vector<PlatformMutation> pending_mutations;
};

// {"content","provider","model","executedFiles","platformApplied","platformSummary",
//  "needsConfirmation","confirmationSummary","pendingMutations"}, every key always written.
JsonText write_ai_agent_reply(const AiAgentReply& reply);

Result<AiAgentReply> send_copilot_request(const ai::AiServiceState& service, const ai::AiAgentRequest& request,
                                          const std::filesystem::path& workspace_root, PlatformSnapshot snapshot,
                                          const storage::OpenWorkspace& workspace);

}  // namespace qv::copilot
