#pragma once
// The homeroom teacher's tools: the class timetable, the roster, the class funds and the
// grade book. They work on the snapshot's "homeroom" and "grades" documents and describe
// each stored change as one "saveHomeroom" or "saveGrades" mutation with the whole
// document. Texts of arguments are trimmed; words are compared exactly.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copilot/platform_tools.hpp"

namespace qv::copilot {

// Routes "platform_class_schedule", "platform_roster", "platform_funds" and
// "platform_grades"; any other name is refused with "未知工具：{name}".
PlatformToolAnswer dispatch_class_platform_tool(std::string_view name, const Json& arguments,
                                                PlatformSnapshot& snapshot, std::string_view today);

PlatformToolAnswer run_class_schedule_tool(const Json& arguments, PlatformSnapshot& snapshot);
PlatformToolAnswer run_funds_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today);
PlatformToolAnswer run_roster_tool(const Json& arguments, PlatformSnapshot& snapshot);
PlatformToolAnswer run_grades_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today);

// The class the tools work on: the usable (not archived) class named by "activeClassId",
// else the first usable class. The pointer leads into the snapshot.
std::expected<Json*, std::string> find_active_class(PlatformSnapshot& snapshot);
// Monday 0 … Friday 4 from a day text.
std::expected<int, std::string> parse_class_weekday(const Json* value);
// The 0-based row of a period number 1 … the rows of the timetable's "classes".
std::expected<std::size_t, std::string> parse_class_period(const Json* value, const Json& timetable);

// [{"kind":"saveHomeroom","state":<the snapshot's homeroom document>}]
std::vector<PlatformMutation> homeroom_save_mutation(const PlatformSnapshot& snapshot);
// [{"kind":"saveGrades","state":<the snapshot's grades document>}]
std::vector<PlatformMutation> grades_save_mutation(const PlatformSnapshot& snapshot);

// The entry's amount, negated for "expense", 0 for a deleted entry or another direction.
double signed_fund_amount(const Json& entry);
// Two decimals, halves away from zero.
double round_to_cents(double value);
// The local wall-clock time "YYYY-MM-DDTHH:MM:SS", without zone.
std::string local_timestamp_text();

// The tool's refusal: the message the model reads back.
std::unexpected<std::string> refuse(std::string_view message);
// The value under the key; null when the value is not an object or holds no such key.
const Json* member(const Json& object, std::string_view key);
// The answer of a tool that changed the homeroom document: the result, the document's
// "saveHomeroom" mutation, and whether the teacher confirms it first.
PlatformToolOutcome homeroom_changed(const PlatformSnapshot& snapshot, Json result, bool confirm);

// The key's text trimmed, or "" when it is missing or not a text.
std::string trimmed_text_field(const Json& arguments, std::string_view key);
// A JSON integer, or a text of an optional sign and ASCII digits, within signed 64 bits.
std::optional<std::int64_t> whole_number_argument(const Json* value);
// The first day of a text of ten or more bytes ("2026-05-08T09:00" gives "2026-05-08");
// a shorter text, or one whose tenth byte ends inside a character, gives `today`.
std::string leading_day_or_today(std::string_view text, std::string_view today);

// "male", "female" or "unknown".
std::string normalize_gender(std::string_view word);
std::optional<std::size_t> find_student_by_name(const Json& students, std::string_view name);
void remove_entries_by_name(Json& list, std::string_view name);

// The grade book in the snapshot, created fresh when missing or not an object.
Json& ensure_grades_document(PlatformSnapshot& snapshot);
Json* find_by_title(Json& exams, std::string_view title);
Json* find_exam_by_title(Json& grades, std::string_view title);
Json build_exam(std::string_view title, std::string_view kind, std::string_view date, std::string_view class_label,
                double full_score);
void set_student_score(Json& exam, std::string_view class_label, std::string_view student_name,
                       std::string_view subject, double score);
// The active homeroom class's grade and class name joined, e.g. "初一（1）班"; may be empty.
std::string default_class_label(const PlatformSnapshot& snapshot);
// "期中", "期末" or "平时" from the kind text and the title.
std::string exam_kind_from_text(std::string_view kind, std::string_view title);

}  // namespace qv::copilot
