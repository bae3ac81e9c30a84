#pragma once
// The weekly timetable document: the periods of a school day, the course in each period
// for each shown weekday, and the morning-reading and lunch rows with their times. One
// JSON form serves storage, the interface, the copilot and phone sync.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qv::timetable {

struct SchedulePeriod {
  std::string start;    // "HH:MM", empty when not set
  std::string end;      // "HH:MM", empty when not set
  std::string session;  // "morning", "afternoon", "evening"; empty when not stated
  std::optional<std::string> label;

  bool operator==(const SchedulePeriod&) const = default;
};

struct ScheduleModel {
  std::int64_t schema_version = 0;  // 0: no version stated
  std::vector<SchedulePeriod> periods;
  // Row i belongs to period i; cell j to the j-th shown weekday (Mon..Fri, Sat, Sun).
  std::vector<std::vector<std::string>> classes;
  bool show_saturday = false;
  bool show_sunday = false;
  bool show_morning_reading = false;
  std::vector<std::string> morning_reading;
  std::string morning_reading_start;
  std::string morning_reading_end;
  std::vector<std::string> lunch;
  std::string lunch_start;
  std::string lunch_end;

  bool operator==(const ScheduleModel&) const = default;
};

// Compact JSON text: all twelve keys in declaration order, a period's four keys with
// "label" null when absent.
std::string serialize_schedule_model(const ScheduleModel& model);
// The same document as an in-memory value (its keys then follow the value's own order).
Json schedule_model_to_json(const ScheduleModel& model);

// Decoding checks JSON types only; validity is normalise_schedule's. The error is the
// reader's message text.
std::expected<ScheduleModel, std::string> schedule_model_from_json_text(std::string_view text);
std::expected<ScheduleModel, std::string> schedule_model_from_value(const Json& value);

}  // namespace qv::timetable
