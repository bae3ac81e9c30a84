#include "timetable/timetable_commands.hpp"

#include <memory>

#include "commands/byte_replies.hpp"
#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "timetable/homeroom_files.hpp"
#include "workspace/file_records.hpp"

namespace qv::timetable {

namespace {

using commands::CommandCall;

// The export needs no workspace; when one is open, its roots count besides the grants.
Result<std::vector<fs::path>> export_roots(CommandCall& call) {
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
  auto written = homeroom_export_file(path, bytes, [&] { return export_roots(call); });
  if (!written) return fail(written.error());
  return JsonText{json::string_text(*written)};
}

// The file's bytes as they are; the command writes them as its array of numbers.
Result<std::vector<std::uint8_t>> read_file_bytes_as_bytes(CommandCall& call) {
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

}  // namespace

void bind_timetable_commands() {
  commands::bind_command("homeroom_export_file", export_file);
  commands::bind_command("homeroom_read_file_bytes", read_file_bytes);
  commands::bind_byte_reply("homeroom_read_file_bytes", read_file_bytes_as_bytes);
}

}  // namespace qv::timetable
