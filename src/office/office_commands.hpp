#pragma once

namespace qv::office {

// Binds every command of the Office subsystem.
void bind_office_commands();

}  // namespace qv::office
