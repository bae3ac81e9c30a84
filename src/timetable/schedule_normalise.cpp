/*
 * Normalises a decoded ScheduleModel before it is used. An unstated schema version becomes the
 * current one, an empty period list gets nine default periods, and missing sessions, labels and
 * break times are filled in. It then validates times, ordering, counts and text lengths, and pads
 * or trims every day row to the number of shown weekdays. It returns the adjusted model or the
 * first failure, with a user-facing message. parse_hh_mm is the shared time check.
 */
#include "timetable/schedule_normalise.hpp"

#include <array>

#include "core/text.hpp"

namespace qv::timetable {

namespace {

// Builds an INVALID_ARGUMENT error carrying the given message.
AppError invalid(std::string_view message) { return app_error("INVALID_ARGUMENT", message, false); }

struct DefaultPeriod {
  const char* start;
  const char* end;
  const char* session;
};

// Used only when a model has no periods at all. It gives four morning periods, then five afternoon
// ones, matching the positional rule that fills a missing session.
constexpr std::array<DefaultPeriod, 9> kDefaultPeriods{{
    {"08:10", "08:55", "morning"},
    {"09:05", "09:50", "morning"},
    {"10:00", "10:45", "morning"},
    {"10:55", "11:45", "morning"},
    {"13:00", "13:45", "afternoon"},
    {"13:55", "14:45", "afternoon"},
    {"14:55", "15:40", "afternoon"},
    {"15:50", "16:35", "afternoon"},
    {"16:55", "18:00", "afternoon"},
}};

// Rank of a part of the day; -1 for any other word.
int session_rank(std::string_view session) {
  if (session == "morning") return 0;
  if (session == "afternoon") return 1;
  if (session == "evening") return 2;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Pads with empty strings or drops trailing cells until the row has exactly n entries.
void fit(std::vector<std::string>& row, std::size_t n) { row.resize(n); }

// Each cell's length is measured by text::scalar_length and compared with kMaxCellChars. The first
// cell over the limit fails the whole row.
Status check_cells(const std::vector<std::string>& cells) {
  for (const auto& cell : cells) {
    if (text::scalar_length(cell) > kMaxCellChars) return fail(invalid("单个课程名称不能超过 200 个字符。"));
  }
  return {};
}

}  // namespace

// An empty string means not set and passes. Otherwise the text must be exactly two digits, a colon
// and two digits, with an hour of at most 23 and a minute of at most 59. For example, "07:05"
// passes, while "7:05" (four characters) and "24:00" fail.
Status parse_hh_mm(std::string_view t) {
  if (t.empty()) return {};
  const bool shaped = t.size() == 5 && is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' && is_digit(t[3]) &&
                      is_digit(t[4]);
  if (shaped) {
    const int hour = (t[0] - '0') * 10 + (t[1] - '0');
    const int minute = (t[3] - '0') * 10 + (t[4] - '0');
    if (hour <= 23 && minute <= 59) return {};
  }
  return fail(invalid("课表时间格式无效，请使用 HH:MM。"));
}

Result<ScheduleModel> normalise_schedule(ScheduleModel m) {
  // A version of 0 means no version was stated and is treated as the current one. Any other value
  // must match exactly.
  if (m.schema_version == 0) m.schema_version = kScheduleSchemaVersion;
  if (m.schema_version != kScheduleSchemaVersion) {
    return fail(app_error("SCHEDULE_VERSION_UNSUPPORTED", "课表版本暂不受支持，请升级应用后重试。", false));
  }

  if (m.periods.empty()) {
    for (const auto& d : kDefaultPeriods) m.periods.push_back(SchedulePeriod{d.start, d.end, d.session, std::nullopt});
  }
  // The count is checked after the defaults are filled in, so the nine default periods must stay
  // within kMaxSchedulePeriods.
  if (m.periods.size() > kMaxSchedulePeriods) return fail(invalid("课表最多支持 20 节课。"));

  for (std::size_t i = 0; i < m.periods.size(); ++i) {
    SchedulePeriod& p = m.periods[i];
    // A missing session is chosen by position: periods 0 to 3 are morning and later ones
    // afternoon, matching the defaults above.
    if (p.session.empty()) p.session = i < 4 ? "morning" : "afternoon";
    if (session_rank(p.session) < 0) return fail(invalid("课表节次时段无效。"));
    if (p.label) {
      // The label is trimmed before its length is checked. A label that is only white space is
      // removed, so it later serializes as null.
      const std::string trimmed(text::trim(*p.label));
      if (text::scalar_length(trimmed) > kMaxPeriodLabelChars) return fail(invalid("节次名称不能超过 40 个字符。"));
      if (trimmed.empty()) {
        p.label.reset();
      } else {
        p.label = trimmed;
      }
    }
    if (auto ok = parse_hh_mm(p.start); !ok) return fail(ok.error());
    if (auto ok = parse_hh_mm(p.end); !ok) return fail(ok.error());
    // Plain string comparison orders validated, zero-padded times correctly; for example, "09:05"
    // < "10:00". An end equal to the start is refused.
    if (!p.start.empty() && !p.end.empty() && p.start >= p.end) {
      return fail(invalid("课表节次的结束时间必须晚于开始时间。"));
    }
  }

  // Sessions must not go backwards, and start times must not decrease. Each start must also be no
  // earlier than the previous end, so touching periods pass: an end of 08:55 followed by a start
  // of 08:55 is accepted. Any comparison involving an empty time is skipped.
  for (std::size_t i = 1; i < m.periods.size(); ++i) {
    const SchedulePeriod& before = m.periods[i - 1];
    const SchedulePeriod& after = m.periods[i];
    if (session_rank(after.session) < session_rank(before.session)) {
      return fail(invalid("课表时段顺序无效，须按上午→下午→晚间排列。"));
    }
    if (!before.start.empty() && !after.start.empty() && after.start < before.start) {
      return fail(invalid("课表节次必须按开始时间从早到晚排列。"));
    }
    if (!before.end.empty() && !after.start.empty() && after.start < before.end) {
      // i + 1 is the one-based number of the later period; the error for the third period says 3.
      return fail(app_error_with_message("INVALID_ARGUMENT", "第 " + std::to_string(i + 1) + " 节与上一节时间重叠。",
                                         false));
    }
  }

  // Ranges from 5 (weekdays only) to 7 (Saturday and Sunday shown).
  const std::size_t days = 5 + (m.show_saturday ? 1 : 0) + (m.show_sunday ? 1 : 0);

  // One row per period: rows beyond the period count are dropped, and missing rows are added and
  // then padded with empty cells.
  m.classes.resize(m.periods.size());
  for (auto& row : m.classes) fit(row, days);
  for (const auto& row : m.classes) {
    if (auto ok = check_cells(row); !ok) return fail(ok.error());
  }

  // Filled defaults are validated in the loop below, together with any values that were supplied.
  // Only supplied values can fail that check.
  if (m.morning_reading_start.empty()) m.morning_reading_start = "07:20";
  if (m.morning_reading_end.empty()) m.morning_reading_end = "07:50";
  if (m.lunch_start.empty()) m.lunch_start = "11:45";
  if (m.lunch_end.empty()) m.lunch_end = "13:00";

  const std::array<std::pair<const std::string*, const char*>, 4> times{{
      {&m.morning_reading_start, "早读开始时间"},
      {&m.morning_reading_end, "早读结束时间"},
      {&m.lunch_start, "午休开始时间"},
      {&m.lunch_end, "午休结束时间"},
  }};
  for (const auto& [value, label] : times) {
    if (!parse_hh_mm(*value)) {
      return fail(app_error_with_message("INVALID_ARGUMENT", std::string(label) + "格式无效。", false));
    }
  }
  // Compared as strings, which is valid because all four times have just passed parse_hh_mm.
  if (m.morning_reading_start >= m.morning_reading_end) return fail(invalid("早读结束时间必须晚于开始时间。"));
  if (m.lunch_start >= m.lunch_end) return fail(invalid("午休结束时间必须晚于开始时间。"));

  // The morning-reading and lunch rows get one cell per shown day, just like the period rows.
  fit(m.morning_reading, days);
  if (auto ok = check_cells(m.morning_reading); !ok) return fail(ok.error());
  fit(m.lunch, days);
  if (auto ok = check_cells(m.lunch); !ok) return fail(ok.error());
  return m;
}

}  // namespace qv::timetable
