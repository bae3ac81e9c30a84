#pragma once
// Start-up shared by every host: a host supplies its AppHandle, creates its windows
// and the tray, and calls setup_app once its event loop is ready.
#include <filesystem>
#include <functional>
#include <memory>

#include "commands/app_handle.hpp"
#include "core/app_error.hpp"
#include "state/app_state.hpp"

namespace qv::app {

// Builds the state from the locator: reopens the remembered workspace when it can,
// starts its rescan, watcher and phone sync, and loads the AI service. Never fails.
// One-shot callers (quorvane-cli) start no background work.
std::shared_ptr<AppState> build_app_state(const std::filesystem::path& locator_path, AppHandle& app,
                                          bool start_background = true);

// Lets a restore stop and restart the folder watcher of `app`'s state.
void connect_restore_to_watcher(AppHandle& app);

// What a host does after the state is managed: create the pet window, then the tray.
struct HostSetup {
  std::function<Status()> create_pet_window;
  std::function<Status()> create_tray;
};

// Resolves the data folder, tidies the AI module, builds and manages the state, then
// runs the host's window and tray steps. An error ends the start
// ("Failed to setup app: " + message).
Status setup_app(AppHandle& app, const HostSetup& host);

}  // namespace qv::app
