/*
 * Reduces the raw homeroom and grades documents to small JSON views by copying chosen fields and
 * rebuilding lists. homeroom_summary reads the active class id and hands it to class_summary for
 * each class. class_summary drops archived classes, calls student_summary per student and totals
 * the class fund. On the grades side, grades_summary calls exam_summary per exam, which calls
 * exam_class_summary per class. Every lookup goes through member and the two local helpers, so a
 * missing or wrongly typed field yields null or an empty list instead of an error.
 */
#include "copilot/summaries.hpp"

#include <algorithm>

#include "copilot/class_tools.hpp"

namespace qv::copilot {

namespace {

// A copy of the field, or JSON null when the key is absent, so every summary object carries the
// same keys whatever the input holds.
Json copy_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? *value : Json(nullptr);
}

// Returns a reference to the field only when it is an array, otherwise a shared static empty
// array, so callers can loop without checks and no list is copied.
const Json& list_or_empty(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::array();
  const Json* value = member(object, key);
  return value && value->is_array() ? *value : kEmpty;
}

}  // namespace

Json student_summary(const Json& student) {
  return Json{{"id", copy_of(student, "id")},
              {"name", copy_of(student, "name")},
              {"studentNumber", copy_of(student, "studentNumber")},
              {"gender", copy_of(student, "gender")}};
}

std::optional<Json> class_summary(const Json& klass, std::string_view active_id) {
  if (const Json* archived = member(klass, "archivedAt");
      archived && archived->is_string() && !archived->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  // isActive below needs this id to be text equal to active_id.
  const Json* id = member(klass, "id");
  Json students = Json::array();
  for (const Json& student : list_or_empty(klass, "students")) students.push_back(student_summary(student));

  // schedule stays null unless classSchedule exists; then it is that object's classes field,
  // itself null when absent.
  Json schedule = nullptr;
  if (const Json* timetable = member(klass, "classSchedule")) schedule = copy_of(*timetable, "classes");

  // The balance sums signed_fund_amount over entries whose deletedAt is missing or null; deleted
  // entries are still listed in recentFunds.
  const Json& funds = list_or_empty(klass, "classFundTransactions");
  double balance = 0.0;
  for (const Json& entry : funds) {
    const Json* deleted = member(entry, "deletedAt");
    if (!deleted || deleted->is_null()) balance += signed_fund_amount(entry);
  }
  Json recent = Json::array();
  // Walks back from the end of the input, so with 20 entries and a limit of 12 it takes indexes 19
  // down to 8, the last input entry coming first.
  for (std::size_t taken = 0; taken < std::min(kRecentFundsLimit, funds.size()); ++taken) {
    recent.push_back(funds[funds.size() - 1 - taken]);
  }

  return Json{{"id", copy_of(klass, "id")},
              {"grade", copy_of(klass, "grade")},
              {"className", copy_of(klass, "className")},
              {"isActive", id && id->is_string() && id->get_ref<const std::string&>() == active_id},
              {"students", std::move(students)},
              {"schedule", std::move(schedule)},
              {"fundBalance", round_to_cents(balance)},
              {"recentFunds", std::move(recent)}};
}

Json homeroom_summary(const Json& homeroom) {
  const Json* active = member(homeroom, "activeClassId");
  // A missing or non-text activeClassId becomes the empty string, both in the output and in every
  // isActive check.
  const std::string active_id = active && active->is_string() ? active->get<std::string>() : std::string();
  Json classes = Json::array();
  for (const Json& klass : list_or_empty(homeroom, "classes")) {
    if (auto summary = class_summary(klass, active_id)) classes.push_back(std::move(*summary));
  }
  return Json{{"activeClassId", active_id}, {"classes", std::move(classes)}};
}

Json exam_class_summary(const Json& exam_class) {
  const Json* rows = member(exam_class, "rows");
  // studentCount is the length of rows, 0 when rows is absent or not an array.
  const std::int64_t count = rows && rows->is_array() ? static_cast<std::int64_t>(rows->size()) : 0;
  return Json{{"classLabel", copy_of(exam_class, "classLabel")}, {"studentCount", count}};
}

Json exam_summary(const Json& exam) {
  Json classes = Json::array();
  for (const Json& exam_class : list_or_empty(exam, "classes")) classes.push_back(exam_class_summary(exam_class));
  return Json{{"title", copy_of(exam, "title")},
              {"examKind", copy_of(exam, "examKind")},
              {"examDate", copy_of(exam, "examDate")},
              {"subjects", copy_of(exam, "subjects")},
              {"classes", std::move(classes)}};
}

Json grades_summary(const Json& grades) {
  Json exams = Json::array();
  for (const Json& exam : list_or_empty(grades, "exams")) exams.push_back(exam_summary(exam));
  return Json{{"exams", std::move(exams)}};
}

std::optional<std::pair<std::string, Json>> student_name_entry(const std::vector<std::string>& ids,
                                                               const Json& student) {
  const Json* id = member(student, "id");
  const Json* name = member(student, "name");
  // Both fields must be text; the id must then also appear in ids, found by a linear search.
  if (!id || !id->is_string() || !name || !name->is_string()) return std::nullopt;
  const std::string& text = id->get_ref<const std::string&>();
  if (std::find(ids.begin(), ids.end(), text) == ids.end()) return std::nullopt;
  return std::pair{text, *name};
}

}  // namespace qv::copilot
