/*
 * Registers the Office subsystem's commands and implements five of them. Each reads its arguments
 * from the CommandCall and replies with JSON text. Every command except list_available_office_apps
 * first needs the current workspace and works on its database, and any failure along the way
 * becomes the reply's error. bind_office_commands also binds the launch, toolbox and preview
 * command groups.
 */
#include "office/office_commands.hpp"

#include <memory>

#include "commands/command_table.hpp"
#include "office/file_health.hpp"
#include "office/file_type_preferences.hpp"
#include "office/launch_commands.hpp"
#include "office/office_apps.hpp"
#include "office/toolbox_commands.hpp"
#include "state/app_state.hpp"
#include "storage/file_record_store.hpp"
#include "storage/open_workspace.hpp"

#include "office/preview_commands.hpp"

namespace qv::office {

namespace {

using commands::CommandCall;

// Forwards the error unchanged; otherwise writes the preference as JSON.
Result<JsonText> preference_reply(const Result<FileTypePreference>& p) {
  if (!p) return fail(p.error());
  JsonText out;
  write_file_type_preference(out.text, *p);
  return out;
}

Result<JsonText> cmd_list_available_office_apps(CommandCall& call) {
  // "real" runs discovery through the current platform. Every other value goes to
  // simulated_office_environment, which treats unknown modes as "neither".
  const std::string& mode = call.enumeration("simulation");
  const OfficeEnvironment env = mode == "real" ? discover_office_environment() : simulated_office_environment(mode);
  JsonText out;
  write_office_environment(out.text, env);
  return out;
}

Result<JsonText> cmd_list_file_type_preferences(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // The workspace result holds a pointer-like workspace, hence the double dereference to reach its
  // database.
  auto list = list_file_type_preferences(*(*ws)->database);
  if (!list) return fail(list.error());
  JsonText out;
  json::append_list(out.text, *list, write_file_type_preference);
  return out;
}

Result<JsonText> cmd_get_preferred_app_for_extension(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // The extension text is passed through raw, so any normalization happens in
  // resolve_preferred_app.
  return preference_reply(resolve_preferred_app(*(*ws)->database, call.text("extension")));
}

Result<JsonText> cmd_set_preferred_app_for_extension(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // appId is optional, and an absent value is passed on as absent.
  return preference_reply(
      set_preferred_app_for_extension(*(*ws)->database, call.text("extension"), call.opt_text("appId")));
}

Result<JsonText> cmd_office_file_list(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  auto records = storage::list_file_records(*(*ws)->database);
  if (!records) return fail(records.error());
  JsonText out;
  // Every stored record is assessed before it is written out.
  json::append_list(out.text, assess_listed_records(*records), write_office_file_list_item);
  return out;
}

}  // namespace

// Binds the five commands above, then the launch, toolbox and preview groups, in that order.
void bind_office_commands() {
  commands::bind_command("list_available_office_apps", cmd_list_available_office_apps);
  commands::bind_command("list_file_type_preferences", cmd_list_file_type_preferences);
  commands::bind_command("get_preferred_app_for_extension", cmd_get_preferred_app_for_extension);
  commands::bind_command("set_preferred_app_for_extension", cmd_set_preferred_app_for_extension);
  commands::bind_command("office_file_list", cmd_office_file_list);
  bind_launch_commands();
  bind_toolbox_commands();
  bind_preview_commands();
}

}  // namespace qv::office
