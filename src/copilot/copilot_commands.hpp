#pragma once
// The copilot's command: "ai_agent_send".

namespace qv::copilot {

void bind_copilot_commands();

}  // namespace qv::copilot
