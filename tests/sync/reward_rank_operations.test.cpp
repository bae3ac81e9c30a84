/*
 * Tests point rewards held in the homeroom document under setting "homeroom.workspace.v1", and
 * manual class ranks in "grades.workspace.v1". Each operation reads the whole JSON document,
 * changes one class or exam, and writes the document back. Tests therefore snapshot the stored
 * text before a refused operation and expect it unchanged afterwards. DocumentFixture provides the
 * helpers for seeding and reading documents and for posting a raw sync batch. The last test posts
 * batches from several threads to show that these read-modify-write cycles lose no change.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sync/support/document_fixture.hpp"

namespace qv::sync {
namespace {

// A fixed past stamp, so tests can tell when the code restamps updatedAt.
constexpr const char* kOld = "2020-01-01T00:00:00+00:00";

class RewardRankOperations : public testing::DocumentFixture {
 public:
  // c-1 has no pointRewards key, and c-2 holds a string where the list belongs.
  void SetUp() override {
    put_classes(Json::array({
        {{"id", "c-1"}, {"name", "一班"}, {"updatedAt", kOld}},
        {{"id", "c-2"}, {"name", "二班"}, {"pointRewards", "不是列表"}, {"updatedAt", kOld}},
    }));
  }
  // Yields a null Json when the class has no pointRewards key.
  Json rewards(std::string_view class_id) { return stored_class(class_id).value("pointRewards", Json()); }
  // Builds a payload aimed at class c-1.
  static Json reward(const Json& record) { return Json{{"classId", "c-1"}, {"record", record}}; }
};

TEST_F(RewardRankOperations, RewardInputIsCheckedBeforeTheDocument) {
  struct Case {
    Json payload;
    std::string error;  // empty: applied
    Json stored_cost;   // the cost stored when applied
  };
  const std::vector<Case> cases = {
      {reward({{"name", "免作业券"}, {"cost", 10.0}}), "", 10},
      {reward({{"name", "免作业券"}, {"cost", 0.5}}), "", 1},
      {reward({{"name", "免作业券"}, {"cost", 2.5}}), "", 3},
      {reward({{"name", "免作业券"}, {"cost", 7}}), "", 7},
      {reward({{"name", "免作业券"}, {"cost", 18446744073709551615ull}}), "", 9223372036854775807ll},
      {reward({{"name", "免作业券"}, {"cost", 1e300}}), "", 9223372036854775807ll},
      {reward({{"name", "免作业券"}, {"cost", 0.4}}), "兑换积分必须大于 0。", nullptr},
      {reward({{"name", "免作业券"}, {"cost", "10"}}), "兑换积分必须大于 0。", nullptr},
      {reward({{"name", "免作业券"}, {"cost", -3}}), "兑换积分必须大于 0。", nullptr},
      {reward({{"name", "免作业券"}}), "兑换积分必须大于 0。", nullptr},
      {reward({{"cost", 5}}), "name不能为空。", nullptr},
      {reward({{"name", 5}, {"cost", 5}}), "name不能为空。", nullptr},
      {reward({{"name", " \u3000 "}, {"cost", 5}}), "奖励名称不能为空。", nullptr},
      {reward(nullptr), "name不能为空。", nullptr},
      {{{"classId", "c-1"}}, "奖励内容缺失。", nullptr},
      // The active class is never used in place of the payload's class.
      {{{"record", {{"name", "x"}, {"cost", 5}}}}, "classId不能为空。", nullptr},
      {{{"classId", "c-9"}, {"record", {{"name", "x"}, {"cost", 5}}}}, "所选班级已不存在。", nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "reward-" + std::to_string(i);
    // Raw stored text, so a refused case can be shown to write nothing at all.
    const std::string before = stored_text("homeroom.workspace.v1");
    EXPECT_EQ(error_of("point_reward", id, "create", cases[i].payload), cases[i].error) << i;
    if (!cases[i].error.empty()) {
      EXPECT_EQ(stored_text("homeroom.workspace.v1"), before) << i;
      continue;
    }
    // Index 0 holds this case's reward, because each create inserts the newest reward first.
    const Json first = rewards("c-1")[0];
    EXPECT_EQ(first["id"], id) << i;
    EXPECT_EQ(first["cost"], cases[i].stored_cost) << i;
    EXPECT_TRUE(first["cost"].is_number_integer()) << i;
  }
}

// Create trims both name and note. A reward without a note stores note as null, archivedAt starts
// as null, and updatedAt equals createdAt. The owning class's updatedAt is restamped.
TEST_F(RewardRankOperations, CreateUpdateAndWithdrawRewards) {
  ASSERT_EQ(error_of("point_reward", "r-1", "create", reward({{"name", " 小红花 "}, {"cost", 3}})), "");
  ASSERT_EQ(error_of("point_reward", "r-2", "create",
                     reward({{"name", "图书角优先"}, {"cost", 5}, {"note", "  周五  "}})),
            "");
  Json list = rewards("c-1");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "r-2") << "the newest reward comes first";
  EXPECT_EQ(list[0]["note"], "周五");
  EXPECT_EQ(list[1], (Json{{"archivedAt", nullptr},
                           {"cost", 3},
                           {"createdAt", list[1]["createdAt"]},
                           {"id", "r-1"},
                           {"name", "小红花"},
                           {"note", nullptr},
                           {"updatedAt", list[1]["createdAt"]}}));
  EXPECT_TRUE(testing::is_stamp(list[1]["createdAt"]));
  EXPECT_TRUE(testing::is_stamp(stored_class("c-1")["updatedAt"]));
  EXPECT_NE(stored_class("c-1")["updatedAt"], kOld);

  // A stored reward keeps the keys it carries besides the known ones; an update without
  // a note removes the key, a withdrawn reward stays withdrawn.
  Json doc = setting("homeroom.workspace.v1");
  // Edits the stored document directly to give r-1 an archivedAt and an unknown "stock" key.
  doc["classes"][0]["pointRewards"][1]["archivedAt"] = kOld;
  doc["classes"][0]["pointRewards"][1]["stock"] = 12;
  doc["classes"][0]["updatedAt"] = kOld;
  put("homeroom.workspace.v1", doc);
  // The update rounds 4.6 to 5 and drops the note key. It keeps stock, archivedAt and createdAt.
  ASSERT_EQ(error_of("point_reward", "r-1", "update", reward({{"name", "大红花"}, {"cost", 4.6}})), "");
  Json updated = rewards("c-1")[1];
  EXPECT_EQ(updated["name"], "大红花");
  EXPECT_EQ(updated["cost"], 5);
  EXPECT_FALSE(updated.contains("note"));
  EXPECT_EQ(updated["stock"], 12);
  EXPECT_EQ(updated["archivedAt"], kOld);
  EXPECT_EQ(updated["createdAt"], list[1]["createdAt"]);
  EXPECT_NE(stored_class("c-1")["updatedAt"], kOld);
  ASSERT_EQ(error_of("point_reward", "r-1", "update", reward({{"name", "大红花"}, {"cost", 4}, {"note", " 限一次 "}})),
            "");
  EXPECT_EQ(rewards("c-1")[1]["note"], "限一次");

  // A create of an existing id (withdrawn or not) adds nothing but still stamps and saves.
  doc = setting("homeroom.workspace.v1");
  // updatedAt is reset to kOld first, so the restamp done by the ignored create becomes visible.
  doc["classes"][0]["updatedAt"] = kOld;
  put("homeroom.workspace.v1", doc);
  ASSERT_EQ(error_of("point_reward", "r-1", "create", reward({{"name", "别的"}, {"cost", 9}})), "");
  EXPECT_EQ(rewards("c-1").size(), 2u);
  EXPECT_EQ(rewards("c-1")[1]["name"], "大红花");
  EXPECT_NE(stored_class("c-1")["updatedAt"], kOld);

  // Withdrawing twice keeps the reward and moves archivedAt forward.
  ASSERT_EQ(error_of("point_reward", "r-2", "delete", {{"classId", "c-1"}}), "");
  // Withdrawing sets archivedAt to the same stamp as updatedAt. The reward stays in the list.
  Json withdrawn = rewards("c-1")[0];
  EXPECT_TRUE(testing::is_stamp(withdrawn["archivedAt"]));
  EXPECT_EQ(withdrawn["archivedAt"], withdrawn["updatedAt"]);
  ASSERT_EQ(error_of("point_reward", "r-1", "delete", {{"classId", "c-1"}}), "");
  EXPECT_NE(rewards("c-1")[1]["archivedAt"], kOld);
  EXPECT_EQ(rewards("c-1").size(), 2u);
}

TEST_F(RewardRankOperations, MissingClassesAndRewardsLeaveTheDocument) {
  // A class whose pointRewards is not a list gets one on create ...
  ASSERT_EQ(error_of("point_reward", "r-1", "create",
                     {{"classId", "c-2"}, {"record", {{"name", "x"}, {"cost", 1}}}}),
            "");
  // The string value in c-2 is replaced by a list holding the new reward.
  EXPECT_EQ(rewards("c-2").size(), 1u);
  // ... but an update or delete of a class without rewards saves nothing.
  put_classes(Json::array({{{"id", "c-1"}, {"updatedAt", kOld}}, {{"id", "c-2"}, {"pointRewards", 7}}}));
  const std::string before = stored_text("homeroom.workspace.v1");
  for (const char* class_id : {"c-1", "c-2"}) {
    EXPECT_EQ(error_of("point_reward", "r-1", "update", {{"classId", class_id}, {"record", {{"name", "x"}, {"cost", 1}}}}),
              "该奖励不存在。")
        << class_id;
    EXPECT_EQ(error_of("point_reward", "r-1", "delete", {{"classId", class_id}}), "该奖励不存在。") << class_id;
  }
  EXPECT_EQ(stored_text("homeroom.workspace.v1"), before);

  // Document-level errors, identical for create, update and delete. A missing document, missing
  // classes and non-array classes each get their own message. Class entries that are not objects,
  // or whose id is not a string, never match, so that case reports the class as missing.
  struct Case {
    Json document;  // "<absent>": no homeroom document
    std::string error;
  };
  const std::vector<Case> cases = {
      {"<absent>", "电脑端尚未建立班级。"},
      {Json{{"classes", "x"}}, "电脑端班级数据无效。"},
      {Json::object(), "电脑端班级数据无效。"},
      {Json{{"classes", Json::array()}}, "所选班级已不存在。"},
      {Json{{"classes", Json::array({{{"id", 1}}, "c-1"})}}, "所选班级已不存在。"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].document == "<absent>")
      remove_setting("homeroom.workspace.v1");
    else
      put("homeroom.workspace.v1", cases[i].document);
    const Json record = {{"name", "x"}, {"cost", 1}};
    EXPECT_EQ(error_of("point_reward", "r-1", "create", {{"classId", "c-1"}, {"record", record}}), cases[i].error) << i;
    EXPECT_EQ(error_of("point_reward", "r-1", "update", {{"classId", "c-1"}, {"record", record}}), cases[i].error) << i;
    EXPECT_EQ(error_of("point_reward", "r-1", "delete", {{"classId", "c-1"}}), cases[i].error) << i;
    // A payload fault is reported before the document is read.
    EXPECT_EQ(error_of("point_reward", "r-1", "create", {{"classId", "c-1"}}), "奖励内容缺失。") << i;
  }
  // The last case's document is still stored exactly as it was put.
  EXPECT_EQ(setting("homeroom.workspace.v1"), (Json{{"classes", Json::array({{{"id", 1}}, "c-1"})}}));
}

// Manual ranks live on class entries inside exams in the grades document.
TEST_F(RewardRankOperations, ManualClassRanks) {
  const Json grades = {{"schemaVersion", 3},
                       {"exams", Json::array({
                                     {{"id", "e-1"}, {"title", "期中"}, {"updatedAt", kOld},
                                      {"classes", Json::array({{{"id", "c-1"}, {"manualRank", 4}, {"mean", 88.5}},
                                                               {{"id", "c-2"}}})}},
                                     {{"id", "e-2"}, {"classes", "坏的"}},
                                 })}};
  // Before any grade book exists every exam is missing, and nothing is written.
  EXPECT_EQ(error_of("grades_class_rank", "x", "set", {{"examId", "e-1"}, {"classId", "c-1"}, {"rank", 3}}),
            "该考试不存在。");
  EXPECT_EQ(setting("grades.workspace.v1"), "<absent>");
  put("grades.workspace.v1", grades);

  struct Case {
    Json payload;
    std::string error;  // empty: applied
  };
  // Targets c-2 in e-1, which has no manualRank yet, so a successful case adds one.
  auto rank = [](const Json& value) { return Json{{"examId", "e-1"}, {"classId", "c-2"}, {"rank", value}}; };
  // Only an integer JSON value from 1 to 999 is accepted. 12.0, a string, a bool, an array, an
  // object and UINT64_MAX are refused as non-integers. The rank is checked first, then examId and
  // classId presence, then the exam, its classes list and the class.
  const std::vector<Case> cases = {
      {rank(999), ""},
      {rank(1), ""},
      {rank(1000), "班级排名需在 1–999 内。"},
      {rank(0), "班级排名需在 1–999 内。"},
      {rank(-1), "班级排名需在 1–999 内。"},
      {rank(12.0), "班级排名必须是整数。"},
      {rank("12"), "班级排名必须是整数。"},
      {rank(true), "班级排名必须是整数。"},
      {rank(Json::array({12})), "班级排名必须是整数。"},
      {rank(Json{{"v", 12}}), "班级排名必须是整数。"},
      {rank(18446744073709551615ull), "班级排名必须是整数。"},
      // The rank is checked before the exam is looked for.
      {{{"examId", "e-9"}, {"classId", "c-1"}, {"rank", 0}}, "班级排名需在 1–999 内。"},
      {{{"examId", "e-9"}, {"classId", "c-1"}, {"rank", 3}}, "该考试不存在。"},
      {{{"examId", "e-2"}, {"classId", "c-1"}, {"rank", 3}}, "考试班级列表无效。"},
      {{{"examId", "e-1"}, {"classId", "c-9"}, {"rank", 3}}, "该考试班级不存在。"},
      {{{"classId", "c-1"}, {"rank", 3}}, "examId不能为空。"},
      {{{"examId", "e-1"}, {"classId", " "}, {"rank", 3}}, "classId不能为空。"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string before = stored_text("grades.workspace.v1");
    EXPECT_EQ(error_of("grades_class_rank", "x", "set", cases[i].payload), cases[i].error) << i;
    if (cases[i].error.empty())
      EXPECT_EQ(setting("grades.workspace.v1")["exams"][0]["classes"][1]["manualRank"], cases[i].payload["rank"]) << i;
    else
      EXPECT_EQ(stored_text("grades.workspace.v1"), before) << i;
  }

  // Null or no rank removes the manual rank; the exam is stamped, its class is not.
  for (const Json& payload : {Json{{"examId", "e-1"}, {"classId", "c-1"}, {"rank", nullptr}},
                              Json{{"examId", "e-1"}, {"classId", "c-1"}}}) {
    // updatedAt is reset to kOld on each pass, so each restamp can be seen.
    Json doc = setting("grades.workspace.v1");
    doc["exams"][0]["updatedAt"] = kOld;
    put("grades.workspace.v1", doc);
    ASSERT_EQ(error_of("grades_class_rank", "x", "set", payload), "");
    const Json exam = setting("grades.workspace.v1")["exams"][0];
    EXPECT_EQ(exam["classes"][0], (Json{{"id", "c-1"}, {"mean", 88.5}}));
    EXPECT_TRUE(testing::is_stamp(exam["updatedAt"]));
    EXPECT_NE(exam["updatedAt"], kOld);
    EXPECT_EQ(exam["title"], "期中");
  }

  // exams as an object instead of a list is refused as invalid grades data.
  put("grades.workspace.v1", Json{{"schemaVersion", 3}, {"exams", Json::object()}});
  EXPECT_EQ(error_of("grades_class_rank", "x", "set", {{"examId", "e-1"}, {"classId", "c-1"}, {"rank", 3}}),
            "电脑端成绩数据无效。");
}

// Six threads each post eight single-operation batches. Every operation creates a reward with its
// own id in c-1, so 48 rewards must remain at the end.
TEST_F(RewardRankOperations, ConcurrentPhonesLoseNoChange) {
  // Batches that arrive at the same time each read, change and write the whole homeroom
  // document; none of their changes may be lost.
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "r-" + std::to_string(t) + "-" + std::to_string(i);
        // Each message carries its own messageId and entity id.
        const Json op{{"messageId", "concurrent-" + id},
                      {"entityType", "point_reward"},
                      {"entityId", id},
                      {"operation", "create"},
                      {"payload", reward({{"name", id}, {"cost", 1}})}};
        const testing::WireReply reply = post_body(Json{{"operations", Json::array({op})}}.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json()["data"]["results"][0]["ok"], true) << reply.body;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rewards("c-1").size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace qv::sync
