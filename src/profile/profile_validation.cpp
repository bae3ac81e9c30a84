/*
 * Checks a personal profile before it is saved, rule by rule, and returns the first failing
 * Status, each refusal here an INVALID_ARGUMENT error with its message. validate_personal_profile
 * walks the nickname and avatar, the subjects, the common info, the six experience lists and the
 * material packages, in that order. Each experience entry goes through
 * validate_personal_experience with one id set shared by all six lists. Length and month checks
 * are handed to the records helpers.
 */
#include "profile/profile_validation.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "records/record_checks.hpp"

namespace qv::profile {

namespace {

// Caps for an experience id, for each optional experience text and for the number of items in any
// one list; the other limits are written inline below.
constexpr std::size_t kExperienceIdLimit = 128;
constexpr std::size_t kExperienceTextLimit = 200;
constexpr std::size_t kListLimit = 50;

AppError invalid(std::string_view message) { return app_error("INVALID_ARGUMENT", message, false); }

// An absent text passes; a present one, even an empty one, goes to the length check.
Status check_optional_length(std::string_view label, const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return {};
  return records::check_text_length(label, *text, limit);
}

}  // namespace

Status require_non_blank(std::string_view text, std::string_view message) {
  if (text::is_blank(text)) return fail(invalid(message));
  return {};
}

Status validate_personal_experience(const PersonalExperience& e, std::string_view list_kind,
                                    std::set<std::string>& ids) {
  // The entry's kind must equal the name of the list that holds it, e.g. an entry of kind "work"
  // inside the education list fails.
  if (e.kind != list_kind) return fail(invalid("个人经历类型与所在分类不一致。"));
  if (text::is_blank(e.id) || text::scalar_length(e.id) > kExperienceIdLimit) {
    return fail(invalid("个人经历缺少有效标识。"));
  }
  // insert reports false when the id is already in the set. The set spans every list of one save,
  // so the same id in "work" and in "honor" also fails.
  if (!ids.insert(e.id).second) return fail(invalid("个人经历包含重复标识。"));
  // Pointers to the nine optional fields, each paired with the label used in its length error, so
  // one loop checks them all against the same limit.
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 9> texts{{
      {"标题", &e.title},
      {"学校名称", &e.school_name},
      {"专业", &e.major},
      {"学历", &e.education_level},
      {"学位", &e.degree},
      {"工作单位", &e.organization_name},
      {"任教学科或岗位", &e.role_or_subject},
      {"说明", &e.description},
      {"获奖学生", &e.student_name},
  }};
  for (const auto& [label, value] : texts) {
    if (auto ok = check_optional_length(label, *value, kExperienceTextLimit); !ok) return ok;
  }
  if (auto ok = records::check_month_text("开始时间", e.start_date); !ok) return ok;
  if (auto ok = records::check_month_text("结束时间", e.end_date); !ok) return ok;
  // Only when both months are present and non-empty; the two texts are compared as plain strings.
  if (e.start_date && e.end_date && !e.start_date->empty() && !e.end_date->empty() && *e.start_date > *e.end_date) {
    return fail(invalid("个人经历的结束时间不能早于开始时间。"));
  }
  return {};
}

Status validate_personal_profile(const PersonalProfileData& p) {
  if (auto ok = records::check_text_length("昵称", p.nickname, 80); !ok) return ok;
  if (auto ok = check_optional_length("头像路径", p.avatar_path, 4096); !ok) return ok;

  // More than 20 subjects fails before any subject is looked at. Each subject must then be
  // non-blank and within 40.
  if (p.subjects.size() > 20) return fail(invalid("任教学科最多保存 20 项。"));
  for (const auto& subject : p.subjects) {
    if (auto ok = require_non_blank(subject, "任教学科不能包含空白项。"); !ok) return ok;
    if (auto ok = records::check_text_length("任教学科", subject, 40); !ok) return ok;
  }

  if (p.common_info.size() > kListLimit) return fail(invalid("常用信息最多保存 50 项。"));
  std::set<std::string> info_ids;
  for (const auto& item : p.common_info) {
    // A blank id and a repeated id share one message; this set covers only the common info list.
    if (text::is_blank(item.id) || !info_ids.insert(item.id).second) {
      return fail(invalid("常用信息包含无效或重复标识。"));
    }
    if (auto ok = require_non_blank(item.label, "常用信息字段名不能为空。"); !ok) return ok;
    if (auto ok = records::check_text_length("常用信息字段名", item.label, 40); !ok) return ok;
    if (auto ok = records::check_text_length("常用信息内容", item.value, 500); !ok) return ok;
  }

  const std::array<std::pair<std::string_view, const std::vector<PersonalExperience>*>, 6> lists{{
      {"education", &p.education},
      {"work", &p.work},
      {"honor", &p.honor},
      {"teaching", &p.teaching},
      {"research", &p.research},
      {"student", &p.student},
  }};
  // All six counts are checked before any entry, so a list over 50 is reported even when an
  // earlier list holds a bad entry.
  for (const auto& [kind, list] : lists) {
    if (list->size() > kListLimit) return fail(invalid("每类经历与成果最多保存 50 条。"));
  }
  // One set for all lists, filled in list order, so the second use of an id is the one refused.
  std::set<std::string> experience_ids;
  for (const auto& [kind, list] : lists) {
    for (const auto& entry : *list) {
      if (auto ok = validate_personal_experience(entry, kind, experience_ids); !ok) return ok;
    }
  }

  // Packages need a non-blank id and name, but their ids are not checked for repeats.
  if (p.material_packages.size() > kListLimit) return fail(invalid("材料包最多保存 50 个。"));
  for (const auto& package : p.material_packages) {
    if (auto ok = require_non_blank(package.id, "材料包缺少有效标识。"); !ok) return ok;
    if (auto ok = require_non_blank(package.name, "材料包名称不能为空。"); !ok) return ok;
    if (auto ok = records::check_text_length("材料包名称", package.name, 80); !ok) return ok;
    if (auto ok = records::check_text_length("材料包类型", package.template_type, 40); !ok) return ok;
  }
  return {};
}

}  // namespace qv::profile
