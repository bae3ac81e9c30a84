/*
 * Tests how phone-side operations on class records are applied to the homeroom document stored as
 * a workspace setting. Each test starts from three classes: c-1 with a roster and empty event and
 * daily lists, c-2 whose students value is not a list, and c-3 with a roster but no record lists.
 * error_of applies one operation and returns its error text, which is empty on success. The tests
 * pin down the order of checks, the shape of stored events, daily records and fund transactions,
 * the normalising of student profile patches, and the amount parser. A successful change restamps
 * the class's updatedAt, so kOld marks a class that no save has touched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/class_record_operations.hpp"
#include "sync/support/document_fixture.hpp"

namespace qv::sync {
namespace {

// A fixed old stamp: any applied change replaces the class's updatedAt, so a different value
// proves that a save happened.
constexpr const char* kOld = "2020-01-01T00:00:00+00:00";

// s3 has an id but no name, and the last entry is not an object; the cases below show that
// selecting s3 is refused as not on the roster.
Json roster() {
  return Json::array({{{"id", "s1"}, {"name", "李明"}, {"gender", "男"}},
                      {{"id", "s2"}, {"name", "王芳"}},
                      {{"id", "s3"}},
                      "不是学生"});
}

class ClassRecordOperations : public testing::DocumentFixture {
 public:
  void SetUp() override {
    put_classes(Json::array({
        {{"id", "c-1"},
         {"students", roster()},
         {"studentEvents", Json::array()},
         {"studentDailyRecords", Json::array()},
         {"updatedAt", kOld}},
        {{"id", "c-2"}, {"students", "x"}, {"studentEvents", Json::array()}, {"updatedAt", kOld}},
        {{"id", "c-3"}, {"students", roster()}, {"updatedAt", kOld}},
    }));
  }
  // Reads one list of a stored class, or null when that key is absent.
  Json list(std::string_view class_id, std::string_view key) { return stored_class(class_id).value(key, Json()); }
  // Builds the usual payload of a class id plus the record to apply.
  static Json on(std::string_view class_id, const Json& record) {
    return Json{{"classId", class_id}, {"record", record}};
  }
  // Marks class c-1 as untouched so that a later stamp shows.
  void age_class() {
    Json doc = setting("homeroom.workspace.v1");
    doc["classes"][0]["updatedAt"] = kOld;
    put("homeroom.workspace.v1", doc);
  }
};

TEST_F(ClassRecordOperations, SelectionsAndLookupsInOrder) {
  struct Case {
    const char* entity_type;
    const char* operation;
    Json payload;
    std::string error;
  };
  // `good` selects the one named roster student s1 and passes every selection check.
  const Json good = {{"studentIds", {"s1"}}};
  // For a create, the checks run in this order: classId, then the record being present, then a
  // studentIds list with at least one text id (non-text ids are skipped, so {1, 2} selects
  // nobody), then the class, then a roster that is a list, then every selected id being a
  // distinct, named roster student matched without trimming. The list check follows: c-3 has no
  // daily list, and c-1 has no fund list for a delete. Finally, updating or deleting an unknown id
  // is refused.
  const std::vector<Case> cases = {
      {"student_event", "create", {{"record", good}}, "classId不能为空。"},
      {"student_event", "create", {{"classId", "c-1"}}, "班级记录内容缺失。"},
      {"student_event", "create", on("c-1", nullptr), "请选择学生。"},
      {"student_event", "create", on("c-1", "s1"), "请选择学生。"},
      {"student_event", "create", on("c-1", {{"studentIds", Json::array()}}), "请选择学生。"},
      {"student_event", "create", on("c-1", {{"studentIds", {1, 2}}}), "请选择学生。"},
      // The create checks the selection before the class, the update after it.
      {"student_event", "create", on("c-9", {{"studentIds", "s1"}}), "请选择学生。"},
      {"student_event", "update", on("c-9", {{"studentIds", "s1"}}), "所选班级已不存在。"},
      {"student_event", "create", on("c-9", good), "所选班级已不存在。"},
      {"student_event", "create", on("c-2", good), "班级名单无效。"},
      {"student_event", "update", on("c-2", good), "班级名单无效。"},
      {"student_event", "create", on("c-1", {{"studentIds", {"s1", "s1"}}}),
       "部分学生已不在电脑端名单中，请先同步最新名单。"},
      {"student_event", "create", on("c-1", {{"studentIds", {"s3"}}}), "部分学生已不在电脑端名单中，请先同步最新名单。"},
      {"student_event", "create", on("c-1", {{"studentIds", {"s1", "s9"}}}),
       "部分学生已不在电脑端名单中，请先同步最新名单。"},
      {"student_event", "create", on("c-1", {{"studentIds", {" s1"}}}), "部分学生已不在电脑端名单中，请先同步最新名单。"},
      {"student_daily_record", "create", on("c-3", good), "班级记录列表无效。"},
      {"student_daily_record", "update", on("c-3", good), "班级记录列表无效。"},
      {"student_daily_record", "delete", {{"classId", "c-3"}}, "班级记录列表无效。"},
      {"student_event", "update", on("c-1", good), "要更新的班级记录不存在。"},
      {"student_event", "delete", {{"classId", "c-1"}}, "要删除的班级记录不存在。"},
      {"class_fund_transaction", "delete", {{"classId", "c-1"}}, "班级记录列表无效。"},
  };
  // Every refused operation leaves the stored text exactly as it was.
  const std::string before = stored_text("homeroom.workspace.v1");
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(error_of(cases[i].entity_type, "e-1", cases[i].operation, cases[i].payload), cases[i].error) << i;
  EXPECT_EQ(stored_text("homeroom.workspace.v1"), before);

  // Strict and lenient reports of a document without classes.
  struct Lookup {
    const char* entity_type;
    const char* operation;
    Json payload;
    std::string error;
  };
  // When classes is not a list, creates and profile updates report invalid class data, while
  // record updates and deletes report the class as missing. With no setting at all, every
  // operation reports that no classes exist yet.
  const std::vector<Lookup> lookups = {
      {"student_event", "create", on("c-1", good), "电脑端班级数据无效。"},
      {"student_daily_record", "create", on("c-1", good), "电脑端班级数据无效。"},
      {"class_fund_transaction", "create", on("c-1", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 1}}),
       "电脑端班级数据无效。"},
      {"student_profile", "update", {{"classId", "c-1"}}, "电脑端班级数据无效。"},
      {"student_event", "update", on("c-1", good), "所选班级已不存在。"},
      {"student_daily_record", "delete", {{"classId", "c-1"}}, "所选班级已不存在。"},
      {"class_fund_transaction", "update", on("c-1", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 1}}),
       "所选班级已不存在。"},
      {"class_fund_transaction", "delete", {{"classId", "c-1"}}, "所选班级已不存在。"},
  };
  put("homeroom.workspace.v1", Json{{"classes", "坏的"}});
  for (std::size_t i = 0; i < lookups.size(); ++i)
    EXPECT_EQ(error_of(lookups[i].entity_type, "e-1", lookups[i].operation, lookups[i].payload), lookups[i].error) << i;
  remove_setting("homeroom.workspace.v1");
  for (std::size_t i = 0; i < lookups.size(); ++i)
    EXPECT_EQ(error_of(lookups[i].entity_type, "e-1", lookups[i].operation, lookups[i].payload), "电脑端尚未建立班级。")
        << i;
}

TEST_F(ClassRecordOperations, EventsAndDailyRecords) {
  // The non-text id 7 stays in studentIds as sent. The sent studentNames is replaced by names from
  // the roster, and the sent id and createdAt give way to the operation's id and a fresh stamp.
  ASSERT_EQ(error_of("student_event", "e-1", "create",
                     on("c-1", {{"studentIds", {"s2", 7, "s1"}},
                                {"studentNames", {{"s1", "假名"}}},
                                {"id", "phone"},
                                {"createdAt", kOld},
                                {"type", "迟到"},
                                {"occurredDate", "2024-05-01"}})),
            "");
  // A status and attachments sent by the phone are kept.
  ASSERT_EQ(error_of("student_event", "e-2", "create",
                     on("c-1", {{"studentIds", {"s1"}}, {"status", "closed"}, {"attachments", {{{"id", "a-1"}}}}})),
            "");
  // Daily records get no status, attachments or follow-ups, and their createdAt equals the class
  // stamp of the same save.
  ASSERT_EQ(error_of("student_daily_record", "d-1", "create", on("c-1", {{"studentIds", {"s1"}}, {"points", 2}})), "");
  const Json klass = stored_class("c-1");
  const Json event = klass["studentEvents"][0];
  EXPECT_EQ(event["id"], "e-1");
  EXPECT_EQ(event["studentIds"], (Json{"s2", 7, "s1"}));
  EXPECT_EQ(event["studentNames"], (Json{{"s1", "李明"}, {"s2", "王芳"}}));
  EXPECT_EQ(event["attachments"], Json::array());
  EXPECT_EQ(event["followUps"], Json::array());
  // An event without a status gets "pending", and its attachments and followUps default to empty
  // lists.
  EXPECT_EQ(event["status"], "pending");
  EXPECT_EQ(event["type"], "迟到");
  EXPECT_TRUE(testing::is_stamp(event["createdAt"]));
  EXPECT_EQ(event["createdAt"], event["updatedAt"]);
  const Json second = klass["studentEvents"][1];
  EXPECT_EQ(second["status"], "closed");
  EXPECT_EQ(second["attachments"], (Json::array({{{"id", "a-1"}}})));
  const Json daily = klass["studentDailyRecords"][0];
  EXPECT_FALSE(daily.contains("status") || daily.contains("attachments") || daily.contains("followUps"));
  EXPECT_EQ(daily["createdAt"], klass["updatedAt"]);

  // A create of an existing id adds nothing but stamps the class and saves.
  age_class();
  ASSERT_EQ(error_of("student_event", "e-1", "create", on("c-1", {{"studentIds", {"s2"}}, {"type", "别的"}})), "");
  EXPECT_EQ(list("c-1", "studentEvents").size(), 2u);
  EXPECT_EQ(list("c-1", "studentEvents")[0]["type"], "迟到");
  EXPECT_NE(stored_class("c-1")["updatedAt"], kOld);

  // An update replaces the entry whole: its stored createdAt stays, attachments sent
  // earlier are gone.
  Json doc = setting("homeroom.workspace.v1");
  // Backdating the stored createdAt lets the update show that it keeps the old value instead of
  // taking a new stamp.
  doc["classes"][0]["studentEvents"][1]["createdAt"] = kOld;
  put("homeroom.workspace.v1", doc);
  ASSERT_EQ(error_of("student_event", "e-2", "update", on("c-1", {{"studentIds", {"s2"}}, {"note", "已谈话"}})), "");
  const Json replaced = list("c-1", "studentEvents")[1];
  EXPECT_EQ(replaced["createdAt"], kOld);
  EXPECT_EQ(replaced["attachments"], Json::array());
  // The status falls back to pending because the replacement record sent none, even though e-2 was
  // closed.
  EXPECT_EQ(replaced["status"], "pending");
  // studentNames is rebuilt for the new selection alone.
  EXPECT_EQ(replaced["studentNames"], (Json{{"s2", "王芳"}}));
  EXPECT_EQ(replaced["note"], "已谈话");
  EXPECT_TRUE(testing::is_stamp(replaced["updatedAt"]));

  // Deletes remove every entry with the id.
  doc = setting("homeroom.workspace.v1");
  // A second entry with id d-1 checks that a delete removes every match, not only the first.
  doc["classes"][0]["studentDailyRecords"].push_back({{"id", "d-1"}, {"copy", true}});
  doc["classes"][0]["studentDailyRecords"].push_back({{"id", "d-2"}});
  put("homeroom.workspace.v1", doc);
  age_class();
  ASSERT_EQ(error_of("student_daily_record", "d-1", "delete", {{"classId", "c-1"}}), "");
  EXPECT_EQ(list("c-1", "studentDailyRecords"), (Json::array({{{"id", "d-2"}}})));
  EXPECT_NE(stored_class("c-1")["updatedAt"], kOld);
  // Once no entry has the id, a delete reports the record as missing.
  EXPECT_EQ(error_of("student_daily_record", "d-1", "delete", {{"classId", "c-1"}}), "要删除的班级记录不存在。");
}

TEST_F(ClassRecordOperations, FundTransactions) {
  auto fund = [](const Json& record) { return Json{{"classId", "c-1"}, {"record", record}}; };
  struct Case {
    const char* operation;
    Json record;       // the payload's record
    std::string error; // empty: applied
    Json amount;       // stored when applied
    std::string date;  // stored when applied
  };
  // Creates keep two decimals (12.345 becomes 12.35, 0.005 becomes 0.01, 0.004 becomes 0.0),
  // accept numeric text with a sign or an exponent, and keep the date part of a timestamp; they
  // need a four-two-two digit date. The direction is trimmed but matched with case, and untrimmed
  // text, non-finite values and amounts of zero or less fail with the same message. Updates keep
  // 2024-5-1 as sent and cut a padded date-time down to its date, but refuse text amounts.
  const std::vector<Case> cases = {
      {"create", {{"date", "2024-05-01T10:00:00Z"}, {"direction", "income"}, {"amount", 12.345}}, "", 12.35, "2024-05-01"},
      {"create", {{"date", "2024-05-01"}, {"direction", " expense "}, {"amount", 0.005}}, "", 0.01, "2024-05-01"},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 0.004}}, "", 0.0, "2024-05-01"},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "12.5"}}, "", 12.5, "2024-05-01"},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "+1e1"}}, "", 10.0, "2024-05-01"},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 12}}, "", 12.0, "2024-05-01"},
      {"create", {{"date", "2024-5-1"}, {"direction", "income"}, {"amount", 1}}, "班费日期无效。", nullptr, ""},
      {"create", {{"date", "2024-05-0日"}, {"direction", "income"}, {"amount", 1}}, "班费日期无效。", nullptr, ""},
      {"create", {{"direction", "income"}, {"amount", 1}}, "date不能为空。", nullptr, ""},
      {"create", nullptr, "date不能为空。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"amount", 1}}, "direction不能为空。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "Income"}, {"amount", 1}}, "direction 只能是 income 或 expense。",
       nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", " 12.5"}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "inf"}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "NaN"}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "12元"}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", -3}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 0}}, "金额必须大于 0。", nullptr, ""},
      {"create", {{"date", "2024-05-01"}, {"direction", "income"}}, "金额必须大于 0。", nullptr, ""},
      {"update", {{"date", "2024-5-1"}, {"direction", "income"}, {"amount", 3}}, "", 3.0, "2024-5-1"},
      {"update", {{"date", " 2024-05-02 08:00 "}, {"direction", "expense"}, {"amount", 7.5}}, "", 7.5, "2024-05-02"},
      {"update", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", "12.5"}}, "金额必须大于 0。", nullptr, ""},
  };
  // Class c-1 has no fund list yet: the first create makes it.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool create = std::string(cases[i].operation) == "create";
    // Each applied create gets its own id f-<index>, and every update targets f-0, the first
    // create.
    const std::string id = create ? "f-" + std::to_string(i) : "f-0";
    EXPECT_EQ(error_of("class_fund_transaction", id, cases[i].operation, fund(cases[i].record)), cases[i].error) << i;
    if (!cases[i].error.empty()) continue;
    const Json stored = list("c-1", "classFundTransactions");
    const Json* found = nullptr;
    for (const auto& t : stored)
      if (t["id"] == id) found = &t;
    ASSERT_TRUE(found) << i;
    EXPECT_EQ((*found)["amount"], cases[i].amount) << i;
    // Amounts are stored as floating-point JSON numbers even when sent as integers: 12 is stored
    // as 12.0.
    EXPECT_TRUE((*found)["amount"].is_number_float()) << i;
    EXPECT_EQ((*found)["date"], cases[i].date) << i;
  }
  // Updating an unknown id in c-1, which by now has a fund list, reports the fund record as
  // missing; c-3 has no fund list and gives a different not-found text.
  EXPECT_EQ(error_of("class_fund_transaction", "f-none", "update",
                     fund({{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 1}})),
            "要更新的班费记录不存在。");
  EXPECT_EQ(error_of("class_fund_transaction", "f-none", "update",
                     {{"classId", "c-3"}, {"record", {{"date", "2024-05-01"}, {"direction", "income"}, {"amount", 1}}}}),
            "班费记录不存在。");
  // A create without a record key fails with the missing-content error, whereas a null record
  // fails at the date check.
  EXPECT_EQ(error_of("class_fund_transaction", "f-none", "create", {{"classId", "c-1"}}), "班费记录内容缺失。");

  // The stored transaction is built anew from the checked fields.
  ASSERT_EQ(error_of("class_fund_transaction", "f-new", "create",
                     fund({{"date", "2024-06-01"}, {"direction", "expense"}, {"amount", 20}, {"note", " 购书 "},
                           {"extra", 1}, {"deletedAt", kOld}})),
            "");
  Json doc = setting("homeroom.workspace.v1");
  Json& funds = doc["classes"][0]["classFundTransactions"];
  const Json made = funds.back();
  EXPECT_EQ(made, (Json{{"amount", 20.0},
                        {"createdAt", made["createdAt"]},
                        {"date", "2024-06-01"},
                        {"deletedAt", nullptr},
                        {"direction", "expense"},
                        {"id", "f-new"},
                        {"note", " 购书 "},
                        {"schemaVersion", 1},
                        {"updatedAt", made["createdAt"]}}));
  // The new transaction's stamps equal the class stamp of the same save.
  EXPECT_EQ(made["createdAt"], doc["classes"][0]["updatedAt"]);

  // An update brings a transaction that the desktop marked deleted back and keeps createdAt.
  funds.back()["deletedAt"] = kOld;
  funds.back()["createdAt"] = kOld;
  put("homeroom.workspace.v1", doc);
  ASSERT_EQ(error_of("class_fund_transaction", "f-new", "update",
                     fund({{"date", "2024-06-01"}, {"direction", "expense"}, {"amount", 25}})),
            "");
  const Json back = list("c-1", "classFundTransactions").back();
  EXPECT_TRUE(back["deletedAt"].is_null());
  EXPECT_EQ(back["createdAt"], kOld);
  // A note absent from the update becomes an empty string.
  EXPECT_EQ(back["note"], "");

  const auto count = list("c-1", "classFundTransactions").size();
  ASSERT_EQ(error_of("class_fund_transaction", "f-new", "delete", {{"classId", "c-1"}}), "");
  // A delete removes the transaction outright instead of marking it deleted.
  EXPECT_EQ(list("c-1", "classFundTransactions").size(), count - 1);
  EXPECT_EQ(error_of("class_fund_transaction", "f-new", "delete", {{"classId", "c-1"}}), "要删除的班级记录不存在。");
}

TEST_F(ClassRecordOperations, StudentProfiles) {
  struct Case {
    Json payload;
    std::string error;  // empty: applied
    Json student;       // the student s1 afterwards when applied
  };
  const Json base = {{"id", "s1"}, {"name", "李明"}, {"gender", "男"}};
  // `with` builds the expected student from base: a null value removes that key, and any other
  // value sets it.
  auto with = [&](const Json& changes) {
    Json out = base;
    for (auto it = changes.begin(); it != changes.end(); ++it)
      if (it->is_null())
        out.erase(it.key());
      else
        out[it.key()] = *it;
    return out;
  };
  auto patch = [](const Json& fields) { return Json{{"classId", "c-1"}, {"patch", fields}}; };
  // The first payload has no patch key, yet its top-level height still applies (172.5 becomes
  // 173.0). The height range 80–250 includes 80, and a null height removes it. Id numbers are
  // trimmed and upper-cased, with 15 or 18 characters and a final X allowed; full-width digits
  // fail, and blank or non-text values store nothing. A non-text name or parent contact is
  // ignored, gender in a patch is not applied, and a non-object patch changes nothing but still
  // saves.
  const std::vector<Case> cases = {
      {{{"classId", "c-1"}, {"height", 172.5}}, "", with({{"height", 173.0}})},
      {patch({{"height", 80}}), "", with({{"height", 80.0}})},
      {patch({{"height", nullptr}}), "", base},
      {patch({{"height", 79.9}}), "身高需在 80–250 cm 内。", nullptr},
      {patch({{"height", 250.1}}), "身高需在 80–250 cm 内。", nullptr},
      {patch({{"height", "170"}}), "身高必须是数字。", nullptr},
      {patch({{"idNumber", " 11010519491231002x "}}), "", with({{"idNumber", "11010519491231002X"}})},
      {patch({{"idNumber", "110105491231002"}}), "", with({{"idNumber", "110105491231002"}})},
      {patch({{"idNumber", "  "}}), "", base},
      {patch({{"idNumber", 5}}), "", base},
      {patch({{"idNumber", "1101051949123100"}}), "身份证号码格式无效。", nullptr},
      {patch({{"idNumber", "11010519491231002Y"}}), "身份证号码格式无效。", nullptr},
      {patch({{"idNumber", "１１０１０５４９１２３１００２"}}), "身份证号码格式无效。", nullptr},
      {patch({{"parentContact", " 13800000000 "}}), "", with({{"parentContact", "13800000000"}})},
      {patch({{"parentContact", 138}}), "", base},
      {patch({{"name", " 李小明 "}, {"gender", "女"}}), "", with({{"name", "李小明"}})},
      {patch({{"name", 7}}), "", base},
      {patch({{"name", "  "}}), "姓名不能为空。", nullptr},
      {patch("不是对象"), "", base},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Start each case from the same student, with parent contact and id number removed.
    Json doc = setting("homeroom.workspace.v1");
    doc["classes"][0]["students"][0] = base;
    // The class stamp is reset as well, so each applied case must show a new stamp and each
    // refused case the old one.
    doc["classes"][0]["updatedAt"] = kOld;
    put("homeroom.workspace.v1", doc);
    EXPECT_EQ(error_of("student_profile", "s1", "update", cases[i].payload), cases[i].error) << i;
    const Json klass = stored_class("c-1");
    if (!cases[i].error.empty()) {
      // A refused patch does not save, so the old stamp remains.
      EXPECT_EQ(klass["updatedAt"], kOld) << i;
      continue;
    }
    EXPECT_EQ(klass["students"][0], cases[i].student) << i;
    EXPECT_NE(klass["updatedAt"], kOld) << i;
  }

  // Height and id number are checked before the student is looked for, the name after.
  EXPECT_EQ(error_of("student_profile", "s9", "update", patch({{"height", 10}})), "身高需在 80–250 cm 内。");
  EXPECT_EQ(error_of("student_profile", "s9", "update", patch({{"name", " "}})), "该学生已不在电脑端名单中。");
  // c-2's students value is not a list.
  EXPECT_EQ(error_of("student_profile", "s1", "update", {{"classId", "c-2"}, {"patch", {{"name", "x"}}}}),
            "班级名单无效。");
  // Without a classId, the payload fails before any other check.
  EXPECT_EQ(error_of("student_profile", "s1", "update", {{"patch", {{"name", "x"}}}}), "classId不能为空。");

  // Removing a field that is stored.
  Json doc = setting("homeroom.workspace.v1");
  doc["classes"][0]["students"][0] = with({{"height", 160.0}, {"parentContact", "x"}, {"idNumber", "110105491231002"}});
  put("homeroom.workspace.v1", doc);
  // Both null and empty text remove a stored field.
  ASSERT_EQ(error_of("student_profile", "s1", "update",
                     patch({{"height", nullptr}, {"parentContact", ""}, {"idNumber", nullptr}})),
            "");
  EXPECT_EQ(stored_class("c-1")["students"][0], base);
}

TEST(AmountText, ParsesWholeDecimalTexts) {
  struct Case {
    Json amount;
    std::optional<double> value;
  };
  // Only a text amount is read. It may be a whole decimal literal with an optional sign, a leading
  // or trailing dot, and an exponent. Surrounding spaces, a second sign, hex, a comma, a JSON
  // number and null all yield no value.
  const std::vector<Case> cases = {
      {"12.5", 12.5}, {"+3", 3.0},          {"-2e2", -200.0},       {".5", 0.5},      {"5.", 5.0},
      {" 1", {}},     {"1 ", {}},           {"", {}},               {"+-1", {}},      {"++1", {}},
      {"0x10", {}},   {"1,5", {}},          {12.5, {}},             {nullptr, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_amount_field(Json{{"amount", c.amount}}), c.value) << c.amount.dump();
  }
  // Infinity and nan parse to non-finite values; the fund cases with inf and NaN show that the
  // operation's own checks refuse them.
  EXPECT_TRUE(std::isinf(*parse_amount_field(Json{{"amount", "Infinity"}})));
  EXPECT_TRUE(std::isnan(*parse_amount_field(Json{{"amount", "nan"}})));
  // A missing amount key yields no value.
  EXPECT_FALSE(parse_amount_field(Json::object()));
}

}  // namespace
}  // namespace qv::sync
