#pragma once

namespace qv::app {
// Binds every built command's function into the command table. Called once by each
// host (and by tests) before the first call.
void register_all_commands();
}  // namespace qv::app
