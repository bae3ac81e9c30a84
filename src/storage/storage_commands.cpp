/*
 * Registers the storage commands with the command table. Each handler finds the current workspace,
 * calls one settings, greeting, reminder or diagnostics function on its database with arguments
 * read from the call, and replies with the result as JSON, mostly through reply_with. Every
 * handler fails with the lookup's error when there is no current workspace, and passes any error
 * of the called function through unchanged.
 */
#include "storage/storage_commands.hpp"

#include "storage/backup_commands.hpp"

#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "storage/diagnostics.hpp"
#include "storage/greetings.hpp"
#include "storage/open_workspace.hpp"
#include "storage/reminders.hpp"
#include "storage/settings.hpp"
#include "workspace/grants.hpp"

namespace qv::storage {

namespace {

using commands::CommandCall;

// The shared pointer each handler keeps holds the workspace alive until the handler returns.
Result<std::shared_ptr<OpenWorkspace>> workspace_of(CommandCall& call) { return app::current_workspace(call.state()); }

template <class T, class Write>
Result<JsonText> reply_with(Result<T> value, Write&& write) {
  if (!value) return fail(value.error());
  JsonText out;
  write(out.text, *value);
  return out;
}

Result<JsonText> setting_get(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(get_setting(*(*ws)->database, call.text("key")),
                    [](std::string& out, const std::optional<SettingEntry>& entry) {
                      if (entry) {
                        write_setting_entry(out, *entry);
                      } else {
                        // A key with no row replies with JSON null rather than an error.
                        out += "null";
                      }
                    });
}

Result<JsonText> setting_set(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // The key check and the read-back happen in save_setting, so an unlisted key fails with its
  // INVALID_ARGUMENT error and a success replies with the stored row.
  return reply_with(save_setting(*(*ws)->database, call.text("key"), call.json("value")), write_setting_entry);
}

Result<JsonText> greeting_get(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(todays_greeting(*(*ws)->database), write_greeting_quote);
}

Result<JsonText> greeting_next(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(next_greeting(*(*ws)->database), write_greeting_quote);
}

Result<JsonText> greeting_pin(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(pin_greeting(*(*ws)->database, call.opt_text("quoteId")), write_greeting_quote);
}

Result<JsonText> greeting_favorite(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(set_greeting_favorite(*(*ws)->database, call.text("quoteId"), call.boolean("favorite")),
                    write_greeting_quote);
}

Result<JsonText> reminder_schedule(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(schedule_reminder(*(*ws)->database, call.text("targetType"), call.text("targetId"),
                                      call.text("scheduledAt")),
                    write_reminder);
}

Result<JsonText> reminder_snooze(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(snooze_reminder(*(*ws)->database, call.text("id"), call.text("scheduledAt")), write_reminder);
}

Result<JsonText> reminder_cancel(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // The reply is the bare count, not an object.
  return reply_with(cancel_reminders_of_target(*(*ws)->database, call.text("targetType"), call.text("targetId")),
                    [](std::string& out, std::uint64_t n) { json::append_u64(out, n); });
}

Result<JsonText> reminder_claim_due(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(claim_due_reminders(*(*ws)->database), write_reminder_list);
}

Result<JsonText> reminder_list(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  return reply_with(list_reminders(*(*ws)->database), write_reminder_list);
}

Result<JsonText> diagnostics_export(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  Database& db = *(*ws)->database;
  // The output roots are loaded first and handed to the export together with a callback that
  // answers through workspace::is_granted.
  auto roots = load_output_roots(db, (*ws)->root);
  if (!roots) return fail(roots.error());
  return reply_with(export_diagnostics(db, call.text("targetDirectory"), *roots,
                                       [](const fs::path& canonical) { return workspace::is_granted(canonical); }),
                    [](std::string& out, const std::string& path) { json::append_string(out, path); });
}

Result<JsonText> diagnostics_clear(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  if (auto done = clear_local_log_events(*(*ws)->database); !done) return fail(done.error());
  // Success replies with the literal true.
  return JsonText{"true"};
}

}  // namespace

void bind_storage_commands() {
  commands::bind_command("setting_get", setting_get);
  commands::bind_command("setting_set", setting_set);
  commands::bind_command("greeting_get", greeting_get);
  commands::bind_command("greeting_next", greeting_next);
  commands::bind_command("greeting_pin", greeting_pin);
  commands::bind_command("greeting_favorite", greeting_favorite);
  commands::bind_command("reminder_schedule", reminder_schedule);
  commands::bind_command("reminder_snooze", reminder_snooze);
  commands::bind_command("reminder_cancel", reminder_cancel);
  commands::bind_command("reminder_claim_due", reminder_claim_due);
  commands::bind_command("reminder_list", reminder_list);
  commands::bind_command("diagnostics_export", diagnostics_export);
  commands::bind_command("diagnostics_clear", diagnostics_clear);
  // The backup commands are registered last, through their own binder.
  bind_backup_commands();
}

}  // namespace qv::storage
