#pragma once
// The copilot's view of the teacher's data for one request: one free-form JSON object
// built fresh from the stores, changed in memory by the tools and never stored.
#include <chrono>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"
#include "storage/open_workspace.hpp"

namespace qv::copilot {

using PlatformSnapshot = Json;

// {"schemaVersion":1,"activeClassId":"","classes":[]}
Json default_homeroom_document();
// {"schemaVersion":3,"exams":[]}
Json default_grades_document();

// Reads the timetable and the stored documents (a failing read ends the build with its
// error) and the record lists (a failing list counts as empty), then stamps the local
// date and time of one reading of the clock.
Result<PlatformSnapshot> build_platform_snapshot(const storage::OpenWorkspace& workspace);
Result<PlatformSnapshot> build_platform_snapshot(storage::Database& db, std::chrono::system_clock::time_point now);

}  // namespace qv::copilot
