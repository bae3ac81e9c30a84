/*
 * Binds the AI service's command names to handlers. Each handler reads its arguments from a
 * CommandCall, fetches the shared AI service state or the current workspace's database, calls the
 * matching service or storage function, and writes the result as JSON text. Handlers that need the
 * service go through service_of, and those that need stored data go through with_db. The
 * connection check needs both, while the one-shot request needs the service and treats the
 * workspace as optional. bind_ai_commands also binds the schedule-image, agent and AI-module
 * command sets.
 */
#include "ai/ai_commands.hpp"

#include <memory>

#include "ai/agent_commands.hpp"
#include "ai/ai_module_commands.hpp"
#include "ai/ai_requests.hpp"
#include "ai/ai_service_state.hpp"
#include "ai/connection_check.hpp"
#include "ai/conversations.hpp"
#include "ai/deepseek_chat.hpp"
#include "ai/schedule_image_commands.hpp"
#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::ai {

namespace {

using commands::CommandCall;

// The state is always built with the AI service; a missing one answers like a failed lock.
Result<AiServiceState*> service_of(CommandCall& call) {
  // A null state pointer and a state without an adapter give the same error.
  auto& ai = call.state().ai;
  if (!ai || !ai->adapter) return fail(ai_state_unavailable());
  return ai.get();
}

template <class Fn>
Result<JsonText> with_db(CommandCall& call, Fn&& fn) {
  // Without an open workspace, the command fails with the workspace lookup's error before fn runs.
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  return fn(*(*ws)->database);
}

// Shared by save, autosave and rename: a failure passes straight through, and a success is written
// as one conversation object.
Result<JsonText> conversation_reply(const Result<AiSavedConversation>& c) {
  if (!c) return fail(c.error());
  JsonText out;
  write_conversation(out.text, *c);
  return out;
}

ConversationMessages messages_of(CommandCall& call) {
  // Copies the text pairs of the "messages" argument into a ConversationMessages.
  const auto& pairs = call.text_pairs("messages");
  return ConversationMessages(pairs.begin(), pairs.end());
}

// ---- configuration ---------------------------------------------------------------

Result<JsonText> cmd_ai_configuration(CommandCall& call) {
  // Each configuration command fails with the service error before it reads its own arguments.
  auto ai = service_of(call);
  if (!ai) return fail(ai.error());
  return ai_configuration(**ai);
}

Result<JsonText> cmd_ai_select_model(CommandCall& call) {
  auto ai = service_of(call);
  if (!ai) return fail(ai.error());
  return ai_select_model(**ai, call.text("model"));
}

Result<JsonText> cmd_ai_configure_deepseek(CommandCall& call) {
  auto ai = service_of(call);
  if (!ai) return fail(ai.error());
  return ai_configure_deepseek(**ai, call.text("apiKey"));
}

Result<JsonText> cmd_ai_check_deepseek_connection(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // The workspace id is copied before the service lookup, so a missing workspace fails the check
  // before the service is looked at.
  const std::string workspace_id = (*ws)->record.id;
  auto ai = service_of(call);
  if (!ai) return fail(ai.error());
  // The apiKey argument is optional; the credential directory and the workspace id are passed
  // along with it.
  auto status = ai_check_deepseek_connection(**ai, call.state().credential_dir, workspace_id, call.opt_text("apiKey"));
  if (!status) return fail(status.error());
  return write_connection_status(*status);
}

Result<JsonText> cmd_ai_prototype_send(CommandCall& call) {
  auto ai = service_of(call);
  if (!ai) return fail(ai.error());
  const AiPrototypeRequest request = ai_prototype_request_from(call.json("request"));
  // The workspace stays referenced until its usage row is written.
  auto ws = app::current_workspace(call.state());
  // Having no workspace is not an error here: the request is still sent, with a null database.
  storage::Database* usage_db = ws ? (*ws)->database.get() : nullptr;
  auto reply = ai_prototype_send(**ai, request, usage_db);
  if (!reply) return fail(reply.error());
  return write_prototype_reply(*reply);
}

// ---- saved conversations ---------------------------------------------------------

Result<JsonText> cmd_ai_conversation_list(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) -> Result<JsonText> {
    auto list = list_ai_conversations(db, call.opt_text("query"));
    if (!list) return fail(list.error());
    JsonText out;
    json::append_list(out.text, *list, write_conversation);
    return out;
  });
}

Result<JsonText> cmd_ai_conversation_messages(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) -> Result<JsonText> {
    auto list = list_ai_messages(db, call.text("id"));
    if (!list) return fail(list.error());
    JsonText out;
    json::append_list(out.text, *list, write_message);
    return out;
  });
}

Result<JsonText> cmd_ai_conversation_save(CommandCall& call) {
  // Save passes no conversation id, while autosave passes the caller's optional id. Both take the
  // same title, attachment name, specialist id and messages.
  return with_db(call, [&](storage::Database& db) {
    return conversation_reply(save_ai_conversation(db, std::nullopt, call.text("title"),
                                                   call.opt_text("attachedFileName"), call.opt_text("specialistId"),
                                                   messages_of(call)));
  });
}

Result<JsonText> cmd_ai_conversation_autosave(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) {
    return conversation_reply(save_ai_conversation(db, call.opt_text("id"), call.text("title"),
                                                   call.opt_text("attachedFileName"), call.opt_text("specialistId"),
                                                   messages_of(call)));
  });
}

Result<JsonText> cmd_ai_conversation_rename(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) {
    return conversation_reply(rename_ai_conversation(db, call.text("id"), call.text("title")));
  });
}

Result<JsonText> cmd_ai_conversation_delete(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) -> Result<JsonText> {
    // Deletion goes through trash_ai_conversation and replies with JSON null on success.
    if (auto s = trash_ai_conversation(db, call.text("id")); !s) return fail(s.error());
    return JsonText::null();
  });
}

// ---- privacy consent -------------------------------------------------------------

Result<JsonText> cmd_ai_privacy_has_consent(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) -> Result<JsonText> {
    auto has = has_ai_privacy_consent(db);
    if (!has) return fail(has.error());
    // The answer is the bare JSON literal true or false.
    return JsonText{*has ? "true" : "false"};
  });
}

Result<JsonText> cmd_ai_privacy_consent(CommandCall& call) {
  return with_db(call, [&](storage::Database& db) -> Result<JsonText> {
    // The consent is recorded with the version string the caller gives, and the reply is JSON
    // null.
    if (auto s = record_ai_privacy_consent(db, call.text("version")); !s) return fail(s.error());
    return JsonText::null();
  });
}

}  // namespace

void bind_ai_commands() {
  using commands::bind_command;
  bind_command("ai_configuration", &cmd_ai_configuration);
  bind_command("ai_select_model", &cmd_ai_select_model);
  bind_command("ai_configure_deepseek", &cmd_ai_configure_deepseek);
  bind_command("ai_check_deepseek_connection", &cmd_ai_check_deepseek_connection);
  bind_command("ai_prototype_send", &cmd_ai_prototype_send);
  bind_command("ai_conversation_list", &cmd_ai_conversation_list);
  bind_command("ai_conversation_messages", &cmd_ai_conversation_messages);
  bind_command("ai_conversation_save", &cmd_ai_conversation_save);
  bind_command("ai_conversation_autosave", &cmd_ai_conversation_autosave);
  bind_command("ai_conversation_rename", &cmd_ai_conversation_rename);
  bind_command("ai_conversation_delete", &cmd_ai_conversation_delete);
  bind_command("ai_privacy_has_consent", &cmd_ai_privacy_has_consent);
  bind_command("ai_privacy_consent", &cmd_ai_privacy_consent);
  // The other AI command sets are bound after this file's own commands.
  bind_schedule_image_commands();
  bind_agent_commands();
  bind_ai_module_commands();
}

}  // namespace qv::ai
