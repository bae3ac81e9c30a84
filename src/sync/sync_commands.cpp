/*
 * Binds the desktop commands for phone sync: pairing start, cancel and confirm, device removal and
 * status, after first registering the upload, operation, snapshot and phone-file groups. Each
 * command reads its arguments from the CommandCall and replies with the current sync status
 * rendered as JSON.
 */
#include "sync/sync_commands.hpp"

#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "sync/mobile_upload_commands.hpp"
#include "sync/pairing.hpp"
#include "sync/phone_files.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_snapshot.hpp"

namespace qv::sync {

namespace {

using commands::CommandCall;

JsonText status_json(const MobileSyncStatus& status) {
  JsonText out;
  append_mobile_sync_status(out.text, status);
  return out;
}

// An error result passes through unchanged; a status is rendered by status_json.
Result<JsonText> answer(const Result<MobileSyncStatus>& status) {
  if (!status) return fail(status.error());
  return status_json(*status);
}

// Pairing needs an open workspace; without one its error is returned and no session is started.
Result<JsonText> pairing_start(CommandCall& call) {
  auto workspace = app::current_workspace(call.state());
  if (!workspace) return fail(workspace.error());
  return answer(start_pairing_session(call.state(), std::move(*workspace), call.app()));
}

Result<JsonText> pairing_cancel(CommandCall& call) { return status_json(cancel_pairing(call.state())); }

Result<JsonText> pairing_confirm(CommandCall& call) {
  return answer(confirm_pairing(call.state(), call.text("deviceId")));
}

Result<JsonText> device_remove(CommandCall& call) {
  return answer(remove_paired_device(call.state(), call.text("deviceId")));
}

Result<JsonText> status(CommandCall& call) { return status_json(mobile_sync_status(call.state())); }

}  // namespace

void bind_sync_commands() {
  bind_mobile_upload_commands();
  register_sync_operation_routes();
  register_sync_snapshot_routes();
  register_phone_file_routes();
  commands::bind_command("mobile_sync_pairing_start", pairing_start);
  commands::bind_command("mobile_sync_pairing_cancel", pairing_cancel);
  commands::bind_command("mobile_sync_pairing_confirm", pairing_confirm);
  commands::bind_command("mobile_sync_device_remove", device_remove);
  commands::bind_command("mobile_sync_status", status);
}

}  // namespace qv::sync
