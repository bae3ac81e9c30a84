#pragma once
// The workspace's one timetable: row 1 of schedule_state.
#include <optional>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "timetable/schedule_model.hpp"

namespace qv::timetable {

// The stored timetable normalised, or nothing when none has been saved. A stored text
// that does not decode, or states another version than its row, is SCHEDULE_DATA_INVALID;
// normalisation errors come back unchanged. A load never writes.
Result<std::optional<ScheduleModel>> load_schedule(storage::Database& db);

// Normalises the document and stores it as row 1 (the first save sets created_at, every
// save updated_at); answers the document exactly as stored. A failure writes nothing.
Result<ScheduleModel> save_schedule(storage::Database& db, ScheduleModel model);

}  // namespace qv::timetable
