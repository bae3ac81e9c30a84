#pragma once
// The phone's operations on the teacher's work records ("work.records.v1") and on the
// timetable of one class inside the homeroom document.
#include <string_view>

namespace qv::sync {

// Registers work_record create/update/delete and class_schedule set.
void register_work_schedule_operations();

// The seven kinds of work record, compared byte for byte with the trimmed type.
bool is_work_record_type(std::string_view trimmed_type);

}  // namespace qv::sync
