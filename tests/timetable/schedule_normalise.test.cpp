/*
 * Checks normalise_schedule and parse_hh_mm against ScheduleModel values built in place. An empty
 * model is completed to nine default periods, a five-day grid and default reading and lunch times,
 * and a normalised result passes through unchanged. The class grid and the reading and lunch rows
 * are cut or padded to the number of periods and shown days. Blank sessions are inferred and
 * labels are trimmed. Each rule is then broken alone on a fresh model, and the expected text is
 * the code and message of the first rule checked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "timetable/schedule_normalise.hpp"

namespace qv::timetable {
namespace {

// Fields are given in aggregate order: start, end, session, label. The defaults of a blank session
// and no label are what normalisation fills in or keeps.
SchedulePeriod period(std::string start, std::string end, std::string session = "",
                      std::optional<std::string> label = std::nullopt) {
  return SchedulePeriod{std::move(start), std::move(end), std::move(session), std::move(label)};
}

// Returns "ok" on success, and otherwise the code and message joined by one space. Every failure
// passed through here is also checked to be non-retryable and without details, so each error case
// checks those too.
std::string failure(const ScheduleModel& m) {
  auto r = normalise_schedule(m);
  if (r) return "ok";
  EXPECT_FALSE(r.error().retryable);
  EXPECT_FALSE(r.error().details.has_value());
  return r.error().code + " " + r.error().message;
}

// Limits count units, not bytes: repeat("节", 40) is 40 characters but 120 UTF-8 bytes, and the
// label limit below accepts it.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(NormaliseSchedule, CompletesAnEmptyDocument) {
  auto r = normalise_schedule(ScheduleModel{});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->schema_version, 1);
  ASSERT_EQ(r->periods.size(), 9u);
  EXPECT_EQ(r->periods[0], period("08:10", "08:55", "morning"));
  // The fourth period ends at 11:45 and the fifth starts at 13:00, the same times as the default
  // lunch span checked below.
  EXPECT_EQ(r->periods[3], period("10:55", "11:45", "morning"));
  EXPECT_EQ(r->periods[4], period("13:00", "13:45", "afternoon"));
  EXPECT_EQ(r->periods[8], period("16:55", "18:00", "afternoon"));
  // Neither weekend day is shown, so each of the nine rows has five cells.
  EXPECT_EQ(r->classes, std::vector<std::vector<std::string>>(9, std::vector<std::string>(5)));
  EXPECT_EQ(r->morning_reading, std::vector<std::string>(5));
  EXPECT_EQ(r->lunch, std::vector<std::string>(5));
  EXPECT_EQ(r->morning_reading_start + "-" + r->morning_reading_end, "07:20-07:50");
  EXPECT_EQ(r->lunch_start + "-" + r->lunch_end, "11:45-13:00");
  EXPECT_FALSE(r->show_saturday || r->show_sunday || r->show_morning_reading);
  // A normalised document stays as it is.
  auto again = normalise_schedule(*r);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *r);
}

TEST(NormaliseSchedule, ShapesTheGridAndTheExtraRowsToTheShownDays) {
  ScheduleModel m;
  m.periods = {period("08:00", "08:45"), period("", "")};
  m.show_sunday = true;  // without Saturday: six days
  // Extra rows and cells are dropped without a look at their length.
  m.classes = {{"语文", "数学", "", "", "", "", "第七格" + repeat("长", 300)}, {}, {repeat("长", 300)}};
  m.morning_reading = {"英语"};
  // Nine lunch entries are cut to the six shown days.
  m.lunch = std::vector<std::string>(9, "午");
  auto r = normalise_schedule(m);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Only two periods exist, so the third row is dropped and the first loses its seventh cell. The
  // empty second row is padded to six blanks.
  EXPECT_EQ(r->classes, (std::vector<std::vector<std::string>>{{"语文", "数学", "", "", "", ""},
                                                               std::vector<std::string>(6)}));
  EXPECT_EQ(r->morning_reading, (std::vector<std::string>{"英语", "", "", "", "", ""}));
  EXPECT_EQ(r->lunch, std::vector<std::string>(6, "午"));
  // A blank session on this early period becomes morning.
  EXPECT_EQ(r->periods[1], period("", "", "morning"));
}

TEST(NormaliseSchedule, SessionsAndLabels) {
  ScheduleModel m;
  // Five periods with blank sessions: the first four become morning and the fifth afternoon, the
  // same four-and-five split as the defaults.
  m.periods = std::vector<SchedulePeriod>(5, period("", ""));
  // Leading and trailing ASCII and ideographic spaces are trimmed, and a label made only of spaces
  // becomes no label.
  m.periods[0].label = "  早读\u3000";
  m.periods[1].label = " \u3000 ";
  m.periods[2].label = repeat("节", 40);
  auto r = normalise_schedule(m);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r->periods[i].session, "morning");
  EXPECT_EQ(r->periods[4].session, "afternoon");
  EXPECT_EQ(r->periods[0].label, "早读");
  EXPECT_EQ(r->periods[1].label, std::nullopt);
  EXPECT_EQ(r->periods[2].label, repeat("节", 40));

  // An explicit morning after an inferred afternoon breaks the session order.
  m.periods.push_back(period("", "", "morning"));
  EXPECT_EQ(failure(m), "INVALID_ARGUMENT 课表时段顺序无效，须按上午→下午→晚间排列。");
  m.periods.pop_back();
  // Once trimmed, the label is 41 characters, one over the limit.
  m.periods[2].label = " " + repeat("节", 41) + " ";
  EXPECT_EQ(failure(m), "INVALID_ARGUMENT 节次名称不能超过 40 个字符。");
}

TEST(NormaliseSchedule, TheFirstBrokenRuleIsTheError) {
  const std::string bad_time = "INVALID_ARGUMENT 课表时间格式无效，请使用 HH:MM。";
  struct Case {
    const char* what;
    std::function<void(ScheduleModel&)> change;
    std::string expected;
  };
  // Each case changes a default model in one way. Times must be two-digit HH:MM from 00:00 to
  // 23:59 with nothing around them. A start without an end is allowed, an end must be strictly
  // later than its start, and a period may start exactly at the previous end. Equal starts pass
  // when the earlier period has no end, so starts need only not fall. Cells, lunch entries and
  // reading entries share the 200-character limit.
  const std::vector<Case> cases{
      {"version 2 before 30 periods",
       [](ScheduleModel& m) {
         // A version of 2 fails even though 30 periods would also break the 20-period limit, so
         // the version is checked first.
         m.schema_version = 2;
         m.periods = std::vector<SchedulePeriod>(30);
       },
       "SCHEDULE_VERSION_UNSUPPORTED 课表版本暂不受支持，请升级应用后重试。"},
      {"version -1", [](ScheduleModel& m) { m.schema_version = -1; },
       "SCHEDULE_VERSION_UNSUPPORTED 课表版本暂不受支持，请升级应用后重试。"},
      {"20 periods", [](ScheduleModel& m) { m.periods = std::vector<SchedulePeriod>(20); }, "ok"},
      {"21 periods", [](ScheduleModel& m) { m.periods = std::vector<SchedulePeriod>(21); },
       "INVALID_ARGUMENT 课表最多支持 20 节课。"},
      {"capital session", [](ScheduleModel& m) { m.periods = {period("", "", "Morning")}; },
       "INVALID_ARGUMENT 课表节次时段无效。"},
      {"23:59", [](ScheduleModel& m) { m.periods = {period("23:00", "23:59")}; }, "ok"},
      {"24:00", [](ScheduleModel& m) { m.periods = {period("23:00", "24:00")}; }, bad_time},
      {"08:60", [](ScheduleModel& m) { m.periods = {period("08:60", "")}; }, bad_time},
      {"8:10", [](ScheduleModel& m) { m.periods = {period("8:10", "")}; }, bad_time},
      {"trailing space", [](ScheduleModel& m) { m.periods = {period("08:10 ", "")}; }, bad_time},
      {"start without end", [](ScheduleModel& m) { m.periods = {period("08:10", "")}; }, "ok"},
      {"start equal to end", [](ScheduleModel& m) { m.periods = {period("08:10", "08:10")}; },
       "INVALID_ARGUMENT 课表节次的结束时间必须晚于开始时间。"},
      {"same start, the earlier with an end",
       [](ScheduleModel& m) { m.periods = {period("08:00", "08:45"), period("08:00", "08:50")}; },
       "INVALID_ARGUMENT 第 2 节与上一节时间重叠。"},
      {"same start, the earlier without an end",
       [](ScheduleModel& m) { m.periods = {period("08:00", ""), period("08:00", "08:50")}; }, "ok"},
      {"start at the previous end",
       [](ScheduleModel& m) { m.periods = {period("08:00", "08:45"), period("08:45", "09:30")}; }, "ok"},
      {"overlap numbered by the later period",
       [](ScheduleModel& m) {
         // The second and third periods overlap, since 09:20 is before 09:30. The error names the
         // later one by its 1-based number.
         m.periods = {period("08:00", "08:45"), period("08:50", "09:30"), period("09:20", "10:00")};
       },
       "INVALID_ARGUMENT 第 3 节与上一节时间重叠。"},
      {"starts that fall",
       [](ScheduleModel& m) { m.periods = {period("09:00", ""), period("08:00", "")}; },
       "INVALID_ARGUMENT 课表节次必须按开始时间从早到晚排列。"},
      {"evening then a later morning",
       [](ScheduleModel& m) { m.periods = {period("08:00", "08:45", "evening"), period("19:00", "", "morning")}; },
       "INVALID_ARGUMENT 课表时段顺序无效，须按上午→下午→晚间排列。"},
      {"cell of 200", [](ScheduleModel& m) { m.classes = {{repeat("课", 200)}}; }, "ok"},
      {"cell of 201", [](ScheduleModel& m) { m.classes = {{"", repeat("课", 201)}}; },
       "INVALID_ARGUMENT 单个课程名称不能超过 200 个字符。"},
      {"lunch entry of 201", [](ScheduleModel& m) { m.lunch = {repeat("a", 201)}; },
       "INVALID_ARGUMENT 单个课程名称不能超过 200 个字符。"},
      {"morning entry of 201", [](ScheduleModel& m) { m.morning_reading = {"", "", "", "", repeat("a", 201)}; },
       "INVALID_ARGUMENT 单个课程名称不能超过 200 个字符。"},
      {"lunch end 1300", [](ScheduleModel& m) { m.lunch_end = "1300"; }, "INVALID_ARGUMENT 午休结束时间格式无效。"},
      {"morning start bad", [](ScheduleModel& m) { m.morning_reading_start = "7:20"; },
       "INVALID_ARGUMENT 早读开始时间格式无效。"},
      {"morning end bad", [](ScheduleModel& m) { m.morning_reading_end = "07:5"; },
       "INVALID_ARGUMENT 早读结束时间格式无效。"},
      {"lunch start bad", [](ScheduleModel& m) { m.lunch_start = "25:00"; }, "INVALID_ARGUMENT 午休开始时间格式无效。"},
      {"morning reading backwards, row hidden",
       [](ScheduleModel& m) {
         // The reading times are checked even though show_morning_reading stays false. In the next
         // case, a start of 08:00 against the default end of 07:50 fails too, so defaults are
         // filled in before the order check.
         m.morning_reading_start = "07:50";
         m.morning_reading_end = "07:20";
       },
       "INVALID_ARGUMENT 早读结束时间必须晚于开始时间。"},
      {"morning end defaulted before an early start", [](ScheduleModel& m) { m.morning_reading_start = "08:00"; },
       "INVALID_ARGUMENT 早读结束时间必须晚于开始时间。"},
      {"lunch equal", [](ScheduleModel& m) { m.lunch_start = m.lunch_end = "12:00"; },
       "INVALID_ARGUMENT 午休结束时间必须晚于开始时间。"},
  };
  // A fresh model per case keeps one case's change from reaching the next.
  for (const auto& c : cases) {
    ScheduleModel m;
    c.change(m);
    EXPECT_EQ(failure(m), c.expected) << c.what;
  }
  // An empty time is accepted, matching the blank start and end allowed on periods.
  EXPECT_TRUE(parse_hh_mm("").has_value());
  EXPECT_TRUE(parse_hh_mm("00:00").has_value());
  EXPECT_FALSE(parse_hh_mm("0a:00").has_value());
}

}  // namespace
}  // namespace qv::timetable
