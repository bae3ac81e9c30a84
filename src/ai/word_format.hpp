#pragma once
// Word formatting through the local agent host: the reply handed to the interface.
#include <string>

#include "ai/agent_host_protocol.hpp"

namespace qv::ai {

// The AiAgentReply of a formatting request: the host's content, model and files;
// provider "local-word-formatter"; nothing applied and nothing pending (the host's
// platform mutations are dropped).
void write_word_format_reply(std::string& out, const AgentHostOutcome& outcome);

}  // namespace qv::ai
