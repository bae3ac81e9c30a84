/*
 * Registers the phone sync handlers that edit per-class lists inside the homeroom document:
 * student events, daily records, fund transactions and student profiles. Each handler validates
 * its payload first, then runs its edit through edit_class. That helper loads the document, finds
 * the class, applies the edit, stamps the class's updatedAt and saves the whole document, and it
 * saves nothing when the edit fails. Creates are idempotent by entity id, and record updates
 * replace the stored entry, keeping only its createdAt.
 */
#include "sync/class_record_operations.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/list_helpers.hpp"
#include "core/text.hpp"
#include "storage/open_workspace.hpp"
#include "sync/document_operations.hpp"
#include "sync/sync_operations.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

namespace {

using storage::OpenWorkspace;

constexpr std::string_view kFundList = "classFundTransactions";

AppError roster_invalid() { return app_error("CLASS_DATA_INVALID", "班级名单无效。", false); }
AppError list_invalid() { return app_error("CLASS_DATA_INVALID", "班级记录列表无效。", false); }

// ---- class records -------------------------------------------------------------------

// The text elements of record.studentIds, in order.
Result<std::vector<std::string>> read_selection(const Json& record) {
  // A non-object record, or a missing or non-array studentIds, gives an empty selection and so the
  // same please-select error; non-text ids are skipped and duplicates are kept.
  std::vector<std::string> selection;
  if (record.is_object())
    if (auto it = record.find("studentIds"); it != record.end() && it->is_array())
      for (const auto& id : *it)
        if (id.is_string()) selection.push_back(id.get<std::string>());
  if (selection.empty()) return fail(invalid_argument("请选择学生。"));
  return selection;
}

// {id: roster name} for the selected students; every selected id must name exactly one
// roster student with a text name, and no id may be selected twice.
Result<Json> student_names_of(const Json& class_object, const std::vector<std::string>& selection) {
  auto roster = class_object.find("students");
  if (roster == class_object.end() || !roster->is_array()) return fail(roster_invalid());
  // The set collapses duplicate ids while the vector keeps them: selecting the same on-roster id
  // twice yields one name against two selections, so the count check below fails.
  const std::set<std::string> selected(selection.begin(), selection.end());
  Json names = Json::object();
  for (const auto& student : *roster) {
    if (!student.is_object()) continue;
    auto id = student.find("id");
    auto name = student.find("name");
    // Roster entries lacking a text id or text name are skipped, so selecting such a student
    // counts as not found.
    if (id == student.end() || !id->is_string() || name == student.end() || !name->is_string()) continue;
    if (selected.contains(id->get_ref<const std::string&>())) names[id->get<std::string>()] = *name;
  }
  // Fewer names than selections means an unknown id or a repeated one; both get the same not-found
  // error asking for a fresh roster.
  if (names.size() < selection.size())
    return fail(app_error("STUDENT_NOT_FOUND", "部分学生已不在电脑端名单中，请先同步最新名单。", false));
  return names;
}

void apply_event_defaults(Json& record) {
  default_empty_array(record, "attachments");
  default_empty_array(record, "followUps");
  default_pending_status(record, "status");
}

Json* class_list(Json& class_object, std::string_view key) {
  auto it = class_object.find(key);
  // Null when the key is missing or holds a non-array; each caller decides whether that means
  // invalid data or a missing record.
  return it != class_object.end() && it->is_array() ? &*it : nullptr;
}

// Loads the homeroom document, finds the class, lets `edit` change it and saves the
// document with the class stamped at `now`. Nothing is saved when `edit` fails.
template <class Edit>
Status edit_class(const OpenWorkspace& ws, const std::string& class_id, ClassLookup lookup, Edit&& edit) {
  auto document = load_homeroom_document(ws);
  if (!document) return fail(document.error());
  auto class_object = find_class(*document, class_id, lookup);
  if (!class_object) return fail(class_object.error());
  Json& klass = **class_object;
  // One timestamp for the whole edit, so a stamped record's updatedAt equals the class's
  // updatedAt.
  const std::string now = utc_now_text();
  if (Status edited = edit(klass, now); !edited) return edited;
  // Stamped only after the edit succeeds, but also when the edit added nothing, as with a repeated
  // create.
  klass["updatedAt"] = now;
  return save_document(ws, kHomeroomDocument, *document);
}

// The stored entry's createdAt, or now when it has none.
Json kept_created_at(const Json& stored, const std::string& now) {
  // Whatever the stored createdAt holds is kept as it is, even if it is not text.
  return stored.contains("createdAt") ? stored["createdAt"] : Json(now);
}

// Stamps a class record with its id, the selected students' names and its times.
void stamp_class_record(Json& record, std::string_view entity_id, Json names, Json created_at,
                        const std::string& now, bool event_defaults) {
  // These four keys always come from the server, overriding anything the client put in the record.
  record["id"] = std::string(entity_id);
  record["studentNames"] = std::move(names);
  record["createdAt"] = std::move(created_at);
  record["updatedAt"] = now;
  if (event_defaults) apply_event_defaults(record);
}

// payload.classId and a copy of payload.record.
struct ClassRecordChange {
  std::string class_id;
  // A copy, so handlers can stamp and move it without touching the caller's payload.
  Json record;
};

Result<ClassRecordChange> read_class_record_change(const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  if (!payload_has(payload, "record")) return fail(invalid_argument("班级记录内容缺失。"));
  return ClassRecordChange{std::move(*class_id), payload["record"]};
}

SyncOperationHandler create_class_record(std::string list_key, bool event_defaults) {
  return [list_key = std::move(list_key), event_defaults](const OpenWorkspace& ws, std::string_view entity_id,
                                                          const Json& payload) -> Status {
    auto change = read_class_record_change(payload);
    if (!change) return fail(change.error());
    auto& [class_id, record] = *change;
    auto selection = read_selection(record);
    // Selection errors surface before the document is loaded, so a bad payload never reads or
    // saves it.
    if (!selection) return fail(selection.error());
    return edit_class(ws, class_id, ClassLookup::strict, [&](Json& klass, const std::string& now) -> Status {
      auto names = student_names_of(klass, *selection);
      if (!names) return fail(names.error());
      stamp_class_record(record, entity_id, std::move(*names), Json(now), now, event_defaults);
      Json* list = class_list(klass, list_key);
      // Unlike the fund list, a missing event or daily-record list is not created here.
      if (!list) return fail(list_invalid());
      // An entity id already in the list makes a replayed create succeed without adding a second
      // entry.
      if (!contains_entry_id(*list, entity_id)) list->push_back(std::move(record));
      return {};
    });
  };
}

SyncOperationHandler update_class_record(std::string list_key, bool event_defaults) {
  return [list_key = std::move(list_key), event_defaults](const OpenWorkspace& ws, std::string_view entity_id,
                                                          const Json& payload) -> Status {
    auto change = read_class_record_change(payload);
    if (!change) return fail(change.error());
    auto& [class_id, record] = *change;
    return edit_class(ws, class_id, ClassLookup::lenient, [&](Json& klass, const std::string& now) -> Status {
      auto selection = read_selection(record);
      if (!selection) return fail(selection.error());
      auto names = student_names_of(klass, *selection);
      if (!names) return fail(names.error());
      Json* list = class_list(klass, list_key);
      if (!list) return fail(list_invalid());
      auto position = position_of_entry_id(*list, entity_id);
      if (!position) return fail(record_not_found("要更新的班级记录不存在。"));
      Json& stored = (*list)[*position];
      // The stored entry is replaced whole: fields the client did not send are dropped, and only
      // createdAt survives from before.
      stamp_class_record(record, entity_id, std::move(*names), kept_created_at(stored, now), now, event_defaults);
      stored = std::move(record);
      return {};
    });
  };
}

SyncOperationHandler delete_class_list_entry(std::string list_key) {
  return [list_key = std::move(list_key)](const OpenWorkspace& ws, std::string_view entity_id,
                                          const Json& payload) -> Status {
    auto class_id = required_payload_text(payload, "classId");
    if (!class_id) return fail(class_id.error());
    return edit_class(ws, *class_id, ClassLookup::lenient, [&](Json& klass, const std::string&) -> Status {
      Json* list = class_list(klass, list_key);
      if (!list) return fail(list_invalid());
      const auto before = list->size();
      lists::remove_entries_by_id(*list, entity_id);
      // The size comparison is the only test of a match; with nothing removed the edit fails and
      // nothing is saved.
      if (list->size() == before) return fail(record_not_found("要删除的班级记录不存在。"));
      return {};
    });
  };
}

// ---- class fund ----------------------------------------------------------------------

struct FundFields {
  std::string date;
  std::string direction;
  double amount = 0;
  std::string note;
};

AppError amount_invalid() { return invalid_argument("金额必须大于 0。"); }

// The first 10 bytes of the trimmed date; a shorter date whole when allowed. A date
// whose tenth byte ends inside a character cannot be cut there and is refused.
Result<std::string> fund_date(std::string_view trimmed, bool shorter_allowed) {
  // Example: a 19-byte date-time text keeps its first 10 bytes, a 10-byte text is kept whole, and
  // an 8-byte text is refused on create but kept whole on update.
  if (trimmed.size() < 10) {
    if (!shorter_allowed) return fail(invalid_argument("班费日期无效。"));
    return std::string(trimmed);
  }
  // A byte of the form 10xxxxxx at index 10 continues a UTF-8 character begun earlier, so cutting
  // before it would split that character; nine ASCII bytes followed by a three-byte character are
  // refused.
  if (trimmed.size() > 10 && (static_cast<unsigned char>(trimmed[10]) & 0xC0) == 0x80)
    return fail(invalid_argument("班费日期无效。"));
  return std::string(trimmed.substr(0, 10));
}

// date, direction and amount of payload.record (create: amounts may come as text and
// dates must hold at least ten bytes; update: amounts must be JSON numbers).
Result<FundFields> read_fund_fields(const Json& payload, bool create) {
  if (!payload_has(payload, "record")) return fail(invalid_argument("班费记录内容缺失。"));
  const Json& record = payload["record"];
  FundFields fields;
  auto date = required_payload_text(record, "date");
  if (!date) return fail(date.error());
  auto cut = fund_date(*date, !create);
  if (!cut) return fail(cut.error());
  fields.date = std::move(*cut);
  auto direction = required_payload_text(record, "direction");
  if (!direction) return fail(direction.error());
  if (*direction != "income" && *direction != "expense")
    return fail(invalid_argument("direction 只能是 income 或 expense。"));
  fields.direction = std::move(*direction);
  // A JSON number is accepted on both paths; text is parsed only on create, and unparsable text
  // becomes 0 so the positive check below rejects it.
  const Json amount = payload_value(record, "amount");
  if (amount.is_number()) {
    fields.amount = amount.get<double>();
  } else {
    if (!create) return fail(amount_invalid());
    fields.amount = parse_amount_field(record).value_or(0.0);
  }
  // The negated comparison also rejects NaN, and isfinite rejects infinities, so from_chars
  // results such as inf are refused.
  if (!std::isfinite(fields.amount) || !(fields.amount > 0)) return fail(amount_invalid());
  fields.note = optional_payload_text(record, "note").value_or("");
  return fields;
}

// Builds the stored transaction from scratch, so an update drops any keys beyond these nine;
// deletedAt is always null and schemaVersion 1.
Json fund_transaction(std::string_view entity_id, const FundFields& fields, Json created_at, const std::string& now) {
  // Rounded to hundredths: 3.14159 becomes round(314.159) / 100, that is 3.14.
  return Json{{"amount", std::round(fields.amount * 100) / 100},
              {"createdAt", std::move(created_at)},
              {"date", fields.date},
              {"deletedAt", nullptr},
              {"direction", fields.direction},
              {"id", std::string(entity_id)},
              {"note", fields.note},
              {"schemaVersion", 1},
              {"updatedAt", now}};
}

Status create_class_fund_transaction(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto fields = read_fund_fields(payload, true);
  if (!fields) return fail(fields.error());
  return edit_class(ws, *class_id, ClassLookup::strict, [&](Json& klass, const std::string& now) -> Status {
    Json* list = class_list(klass, kFundList);
    // A class without the fund list gets an empty one on first create, and the pointer is looked
    // up again after the key is added.
    if (!list) {
      klass[std::string(kFundList)] = Json::array();
      list = class_list(klass, kFundList);
    }
    if (!contains_entry_id(*list, entity_id)) list->push_back(fund_transaction(entity_id, *fields, now, now));
    return {};
  });
}

Status update_class_fund_transaction(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  auto fields = read_fund_fields(payload, false);
  if (!fields) return fail(fields.error());
  return edit_class(ws, *class_id, ClassLookup::lenient, [&](Json& klass, const std::string& now) -> Status {
    Json* list = class_list(klass, kFundList);
    // Update does not create the list: a missing list is reported as a missing transaction.
    if (!list) return fail(record_not_found("班费记录不存在。"));
    auto position = position_of_entry_id(*list, entity_id);
    if (!position) return fail(record_not_found("要更新的班费记录不存在。"));
    Json& stored = (*list)[*position];
    stored = fund_transaction(entity_id, *fields, kept_created_at(stored, now), now);
    return {};
  });
}

// ---- student profile -----------------------------------------------------------------

// What a profile patch changes; a field left empty is not touched, a field holding
// null is removed.
struct ProfileChange {
  std::optional<Json> height;
  std::optional<Json> id_number;
  std::optional<Json> parent_contact;
};

// Only a to z change, so a lowercase x check character becomes the X that is_id_number requires.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Result<ProfileChange> read_profile_change(const Json& patch) {
  ProfileChange change;
  // A non-object patch changes nothing and is not an error.
  if (!patch.is_object()) return change;
  if (auto it = patch.find("height"); it != patch.end()) {
    if (it->is_null()) {
      change.height = Json(nullptr);
    } else if (it->is_number()) {
      const double height = it->get<double>();
      // 172.6 is stored as 173; 79.9 or 250.5 is refused.
      if (!(height >= 80 && height <= 250)) return fail(invalid_argument("身高需在 80–250 cm 内。"));
      change.height = Json(std::round(height));
    } else {
      return fail(invalid_argument("身高必须是数字。"));
    }
  }
  if (auto it = patch.find("idNumber"); it != patch.end()) {
    // A non-string or blank value clears the field rather than failing; other text is trimmed and
    // upper-cased before the format check.
    const std::string number = it->is_string() ? ascii_upper(text::trim(it->get_ref<const std::string&>())) : "";
    if (number.empty())
      change.id_number = Json(nullptr);
    else if (!is_id_number(number))
      return fail(invalid_argument("身份证号码格式无效。"));
    else
      change.id_number = Json(number);
  }
  if (auto it = patch.find("parentContact"); it != patch.end()) {
    const std::string contact = it->is_string() ? std::string(text::trim(it->get_ref<const std::string&>())) : "";
    change.parent_contact = contact.empty() ? Json(nullptr) : Json(contact);
  }
  return change;
}

void apply_field(Json& student, const char* key, const std::optional<Json>& value) {
  if (!value) return;
  if (value->is_null())
    student.erase(key);
  else
    student[key] = *value;
}

Status update_student_profile(const OpenWorkspace& ws, std::string_view entity_id, const Json& payload) {
  auto class_id = required_payload_text(payload, "classId");
  if (!class_id) return fail(class_id.error());
  // With no patch key the payload itself is read as the patch; keys other than name, height,
  // idNumber and parentContact are ignored.
  const Json patch = payload_has(payload, "patch") ? payload["patch"] : payload;
  // The three optional fields are validated before the document is loaded; the name is checked
  // only inside the edit.
  auto change = read_profile_change(patch);
  if (!change) return fail(change.error());
  return edit_class(ws, *class_id, ClassLookup::strict, [&](Json& klass, const std::string&) -> Status {
    Json* roster = class_list(klass, "students");
    if (!roster) return fail(roster_invalid());
    Json* student = find_entry_by_id(*roster, entity_id);
    if (!student) return fail(app_error("STUDENT_NOT_FOUND", "该学生已不在电脑端名单中。", false));
    if (patch.is_object())
      if (auto it = patch.find("name"); it != patch.end() && it->is_string()) {
        const auto name = text::trim(it->get_ref<const std::string&>());
        if (name.empty()) return fail(invalid_argument("姓名不能为空。"));
        (*student)["name"] = std::string(name);
      }
    apply_field(*student, "height", change->height);
    apply_field(*student, "parentContact", change->parent_contact);
    apply_field(*student, "idNumber", change->id_number);
    return {};
  });
}

}  // namespace

std::optional<double> parse_amount_field(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("amount");
  if (it == record.end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  // from_chars takes a minus sign but no plus sign; one plus is allowed before the number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // So +5 becomes 5, while ++5 and +-5 are refused; -5 parses here and is rejected later as not
    // positive.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  // from_chars skips no whitespace, so a leading space fails, and trailing text such as 5abc fails
  // the end check below.
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_id_number(std::string_view s) {
  auto digits = [](std::string_view part) {
    for (char c : part)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // Fifteen digits, or seventeen digits followed by a digit or uppercase X; no checksum is
  // computed.
  if (s.size() == 15) return digits(s);
  if (s.size() == 18) return digits(s.substr(0, 17)) && (digits(s.substr(17)) || s[17] == 'X');
  return false;
}

void register_class_record_operations() {
  // Each of the ten handlers below is wrapped by serialised_document_operation before it is
  // registered under its entity type and operation.
  auto add = [](const char* entity_type, const char* operation, SyncOperationHandler handler) {
    register_sync_operation(entity_type, operation, serialised_document_operation(std::move(handler)));
  };
  // Event lists get the event defaults; daily records do not.
  add("student_event", "create", create_class_record("studentEvents", true));
  add("student_event", "update", update_class_record("studentEvents", true));
  add("student_event", "delete", delete_class_list_entry("studentEvents"));
  add("student_daily_record", "create", create_class_record("studentDailyRecords", false));
  add("student_daily_record", "update", update_class_record("studentDailyRecords", false));
  add("student_daily_record", "delete", delete_class_list_entry("studentDailyRecords"));
  add("class_fund_transaction", "create", create_class_fund_transaction);
  add("class_fund_transaction", "update", update_class_fund_transaction);
  add("class_fund_transaction", "delete", delete_class_list_entry(std::string(kFundList)));
  // Profiles have only an update operation, with no create or delete.
  add("student_profile", "update", update_student_profile);
}

}  // namespace qv::sync
