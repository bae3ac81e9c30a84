#pragma once
// The commands of the local database: settings, greeting quotes, reminders and the
// diagnostics export.
namespace qv::storage {

void bind_storage_commands();

}  // namespace qv::storage
