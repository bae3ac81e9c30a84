/*
 * Converts a ScheduleModel to and from JSON. Outgoing, serialize_schedule_model writes compact
 * text with a fixed key order, and schedule_model_to_json builds an in-memory value with the same
 * keys. Incoming, text is checked for depth and shape, parsed while refusing repeated keys, and
 * then passed to schedule_model_from_value. That function runs the schema reader and copies the
 * checked record into the struct. Only JSON types are enforced here, so a decoded model still
 * needs normalise_schedule before its values can be relied on.
 */
#include "timetable/schedule_model.hpp"

#include <set>

#include "commands/schema.hpp"

namespace qv::timetable {

namespace {

// Writes the strings as one JSON array of JSON strings, escaped by json::append_string.
void append_text_list(std::string& out, const std::vector<std::string>& items) {
  json::append_list(out, items, [](std::string& o, const std::string& s) { json::append_string(o, s); });
}

// Calls get<std::string>() on every element, so it depends on the schema reader having already
// confirmed that each element is a string.
std::vector<std::string> text_list(const Json& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

// `record` is what the schema reader answered: an object holding every field with
// values of the right JSON types.
ScheduleModel model_from_record(const Json& record) {
  ScheduleModel m;
  m.schema_version = record["schemaVersion"].get<std::int64_t>();
  for (const auto& p : record["periods"]) {
    SchedulePeriod period;
    period.start = p["start"].get<std::string>();
    period.end = p["end"].get<std::string>();
    period.session = p["session"].get<std::string>();
    // A null label, or any other non-string label, leaves the optional empty rather than failing.
    if (p["label"].is_string()) period.label = p["label"].get<std::string>();
    m.periods.push_back(std::move(period));
  }
  for (const auto& row : record["classes"]) m.classes.push_back(text_list(row));
  m.show_saturday = record["showSaturday"].get<bool>();
  m.show_sunday = record["showSunday"].get<bool>();
  m.show_morning_reading = record["showMorningReading"].get<bool>();
  m.morning_reading = text_list(record["morningReading"]);
  m.morning_reading_start = record["morningReadingStart"].get<std::string>();
  m.morning_reading_end = record["morningReadingEnd"].get<std::string>();
  m.lunch = text_list(record["lunch"]);
  m.lunch_start = record["lunchStart"].get<std::string>();
  m.lunch_end = record["lunchEnd"].get<std::string>();
  return m;
}

}  // namespace

// Keys come out in the order of the calls below, so moving a line changes the text that storage
// and sync compare.
std::string serialize_schedule_model(const ScheduleModel& m) {
  std::string out;
  json::ObjectWriter w(out);
  w.i64("schemaVersion", m.schema_version);
  json::append_list(w.value("periods"), m.periods, [](std::string& o, const SchedulePeriod& p) {
    json::ObjectWriter pw(o);
    pw.str("start", p.start).str("end", p.end).str("session", p.session).opt_str("label", p.label);
    pw.end();
  });
  json::append_list(w.value("classes"), m.classes,
                    [](std::string& o, const std::vector<std::string>& row) { append_text_list(o, row); });
  w.boolean("showSaturday", m.show_saturday);
  w.boolean("showSunday", m.show_sunday);
  w.boolean("showMorningReading", m.show_morning_reading);
  append_text_list(w.value("morningReading"), m.morning_reading);
  w.str("morningReadingStart", m.morning_reading_start);
  w.str("morningReadingEnd", m.morning_reading_end);
  append_text_list(w.value("lunch"), m.lunch);
  w.str("lunchStart", m.lunch_start);
  w.str("lunchEnd", m.lunch_end);
  w.end();
  return out;
}

Json schedule_model_to_json(const ScheduleModel& m) {
  Json periods = Json::array();
  for (const auto& p : m.periods) {
    Json period = Json::object();
    period["start"] = p.start;
    period["end"] = p.end;
    period["session"] = p.session;
    // An absent label is written as an explicit null, so every period object keeps all four keys,
    // as in the serialized form.
    period["label"] = p.label ? Json(*p.label) : Json(nullptr);
    periods.push_back(std::move(period));
  }
  Json out = Json::object();
  out["schemaVersion"] = m.schema_version;
  out["periods"] = std::move(periods);
  // The nested vector converts to an array of arrays of strings, one inner array per period row.
  out["classes"] = m.classes;
  out["showSaturday"] = m.show_saturday;
  out["showSunday"] = m.show_sunday;
  out["showMorningReading"] = m.show_morning_reading;
  out["morningReading"] = m.morning_reading;
  out["morningReadingStart"] = m.morning_reading_start;
  out["morningReadingEnd"] = m.morning_reading_end;
  out["lunch"] = m.lunch;
  out["lunchStart"] = m.lunch_start;
  out["lunchEnd"] = m.lunch_end;
  return out;
}

// A failure from read_record is passed on unchanged as its message text; success is assumed to
// hold every field with the right type.
std::expected<ScheduleModel, std::string> schedule_model_from_value(const Json& value) {
  auto record = commands::read_record(commands::rec_ScheduleModel, value);
  if (!record) return std::unexpected(record.error());
  return model_from_record(*record);
}

std::expected<ScheduleModel, std::string> schedule_model_from_json_text(std::string_view text) {
  // Depth and well-formedness first (nothing but white space may follow the document);
  // then the parse, which also refuses a key repeated within one object: the parsed
  // value alone would keep only the last.
  if (auto bad = json::validate(text)) return std::unexpected(*bad);
  // One key set per object currently open, pushed on object_start and popped on object_end, so the
  // same key may appear in sibling or nested objects. For example, {"a":{"a":1}} passes, while
  // {"a":1,"a":2} records "a".
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  Json value;
  try {
    value = Json::parse(
        text.begin(), text.end(),
        [&](int, Json::parse_event_t event, Json& parsed) {
          switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
              if (!open_objects.empty()) open_objects.pop_back();
              break;
            case Json::parse_event_t::key:
              if (!open_objects.empty() && parsed.is_string() &&
                  !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                duplicate = parsed.get<std::string>();
              }
              break;
            default: break;
          }
          // Returning true keeps every parsed value; the callback only observes.
          return true;
        },
        true, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Checked only after a complete parse, so a syntax error is reported in preference to a
  // duplicate key.
  if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
  return schedule_model_from_value(value);
}

}  // namespace qv::timetable
