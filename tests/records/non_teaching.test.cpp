/*
 * Tests the non-teaching task record commands (create, update, month listing, delete), the
 * import_non_teaching_record function and the shared record_checks helpers. entry() fills every
 * field with a valid default, so each case changes only what it tests. Validation stops at the
 * first failure in a fixed order, and create and update give the same message. Listing orders by
 * record date, then by creation time, both newest first.
 */
#include <gtest/gtest.h>

#include "records/non_teaching.hpp"
#include "records/record_checks.hpp"
#include "records/support/records_fixture.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using NonTeaching = testing::RecordsFixture;

Json entry(Json title, Json category = "other", Json minutes = 30, Json date = "2024-03-05", Json note = nullptr) {
  return {{"title", title}, {"category", category}, {"durationMinutes", minutes}, {"recordDate", date}, {"note", note}};
}

// Used with a single CJK character to show that lengths count characters, not bytes: 120 copies of
// a three-byte UTF-8 character are 360 bytes, yet pass the 120-character limit.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(NonTeaching, CreateTrimsTitleAndNote) {
  // 2024-02-29 is accepted because 2024 is a leap year; the 2023 version below is not.
  Json r = ok("non_teaching_record_create", entry("  会议记录  ", "meeting_training", 45, "2024-02-29", "  带表格 "));
  EXPECT_EQ(r["title"], "会议记录");
  EXPECT_EQ(r["note"], "带表格");
  EXPECT_EQ(r["durationMinutes"], 45);
  EXPECT_EQ(r["recordDate"], "2024-02-29");
  EXPECT_EQ(r["createdAt"], r["updatedAt"]);
  // A note made only of whitespace, U+3000 included, becomes SQL NULL rather than an empty string.
  Json blank_note = ok("non_teaching_record_create", entry("x", "other", 1, "2024-03-01", " \u3000"));
  EXPECT_TRUE(blank_note["note"].is_null());
  EXPECT_TRUE(
      scalar("SELECT note FROM non_teaching_task_records WHERE id=?1", blank_note["id"].get<std::string>()).is_null());
}

// The first case breaks title, category and duration at once and gets only the title message. The
// order is title, title length, category, duration (1 to 1440), date, note length. Dates must be
// real, zero-padded YYYY-MM-DD days with nothing after them.
TEST_F(NonTeaching, ValidationInOrder) {
  struct Case {
    Json args;
    const char* expected;
  } cases[] = {
      {entry(" \u3000 ", "bogus", 0), "INVALID_ARGUMENT 事项名称不能为空。"},
      {entry(repeat("字", 121)), "INVALID_ARGUMENT 事项名称不能超过 120 个字符。"},
      {entry("t", "Other"), "INVALID_ARGUMENT 任务分类无效。"},
      {entry("t", "other", 0), "INVALID_ARGUMENT 花费时间必须在 1 至 1440 分钟之间。"},
      {entry("t", "other", -5), "INVALID_ARGUMENT 花费时间必须在 1 至 1440 分钟之间。"},
      {entry("t", "other", 1441), "INVALID_ARGUMENT 花费时间必须在 1 至 1440 分钟之间。"},
      {entry("t", "other", 30, "2023-02-29"), "INVALID_ARGUMENT 记录日期格式无效，请使用 YYYY-MM-DD。"},
      {entry("t", "other", 30, "2024/02/29"), "INVALID_ARGUMENT 记录日期格式无效，请使用 YYYY-MM-DD。"},
      {entry("t", "other", 30, "2024-02-29x"), "INVALID_ARGUMENT 记录日期格式无效，请使用 YYYY-MM-DD。"},
      {entry("t", "other", 30, "2024-2-9"), "INVALID_ARGUMENT 记录日期格式无效，请使用 YYYY-MM-DD。"},
      {entry("t", "other", 30, "2024-03-05", repeat("注", 501)), "INVALID_ARGUMENT 补充说明不能超过 500 个字符。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(code_and_message(err("non_teaching_record_create", c.args)), c.expected);
    // Update with the id "unknown" gets the same validation message instead of a not-found error,
    // so fields are checked before the id is looked up.
    Json update = c.args;
    update["id"] = "unknown";
    EXPECT_EQ(code_and_message(err("non_teaching_record_update", update)), c.expected);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM non_teaching_task_records"), 0);
  // Boundary values that must pass: 120 characters plus four spaces (trimming happens before the
  // length check), 1 and 1440 minutes, and a 500-character note.
  for (Json ok_args : {entry("  " + repeat("字", 120) + "  "), entry("t", "other", 1), entry("t", "other", 1440),
                       entry("t", "other", 30, "2024-03-05", repeat("注", 500))}) {
    ok("non_teaching_record_create", ok_args);
  }
  // A fractional duration is refused before the command runs, with text naming durationMinutes.
  EXPECT_NE(rejected("non_teaching_record_create", entry("t", "other", 30.5)).find("durationMinutes"),
            std::string::npos);
}

TEST_F(NonTeaching, MonthListingAndItsCheck) {
  ok("non_teaching_record_create", entry("旧", "other", 10, "2024-03-01"));
  Json a = ok("non_teaching_record_create", entry("a", "other", 10, "2024-03-09"));
  Json b = ok("non_teaching_record_create", entry("b", "other", 10, "2024-03-09"));
  ok("non_teaching_record_create", entry("四月", "other", 10, "2024-04-01"));
  // Makes b newer than a by created_at. 旧 keeps its fresh created_at, yet lists last because its
  // record date (03-01) is earlier, so record date outranks created_at.
  exec(
      "UPDATE non_teaching_task_records SET created_at = CASE title WHEN 'a' THEN '2024-01-01' WHEN 'b' THEN "
      "'2024-02-01' "
      "ELSE created_at END");
  Json march = ok("non_teaching_record_list", {{"month", "2024-03"}});
  ASSERT_EQ(march.size(), 3u);
  EXPECT_EQ(march[0]["id"], b["id"]);
  EXPECT_EQ(march[1]["id"], a["id"]);
  EXPECT_EQ(march[2]["title"], "旧");
  // An empty month yields an empty list, neither an error nor every record.
  EXPECT_EQ(ok("non_teaching_record_list", {{"month", ""}}), Json::array());
  // Refused: month 13, month 00, an unpadded month, no hyphen, and a full date.
  for (const char* bad : {"2024-13", "2024-00", "2024-1", "202403", "2024-03-01"}) {
    EXPECT_EQ(code_and_message(err("non_teaching_record_list", {{"month", bad}})),
              "INVALID_ARGUMENT 月份格式无效，请使用 YYYY-MM。")
        << bad;
  }
  // Without a month the library function returns all four records, and 四月 comes first because it
  // has the latest record date.
  auto all = list_non_teaching_records(db());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(all->front().title, "四月");
}

// Update keeps createdAt and trims the title. Updating an unknown id, or deleting an already
// deleted one, gives FILE_NOT_FOUND. A successful delete returns true.
TEST_F(NonTeaching, UpdateDeleteAndImport) {
  Json r = ok("non_teaching_record_create", entry("a"));
  Json u = ok("non_teaching_record_update", {{"id", r["id"]},
                                             {"title", " b "},
                                             {"category", "duty_inspection"},
                                             {"durationMinutes", 60},
                                             {"recordDate", "2024-05-01"},
                                             {"note", nullptr}});
  EXPECT_EQ(u["title"], "b");
  EXPECT_EQ(u["createdAt"], r["createdAt"]);
  EXPECT_EQ(code_and_message(err("non_teaching_record_update", {{"id", "none"},
                                                                {"title", "b"},
                                                                {"category", "other"},
                                                                {"durationMinutes", 1},
                                                                {"recordDate", "2024-05-01"}})),
            "FILE_NOT_FOUND 非教学任务记录不存在。");
  EXPECT_EQ(ok("non_teaching_record_delete", {{"id", r["id"]}}), true);
  EXPECT_EQ(code_and_message(err("non_teaching_record_delete", {{"id", r["id"]}})),
            "FILE_NOT_FOUND 非教学任务记录不存在。");

  // Import is keyed on its id: importing "phone-1" again returns the stored record unchanged
  // instead of overwriting it. An id that is only whitespace is refused with its own message.
  auto imported = import_non_teaching_record(db(), "phone-1", "手机", "other", 5, "2024-05-02", std::nullopt);
  ASSERT_TRUE(imported);
  auto again = import_non_teaching_record(db(), "phone-1", "改过", "other", 9, "2024-05-03", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "手机");
  EXPECT_EQ(again->duration_minutes, 5);
  auto blank = import_non_teaching_record(db(), " ", "x", "other", 5, "2024-05-02", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "记录编号不能为空。");
}

// check_month_text accepts an absent value and year 0000, and prefixes its message with the given
// field label. check_text_length counts characters, so three characters pass a limit of 3.
// is_calendar_date follows the Gregorian leap rule (2000 is divisible by 400, 1900 only by 100).
// It refuses day 31 in a 30-day month, month 00 and a leading space.
TEST(RecordChecks, MonthLengthAndDates) {
  EXPECT_TRUE(check_month_text("月份", std::nullopt));
  EXPECT_TRUE(check_month_text("月份", std::string("0000-12")));
  auto bad = check_month_text("开始时间", std::string("2024-1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "开始时间格式无效，请使用 YYYY-MM。");
  EXPECT_TRUE(check_text_length("名称", "一二三", 3));
  EXPECT_EQ(check_text_length("名称", "一二三四", 3).error().message, "名称不能超过 3 个字符。");
  EXPECT_TRUE(is_calendar_date("2000-02-29"));
  EXPECT_FALSE(is_calendar_date("1900-02-29"));
  EXPECT_FALSE(is_calendar_date("2024-04-31"));
  EXPECT_FALSE(is_calendar_date("2024-00-10"));
  EXPECT_FALSE(is_calendar_date(" 2024-01-01"));
}

}  // namespace
}  // namespace qv::records
