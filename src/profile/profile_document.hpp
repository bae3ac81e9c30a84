#pragma once
// The teacher's profile document and its records: the writers of their JSON form and
// the readers of their stored JSON text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qv::profile {

struct PersonalExperience {
  std::string id;
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::string> school_name;
  std::optional<std::string> major;
  std::optional<std::string> education_level;
  std::optional<std::string> degree;
  std::optional<std::string> organization_name;
  std::optional<std::string> role_or_subject;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  bool ongoing = false;
  std::optional<std::string> description;
  std::optional<std::string> student_name;
  bool operator==(const PersonalExperience&) const = default;
};

struct CommonInfoItem {
  std::string id;
  std::string label;
  std::string value;
  bool sensitive = false;
  bool operator==(const CommonInfoItem&) const = default;
};

struct MaterialPackageData {
  std::string id;
  std::string name;
  std::string template_type;
  std::vector<std::string> common_info_ids;
  std::vector<std::string> experience_kinds;
  std::vector<std::string> certificate_categories;
  std::string created_at;
  bool operator==(const MaterialPackageData&) const = default;
};

struct PersonalProfileData {
  std::string nickname;
  std::optional<std::string> avatar_path;
  std::vector<std::string> subjects;
  std::vector<PersonalExperience> education;
  std::vector<PersonalExperience> work;
  std::vector<PersonalExperience> honor;
  std::vector<PersonalExperience> teaching;
  std::vector<PersonalExperience> research;
  std::vector<PersonalExperience> student;
  std::vector<CommonInfoItem> common_info;
  std::vector<MaterialPackageData> material_packages;
  bool identity_notice_seen = false;
  bool operator==(const PersonalProfileData&) const = default;
};

// Compact JSON, every key always present, in declaration order.
void serialize_personal_experience(std::string& out, const PersonalExperience& e);
void serialize_common_info_item(std::string& out, const CommonInfoItem& item);
void serialize_material_package(std::string& out, const MaterialPackageData& p);
void serialize_personal_profile(std::string& out, const PersonalProfileData& profile);

// From the value the command layer's record reader made (every field present).
PersonalProfileData personal_profile_from_record(const Json& record);

// Readers of stored JSON text: exactly one JSON value with white space around it,
// records in object or positional form, a field given twice in one object refused.
// The error is the reader's reason (never shown to the user).
std::expected<std::vector<PersonalExperience>, std::string> read_experience_list_text(std::string_view text);
std::expected<std::vector<CommonInfoItem>, std::string> read_common_info_list_text(std::string_view text);
std::expected<std::vector<MaterialPackageData>, std::string> read_material_package_list_text(std::string_view text);
std::expected<PersonalProfileData, std::string> read_personal_profile_data(std::string_view text);

}  // namespace qv::profile
