#include "app/register_commands.hpp"

// Each module exposes `void bind_<module>_commands()` in "<module>/<module>_commands.hpp";
// a module that is not built yet is simply absent.
#if __has_include("storage/storage_commands.hpp")
#include "storage/storage_commands.hpp"
#define QV_BIND_STORAGE 1
#endif
#if __has_include("workspace/workspace_commands.hpp")
#include "workspace/workspace_commands.hpp"
#define QV_BIND_WORKSPACE 1
#endif
#if __has_include("records/records_commands.hpp")
#include "records/records_commands.hpp"
#define QV_BIND_RECORDS 1
#endif
#if __has_include("profile/profile_commands.hpp")
#include "profile/profile_commands.hpp"
#define QV_BIND_PROFILE 1
#endif
#if __has_include("timetable/timetable_commands.hpp")
#include "timetable/timetable_commands.hpp"
#define QV_BIND_TIMETABLE 1
#endif
#if __has_include("office/office_commands.hpp")
#include "office/office_commands.hpp"
#define QV_BIND_OFFICE 1
#endif
#if __has_include("ai/ai_commands.hpp")
#include "ai/ai_commands.hpp"
#define QV_BIND_AI 1
#endif
#if __has_include("sync/sync_commands.hpp")
#include "sync/sync_commands.hpp"
#define QV_BIND_SYNC 1
#endif
#if __has_include("pet/pet_commands.hpp")
#include "pet/pet_commands.hpp"
#define QV_BIND_PET 1
#endif

namespace qv::app {

void register_all_commands() {
#ifdef QV_BIND_STORAGE
  storage::bind_storage_commands();
#endif
#ifdef QV_BIND_WORKSPACE
  workspace::bind_workspace_commands();
#endif
#ifdef QV_BIND_RECORDS
  records::bind_records_commands();
#endif
#ifdef QV_BIND_PROFILE
  profile::bind_profile_commands();
#endif
#ifdef QV_BIND_TIMETABLE
  timetable::bind_timetable_commands();
#endif
#ifdef QV_BIND_OFFICE
  office::bind_office_commands();
#endif
#ifdef QV_BIND_AI
  ai::bind_ai_commands();
#endif
#ifdef QV_BIND_SYNC
  sync::bind_sync_commands();
#endif
#ifdef QV_BIND_PET
  pet::bind_pet_commands();
#endif
}

}  // namespace qv::app
