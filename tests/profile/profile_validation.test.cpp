/*
 * Runs validate_personal_profile on a table of single changes to an empty profile, each paired
 * with the message of the first rule expected to fail, or "" when it should pass. The cases follow
 * the order of the rules, and several put two faults in one profile to fix which one is reported.
 * The second test checks require_non_blank and shows that validate_personal_experience adds the id
 * to the shared set even when the entry fails.
 */
#include <gtest/gtest.h>

#include <functional>

#include "profile/profile_validation.hpp"

namespace qv::profile {
namespace {

// n copies of unit, and "" for n = 0. With a multi-byte unit such as "王" the byte length exceeds
// n, which tests that limits count characters rather than bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

PersonalExperience entry(std::string id, std::string kind) {
  PersonalExperience e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  return e;
}

// The message of the first failing rule, or "" when the profile passes.
std::string verdict(const PersonalProfileData& p) {
  auto r = validate_personal_profile(p);
  if (r) return "";
  EXPECT_EQ(r.error().code, "INVALID_ARGUMENT");
  EXPECT_FALSE(r.error().retryable);
  EXPECT_FALSE(r.error().details.has_value());
  return r.error().message;
}

struct Case {
  const char* name;
  std::function<void(PersonalProfileData&)> change;
  const char* message;  // "" passes
};

TEST(ProfileValidation, RulesInTheirOrder) {
  // 128 copies of one CJK character, which is 128 characters but 384 bytes in UTF-8, exactly at
  // the id limit.
  const std::string id128 = repeat("标", 128);
  // Blank checks ignore whitespace, including U+3000, while length limits count the raw text: 39
  // characters padded by two spaces is 41 and fails the limit of 40. Ids compare exactly, so "a"
  // and "a " differ. Repeated package ids, an empty package type, an empty start month and the
  // year 0000 all pass.
  const Case cases[] = {
      {"empty profile", [](auto&) {}, ""},
      {"nickname 80", [](auto& p) { p.nickname = repeat("王", 80); }, ""},
      {"nickname 81", [](auto& p) { p.nickname = repeat("王", 81); }, "昵称不能超过 80 个字符。"},
      {"avatar 4097", [](auto& p) { p.avatar_path = repeat("a", 4097); }, "头像路径不能超过 4096 个字符。"},
      {"21 subjects, some blank",
       [](auto& p) { p.subjects.assign(21, " "); }, "任教学科最多保存 20 项。"},
      {"ideographic blank subject", [](auto& p) { p.subjects = {"\u3000\u3000"}; }, "任教学科不能包含空白项。"},
      {"subject counted untrimmed",
       [](auto& p) { p.subjects = {" " + repeat("语", 39) + " "}; }, "任教学科不能超过 40 个字符。"},
      {"51 common items", [](auto& p) { p.common_info.assign(51, {"i", "l", "v", false}); }, "常用信息最多保存 50 项。"},
      {"ids differing by a trailing space",
       [](auto& p) { p.common_info = {{"a", "l", "", false}, {"a ", "l", "", false}}; }, ""},
      {"repeated common id",
       [](auto& p) { p.common_info = {{"a", "l", "", false}, {"a", "l", "", false}}; }, "常用信息包含无效或重复标识。"},
      {"blank common id", [](auto& p) { p.common_info = {{" \t", "l", "", false}}; }, "常用信息包含无效或重复标识。"},
      {"blank label", [](auto& p) { p.common_info = {{"a", "\u3000", "v", false}}; }, "常用信息字段名不能为空。"},
      {"label 41", [](auto& p) { p.common_info = {{"a", repeat("x", 41), "v", false}}; }, "常用信息字段名不能超过 40 个字符。"},
      {"value 501", [](auto& p) { p.common_info = {{"a", "l", repeat("x", 501), false}}; }, "常用信息内容不能超过 500 个字符。"},
      {"51 students before a bad education entry",
       [](auto& p) {
         // The count limit is reported although the education entry, with an empty id and the
         // wrong kind, is also bad, so list sizes are checked before any entry is examined.
         p.education = {entry("", "work")};
         for (int i = 0; i < 51; ++i) p.student.push_back(entry("s" + std::to_string(i), "student"));
       },
       "每类经历与成果最多保存 50 条。"},
      {"kind in other case", [](auto& p) { p.education = {entry("", "Education")}; }, "个人经历类型与所在分类不一致。"},
      {"kind of another list", [](auto& p) { p.teaching = {entry("t", "honor")}; }, "个人经历类型与所在分类不一致。"},
      {"ideographic space id", [](auto& p) { p.honor = {entry("\u3000", "honor")}; }, "个人经历缺少有效标识。"},
      {"id of 128 characters", [&](auto& p) { p.honor = {entry(id128, "honor")}; }, ""},
      {"id of 129 characters", [&](auto& p) { p.honor = {entry(id128 + "x", "honor")}; }, "个人经历缺少有效标识。"},
      {"id shared across lists",
       [](auto& p) {
         // Experience ids must be unique across all experience lists, not only within one list.
         p.education = {entry("x", "education")};
         p.honor = {entry("x", "honor")};
       },
       "个人经历包含重复标识。"},
      {"id with a trailing space is another id",
       [](auto& p) { p.work = {entry("x", "work"), entry("x ", "work")}; }, ""},
      {"common id may equal an experience id",
       [](auto& p) {
         // Common info ids and experience ids are checked in separate sets, so equal values pass.
         p.common_info = {{"x", "l", "", false}};
         p.education = {entry("x", "education")};
       },
       ""},
      {"title 200 emoji", [](auto& p) { p.honor = {entry("h", "honor")}; p.honor[0].title = repeat("😀", 200); }, ""},
      {"title 201", [](auto& p) { p.honor = {entry("h", "honor")}; p.honor[0].title = repeat("a", 201); },
       "标题不能超过 200 个字符。"},
      {"title reported before student name",
       [](auto& p) {
         // Within one entry the title is checked before the student name.
         p.student = {entry("s", "student")};
         p.student[0].title = repeat("a", 201);
         p.student[0].student_name = repeat("a", 201);
       },
       "标题不能超过 200 个字符。"},
      {"description 201",
       [](auto& p) { p.work = {entry("w", "work")}; p.work[0].description = repeat("说", 201); }, "说明不能超过 200 个字符。"},
      {"empty start month", [](auto& p) { p.work = {entry("w", "work")}; p.work[0].start_date = ""; }, ""},
      {"month 2024-13", [](auto& p) { p.work = {entry("w", "work")}; p.work[0].start_date = "2024-13"; },
       "开始时间格式无效，请使用 YYYY-MM。"},
      {"year 0000", [](auto& p) { p.work = {entry("w", "work")}; p.work[0].start_date = "0000-01"; }, ""},
      {"both months bad",
       [](auto& p) {
         // With both dates malformed, the start date is the one reported.
         p.work = {entry("w", "work")};
         p.work[0].start_date = "2024/01";
         p.work[0].end_date = "x";
       },
       "开始时间格式无效，请使用 YYYY-MM。"},
      {"bad end month", [](auto& p) { p.work = {entry("w", "work")}; p.work[0].end_date = " 2024-01"; },
       "结束时间格式无效，请使用 YYYY-MM。"},
      {"equal months",
       [](auto& p) {
         // Equal months pass, so only an end strictly before the start is refused.
         p.work = {entry("w", "work")};
         p.work[0].start_date = p.work[0].end_date = "2024-05";
       },
       ""},
      {"end before start, ongoing",
       [](auto& p) {
         // Being ongoing does not exempt an end month that precedes the start.
         p.work = {entry("w", "work")};
         p.work[0].start_date = "2024-05";
         p.work[0].end_date = "2024-04";
         p.work[0].ongoing = true;
       },
       "个人经历的结束时间不能早于开始时间。"},
      {"start with empty end",
       [](auto& p) {
         // An empty end month skips the ordering check.
         p.work = {entry("w", "work")};
         p.work[0].start_date = "2025-01";
         p.work[0].end_date = "";
       },
       ""},
      {"51 packages", [](auto& p) { p.material_packages.assign(51, {"m", "n", "", {}, {}, {}, ""}); },
       "材料包最多保存 50 个。"},
      {"repeated package ids, empty type",
       [](auto& p) { p.material_packages.assign(2, {"m", "n", "", {}, {}, {}, ""}); }, ""},
      {"blank package id", [](auto& p) { p.material_packages = {{" ", "n", "", {}, {}, {}, ""}}; }, "材料包缺少有效标识。"},
      {"blank package name", [](auto& p) { p.material_packages = {{"m", " \t", "", {}, {}, {}, ""}}; },
       "材料包名称不能为空。"},
      {"package name 81", [](auto& p) { p.material_packages = {{"m", repeat("名", 81), "", {}, {}, {}, ""}}; },
       "材料包名称不能超过 80 个字符。"},
      {"package type 41", [](auto& p) { p.material_packages = {{"m", "n", repeat("t", 41), {}, {}, {}, ""}}; },
       "材料包类型不能超过 40 个字符。"},
  };
  // Each case starts from a fresh default profile, so changes never carry over between cases.
  for (const auto& c : cases) {
    PersonalProfileData p;
    c.change(p);
    EXPECT_EQ(verdict(p), c.message) << c.name;
  }
}

TEST(ProfileValidation, NonBlankAndTheIdSet) {
  // Empty and whitespace-only text fail, while padded text passes untrimmed.
  EXPECT_FALSE(require_non_blank("", "m"));
  EXPECT_FALSE(require_non_blank(" \t", "m"));
  EXPECT_TRUE(require_non_blank(" a ", "m"));
  // The id enters the set even when a later rule fails.
  std::set<std::string> ids;
  PersonalExperience e = entry("a", "honor");
  e.start_date = "bad";
  // The bad start_date fails the entry, yet "a" is already in ids, so a later entry with that id
  // would be reported as a duplicate.
  EXPECT_FALSE(validate_personal_experience(e, "honor", ids));
  EXPECT_TRUE(ids.contains("a"));
}

}  // namespace
}  // namespace qv::profile
