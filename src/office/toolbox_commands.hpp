#pragma once

namespace qv::office {

// Binds toolbox_install_package and toolbox_export_package.
void bind_toolbox_commands();

}  // namespace qv::office
