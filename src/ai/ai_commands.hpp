#pragma once

namespace qv::ai {

// Binds the AI service commands: configuration, key check, saved conversations,
// privacy consent and the one-shot request.
void bind_ai_commands();

}  // namespace qv::ai
