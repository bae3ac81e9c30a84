/*
 * Turns one teacher request to the copilot into an AiAgentReply and serializes that reply.
 * send_copilot_request checks the prompt, the simulated cancel and the DeepSeek adapter, and reads
 * the API key and the model from that adapter. It then runs one chat turn on the given snapshot.
 * Finally it either returns the held-back mutations for confirmation or applies the turn's
 * mutations to the open workspace.
 */
#include "copilot/chat_request.hpp"

#include "copilot/mutation_executor.hpp"
#include "core/text.hpp"

namespace qv::copilot {

JsonText write_ai_agent_reply(const AiAgentReply& reply) {
  JsonText out;
  json::ObjectWriter w(out.text);
  w.str("content", reply.content).str("provider", reply.provider).str("model", reply.model);
  // Written as a raw literal, so this list stays empty whatever the reply holds.
  w.raw("executedFiles", "[]");
  w.boolean("platformApplied", reply.platform_applied).str_list("platformSummary", reply.platform_summary);
  w.boolean("needsConfirmation", reply.needs_confirmation)
      .str_list("confirmationSummary", reply.confirmation_summary);
  // Each pending mutation is written as its JSON value, not as quoted text.
  json::append_list(w.value("pendingMutations"), reply.pending_mutations,
                    [](std::string& o, const Json& m) { json::append_free(o, m); });
  w.end();
  return out;
}

Result<AiAgentReply> send_copilot_request(const ai::AiServiceState& service, const ai::AiAgentRequest& request,
                                          const std::filesystem::path& /*workspace_root*/, PlatformSnapshot snapshot,
                                          const storage::OpenWorkspace& workspace) {
  // A blank prompt is refused before anything else, so no key is read and no request is sent.
  if (text::is_blank(request.prompt)) {
    return fail(app_error("INVALID_ARGUMENT", "请输入要交给 Agent 的具体要求。", false));
  }
  if (request.simulate_cancel) {
    return fail(app_error("AI_REQUEST_CANCELLED", "请求已取消，未发送正文，也未扣除额度。", true));
  }
  if (!service.deepseek) {
    return fail(app_error("AI_SERVICE_UNAVAILABLE", "当前 AI 适配器不支持 DeepSeek 平台助手。", false));
  }
  auto key = ai::require_api_key(*service.deepseek);
  if (!key) return fail(key.error());
  auto model = service.deepseek->read_model();
  if (!model) return fail(model.error());

  auto turn = run_copilot_turn(*key, *model, request, std::move(snapshot));
  if (!turn) return fail(turn.error());

  AiAgentReply reply;
  reply.content = std::move(turn->content);
  reply.model = std::move(turn->model);
  // When any tool call was held back, the reply returns before apply_platform_mutations, so the
  // workspace is not written on this path.
  if (turn->needs_confirmation) {
    reply.needs_confirmation = true;
    reply.confirmation_summary = std::move(turn->confirmation_summary);
    reply.pending_mutations = std::move(turn->pending_mutations);
    return reply;
  }
  auto applied = apply_platform_mutations(workspace, turn->mutations);
  if (!applied) return fail(applied.error());
  reply.platform_applied = applied->applied;
  reply.platform_summary = std::move(applied->summary);
  return reply;
}

}  // namespace qv::copilot
