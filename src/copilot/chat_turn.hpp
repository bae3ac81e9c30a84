#pragma once
// One message of the teacher to the platform copilot: the confirmed replay, the local
// timetable edit, or a function-calling conversation with the AI provider in which the
// model calls the platform tools on the request's snapshot. The turn never stores
// anything: what the tools changed leaves it as mutations, to apply now or, for
// deleting and clearing calls, after the teacher has confirmed them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_requests.hpp"
#include "copilot/platform_tools.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv::copilot {

struct CopilotTurnResult {
  std::string content;
  std::string model;
  std::vector<PlatformMutation> mutations;
  std::vector<std::string> confirmation_summary;
  std::vector<PlatformMutation> pending_mutations;
  bool needs_confirmation = false;  // exactly when pending_mutations is not empty
};

inline constexpr int kMaxToolRounds = 8;
inline constexpr long kCopilotRequestTimeoutSeconds = 120;
inline constexpr std::uint64_t kAttachmentMaxSourceBytes = 8388608;
inline constexpr std::uint64_t kAttachmentMaxCharacters = 240000;
inline constexpr std::size_t kAttachmentExcerptCharacters = 24000;

// The system prompt, twelve lines joined by "\n".
extern const char* const kCopilotSystemPrompt;

// Where the turn's chat-completions requests go. The program always uses the provider's
// public address; tests point the turn at a local provider and shorten the time-out.
struct CopilotEndpoint {
  std::string base_url;
  long timeout_seconds = kCopilotRequestTimeoutSeconds;
};
CopilotEndpoint default_copilot_endpoint();
// Replaces the address the program's turns use (nullopt: the provider's own again).
void set_copilot_endpoint_for_testing(std::optional<CopilotEndpoint> endpoint);

// The context object of the second system message.
Json build_copilot_context(const PlatformSnapshot& snapshot, const ai::AiAgentRequest& request);

Result<CopilotTurnResult> run_copilot_turn(const std::string& api_key, const std::string& model,
                                           const ai::AiAgentRequest& request, PlatformSnapshot snapshot);
Result<CopilotTurnResult> run_copilot_turn(const std::string& api_key, const std::string& model,
                                           const ai::AiAgentRequest& request, PlatformSnapshot snapshot,
                                           const CopilotEndpoint& endpoint);

}  // namespace qv::copilot
