#pragma once

namespace qv::profile {

// Binds profile_get, profile_save, personal_material_initialize and
// profile_material_package_export.
void bind_profile_commands();

}  // namespace qv::profile
