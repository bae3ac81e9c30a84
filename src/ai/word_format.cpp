/*
 * Streams one JSON object into the caller's string. Only content, model and executed files come
 * from the host outcome; every other field is written as a constant.
 */
#include "ai/word_format.hpp"

#include "core/json.hpp"

namespace qv::ai {

void write_word_format_reply(std::string& out, const AgentHostOutcome& outcome) {
  json::ObjectWriter w(out);
  w.str("content", outcome.content).str("provider", "local-word-formatter").str("model", outcome.model);
  json::append_list(w.value("executedFiles"), outcome.executed_files, write_agent_output_file);
  w.boolean("platformApplied", false)
      .raw("platformSummary", "[]")
      .boolean("needsConfirmation", false)
      .raw("confirmationSummary", "[]")
      .raw("pendingMutations", "[]");
  w.end();
}

}  // namespace qv::ai
