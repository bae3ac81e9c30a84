/*
 * Checks the local timetable editor and the period parser it relies on. The editor either applies
 * a Chinese "day, period, change to course" prompt straight to a snapshot's schedule, or returns
 * nothing so the prompt goes to the model. Each case starts from a fresh sample snapshot, so edits
 * never leak from one case into the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "copilot/local_timetable_edit.hpp"
#include "copilot/support/chat_provider.hpp"

namespace qv::copilot {
namespace {

using testing::sample_snapshot;

// The cell text of day column `column` (0 = Monday) and period `period` (1-based).
std::string cell(const Json& snapshot, int column, int period) {
  // classes holds one row per period, and each row is indexed by day column, so Wednesday's third
  // period is classes[2][2].
  return snapshot["schedule"]["classes"][period - 1][column].get<std::string>();
}

TEST(LocalTimetableEdit, ReadsDayPeriodAndCourseFromThePrompt) {
  // column counts from 0 for Monday and period from 1. The answer shows the period in digits and
  // the course in 「」, so "周一第十二节" becomes column 0, period 12, answered as 第12节.
  struct Case {
    std::string prompt;
    std::string answer;
    int column, period;
    std::string stored;
  };
  // The cases trace the normalisation. One trailing 课 or 的课 and trailing punctuation are dropped,
  // so "数学课课" keeps "数学课". Spaces inside the course are removed. The last named day wins, so
  // 周三还是星期一 edits Monday. Only the first period is taken, an empty 第节 is skipped, and the text
  // after the first 改为 is kept whole, commas and all.
  const Case cases[] = {
      {"周三第三节改成初一（3）班", "已将周三第3节改为「初一（3）班」。", 2, 3, "初一（3）班"},
      {"把星期五 第 2 节 改为 数学课。", "已将周五第2节改为「数学」。", 4, 2, "数学"},
      {"周二第二节换成「英语」吧", "已将周二第2节改为「英语」。", 1, 2, "英语"},
      {"周一第十二节设为自习", "已将周一第12节改为「自习」。", 0, 12, "自习"},
      {"周三第三节改成语文的课", "已将周三第3节改为「语文」。", 2, 3, "语文"},
      {"周三第一节和第二节都改成数学", "已将周三第1节改为「数学」。", 2, 1, "数学"},
      {"周三第3节改为 初一 3班", "已将周三第3节改为「初一3班」。", 2, 3, "初一3班"},
      {"周三第三节改为数学课课", "已将周三第3节改为「数学课」。", 2, 3, "数学课"},
      {"周三还是星期一第+4节变成“体育”！", "已将周一第4节改为「体育」。", 0, 4, "体育"},
      {"周四第节第五节改成美术谢谢", "已将周四第5节改为「美术」。", 3, 5, "美术"},
      {"周五第二十节改为音乐，第2节改成数学", "已将周五第2节改为「音乐，第2节改成数学」。", 4, 2, "音乐，第2节改成数学"},
  };
  for (const auto& c : cases) {
    Json snapshot = sample_snapshot();
    // The edit is written into snapshot in place, and the model name passed in is echoed back in
    // result->model.
    auto result = try_local_timetable_edit(c.prompt, snapshot, "deepseek-v4-flash");
    ASSERT_TRUE(result.has_value()) << c.prompt;
    EXPECT_EQ(result->content, c.answer) << c.prompt;
    EXPECT_EQ(result->model, "deepseek-v4-flash");
    EXPECT_FALSE(result->needs_confirmation);
    EXPECT_TRUE(result->pending_mutations.empty());
    EXPECT_EQ(cell(snapshot, c.column, c.period), c.stored) << c.prompt;
    ASSERT_EQ(result->mutations.size(), 1u) << c.prompt;
    EXPECT_EQ(result->mutations[0]["kind"], "saveSchedule");
    // The single saveSchedule mutation carries the whole edited schedule, so it must equal the
    // snapshot after the edit.
    EXPECT_EQ(result->mutations[0]["schedule"], snapshot["schedule"]) << c.prompt;
  }
}

TEST(LocalTimetableEdit, LeavesWhatItCannotReadToTheModel) {
  // Prompts that all fall through to the model: class-timetable wording, questions, the day after
  // the period, the course before the day, empty courses, and out-of-range or unsupported period
  // numbers.
  const std::string prompts[] = {
      "",
      " \u3000\n",
      "班级课表周三第三节改为语文",
      "本班课表周三第三节改为语文",
      "周三第三节改为语文，按班课表",
      "周三第三节上什么",
      "第三节周三改为数学",
      "改为数学，周三第三节",
      "周三第三节改为「」",
      "周三第三节改为。",
      "周三第零节改为数学",
      "周三第两节改为数学",
      "周三第十三节改为数学",
      "周三第２节改为数学",
      "周三第-1节改为数学",
      "周三第21节改为数学",
      "周一第13节改为语文",  // passes the parser; the timetable has twelve periods
      "周六第一节改为数学",  // Saturday is not shown
      "明天第三节改为数学",
  };
  for (const auto& prompt : prompts) {
    Json snapshot = sample_snapshot();
    EXPECT_FALSE(try_local_timetable_edit(prompt, snapshot, "m").has_value()) << prompt;
    // A declined prompt must leave the snapshot exactly as sampled, with no partial edit.
    EXPECT_EQ(snapshot, sample_snapshot()) << prompt;
  }
}

TEST(LocalTimetableEdit, PeriodNumbers) {
  // ASCII digits up to 20 are accepted, with an optional plus and leading zeros, as are the
  // Chinese numerals 一 to 十二. Refused are 两, 零, full-width digits, trailing letters, signs alone,
  // the empty text and anything above the range, such as 99999999999.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"1", 1},          {"+7", 7},         {"20", 20},        {"007", 7},  {"21", std::nullopt}, {"0", std::nullopt},
      {"-3", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
      {"一", 1},         {"十", 10},        {"十二", 12},      {"十三", std::nullopt}, {"两", std::nullopt},
      {"零", std::nullopt}, {"３", std::nullopt}, {"1a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_period_number(text), expected) << text;
}

}  // namespace
}  // namespace qv::copilot
