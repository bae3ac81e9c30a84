#pragma once
// Compact views of the homeroom and grades documents for the model's context: class
// names, the active class, four fields per student, the class timetable grid, the fund
// balance with the latest entries, and the exams with their classes and head counts.
// No score, grade row or other personal field of a student is carried. Pure functions.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qv::copilot {

// How many fund entries of a class the view carries, the latest first.
inline constexpr std::size_t kRecentFundsLimit = 12;

Json homeroom_summary(const Json& homeroom);
// None for an archived class (a non-empty "archivedAt" text).
std::optional<Json> class_summary(const Json& klass, std::string_view active_id);
Json student_summary(const Json& student);
Json grades_summary(const Json& grades);
Json exam_summary(const Json& exam);
Json exam_class_summary(const Json& exam_class);

// (id, name) of a student whose "id" is one of `ids` and whose "name" is a text.
std::optional<std::pair<std::string, Json>> student_name_entry(const std::vector<std::string>& ids,
                                                               const Json& student);

}  // namespace qv::copilot
