#pragma once

namespace qv::pet {

// Binds the pet's commands: the five window commands here, the catalogue's beside them.
void bind_pet_commands();

}  // namespace qv::pet
