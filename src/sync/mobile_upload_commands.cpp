/*
 * Binds four commands that start, stop, query and list a phone upload session, each passing the
 * call's AppState to the mobile upload functions and answering the JSON they write. Starting needs
 * a current workspace, whose record supplies the root folder for received files. Stop answers a
 * freshly built inactive status rather than reading the slot again.
 */
#include "sync/mobile_upload_commands.hpp"

#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "sync/mobile_upload.hpp"

namespace qv::sync {

namespace {

using commands::CommandCall;

JsonText status_json(const MobileUploadStatus& status) {
  JsonText out;
  append_mobile_upload_status(out.text, status);
  return out;
}

Result<JsonText> upload_start(CommandCall& call) {
  auto workspace = app::current_workspace(call.state());
  // With no current workspace its error is returned and no session is started.
  if (!workspace) return fail(workspace.error());
  const auto record = storage::clone_workspace_record(**workspace);
  auto status = start_mobile_upload(call.state(), std::filesystem::path(record.root_path));
  if (!status) return fail(status.error());
  return status_json(*status);
}

Result<JsonText> upload_stop(CommandCall& call) {
  stop_mobile_upload(call.state());
  // The answer is built from no session and no error, so it always reads as inactive.
  return status_json(build_upload_status(nullptr, std::nullopt));
}

Result<JsonText> upload_status(CommandCall& call) { return status_json(mobile_upload_status(call.state())); }

Result<JsonText> upload_list_received(CommandCall& call) {
  JsonText out;
  append_received_upload_files(out.text, list_received_uploads(call.state()));
  return out;
}

}  // namespace

void bind_mobile_upload_commands() {
  commands::bind_command("mobile_upload_start", upload_start);
  commands::bind_command("mobile_upload_stop", upload_stop);
  commands::bind_command("mobile_upload_status", upload_status);
  commands::bind_command("mobile_upload_list_received", upload_list_received);
}

}  // namespace qv::sync
