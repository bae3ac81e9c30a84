#pragma once
#include <memory>

#include "commands/app_handle.hpp"
#include "core/app_error.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::workspace {

void bind_workspace_commands();

// Starts a watcher over the workspace and puts it in place of the running one. A
// failed start leaves the running watcher in place.
Status replace_directory_watcher(app::AppState& state, std::shared_ptr<storage::OpenWorkspace> workspace,
                                 AppHandle& app);

// Creates or reopens the workspace at `root_path` and switches to it.
Result<storage::WorkspaceRecord> initialize_workspace(app::AppState& state, AppHandle& app,
                                                      const std::string& root_path, bool reopen_existing);

// The event sink of a handle that outlives every thread it is given to.
std::shared_ptr<EventSink> process_event_sink(AppHandle& app);

}  // namespace qv::workspace
