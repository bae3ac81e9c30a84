/*
 * Registers the timetable and homeroom file commands with the command table. Each handler reads
 * its named arguments from the CommandCall, resolves the current workspace when it needs one,
 * hands the work to the timetable or homeroom functions and wraps the answer as JSON text.
 * homeroom_read_file_bytes is bound twice, as a JSON command and as a byte reply, and both
 * bindings are backed by read_file_bytes_as_bytes.
 */
#include "timetable/timetable_commands.hpp"

#include <memory>

#include "commands/byte_replies.hpp"
#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "timetable/homeroom_files.hpp"
#include "timetable/roster_import.hpp"
#include "timetable/schedule_store.hpp"
#include "workspace/file_records.hpp"

namespace qv::timetable {

namespace {

using commands::CommandCall;

// The export and the roster import need no workspace; when one is open, its roots count
// besides the grants.
Result<std::vector<fs::path>> picked_path_roots(CommandCall& call) {
  // With no managed state, or with the workspace not yet initialised, the answer is an empty list
  // rather than an error; any other workspace error is passed through.
  auto state = call.app().managed_state();
  if (!state) return std::vector<fs::path>{};
  auto ws = app::current_workspace(*state);
  if (!ws) {
    if (ws.error().code == "WORKSPACE_NOT_INITIALIZED") return std::vector<fs::path>{};
    return fail(ws.error());
  }
  return workspace::load_authorized_roots(**ws);
}

Result<JsonText> export_file(CommandCall& call) {
  const std::string& path = call.text("filePath");
  const std::vector<std::uint8_t>& bytes = call.bytes("bytes");
  // The roots go in as a callable that returns picked_path_roots(call), so the export decides when
  // they are looked up.
  auto written = homeroom_export_file(path, bytes, [&] { return picked_path_roots(call); });
  if (!written) return fail(written.error());
  // The written path comes back to the caller as a JSON string.
  return JsonText{json::string_text(*written)};
}

// The file's bytes as they are; the command writes them as its array of numbers.
Result<std::vector<std::uint8_t>> read_file_bytes_as_bytes(CommandCall& call) {
  // Unlike the export and the import, reading needs an open workspace, and its absence is an
  // error.
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  return homeroom_read_file_bytes(**ws, call.text("filePath"));
}

Result<JsonText> read_file_bytes(CommandCall& call) {
  auto bytes = read_file_bytes_as_bytes(call);
  if (!bytes) return fail(bytes.error());
  JsonText out;
  json::append_bytes(out.text, *bytes);
  return out;
}

Result<JsonText> import_table(CommandCall& call) {
  const std::string& path = call.text("filePath");
  // Here the roots are resolved up front, so a failed lookup stops the import before the file is
  // opened.
  auto roots = picked_path_roots(call);
  if (!roots) return fail(roots.error());
  auto table = homeroom_import_table(path, *roots);
  if (!table) return fail(table.error());
  // The imported table is already JSON text and is returned as it is.
  return JsonText{std::move(*table)};
}

Result<JsonText> schedule_get(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // Holding a shared_ptr copy keeps the database object alive for the rest of the handler.
  std::shared_ptr<storage::Database> db = (*ws)->database;
  auto loaded = load_schedule(*db);
  if (!loaded) return fail(loaded.error());
  // When no timetable has been saved, the reply is JSON null, not an error.
  if (!*loaded) return JsonText::null();
  return JsonText{serialize_schedule_model(**loaded)};
}

Result<JsonText> schedule_save(CommandCall& call) {
  // The command entry has read the argument by the document's schema already; this
  // cannot fail on what it let through.
  auto model = schedule_model_from_value(call.json("schedule"));
  // The decoder's error text becomes the message of an INVALID_ARGUMENT error.
  if (!model) return fail(app_error_with_message("INVALID_ARGUMENT", model.error(), false));
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  std::shared_ptr<storage::Database> db = (*ws)->database;
  auto saved = save_schedule(*db, std::move(*model));
  if (!saved) return fail(saved.error());
  // The reply is the document as stored after normalisation, which can differ from what was sent,
  // for instance by having defaults filled in.
  return JsonText{serialize_schedule_model(*saved)};
}

}  // namespace

void bind_timetable_commands() {
  commands::bind_command("homeroom_import_table", import_table);
  commands::bind_command("schedule_get", schedule_get);
  commands::bind_command("schedule_save", schedule_save);
  commands::bind_command("homeroom_export_file", export_file);
  commands::bind_command("homeroom_read_file_bytes", read_file_bytes);
  // The same command name gets a second binding as a byte reply, which sends the raw bytes instead
  // of an array of numbers.
  commands::bind_byte_reply("homeroom_read_file_bytes", read_file_bytes_as_bytes);
}

}  // namespace qv::timetable
