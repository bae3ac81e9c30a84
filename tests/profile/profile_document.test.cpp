/*
 * Tests the JSON form of the personal profile. The serialize_* functions write compact JSON with
 * every key present, in declaration order, using the shortest escapes. The readers take either
 * objects or positional arrays: the command schema's record path (from_value) and the read_*_text
 * functions for stored column texts and whole legacy profile texts. Those texts refuse a repeated
 * known key, null where a value is required, a wrong array length and trailing text. A written
 * profile must read back equal through both the schema path and read_personal_profile_data.
 */
#include <gtest/gtest.h>

#include "commands/schema.hpp"
#include "profile/profile_document.hpp"

namespace qv::profile {
namespace {

std::string written(const PersonalProfileData& p) {
  std::string out;
  serialize_personal_profile(out, p);
  return out;
}

// Decodes through the same record schema the commands use. On failure the expectation reports the
// error and a default profile is returned, so the comparison that follows fails as well.
PersonalProfileData from_value(const Json& v) {
  auto record = commands::read_record(commands::rec_PersonalProfileData, v);
  EXPECT_TRUE(record.has_value()) << record.error();
  return record ? personal_profile_from_record(*record) : PersonalProfileData{};
}

TEST(ProfileDocument, TheEmptyProfileIsWrittenWithEveryKey) {
  // Missing keys take their defaults, an explicit null avatarPath is the default, and the array
  // form may stop early: ["",null] gives only nickname and avatarPath, and the rest default.
  EXPECT_EQ(written(from_value(Json::object())),
            R"({"nickname":"","avatarPath":null,"subjects":[],"education":[],"work":[],"honor":[],"teaching":[],)"
            R"("research":[],"student":[],"commonInfo":[],"materialPackages":[],"identityNoticeSeen":false})");
  EXPECT_EQ(from_value(Json::parse(R"({"avatarPath":null})")), PersonalProfileData{});
  EXPECT_EQ(from_value(Json::parse(R"(["",null])")), PersonalProfileData{});
}

TEST(ProfileDocument, RecordsAreWrittenCompactInDeclarationOrder) {
  std::string item;
  // Positional fields of the item are id, label, value and sensitive.
  serialize_common_info_item(item, CommonInfoItem{"a", "b", "c", false});
  EXPECT_EQ(item, R"({"id":"a","label":"b","value":"c","sensitive":false})");

  PersonalExperience award;
  award.id = "e1";
  award.kind = "honor";
  award.title = "优秀教师";
  award.start_date = "2024-05";
  std::string entry;
  // Unset optional fields are written as null rather than left out, and ongoing is written as
  // false.
  serialize_personal_experience(entry, award);
  EXPECT_EQ(entry,
            R"({"id":"e1","kind":"honor","title":"优秀教师","schoolName":null,"major":null,"educationLevel":null,)"
            R"("degree":null,"organizationName":null,"roleOrSubject":null,"startDate":"2024-05","endDate":null,)"
            R"("ongoing":false,"description":null,"studentName":null})");

  // The aggregate's order is id, name, templateType, commonInfoIds, experienceKinds,
  // certificateCategories and createdAt, the same order the keys are written in.
  MaterialPackageData plan{"p", "职称", "title", {"a"}, {}, {"c1", "c2"}, "2026-01-01T00:00:00.000Z"};
  std::string package;
  serialize_material_package(package, plan);
  EXPECT_EQ(package,
            R"({"id":"p","name":"职称","templateType":"title","commonInfoIds":["a"],"experienceKinds":[],)"
            R"("certificateCategories":["c1","c2"],"createdAt":"2026-01-01T00:00:00.000Z"})");
}

TEST(ProfileDocument, TextsAreEscapedTheShortestWay) {
  PersonalProfileData p;
  p.nickname = "\"a\"\n中\x1f";
  EXPECT_TRUE(written(p).starts_with(R"({"nickname":"\"a\"\n中\u001f",)")) << written(p);
}

TEST(ProfileDocument, WrittenRecordsReadBackEqual) {
  PersonalProfileData p;
  p.nickname = "王老师";
  p.avatar_path = "/w/a.png";
  p.subjects = {"语文"};
  PersonalExperience e;
  e.id = "x";
  e.kind = "student";
  // An empty student name differs from null and must survive the round trip; ongoing true
  // alongside an end date is kept as given.
  e.student_name = "";
  e.ongoing = true;
  e.end_date = "2025-01";
  p.student = {e};
  p.common_info = {{"i", "电话", "123", true}};
  p.material_packages = {{"m", "n", "", {}, {"student"}, {}, "t"}};
  p.identity_notice_seen = true;
  const std::string text = written(p);
  EXPECT_EQ(from_value(Json::parse(text)), p);
  auto again = read_personal_profile_data(text);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, p);
}

// Stored list texts: what a column may hold and what makes it unreadable.
TEST(ProfileDocument, StoredListTexts) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Experience lists: surrounding whitespace is allowed. Unknown keys are ignored and may repeat,
  // but a known key may not, even when the second value is null. The array form needs all 14
  // fields, so 13 is refused. kind is required, ongoing may not be null, and id must be a string.
  // The text must be one array with nothing after it.
  const Case experiences[] = {
      {" \t\r\n[] \n", true},
      {R"([{"id":"a","kind":"honor","extra":{"x":[1,{"y":2}]}}])", true},
      {R"([{"id":"a","kind":"honor","extra":1,"extra":2}])", true},  // an unknown key may repeat
      {R"([["a","honor",null,null,null,null,null,null,null,null,null,false,null,null]])", true},
      {R"([{"id":"a","kind":"honor","title":"t","title":null}])", false},
      {R"([{"id":"a","id":"a","kind":"honor"}])", false},
      {R"([["a","honor",null,null,null,null,null,null,null,null,null,false,null]])", false},
      {R"([{"id":"a"}])", false},
      {R"([{"id":"a","kind":"honor","ongoing":null}])", false},
      {R"([{"id":1,"kind":"honor"}])", false},
      {"null", false},
      {"{}", false},
      {"[] x", false},
      {"", false},
  };
  for (const auto& c : experiences) EXPECT_EQ(read_experience_list_text(c.text).has_value(), c.readable) << c.text;

  // A common-info item needs id, label and value; the array form of three omits sensitive, while
  // two is too few. A repeated id is refused.
  const Case items[] = {
      {R"([["a","b","c"]])", true},
      {R"([["a","b"]])", false},
      {R"([{"id":"a","label":"b","value":"c","id":"d"}])", false},
      {R"([{"id":"a","value":"c"}])", false},
  };
  for (const auto& c : items) EXPECT_EQ(read_common_info_list_text(c.text).has_value(), c.readable) << c.text;
  auto item = read_common_info_list_text(R"([{"id":"a","label":"b","value":"c"}])");
  ASSERT_TRUE(item);
  // An absent sensitive reads as false.
  EXPECT_FALSE((*item)[0].sensitive);

  // Package lists: in the object form the three lists may be absent, but createdAt is required and
  // must be a string. The array form needs all 7 fields, so 6 is refused.
  const Case packages[] = {
      {R"([{"id":"a","name":"n","templateType":"t","createdAt":"c"}])", true},
      {R"([["a","n","t",[],[],[],"c"]])", true},
      {R"([["a","n","t",[],[],[]]])", false},
      {R"([{"id":"a","name":"n","templateType":"t"}])", false},
      {R"([{"id":"a","name":"n","templateType":"t","createdAt":5}])", false},
  };
  for (const auto& c : packages) EXPECT_EQ(read_material_package_list_text(c.text).has_value(), c.readable) << c.text;
}

TEST(ProfileDocument, LegacyProfileTexts) {
  struct Case {
    const char* text;
    bool readable;
  };
  // A whole legacy profile text: unknown keys are ignored. Repeated keys are refused at the top
  // level and inside nested items alike, and so is null for nickname, subjects or
  // identityNoticeSeen. The array form is accepted as ["",null] but not as [] or [""]. A bare
  // string, or two objects in a row, is refused.
  const Case cases[] = {
      {"{}", true},
      {R"( {"nickname":"a","other":[1,2]} )", true},
      {R"({"nickname":"a","nickname":"b"})", false},
      {R"({"nickname":null})", false},
      {R"({"subjects":null})", false},
      {R"({"identityNoticeSeen":null})", false},
      {R"({"work":[{"id":"w","kind":"work","kind":"work"}]})", false},
      {R"({"commonInfo":[{"id":"i","label":"l","value":"v","value":"w"}]})", false},
      {R"({} {})", false},
      {"[]", false},
      {R"([""])", false},
      {R"(["",null])", true},
      {"\"text\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_personal_profile_data(c.text).has_value(), c.readable) << c.text;
}

}  // namespace
}  // namespace qv::profile
