/*
 * Fills the command table's function slots by calling each module's bind step once, in this fixed
 * order. A host runs it before the first call is dispatched, and a command has no function to run
 * until its module's step has run.
 */
#include "app/register_commands.hpp"

// Each module exposes `void bind_<module>_commands()` in "<module>/<module>_commands.hpp".
#include "ai/ai_commands.hpp"
#include "copilot/copilot_commands.hpp"
#include "office/office_commands.hpp"
#include "pet/pet_commands.hpp"
#include "profile/profile_commands.hpp"
#include "records/records_commands.hpp"
#include "storage/storage_commands.hpp"
#include "sync/sync_commands.hpp"
#include "timetable/timetable_commands.hpp"
#include "workspace/workspace_commands.hpp"

namespace qv::app {

void register_all_commands() {
  storage::bind_storage_commands();
  workspace::bind_workspace_commands();
  records::bind_records_commands();
  profile::bind_profile_commands();
  timetable::bind_timetable_commands();
  office::bind_office_commands();
  ai::bind_ai_commands();
  copilot::bind_copilot_commands();
  sync::bind_sync_commands();
  pet::bind_pet_commands();
}

}  // namespace qv::app
