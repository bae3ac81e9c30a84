#pragma once

namespace qv::ai {

// ai_module_status, ai_module_set_enabled, ai_module_set_install_choice,
// ai_module_uninstall and the asynchronous ai_module_install.
void bind_ai_module_commands();

}  // namespace qv::ai
