// The grade book, as the model lists and reads exams, records scores and imports tables.
#include <charconv>
#include <cmath>

#include "copilot/class_tools.hpp"
#include "copilot/summaries.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"

namespace qv::copilot {

namespace {

// True only when the member exists, is a JSON string and matches byte for byte, so a missing or
// numeric value never matches and an exam whose title is not text is never found by title.
bool text_equals(const Json& object, std::string_view key, std::string_view wanted) {
  const Json* value = member(object, key);
  return value && value->is_string() && value->get_ref<const std::string&>() == wanted;
}

// The list under `key`, made an empty list first when it is missing or not a list.
Json& list_member(Json& object, std::string_view key) {
  Json& list = object[std::string(key)];
  // A value that is present but is not a list is overwritten here, and whatever it held is dropped
  // from the document.
  if (!list.is_array()) list = Json::array();
  return list;
}

// The list's element whose text under `key` is `wanted`; when there is none, the one
// `make` gives, appended.
template <class Make>
Json& find_or_append(Json& list, std::string_view key, std::string_view wanted, Make&& make) {
  // The first match wins; later elements with the same text are neither merged nor reached.
  for (Json& candidate : list) {
    if (text_equals(candidate, key, wanted)) return candidate;
  }
  // The returned reference points into the list and stays usable only until that list grows again.
  list.push_back(make());
  return list.back();
}

Json new_exam_class(std::string_view label) {
  return Json{{"id", "gclass-" + new_id()}, {"classLabel", label}, {"rows", Json::array()}};
}

Json new_grade_row(std::string_view name) {
  // Student number and note start blank; bySubject is filled one subject at a time by
  // set_student_score.
  return Json{{"id", "grow-" + new_id()},
              {"studentName", name},
              {"studentNumber", ""},
              {"bySubject", Json::object()},
              {"note", ""}};
}

std::string class_label_argument(const Json& arguments, const PlatformSnapshot& snapshot) {
  // With no label given, the homeroom's class is used. That label can still be empty when the
  // snapshot has no homeroom classes.
  std::string label = trimmed_text_field(arguments, "classLabel");
  return label.empty() ? default_class_label(snapshot) : label;
}

// A score of an imported row: a JSON number, or a text that is one decimal number as a
// whole (no blanks, no words such as inf or nan).
std::optional<double> imported_score(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string_view t = value.get_ref<const std::string&>();
  // std::from_chars does not accept a leading plus sign, so one is dropped here. "+85.5" reads as
  // 85.5, while "++5" still fails at the next check.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const std::size_t first = !t.empty() && t.front() == '-' ? 1 : 0;
  // The character after an optional minus must be a digit or a dot. This rules out blanks, words
  // such as inf or nan, a second sign and a lone "-"; "-3" passes with 3 at index 1.
  if (first >= t.size() || !((t[first] >= '0' && t[first] <= '9') || t[first] == '.')) return std::nullopt;
  double score = 0.0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), score, std::chars_format::general);
  // The whole text must be consumed and the value must be finite. "90分" stops before its last
  // character and "1e999" reports out of range, so both are skipped instead of stored.
  if (ec != std::errc{} || ptr != t.data() + t.size() || !std::isfinite(score)) return std::nullopt;
  return score;
}

std::string row_student_name(const Json& row) {
  // Rows that are not objects give an empty name, and the import skips them.
  if (!row.is_object()) return {};
  // When studentName is present it wins even if it is blank, so a row with a blank studentName and
  // a filled 姓名 still has no name.
  if (row.contains("studentName")) return trimmed_text_field(row, "studentName");
  return trimmed_text_field(row, "姓名");
}

bool is_row_identity_key(const std::string& key) {
  // These keys name the student or hold the nested score object, so the scan of a row's own
  // members must not take them as subjects; 学号 is never stored as a score.
  return key == "studentName" || key == "studentNumber" || key == "scores" || key == "姓名" || key == "学号";
}

PlatformToolOutcome saved(const PlatformSnapshot& snapshot, Json result) {
  // The mutation carries the whole grades document as it stands after the change, not only the
  // edited part.
  PlatformToolOutcome outcome;
  outcome.result = std::move(result);
  outcome.mutations = grades_save_mutation(snapshot);
  return outcome;
}

}  // namespace

Json& ensure_grades_document(PlatformSnapshot& snapshot) {
  // A snapshot that is not an object is replaced by an empty one, which drops whatever it held.
  if (!snapshot.is_object()) snapshot = Json::object();
  Json& grades = snapshot["grades"];
  // A missing or malformed grades document becomes an empty one with schema version 3 and empty
  // lists.
  if (!grades.is_object()) {
    grades = Json{{"schemaVersion", 3},
                  {"exams", Json::array()},
                  {"recentClassLabels", Json::array()},
                  {"recentSubjects", Json::array()},
                  {"studentNotes", Json::array()}};
  }
  return grades;
}

Json* find_by_title(Json& exams, std::string_view title) {
  // Titles match exactly: callers pass a trimmed title, and stored titles are compared as they
  // are.
  if (!exams.is_array()) return nullptr;
  for (Json& exam : exams) {
    if (text_equals(exam, "title", title)) return &exam;
  }
  return nullptr;
}

Json* find_exam_by_title(Json& grades, std::string_view title) {
  if (!grades.is_object()) return nullptr;
  auto exams = grades.find("exams");
  return exams == grades.end() ? nullptr : find_by_title(*exams, title);
}

Json build_exam(std::string_view title, std::string_view kind, std::string_view date, std::string_view class_label,
                double full_score) {
  // The new exam starts with no subjects and one class with no rows. The pass and excellent lines
  // are fractions of the full score, 0.6 and 0.9.
  Json exam{{"id", "exam-" + new_id()},
            {"title", title},
            {"examKind", kind},
            {"examDate", date},
            {"subjects", Json::array()},
            {"fullScore", full_score},
            {"fullScores", Json::object()},
            {"passLineRatio", 0.6},
            {"excellentLineRatio", 0.9},
            {"classes", Json::array({new_exam_class(class_label)})}};
  exam["createdAt"] = local_timestamp_text();
  exam["updatedAt"] = local_timestamp_text();
  return exam;
}

void set_student_score(Json& exam, std::string_view class_label, std::string_view student_name,
                       std::string_view subject, double score) {
  // The class is looked up by label and the row by student name within that class, each created
  // when missing, so one call can add both.
  Json& exam_class = find_or_append(list_member(exam, "classes"), "classLabel", class_label,
                                    [&] { return new_exam_class(class_label); });
  Json& row = find_or_append(list_member(exam_class, "rows"), "studentName", student_name,
                             [&] { return new_grade_row(student_name); });
  Json& by_subject = row["bySubject"];
  if (!by_subject.is_object()) by_subject = Json::object();
  // A second score for the same student and subject replaces the first.
  by_subject[std::string(subject)] = Json{{"score", score}, {"status", "scored"}};

  Json& subjects = list_member(exam, "subjects");
  bool listed = false;
  // Non-text entries in subjects are ignored when deciding whether the subject is already listed.
  for (const Json& s : subjects) listed = listed || (s.is_string() && s.get_ref<const std::string&>() == subject);
  // Subjects keep the order of first appearance: with ["语文"] listed, scoring 数学 gives ["语文",
  // "数学"].
  if (!listed) subjects.push_back(subject);
  // Every score refreshes updatedAt, while createdAt keeps the value build_exam gave it.
  exam["updatedAt"] = local_timestamp_text();
}

std::string default_class_label(const PlatformSnapshot& snapshot) {
  const Json* homeroom = member(snapshot, "homeroom");
  if (!homeroom) return {};
  const Json* active = member(*homeroom, "activeClassId");
  const std::string active_id = active && active->is_string() ? active->get<std::string>() : std::string();
  const Json* classes = member(*homeroom, "classes");
  if (!classes || !classes->is_array() || classes->empty()) return {};
  // The first class is the fallback when no class id equals activeClassId.
  const Json* chosen = &(*classes)[0];
  for (const Json& klass : *classes) {
    if (text_equals(klass, "id", active_id)) {
      chosen = &klass;
      break;
    }
  }
  auto part = [&](std::string_view key) {
    const Json* value = member(*chosen, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  // Grade and class name are joined with no separator, so 初一 and （1）班 give 初一（1）班; a part that is
  // not text counts as empty.
  return part("grade") + part("className");
}

std::string exam_kind_from_text(std::string_view kind, std::string_view title) {
  auto has = [](std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; };
  // 期中 is tested before 期末, so a text naming both becomes 期中. Kind and title are both searched,
  // and anything else is 平时.
  if (has(kind, "期中") || has(title, "期中")) return "期中";
  if (has(kind, "期末") || has(title, "期末")) return "期末";
  return "平时";
}

std::vector<PlatformMutation> grades_save_mutation(const PlatformSnapshot& snapshot) {
  const Json* grades = member(snapshot, "grades");
  // A snapshot without grades sends JSON null as the state. The mutation executor saves that null
  // as given, because only a missing state takes its default.
  return {Json{{"kind", "saveGrades"}, {"state", grades ? *grades : Json(nullptr)}}};
}

PlatformToolAnswer run_grades_tool(const Json& arguments, PlatformSnapshot& snapshot, std::string_view today) {
  const std::string action = trimmed_text_field(arguments, "action");

  // A missing action lists, as do list and query; these read-only branches return no mutations.
  if (action.empty() || action == "list" || action == "query") {
    const Json* grades = member(snapshot, "grades");
    PlatformToolOutcome outcome;
    outcome.result = Json{{"ok", true}, {"grades", grades_summary(grades ? *grades : Json(nullptr))}};
    return outcome;
  }

  const std::string title = trimmed_text_field(arguments, "examTitle");

  if (action == "get") {
    if (title.empty()) return refuse("查看成绩需要考试标题 examTitle。");
    // The member check comes first because snapshot["grades"] on a missing key would insert a null
    // member into the snapshot during a read.
    Json* exam = member(snapshot, "grades") ? find_exam_by_title(snapshot["grades"], title) : nullptr;
    if (!exam) return std::unexpected("没有考试「" + title + "」。");
    PlatformToolOutcome outcome;
    outcome.result = Json{{"ok", true}, {"exam", *exam}};
    return outcome;
  }

  if (action == "set_score") {
    const std::string student = trimmed_text_field(arguments, "studentName");
    const std::string subject = trimmed_text_field(arguments, "subject");
    const Json* score = member(arguments, "score");
    // Only a JSON number is accepted as the score here; a text such as "90" is refused, unlike in
    // import_rows.
    if (!score || !score->is_number() || title.empty() || student.empty() || subject.empty()) {
      return refuse("录入分数需要 examTitle、studentName、subject 和 score。");
    }
    const double value = score->get<double>();
    // An empty label is not refused in this branch, so without a class label or homeroom class the
    // score goes into a class whose label is empty.
    const std::string label = class_label_argument(arguments, snapshot);
    Json& grades = ensure_grades_document(snapshot);
    Json& exams = list_member(grades, "exams");
    // A missing exam is created as 平时 with today's date and full score 100. It is inserted at the
    // front, so the newest exam comes first.
    if (!find_by_title(exams, title)) exams.insert(exams.begin(), build_exam(title, "平时", today, label, 100.0));
    // The exam is looked up again after the insert, because inserting into the list can move its
    // elements.
    Json* exam = find_by_title(exams, title);
    if (!exam) return refuse("无法创建考试。");
    set_student_score(*exam, label, student, subject, value);
    return saved(snapshot, Json{{"ok", true},
                                {"action", "set_score"},
                                {"examTitle", title},
                                {"studentName", student},
                                {"subject", subject},
                                {"score", value}});
  }

  if (action == "create_exam") {
    if (title.empty()) return refuse("新建考试需要标题 examTitle。");
    const std::string label = class_label_argument(arguments, snapshot);
    if (label.empty()) return refuse("新建考试需要班级，例如「初一（1）班」。");
    const std::string date = leading_day_or_today(trimmed_text_field(arguments, "examDate"), today);
    const std::string kind = exam_kind_from_text(trimmed_text_field(arguments, "examKind"), title);
    const Json* full = member(arguments, "fullScore");
    // Only a positive JSON number is taken; 0, -5 or the text "150" all fall back to 100.
    const double full_score = full && full->is_number() && full->get<double>() > 0.0 ? full->get<double>() : 100.0;
    Json& grades = ensure_grades_document(snapshot);
    // A duplicate title is an error that leaves the exams list unchanged, so no mutation is
    // returned.
    if (const Json* exams = member(grades, "exams"); exams && exams->is_array()) {
      if (find_by_title(grades["exams"], title)) return std::unexpected("已有考试「" + title + "」。");
    }
    Json& exams = list_member(grades, "exams");
    exams.insert(exams.begin(), build_exam(title, kind, date, label, full_score));
    return saved(snapshot, Json{{"ok", true}, {"action", "create_exam"}, {"examTitle", title}, {"classLabel", label}});
  }

  if (action == "import_rows") {
    if (title.empty()) return refuse("导入成绩需要考试标题 examTitle。");
    const std::string label = class_label_argument(arguments, snapshot);
    if (label.empty()) return refuse("导入成绩需要班级 classLabel。");
    const Json* rows = member(arguments, "rows");
    // An empty rows list is refused like a missing one, so a successful import has read at least
    // one row.
    if (!rows || !rows->is_array() || rows->empty()) {
      return refuse("导入成绩需要 rows 数组，每行含 studentName 和各科分数。");
    }
    const std::string date = leading_day_or_today(trimmed_text_field(arguments, "examDate"), today);
    const std::string kind = exam_kind_from_text(trimmed_text_field(arguments, "examKind"), title);
    const Json* full = member(arguments, "fullScore");
    const double full_score = full && full->is_number() ? full->get<double>() : 100.0;
    Json& grades = ensure_grades_document(snapshot);
    Json& exams = list_member(grades, "exams");
    // An existing exam with this title is reused and keeps its own kind, date and full score; only
    // a new exam takes the values read above.
    if (!find_by_title(exams, title)) exams.insert(exams.begin(), build_exam(title, kind, date, label, full_score));
    Json* exam = find_by_title(exams, title);
    if (!exam) return refuse("无法创建考试。");

    std::int64_t imported = 0;
    for (const Json& row : *rows) {
      const std::string name = row_student_name(row);
      if (name.empty()) continue;
      // Scores nested under scores are written first and top-level members second, so a subject
      // present in both ends with the top-level value.
      if (const Json* scores = member(row, "scores"); scores && scores->is_object()) {
        for (const auto& [subject, value] : scores->items()) {
          if (auto score = imported_score(value)) set_student_score(*exam, label, name, subject, *score);
        }
      }
      // In {"姓名": "李四", "学号": "07", "语文": "88", "数学": "缺考"}, 姓名 and 学号 are skipped, 语文 is stored
      // as 88, and 数学 is dropped because it is not a number.
      for (const auto& [subject, value] : row.items()) {
        if (is_row_identity_key(subject)) continue;
        if (auto score = imported_score(value)) set_student_score(*exam, label, name, subject, *score);
      }
      // The count includes every named row, even one from which no score could be read.
      ++imported;
    }
    return saved(snapshot, Json{{"ok", true},
                                {"action", "import_rows"},
                                {"examTitle", title},
                                {"classLabel", label},
                                {"imported", imported}});
  }

  // Any other action is refused without touching the snapshot.
  return refuse("不支持的成绩操作。");
}

}  // namespace qv::copilot
