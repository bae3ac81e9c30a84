#pragma once
// The roots a command that needs no workspace checks paths against: those of the open
// workspace (its root and bound folders), or none while no workspace is open, so that
// only granted paths are accepted then. For the command libraries, which link the
// application state.
#include <filesystem>
#include <vector>

#include "core/app_error.hpp"
#include "state/app_state.hpp"
#include "workspace/file_records.hpp"

namespace qv::workspace {

// No state (nullptr) counts as no open workspace; any other error of the workspace
// slot is passed on.
inline Result<std::vector<std::filesystem::path>> roots_of_open_workspace(app::AppState* state) {
  if (!state) return std::vector<std::filesystem::path>{};
  auto ws = app::current_workspace(*state);
  if (!ws) {
    if (ws.error().code != "WORKSPACE_NOT_INITIALIZED") return fail(ws.error());
    return std::vector<std::filesystem::path>{};
  }
  return load_authorized_roots(**ws);
}

}  // namespace qv::workspace
