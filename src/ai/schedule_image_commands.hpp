#pragma once

namespace qv::ai {

// Binds the asynchronous timetable photo recognition.
void bind_schedule_image_commands();

}  // namespace qv::ai
