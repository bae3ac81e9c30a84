/*
 * Checks the snapshot a paired phone reads. It is fetched once over the wire for a fresh
 * workspace, to pin its sixteen keys, their alphabetical order and their empty defaults. Otherwise
 * it is built by calling build_sync_snapshot directly with a fixed today. The fixture's helpers
 * write settings documents and the profile nickname into the workspace database; each test builds
 * after writing, so every build reflects the latest stored state.
 */
#include <gtest/gtest.h>

#include <regex>

#include "profile/profile_store.hpp"
#include "records/notifications.hpp"
#include "records/tasks.hpp"
#include "storage/settings.hpp"
#include "sync/pairing.hpp"
#include "sync/support/download_support.hpp"
#include "sync/sync_snapshot.hpp"

namespace qv::sync {
namespace {

using testing::PhoneReadFixture;
using testing::WireReply;

class SyncSnapshot : public PhoneReadFixture {
 public:
  // An ASSERT inside this void helper returns from the helper only; the calling test carries on
  // with the failure recorded.
  void save(std::string_view key, const Json& value) {
    auto saved = storage::save_setting(*workspace_->database, key, value);
    ASSERT_TRUE(saved.has_value()) << key << ": " << saved.error().message;
  }
  // On failure the error is recorded and a null Json is returned, so later checks fail instead of
  // dereferencing an empty Result.
  Json build(const std::string& today = "2029-06-01") {
    auto snapshot = build_sync_snapshot(server(), today);
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error().message;
    return snapshot ? *snapshot : Json();
  }
  void set_nickname(const std::string& nickname) {
    // Reads the whole profile, changes only the nickname and saves it back.
    auto profile = profile::get_personal_profile(*workspace_->database);
    ASSERT_TRUE(profile.has_value());
    profile->nickname = nickname;
    ASSERT_TRUE(profile::save_personal_profile(*workspace_->database, *profile).has_value());
  }
};

TEST_F(SyncSnapshot, NewWorkspaceOverTheWire) {
  WireReply r = get("/api/v1/snapshot");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json data = r.json()["data"];
  EXPECT_EQ(r.json()["ok"], true);

  const char* keys[] = {"capabilities", "classSchedule", "countdown", "customCountdown", "customCountdowns",
                        "grades", "homeroom", "nonTeachingRecords", "notifications", "protocolVersion",
                        "schedule", "serverTime", "tasks", "teacherDisplayName", "workRecords", "workspaceName"};
  // Each key's first position in the raw body must lie past the previous one, which proves the
  // serialized order and not just presence.
  std::size_t last = 0;
  for (const char* key : keys) {
    const auto at = r.body.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // Sixteen entries with all sixteen names found means there are no extra keys.
  EXPECT_EQ(data.size(), 16u);
  // Capabilities keep a fixed order that is not alphabetical.
  EXPECT_EQ(data["capabilities"], Json({"nonTeachingRecords.v1", "classFundTransactions.v1", "studentProfile.v1",
                                        "classSchedule.v1", "pointRewards.v1", "grades.v1"}));
  for (const char* key : {"tasks", "nonTeachingRecords", "notifications", "customCountdowns"})
    EXPECT_EQ(data[key], Json::array()) << key;
  for (const char* key : {"homeroom", "grades", "schedule", "customCountdown", "countdown", "classSchedule",
                          "teacherDisplayName"})
    EXPECT_TRUE(data[key].is_null()) << key;
  // workRecords defaults to an empty schema-1 document rather than null.
  EXPECT_EQ(data["workRecords"], Json({{"records", Json::array()}, {"schemaVersion", 1}}));
  EXPECT_EQ(data["protocolVersion"], "qv-lan-sync/1.0");
  EXPECT_TRUE(std::regex_match(data["serverTime"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  EXPECT_EQ(data["workspaceName"], workspace_display_name(*server()));
}

TEST_F(SyncSnapshot, RecordsDocumentsAndAttachments) {
  auto& db = *workspace_->database;
  ASSERT_TRUE(records::insert_task_with_id(db, "t1", "备课", std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(records::insert_notification_with_id(db, "n1", "教研会", "meeting", std::nullopt).has_value());
  ASSERT_TRUE(records::insert_notification_with_id(db, "n2", "培训", "training", std::nullopt).has_value());
  // Of n1's files only f1 is attached. The directory and the trashed file are left out, and so is
  // f3, which is linked to nothing.
  add_file_record("f-dir", root() / "folder", "notification", "n1", "active", true);
  add_file_record("f-trash", root() / "old.pdf", "notification", "n1", "trashed");
  add_file_record("f1", root() / "议程.PDF", "notification", "n1", "active", false, -1);
  add_file_record("f2", root() / "other.png", "notification", "n2", "active", false, 42);
  add_file_record("f3", root() / "free.txt", "none", "");
  save("homeroom.workspace.v1", {{"activeClassId", "deleted"},
                                 {"classes", {{{"id", "c1"}, {"classSchedule", {{"mon", 1}}}}, {{"id", "c2"}}}}});
  save("grades.workspace.v1", {{"exams", Json::array()}});
  save("work.records.v1", "any shape");

  const Json s = build();
  ASSERT_EQ(s["tasks"].size(), 1u);
  EXPECT_EQ(s["tasks"][0]["id"], "t1");
  std::map<std::string, Json> attachments;
  for (const auto& n : s["notifications"]) attachments[n["id"]] = n["attachments"];
  // The mime type comes from the extension in any letter case, and the stored size -1 is reported
  // as null.
  EXPECT_EQ(attachments["n1"], Json::parse(R"([{"id":"f1","mimeType":"application/pdf","name":"议程.PDF","sizeBytes":null}])"));
  EXPECT_EQ(attachments["n2"], Json::parse(R"([{"id":"f2","mimeType":"image/png","name":"other.png","sizeBytes":42}])"));
  EXPECT_EQ(s["classSchedule"], Json({{"mon", 1}})) << "a deleted active class falls back to the first";
  EXPECT_EQ(s["grades"], Json({{"exams", Json::array()}}));
  // workRecords is passed through whatever its shape.
  EXPECT_EQ(s["workRecords"], "any shape");

  // When the active class exists but has no classSchedule, the result is null with no fallback to
  // c1. An empty class list gives null as well.
  save("homeroom.workspace.v1", {{"activeClassId", "c2"}, {"classes", {{{"id", "c1"}, {"classSchedule", 1}}, {{"id", "c2"}}}}});
  EXPECT_TRUE(build()["classSchedule"].is_null());
  save("homeroom.workspace.v1", {{"classes", Json::array()}});
  EXPECT_TRUE(build()["classSchedule"].is_null());
}

TEST_F(SyncSnapshot, TeacherDisplayNameGetsTheSuffixOnce) {
  // The nickname is trimmed, and the suffix is added only when it is not already there; a blank
  // nickname gives null.
  const std::pair<const char*, Json> cases[] = {{" 李 ", "李老师"}, {"李老师", "李老师"}, {"  ", nullptr}};
  for (const auto& [nickname, expected] : cases) {
    set_nickname(nickname);
    EXPECT_EQ(build()["teacherDisplayName"], expected) << nickname;
  }
}

// Entries are reduced to date and name, and a date-time keeps only its date. The current countdown
// is the soonest entry not before today, with ties going to the lower name; a date equal to today
// counts. The shown list keeps every valid entry in stored order, past ones included. Entries are
// dropped when their dates are unpadded or contain non-digits, their names are blank or not
// strings, or they are not objects.
TEST_F(SyncSnapshot, CountdownRules) {
  const Json later = {{"name", "期末考试"}, {"date", "2030-01-10"}};
  const Json sooner = {{"name", "开学"}, {"date", "2029-09-01T08:00"}};
  const Json past = {{"name", "旧"}, {"date", "2029-01-01"}};
  struct Case {
    const char* label;
    Json list;
    Json single;
    Json effective;
    Json current;
    Json shown;
  };
  const Json sooner_entry = {{"date", "2029-09-01"}, {"name", "开学"}};
  const Json later_entry = {{"date", "2030-01-10"}, {"name", "期末考试"}};
  const Json zhongkao = {{"date", "2030-06-20"}, {"name", "中考"}};
  const Json today = {{"date", "2029-06-01"}, {"name", "今天"}};
  // The single document counts only when the list is missing or empty, so a list of past entries
  // yields no current countdown even beside a future single one. A list stored as one object still
  // supplies the current countdown but shows nothing.
  const Case cases[] = {
      {"soonest of the list", {later, sooner}, nullptr, nullptr, sooner_entry, {later_entry, sooner_entry}},
      {"same date by name", {{{"name", "b"}, {"date", "2030-01-10"}}, {{"name", "a"}, {"date", "2030-01-10"}}},
       nullptr, nullptr, {{"date", "2030-01-10"}, {"name", "a"}},
       {{{"date", "2030-01-10"}, {"name", "b"}}, {{"date", "2030-01-10"}, {"name", "a"}}}},
      {"all past", {past}, nullptr, {{"name", "高考"}, {"date", "2030-06-07"}, {"source", "exam"}}, nullptr,
       {{{"date", "2029-01-01"}, {"name", "旧"}}}},
      {"past list hides the single document", {past}, {{"name", "中考"}, {"date", "2030-06-20"}}, nullptr, nullptr,
       {{{"date", "2029-01-01"}, {"name", "旧"}}}},
      {"single document only", nullptr, {{"name", "中考"}, {"date", "2030-06-20"}}, nullptr, zhongkao, {zhongkao}},
      {"empty list and today", Json::array(), {{"name", "今天"}, {"date", "2029-06-01"}}, nullptr, today, {today}},
      {"bad entries skipped",
       {{{"name", "短"}, {"date", "2029-9-1"}}, {{"name", "  "}, {"date", "2030-01-01"}},
        {{"name", "断"}, {"date", "2029-09-0\xE4\xB8\x80"}}, {{"name", 1}, {"date", "2030-01-01"}}, "text"},
       nullptr, nullptr, nullptr, Json::array()},
      {"list as one object is read only for the current one", {{"name", "x"}, {"date", "2030-01-01"}}, nullptr,
       nullptr, {{"date", "2030-01-01"}, {"name", "x"}}, Json::array()},
  };
  for (const auto& c : cases) {
    save("calendar.customCountdowns.v2", c.list);
    save("calendar.customCountdown.v1", c.single);
    save("calendar.effectiveCountdown.v1", c.effective);
    const Json s = build("2029-06-01");
    EXPECT_EQ(s["customCountdown"], c.current) << c.label;
    EXPECT_EQ(s["customCountdowns"], c.shown) << c.label;
    // The expected countdown is the current custom one marked with source custom; otherwise it is
    // the effective document exactly as stored.
    Json expected_countdown = c.effective;
    if (!c.current.is_null()) {
      expected_countdown = c.current;
      expected_countdown["source"] = "custom";
    }
    EXPECT_EQ(s["countdown"], expected_countdown) << c.label;
  }
}

}  // namespace
}  // namespace qv::sync
