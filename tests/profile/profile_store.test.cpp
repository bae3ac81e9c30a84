/*
 * Exercises saving, loading and getting the personal profile against a real migrated workspace
 * database, and checks the stored rows directly with scalar and exec. A save writes one profile
 * row, child rows for subjects and for education and work entries, and JSON columns for the other
 * lists. The tests cover normalization on save, a failed save that changes nothing, choosing the
 * earliest row when several exist, strict reading of the JSON columns on load, and a one-time
 * migration from the legacy "personalProfile" app setting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "profile/profile_store.hpp"
#include "profile/support/profile_fixture.hpp"

namespace qv::profile {
namespace {

using testing::code_and_message;
using ProfileStore = testing::ProfileFixture;

// Only id and kind are set; every other field keeps its default.
PersonalExperience entry(std::string id, std::string kind) {
  PersonalExperience e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  return e;
}

// Covers each normalization rule of the store: padded subjects, an empty major, and "dropped"
// fields that do not belong to the entry's kind, next to honor fields marked "kept" that are
// retained. TheStoredFormIsWhatComesBack builds its expected value from this by trimming the
// subjects and resetting exactly the three "dropped" fields.
PersonalProfileData sample() {
  PersonalProfileData p;
  p.nickname = "王老师";
  p.subjects = {" 语文 ", "数学"};
  PersonalExperience school = entry("e1", "education");
  school.school_name = "师范大学";
  // The empty major is stored as "" rather than NULL, as the major column check later shows.
  school.major = "";
  school.start_date = "2010-09";
  school.ongoing = true;
  school.student_name = "dropped";
  school.organization_name = "dropped";
  PersonalExperience job = entry("w1", "work");
  job.organization_name = "一中";
  job.role_or_subject = "语文";
  job.school_name = "dropped";
  PersonalExperience award = entry("h1", "honor");
  award.title = "优秀教师";
  award.school_name = "kept";
  award.student_name = "kept";
  p.education = {school};
  p.work = {job};
  p.honor = {award};
  p.common_info = {{"c1", "电话", "123", true}};
  p.material_packages = {{"m1", "职称", "title", {"c1"}, {"honor"}, {}, "2026-01-01T00:00:00.000Z"}};
  p.identity_notice_seen = true;
  return p;
}

// Two saves of the same data leave a single row with id "primary". created_at survives, updated_at
// moves forward, and the subject rows are replaced under new ids.
TEST_F(ProfileStore, SavesCreateTheRowPrimaryAndUpdateIt) {
  auto first = save_personal_profile(db(), sample());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM personal_profile"), "primary");
  const Json created = scalar("SELECT created_at FROM personal_profile");
  const Json subject_ids = scalar("SELECT group_concat(id) FROM personal_profile_subjects");

  // The pause makes the second save's text timestamp strictly greater than the first, which the
  // string comparison of updated_at against created_at relies on.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = save_personal_profile(db(), sample());
  ASSERT_TRUE(second);
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM personal_profile"), created);
  EXPECT_GT(scalar("SELECT updated_at FROM personal_profile").get<std::string>(), created.get<std::string>());
  // Subject rows are deleted and inserted again on every save, so their generated ids change even
  // for identical subjects.
  EXPECT_NE(scalar("SELECT group_concat(id) FROM personal_profile_subjects"), subject_ids);
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM personal_education_experiences"), "e1");
  // The education row keeps its own id "e1", but its created_at equals the profile's latest
  // updated_at, so experience rows are rewritten with the second save's timestamp.
  EXPECT_EQ(scalar("SELECT created_at FROM personal_education_experiences"),
            scalar("SELECT updated_at FROM personal_profile"));
}

// The value a save returns is the normalized stored form, not the input it was given.
TEST_F(ProfileStore, TheStoredFormIsWhatComesBack) {
  auto stored = save_personal_profile(db(), sample());
  ASSERT_TRUE(stored);
  PersonalProfileData expected = sample();
  expected.subjects = {"语文", "数学"};
  expected.education[0].student_name.reset();
  expected.education[0].organization_name.reset();
  expected.work[0].school_name.reset();
  EXPECT_EQ(*stored, expected);
  // Honor entries are stored as JSON with every field written out in a fixed key order, null for
  // unset optionals and false for ongoing.
  EXPECT_EQ(scalar("SELECT honor_experiences_json FROM personal_profile"),
            R"([{"id":"h1","kind":"honor","title":"优秀教师","schoolName":"kept","major":null,"educationLevel":null,)"
            R"("degree":null,"organizationName":null,"roleOrSubject":null,"startDate":null,"endDate":null,)"
            R"("ongoing":false,"description":null,"studentName":"kept"}])");
  EXPECT_EQ(scalar("SELECT major FROM personal_education_experiences"), "");
  // Booleans are stored as integers, so true reads back as 1.
  EXPECT_EQ(scalar("SELECT ongoing FROM personal_education_experiences"), 1);
  EXPECT_EQ(scalar("SELECT identity_notice_seen FROM personal_profile"), 1);

  // Reordering changes the order read back.
  PersonalProfileData reordered = expected;
  reordered.education.push_back(entry("e0", "education"));
  // After the push and the swap, "e0" is first and "e1" second, so the store writes sort_order 1
  // for "e1" and the reply lists "e0" first.
  std::swap(reordered.education[0], reordered.education[1]);
  auto again = save_personal_profile(db(), reordered);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again).education[0].id, "e0");
  EXPECT_EQ(scalar("SELECT sort_order FROM personal_education_experiences WHERE id='e1'"), 1);

  // The empty profile clears the child rows and writes "[]" columns and a NULL avatar.
  ASSERT_TRUE(save_personal_profile(db(), PersonalProfileData{}));
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile_subjects"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_work_experiences"), 0);
  EXPECT_EQ(scalar("SELECT common_info_json || material_packages_json || student_experiences_json "
                   "FROM personal_profile"),
            "[][][]");
  EXPECT_TRUE(scalar("SELECT avatar_path FROM personal_profile").is_null());
}

// A student entry reuses the education id "e1", so validation fails and none of the second save is
// applied. The first save's updated_at, nickname, common info and two subject rows all remain.
TEST_F(ProfileStore, AFailingRuleLeavesEverythingAsItWas) {
  ASSERT_TRUE(save_personal_profile(db(), sample()));
  const Json before = scalar("SELECT updated_at || nickname || common_info_json FROM personal_profile");
  PersonalProfileData bad = sample();
  bad.nickname = "新";
  bad.student = {entry("e1", "student")};  // the education entry's id again
  auto r = save_personal_profile(db(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "个人经历包含重复标识。");
  EXPECT_EQ(scalar("SELECT updated_at || nickname || common_info_json FROM personal_profile"), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile_subjects"), 2);
}

TEST_F(ProfileStore, AnOlderRowWithAnotherIdIsTheProfile) {
  // Rows with ids other than "primary" are inserted directly. The load picks "old" because its
  // created_at is earlier.
  exec("INSERT INTO personal_profile (id,nickname,created_at,updated_at) VALUES ('old','旧','2020-01-01T00:00:00.000Z','x')");
  exec("INSERT INTO personal_profile (id,nickname,created_at,updated_at) VALUES ('new','新','2021-01-01T00:00:00.000Z','x')");
  // Both of old's subjects share sort_order 0, and they come back as "a" (甲) before "b" (乙). The
  // subject "c" belongs to the other row and is not read.
  exec("INSERT INTO personal_profile_subjects (id,profile_id,subject_name,sort_order) VALUES ('b','old','乙',0),"
       "('a','old','甲',0),('c','new','丙',0)");
  auto loaded = load_personal_profile(db());
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->nickname, "旧");
  EXPECT_EQ((*loaded)->subjects, (std::vector<std::string>{"甲", "乙"}));
  // A later save updates the chosen "old" row in place instead of creating a "primary" one.
  ASSERT_TRUE(save_personal_profile(db(), sample()));
  EXPECT_EQ(scalar("SELECT nickname FROM personal_profile WHERE id='old'"), "王老师");
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile WHERE id='primary'"), 0);
}

TEST_F(ProfileStore, LoadingReadsTheColumnsByTheirRules) {
  // With no profile row, the load succeeds and holds no value.
  auto none = load_personal_profile(db());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A NULL nickname reads as "" and an identity_notice_seen of 2 reads as false. A
  // common_info_json of ' [ ] ' with spaces is accepted as an empty array.
  exec("INSERT INTO personal_profile (id,nickname,avatar_path,identity_notice_seen,created_at,updated_at,"
       "common_info_json) VALUES ('p',NULL,NULL,2,'t','t',' [ ] ')");
  exec("INSERT INTO personal_education_experiences (id,profile_id,school_name,ongoing,sort_order,created_at,"
       "updated_at) VALUES ('e','p','s',1,0,'t','t')");
  auto loaded = load_personal_profile(db());
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().message);
  EXPECT_EQ((*loaded)->nickname, "");
  EXPECT_FALSE((*loaded)->avatar_path);
  EXPECT_FALSE((*loaded)->identity_notice_seen);
  ASSERT_EQ((*loaded)->education.size(), 1u);
  // The kind comes from the table the row lives in, since the column list sets none.
  EXPECT_EQ((*loaded)->education[0].kind, "education");
  EXPECT_TRUE((*loaded)->education[0].ongoing);

  // Each JSON column must hold an array of complete entries. null, an object, or an entry with
  // only an id each fail with the non-retryable PROFILE_DATA_INVALID.
  for (const char* column : {"common_info_json", "student_experiences_json", "material_packages_json"}) {
    for (const char* value : {"null", "{}", "[{\"id\":\"a\"}]"}) {
      // All three columns are reset to '[]' before each case so that only the column under test is
      // bad.
      exec("UPDATE personal_profile SET common_info_json='[]',student_experiences_json='[]',"
           "material_packages_json='[]'");
      exec(std::string("UPDATE personal_profile SET ") + column + "=?1", value);
      auto bad = load_personal_profile(db());
      ASSERT_FALSE(bad) << column << " " << value;
      EXPECT_EQ(code_and_message(Json{{"code", bad.error().code}, {"message", bad.error().message}}),
                "PROFILE_DATA_INVALID 个人资料数据格式异常，请先备份工作区。");
      EXPECT_FALSE(bad.error().retryable);
    }
  }
  exec("UPDATE personal_profile SET common_info_json='[]',student_experiences_json='[]',material_packages_json='[]'");
  // Text in the integer flag column is reported as DATABASE_WRITE_FAILED, not as
  // PROFILE_DATA_INVALID.
  exec("UPDATE personal_profile SET identity_notice_seen='yes'");
  auto wrong_type = load_personal_profile(db());
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().code, "DATABASE_WRITE_FAILED");
}

TEST_F(ProfileStore, LegacyProfileMigratesOnceAndStays) {
  // With no profile row and no legacy setting, get returns the default profile and writes no row.
  auto blank = get_personal_profile(db());
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, PersonalProfileData{});
  EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile"), 0);

  // The unknown key does not stop the migration.
  const std::string legacy = R"({"nickname":"李老师","subjects":["英语"],"unknown":{"a":1},)"
                             R"("honor":[{"id":"h","kind":"honor","title":"奖"}]})";
  exec("INSERT INTO app_settings (key,value_json,updated_at) VALUES ('personalProfile',?1,'t')", legacy);
  auto migrated = get_personal_profile(db());
  ASSERT_TRUE(migrated) << migrated.error().message;
  EXPECT_EQ(migrated->nickname, "李老师");
  EXPECT_EQ(migrated->honor.size(), 1u);
  EXPECT_EQ(scalar("SELECT id FROM personal_profile"), "primary");
  // The migration writes the "primary" row but leaves the setting's text as it was.
  EXPECT_EQ(scalar("SELECT value_json FROM app_settings WHERE key='personalProfile'"), legacy);

  // From now on the tables answer, whatever the setting holds.
  exec("UPDATE app_settings SET value_json='not json' WHERE key='personalProfile'");
  // The row now exists, so the setting, though no longer valid JSON, is not read.
  auto stored = get_personal_profile(db());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->nickname, "李老师");
}

// Each bad legacy value fails twice with the same code, writes no row and leaves the setting
// unchanged, so every get tries the migration again. Malformed or mistyped JSON, including a
// duplicate key and a null nickname, gives PROFILE_MIGRATION_FAILED. Well-formed data that breaks
// a rule, such as 21 subjects against the cap of 20, gives INVALID_ARGUMENT.
TEST_F(ProfileStore, LegacyFailuresKeepTheSettingAndRepeat) {
  struct Case {
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"{} x", "PROFILE_MIGRATION_FAILED"},
      {"[]", "PROFILE_MIGRATION_FAILED"},
      {R"([""])", "PROFILE_MIGRATION_FAILED"},
      {R"({"nickname":"a","nickname":"b"})", "PROFILE_MIGRATION_FAILED"},
      {R"({"nickname":null})", "PROFILE_MIGRATION_FAILED"},
      {R"({"subjects":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16","17","18","19","20","21"]})",
       "INVALID_ARGUMENT"},
  };
  // The setting row is inserted once, and each case then overwrites its value.
  exec("INSERT INTO app_settings (key,value_json,updated_at) VALUES ('personalProfile','{}','t')");
  for (const auto& c : cases) {
    exec("UPDATE app_settings SET value_json=?1 WHERE key='personalProfile'", c.value);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto r = get_personal_profile(db());
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error().code, c.error) << c.value;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM personal_profile"), 0);
    EXPECT_EQ(scalar("SELECT value_json FROM app_settings WHERE key='personalProfile'"), c.value);
  }
  exec("UPDATE app_settings SET value_json='[]' WHERE key='personalProfile'");
  auto r = get_personal_profile(db());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "检测到旧版个人资料，但数据格式无法安全迁移；原数据已保留，请先备份工作区。");
  // The migration failure carries a fixed message and no details.
  EXPECT_FALSE(r.error().details);

  // "{}" migrates to the default profile and does create the "primary" row, unlike the case with
  // no setting at all.
  exec("UPDATE app_settings SET value_json='{}' WHERE key='personalProfile'");
  auto empty = get_personal_profile(db());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PersonalProfileData{});
  EXPECT_EQ(scalar("SELECT id FROM personal_profile"), "primary");
}

}  // namespace
}  // namespace qv::profile
