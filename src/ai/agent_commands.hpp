#pragma once

namespace qv::ai {

// Binds the agent host commands: ai_agent_status, ai_format_word_document and
// open_agent_output.
void bind_agent_commands();

}  // namespace qv::ai
