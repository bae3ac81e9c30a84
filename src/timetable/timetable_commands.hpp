#pragma once

namespace qv::timetable {

// Binds the timetable module's commands.
void bind_timetable_commands();

}  // namespace qv::timetable
