/*
 * Applies phone operations to two settings documents through DocumentFixture. The first is the
 * work records under work.records.v1, a schema-1 document holding a records array; the second is
 * one class's timetable inside the homeroom workspace document. error_of runs one operation from
 * an entity kind, entity id, operation name and payload, and returns its error message, or an
 * empty string on success. setting and put read and write documents directly, so a test can seed
 * states that no operation would produce. The case tables give the order in which checks fire, and
 * a failed operation leaves stored documents as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/support/document_fixture.hpp"

namespace qv::sync {
namespace {

constexpr const char* kWork = "work.records.v1";
// An old stamp seeded into records to show which stamps are replaced and which are kept.
constexpr const char* kOld = "2020-01-01T00:00:00+00:00";

class WorkScheduleOperations : public testing::DocumentFixture {
 public:
  // Re-reads storage on each call, so it always reflects the last operation.
  Json records() { return setting(kWork)["records"]; }
  static Json record(const Json& fields) { return Json{{"record", fields}}; }
};

// Checks fire in this order: a record object, a non-blank string type, and a type from a closed
// list. Update then needs a date in plain YYYY-MM-DD form, and last comes whether the stored
// record exists. Create needs no date, and delete looks at no payload at all.
TEST_F(WorkScheduleOperations, WorkRecordChecks) {
  struct Case {
    const char* operation;
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"create", Json::object(), "工作记录内容缺失。"},
      {"create", nullptr, "工作记录内容缺失。"},
      {"create", record(nullptr), "type不能为空。"},
      {"create", record("代课"), "type不能为空。"},
      {"create", record({{"type", "  "}}), "type不能为空。"},
      {"create", record({{"type", 3}}), "type不能为空。"},
      {"create", record({{"type", "监考"}}), "工作记录类型无效。"},
      {"update", Json::object(), "工作记录内容缺失。"},
      {"update", record({{"type", "值餐"}}), "date不能为空。"},
      {"update", record({{"type", "值餐"}, {"date", "2024-5-1"}}), "工作记录日期无效。"},
      {"update", record({{"type", "值餐"}, {"date", "2024-05-01T08:00"}}), "工作记录日期无效。"},
      {"update", record({{"type", "其它"}, {"date", "2024-05-01"}}), "工作记录类型无效。"},
      // Without any stored document there is nothing to change.
      {"update", record({{"type", "值餐"}, {"date", "2024-05-01"}}), "要更新的工作记录不存在。"},
      {"delete", nullptr, "要删除的工作记录不存在。"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(error_of("work_record", "w-1", cases[i].operation, cases[i].payload), cases[i].error) << i;
  // setting answers the "<absent>" text when nothing is stored.
  EXPECT_EQ(setting(kWork), "<absent>") << "a failed operation writes nothing";

  // A document with no records array, or one that is not an object, fails every operation as
  // invalid data and stays unchanged.
  for (const Json& broken : {Json{{"schemaVersion", 1}}, Json{{"records", Json::object()}}, Json(7)}) {
    put(kWork, broken);
    EXPECT_EQ(error_of("work_record", "w-1", "create", record({{"type", "社团"}})), "工作记录数据无效。");
    EXPECT_EQ(error_of("work_record", "w-1", "update", record({{"type", "社团"}, {"date", "2024-05-01"}})),
              "工作记录数据无效。");
    EXPECT_EQ(error_of("work_record", "w-1", "delete"), "工作记录数据无效。");
    EXPECT_EQ(setting(kWork), broken);
  }
}

TEST_F(WorkScheduleOperations, WorkRecordsCreateReplaceAndRemove) {
  // The first create writes the document; the phone's id and stamps are replaced, the
  // type keeps its spaces and the other keys stay as sent.
  ASSERT_EQ(error_of("work_record", "w-1", "create",
                     record({{"type", " 代课 "},
                             {"id", "phone-id"},
                             {"createdAt", kOld},
                             {"updatedAt", kOld},
                             {"period", 3},
                             {"className", "七(2)班"}})),
            "");
  Json doc = setting(kWork);
  ASSERT_EQ(doc["schemaVersion"], 1);
  ASSERT_EQ(doc["records"].size(), 1u);
  Json first = doc["records"][0];
  EXPECT_EQ(first["id"], "w-1");
  EXPECT_EQ(first["type"], " 代课 ");
  // A missing cancelledDates becomes an empty array, and on create both stamps get the same fresh
  // value.
  EXPECT_EQ(first["cancelledDates"], Json::array());
  EXPECT_TRUE(testing::is_stamp(first["createdAt"]));
  EXPECT_NE(first["createdAt"], kOld);
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_EQ(first["period"], 3);
  EXPECT_EQ(first["className"], "七(2)班");

  // A second create of that id adds nothing; cancelledDates null is kept as sent.
  ASSERT_EQ(error_of("work_record", "w-1", "create", record({{"type", "护岗"}})), "");
  ASSERT_EQ(error_of("work_record", "w-2", "create", record({{"type", "晚自习"}, {"cancelledDates", nullptr}})), "");
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0]["type"], " 代课 ");
  EXPECT_TRUE(records()[1]["cancelledDates"].is_null());

  // An update replaces the record whole and keeps the stored createdAt.
  doc = setting(kWork);
  // The old createdAt and the extra note show that update keeps the stored createdAt while
  // dropping stored keys the phone did not send.
  doc["records"][0]["createdAt"] = kOld;
  doc["records"][0]["note"] = "旧备注";
  put(kWork, doc);
  ASSERT_EQ(error_of("work_record", "w-1", "update",
                     record({{"type", "值餐"}, {"date", " 2024-05-01 "}, {"cancelledDates", {"2024-05-08"}}})),
            "");
  Json updated = records()[0];
  // The date passed validation once trimmed, but it is stored with its spaces.
  EXPECT_EQ(updated, (Json{{"cancelledDates", {"2024-05-08"}},
                           {"createdAt", kOld},
                           {"date", " 2024-05-01 "},
                           {"id", "w-1"},
                           {"type", "值餐"},
                           {"updatedAt", updated["updatedAt"]}}));
  EXPECT_TRUE(testing::is_stamp(updated["updatedAt"]));

  // A stored record without createdAt gets the current time.
  doc = setting(kWork);
  doc["records"][1].erase("createdAt");
  // A second record with id w-1 is appended, so the delete below must remove both.
  doc["records"].push_back({{"id", "w-1"}, {"type", "其他"}});
  put(kWork, doc);
  ASSERT_EQ(error_of("work_record", "w-2", "update", record({{"type", "晚自习"}, {"date", "2024-05-02"}})), "");
  EXPECT_TRUE(testing::is_stamp(records()[1]["createdAt"]));
  // Update also fills a missing cancelledDates with an empty array.
  EXPECT_EQ(records()[1]["cancelledDates"], Json::array());

  // A delete removes every record with the id.
  ASSERT_EQ(error_of("work_record", "w-1", "delete"), "");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["id"], "w-2");
  // Once the id is gone, deleting it again fails.
  EXPECT_EQ(error_of("work_record", "w-1", "delete"), "要删除的工作记录不存在。");
}

// Payload shape is checked first: a schedule object whose periods and classes are arrays. Then
// come the homeroom document, its classes array, and the class named by the entity id. The
// payload's classId is ignored.
TEST_F(WorkScheduleOperations, ClassScheduleSet) {
  const Json schedule = {{"periods", Json::array()}, {"classes", Json::array()}};
  struct Case {
    Json payload;
    std::string error;
  };
  const std::vector<Case> payload_faults = {
      {nullptr, "班级课表内容缺失。"},
      {Json::object(), "班级课表内容缺失。"},
      {{{"schedule", nullptr}}, "班级课表需要 periods 和 classes。"},
      {{{"schedule", Json::array()}}, "班级课表需要 periods 和 classes。"},
      {{{"schedule", {{"periods", Json::array()}}}}, "班级课表需要 periods 和 classes。"},
      {{{"schedule", {{"periods", Json::array()}, {"classes", "x"}}}}, "班级课表需要 periods 和 classes。"},
      // The payload is fine, but there is no homeroom document.
      {{{"schedule", schedule}}, "电脑端尚未建立班级。"},
  };
  for (std::size_t i = 0; i < payload_faults.size(); ++i)
    EXPECT_EQ(error_of("class_schedule", "c-1", "set", payload_faults[i].payload), payload_faults[i].error) << i;

  // A homeroom document without a classes array counts as invalid data.
  put("homeroom.workspace.v1", Json{{"schemaVersion", 2}});
  EXPECT_EQ(error_of("class_schedule", "c-1", "set", {{"schedule", schedule}}), "电脑端班级数据无效。");
  put_classes(Json::array());
  EXPECT_EQ(error_of("class_schedule", "c-1", "set", {{"schedule", schedule}}), "所选班级已不存在。");

  // The entityId names the class; of two classes with that id only the first changes,
  // and the old timetable is replaced whole.
  put_classes(Json::array({
      {{"id", "c-1"}, {"name", "一班"}, {"updatedAt", kOld}, {"classSchedule", {{"periods", {1}}, {"old", true}}}},
      {{"id", "c-1"}, {"name", "重复"}, {"updatedAt", kOld}},
  }));
  ASSERT_EQ(error_of("class_schedule", "c-1", "set", {{"schedule", schedule}, {"classId", "c-9"}}), "");
  Json classes = setting("homeroom.workspace.v1")["classes"];
  // Only the first c-1 changes: its timetable is replaced whole, dropping the old keys, and its
  // updatedAt is stamped anew. The duplicate keeps even its old stamp.
  EXPECT_EQ(classes[0]["classSchedule"], schedule);
  EXPECT_TRUE(testing::is_stamp(classes[0]["updatedAt"]));
  EXPECT_NE(classes[0]["updatedAt"], kOld);
  EXPECT_EQ(classes[1], (Json{{"id", "c-1"}, {"name", "重复"}, {"updatedAt", kOld}}));

  // Keys beyond periods and classes are stored as sent.
  const Json full = {{"schemaVersion", 1},
                     {"periods", {{{"start", "08:00"}, {"end", "08:45"}, {"session", "morning"}}}},
                     {"classes", {{"语文", "数学", "", "英语", "体育"}}},
                     {"showSaturday", false}};
  ASSERT_EQ(error_of("class_schedule", "c-1", "set", {{"schedule", full}}), "");
  EXPECT_EQ(setting("homeroom.workspace.v1")["classes"][0]["classSchedule"], full);
}

}  // namespace
}  // namespace qv::sync
