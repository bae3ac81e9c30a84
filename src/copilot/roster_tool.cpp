// The active class's student list, as the model lists and edits it.
#include "copilot/class_tools.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"

namespace qv::copilot {

namespace {

// A student whose "name" is missing or is not a text never matches; a text must be equal byte for
// byte, with no trimming on the stored side.
bool has_name(const Json& student, std::string_view name) {
  const Json* stored = member(student, "name");
  return stored && stored->is_string() && stored->get_ref<const std::string&>() == name;
}

// The trimmed text of a value given with any JSON type: "" when it is not a text.
std::string trimmed_or_empty(const Json& value) {
  return value.is_string() ? std::string(text::trim(value.get_ref<const std::string&>())) : std::string();
}

// The active class and its student list; refused when the class has no list.
struct ActiveRoster {
  Json* klass;
  Json* students;
};

// Unlike the add path, this refuses a missing or non-array "students" and does not create one, so
// update and remove never start a list.
std::expected<ActiveRoster, std::string> active_roster(PlatformSnapshot& snapshot) {
  auto klass = find_active_class(snapshot);
  if (!klass) return std::unexpected(klass.error());
  Json& active = **klass;
  if (const Json* students = member(active, "students"); !students || !students->is_array()) {
    return refuse("当前班级没有名单。");
  }
  // The pointers refer into the snapshot itself, so edits made through them change the snapshot in
  // place.
  return ActiveRoster{&active, &active["students"]};
}

}  // namespace

// Comparison follows trimming and is case-sensitive: "M" or an empty word gives "unknown".
std::string normalize_gender(std::string_view word) {
  const std::string_view w = text::trim(word);
  if (w == "m" || w == "male" || w == "男") return "male";
  if (w == "f" || w == "female" || w == "女") return "female";
  return "unknown";
}

// Returns the first match only; when names are duplicated, the later students with that name are
// never found by it.
std::optional<std::size_t> find_student_by_name(const Json& students, std::string_view name) {
  if (!students.is_array()) return std::nullopt;
  const std::string_view wanted = text::trim(name);
  for (std::size_t i = 0; i < students.size(); ++i) {
    if (has_name(students[i], wanted)) return i;
  }
  return std::nullopt;
}

// Rebuilds the array from moved elements, so every element with the name is removed, not just the
// first one; a non-array is left alone.
void remove_entries_by_name(Json& list, std::string_view name) {
  if (!list.is_array()) return;
  Json kept = Json::array();
  for (Json& element : list) {
    if (!has_name(element, name)) kept.push_back(std::move(element));
  }
  list = std::move(kept);
}

PlatformToolAnswer run_roster_tool(const Json& arguments, PlatformSnapshot& snapshot) {
  const std::string action = trimmed_text_field(arguments, "action");
  const std::string name = trimmed_text_field(arguments, "name");

  // An empty action counts as a query; the list is returned as stored, or null when the class has
  // none.
  if (action.empty() || action == "get" || action == "list" || action == "query") {
    auto klass = find_active_class(snapshot);
    if (!klass) return std::unexpected(klass.error());
    const Json* students = member(**klass, "students");
    PlatformToolOutcome outcome;
    outcome.result = Json{{"ok", true}, {"students", students ? *students : Json(nullptr)}};
    return outcome;
  }

  if (action == "add" || action == "create") {
    if (name.empty()) return refuse("新增学生需要姓名。");
    const Json* height = member(arguments, "height");
    Json student{{"id", "stu-" + new_id()},
                 {"name", name},
                 {"gender", normalize_gender(trimmed_text_field(arguments, "gender"))},
                 {"studentNumber", trimmed_text_field(arguments, "studentNumber")},
                 {"height", height && height->is_number() ? Json(height->get<double>()) : Json(nullptr)},
                 {"note", trimmed_text_field(arguments, "note")},
                 {"tags", Json::array()}};
    auto klass = find_active_class(snapshot);
    if (!klass) return std::unexpected(klass.error());
    Json& active = **klass;
    if (const Json* students = member(active, "students"); students && students->is_array()) {
      for (const Json& existing : *students) {
        // The duplicate check compares the trimmed name exactly, so adding a name that is already
        // listed is refused rather than creating a second entry.
        if (has_name(existing, name)) return std::unexpected("名单里已有「" + name + "」。");
      }
    }
    Json& students = active["students"];
    // A missing or non-array list is replaced by a fresh array here, so add works on a class that
    // had no list.
    if (!students.is_array()) students = Json::array();
    students.push_back(student);
    active["updatedAt"] = local_timestamp_text();
    // Only removal passes true as the last argument of homeroom_changed; add and update pass
    // false.
    return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "add"}, {"student", std::move(student)}}, false);
  }

  if (action == "update") {
    if (name.empty()) return refuse("修改学生需要当前姓名。");
    auto roster = active_roster(snapshot);
    if (!roster) return std::unexpected(roster.error());
    Json& students = *roster->students;
    const std::optional<std::size_t> found = find_student_by_name(students, name);
    if (!found) return std::unexpected("名单里没有「" + name + "」。");
    Json& student = students[*found];
    // An empty newName or gender leaves the stored value alone. A studentNumber or note that is
    // present replaces the stored value even when it is empty or not a text, which clears it to
    // "".
    if (const std::string new_name = trimmed_text_field(arguments, "newName"); !new_name.empty()) {
      student["name"] = new_name;
    }
    if (const std::string gender = trimmed_text_field(arguments, "gender"); !gender.empty()) {
      student["gender"] = normalize_gender(gender);
    }
    if (const Json* number = member(arguments, "studentNumber")) student["studentNumber"] = trimmed_or_empty(*number);
    if (const Json* height = member(arguments, "height"); height && height->is_number()) {
      student["height"] = height->get<double>();
    }
    if (const Json* note = member(arguments, "note")) student["note"] = trimmed_or_empty(*note);
    return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "update"}, {"name", name}}, false);
  }

  if (action == "remove" || action == "delete") {
    if (name.empty()) return refuse("删除学生需要姓名。");
    auto roster = active_roster(snapshot);
    if (!roster) return std::unexpected(roster.error());
    Json& students = *roster->students;
    const std::size_t before = students.size();
    remove_entries_by_name(students, name);
    // An unchanged size means no student had that name.
    if (students.size() == before) return std::unexpected("名单里没有「" + name + "」。");
    (*roster->klass)["updatedAt"] = local_timestamp_text();
    return homeroom_changed(snapshot, Json{{"ok", true}, {"action", "remove"}, {"name", name}}, true);
  }

  return refuse("不支持的名单操作。");
}

}  // namespace qv::copilot
