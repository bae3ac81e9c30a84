/*
 * Builds and installs the application state at start-up. It reads the locator, reopens the
 * remembered workspace and grants its root to the asset scope; when background work is wanted, it
 * also starts the rescan, the folder watcher and phone sync. setup_app runs command binding, the
 * restore hook and state building, then the host's pet window and tray steps, and stops at the
 * first step that fails.
 */
#include "app/startup.hpp"

#include "ai/ai_module_state.hpp"
#include "ai/ai_service_state.hpp"
#include "app/register_commands.hpp"
#include "state/locator.hpp"
#include "storage/backup_commands.hpp"
#include "sync/sync_server.hpp"
#include "workspace/directory_watcher.hpp"
#include "workspace/workspace_commands.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::app {

std::shared_ptr<AppState> build_app_state(const std::filesystem::path& locator_path, AppHandle& app,
                                          bool start_background) {
  auto state = std::make_shared<AppState>(locator_path);
  state->ai = ai::deepseek_config_from_env();

  const auto root = read_locator(locator_path);
  // A missing locator entry and a workspace that fails to reopen both leave a state with no
  // workspace, which setup_app still manages.
  if (!root) return state;
  auto opened = workspace::reopen_workspace(*root, false);
  if (!opened) return state;  // a workspace that cannot be reopened leaves the slot empty
  std::shared_ptr<storage::OpenWorkspace> ws = std::move(*opened);
  (void)replace_workspace(*state, ws);
  ai::apply_stored_ai_credential(*state, ws->record.id);
  app.allow_scope_directory(ws->root, true);
  // The scope grant above is made for one-shot callers too; only the background work below is
  // skipped.
  if (!start_background) return state;
  const auto events = workspace::process_event_sink(app);
  workspace::start_startup_rescan(ws, events);
  if (auto watcher = workspace::start_directory_watcher(ws, events)) state->watcher = std::move(*watcher);
  sync::start_mobile_sync(*state, ws, app);
  return state;
}

void connect_restore_to_watcher(AppHandle& app) {
  // A restore swaps the workspace's files: the watcher stops around the swap.
  storage::set_restore_watcher_control(storage::WatcherControl{
      [](AppState& state) {
        // The watcher is moved out while the lock is held, but it is destroyed only when `stopped`
        // leaves scope, after the guard is gone, so its shutdown runs without the lock.
        std::shared_ptr<workspace::DirectoryWatcher> stopped;
        if (auto guard = state.watcher_lock.lock()) stopped = std::move(state.watcher);
      },
      [&app](AppState& state) {
        // Restarts only when a workspace is open; a failed replacement is ignored.
        if (auto ws = current_workspace(state)) (void)workspace::replace_directory_watcher(state, *ws, app);
      }});
}

Status setup_app(AppHandle& app, const HostSetup& host) {
  // Binding comes first so that commands exist before the state does. The restore hook keeps `app`
  // by reference, so `app` must outlive any restore.
  register_all_commands();
  connect_restore_to_watcher(app);
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  // The optional AI runtime module follows its stored install preference; nothing it
  // meets stops the start.
  ai::prepare_ai_module_at_startup(*dir);
  app.manage_state(build_app_state(*dir / "workspace-locator.json", app));
  if (host.create_pet_window) {
    if (auto r = host.create_pet_window(); !r) return r;
  }
  if (host.create_tray) {
    if (auto r = host.create_tray(); !r) return r;
  }
  return {};
}

}  // namespace qv::app
