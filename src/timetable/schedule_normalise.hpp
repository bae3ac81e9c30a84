#pragma once
// The rules of a valid timetable and the completion of a document with its defaults.
// Every document that is stored or handed out has been through normalise_schedule.
#include <cstddef>
#include <string_view>

#include "core/app_error.hpp"
#include "timetable/schedule_model.hpp"

namespace qv::timetable {

inline constexpr std::int64_t kScheduleSchemaVersion = 1;
inline constexpr std::size_t kMaxSchedulePeriods = 20;
inline constexpr std::size_t kMaxPeriodLabelChars = 40;
inline constexpr std::size_t kMaxCellChars = 200;

// Success for "" or a valid "HH:MM" (00-23, 00-59, leading zeros, nothing around it);
// otherwise INVALID_ARGUMENT "课表时间格式无效，请使用 HH:MM。".
Status parse_hh_mm(std::string_view time);

// The normalised document, or the first rule the document breaks.
Result<ScheduleModel> normalise_schedule(ScheduleModel model);

}  // namespace qv::timetable
