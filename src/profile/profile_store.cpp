/*
 * Stores the profile as one personal_profile row plus three child tables keyed by profile_id:
 * subjects, education and work. The row holds the nickname, the avatar, the notice flag and six
 * lists as JSON text. save_personal_profile validates and serialises first, then upserts the row
 * and replaces the child rows in one transaction, then re-reads through load_personal_profile.
 * load reads the earliest row by created_at and parses each JSON column; an unreadable column
 * fails the whole load. When no row exists, get_personal_profile decodes the legacy app_settings
 * value and saves it into the tables.
 */
#include "profile/profile_store.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "profile/profile_validation.hpp"

namespace qv::profile {

namespace {

using storage::Connection;
using storage::Row;

// Not retryable. Returned when any stored JSON column fails to parse; the reader's reason is
// dropped.
AppError data_invalid() { return app_error("PROFILE_DATA_INVALID", "个人资料数据格式异常，请先备份工作区。", false); }

// Nothing is written on this path, so the legacy setting stays as it was.
AppError migration_failed() {
  return app_error("PROFILE_MIGRATION_FAILED",
                   "检测到旧版个人资料，但数据格式无法安全迁移；原数据已保留，请先备份工作区。", false);
}

// Holds the ten columns of load_personal_profile's SELECT; the JSON columns stay raw text until
// they are parsed.
struct ProfileRow {
  std::string id;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar_path;
  bool identity_notice_seen = false;
  std::string common_info_json;
  std::string honor_json;
  std::string teaching_json;
  std::string research_json;
  std::string student_json;
  std::string material_packages_json;
};

// Indexes follow the SELECT's column order; for example, 5 is honor_experiences_json and 9 is
// material_packages_json.
ProfileRow map_profile_row(Row& r) {
  ProfileRow p;
  p.id = r.text(0);
  p.nickname = r.opt_text(1);
  p.avatar_path = r.opt_text(2);
  p.identity_notice_seen = r.flag(3);
  p.common_info_json = r.text(4);
  p.honor_json = r.text(5);
  p.teaching_json = r.text(6);
  p.research_json = r.text(7);
  p.student_json = r.text(8);
  p.material_packages_json = r.text(9);
  return p;
}

std::string map_profile_subject_row(Row& r) { return r.text(0); }

// The table stores no kind, so it is fixed here. organization_name, role_or_subject and
// student_name stay nullopt. Indexes follow the education SELECT: 7 is title and 9 is ongoing.
PersonalExperience map_education_experience_row(Row& r) {
  PersonalExperience e;
  e.id = r.text(0);
  e.kind = "education";
  e.school_name = r.opt_text(1);
  e.major = r.opt_text(2);
  e.education_level = r.opt_text(3);
  e.degree = r.opt_text(4);
  e.start_date = r.opt_text(5);
  e.end_date = r.opt_text(6);
  e.title = r.opt_text(7);
  e.description = r.opt_text(8);
  e.ongoing = r.flag(9);
  return e;
}

// kind is fixed to "work". The education-only fields and student_name stay nullopt, and indexes
// follow the work SELECT.
PersonalExperience map_work_experience_row(Row& r) {
  PersonalExperience e;
  e.id = r.text(0);
  e.kind = "work";
  e.organization_name = r.opt_text(1);
  e.role_or_subject = r.opt_text(2);
  e.start_date = r.opt_text(3);
  e.end_date = r.opt_text(4);
  e.title = r.opt_text(5);
  e.description = r.opt_text(6);
  e.ongoing = r.flag(7);
  return e;
}

// Drops the reader's error text and moves the list in only on success.
template <class T>
bool take_list(std::expected<std::vector<T>, std::string> parsed, std::vector<T>& into) {
  if (!parsed) return false;
  into = std::move(*parsed);
  return true;
}

// Uses the same ordering as load_personal_profile, so a save updates the row that later loads
// read.
Result<std::optional<std::string>> first_personal_profile_id(Connection& c) {
  return c.query_opt("SELECT id FROM personal_profile ORDER BY created_at LIMIT 1", [](Row& r) { return r.text(0); });
}

// Produces the column text in the same form the read_*_list_text functions read back.
template <class T, class Write>
std::string list_text(const std::vector<T>& list, Write write) {
  std::string out;
  json::append_list(out, list, write);
  return out;
}

}  // namespace

// Used only when a save finds the table empty.
std::string default_profile_id() { return "primary"; }

Result<std::optional<PersonalProfileData>> load_personal_profile(storage::Database& db) {
  auto c = storage::lock_connection(db);
  if (!c) return fail(c.error());
  auto row = c->query_opt(
      "SELECT id,nickname,avatar_path,identity_notice_seen,common_info_json,honor_experiences_json,"
      "teaching_experiences_json,research_experiences_json,student_experiences_json,material_packages_json "
      "FROM personal_profile ORDER BY created_at LIMIT 1",
      map_profile_row);
  if (!row) return fail(row.error());
  // Having no row is not an error; get_personal_profile uses this to try the legacy setting.
  if (!*row) return std::optional<PersonalProfileData>();
  const ProfileRow& stored = **row;

  PersonalProfileData p;
  // A NULL nickname reads as the empty string.
  p.nickname = stored.nickname.value_or("");
  p.avatar_path = stored.avatar_path;
  p.identity_notice_seen = stored.identity_notice_seen;
  // Stops at the first column that fails, so a partly read profile is never returned.
  if (!take_list(read_common_info_list_text(stored.common_info_json), p.common_info) ||
      !take_list(read_experience_list_text(stored.honor_json), p.honor) ||
      !take_list(read_experience_list_text(stored.teaching_json), p.teaching) ||
      !take_list(read_experience_list_text(stored.research_json), p.research) ||
      !take_list(read_experience_list_text(stored.student_json), p.student) ||
      !take_list(read_material_package_list_text(stored.material_packages_json), p.material_packages)) {
    return fail(data_invalid());
  }

  // Ordering by sort_order keeps the order that save wrote; save stores each element's index as
  // its sort_order.
  auto subjects = c->query_all(
      "SELECT subject_name FROM personal_profile_subjects WHERE profile_id=?1 ORDER BY sort_order,id",
      map_profile_subject_row, stored.id);
  if (!subjects) return fail(subjects.error());
  p.subjects = std::move(*subjects);
  auto education = c->query_all(
      "SELECT id,school_name,major,education_level,degree,start_date,end_date,title,description,ongoing "
      "FROM personal_education_experiences WHERE profile_id=?1 ORDER BY sort_order,id",
      map_education_experience_row, stored.id);
  if (!education) return fail(education.error());
  p.education = std::move(*education);
  auto work = c->query_all(
      "SELECT id,organization_name,role_or_subject,start_date,end_date,title,description,ongoing "
      "FROM personal_work_experiences WHERE profile_id=?1 ORDER BY sort_order,id",
      map_work_experience_row, stored.id);
  if (!work) return fail(work.error());
  p.work = std::move(*work);
  return std::optional<PersonalProfileData>(std::move(p));
}

Result<PersonalProfileData> save_personal_profile(storage::Database& db, PersonalProfileData p) {
  // Validation and serialisation run before the connection is locked, so a rejected profile
  // touches nothing.
  if (auto ok = validate_personal_profile(p); !ok) return fail(ok.error());

  const std::string common_info_json = list_text(p.common_info, serialize_common_info_item);
  const std::string honor_json = list_text(p.honor, serialize_personal_experience);
  const std::string teaching_json = list_text(p.teaching, serialize_personal_experience);
  const std::string research_json = list_text(p.research, serialize_personal_experience);
  const std::string student_json = list_text(p.student, serialize_personal_experience);
  const std::string packages_json = list_text(p.material_packages, serialize_material_package);
  // On insert, ?11 fills both created_at and updated_at. On conflict, only updated_at changes, so
  // created_at, and with it the row load picks, stays fixed.
  const std::string now = now_timestamp();

  {
    // The braces release the connection before load_personal_profile, which takes the lock again
    // itself.
    auto c = storage::lock_connection(db);
    if (!c) return fail(c.error());
    auto written = c->transaction([&](Connection& tx) -> Status {
      auto first = first_personal_profile_id(tx);
      if (!first) return fail(first.error());
      // The earliest existing row's id, or "primary"; the upsert on id then rewrites that row in
      // place.
      const std::string id = first->value_or(default_profile_id());
      auto row = tx.run(
          "INSERT INTO personal_profile (id,nickname,avatar_path,identity_notice_seen,common_info_json,"
          "honor_experiences_json,teaching_experiences_json,research_experiences_json,student_experiences_json,"
          "material_packages_json,created_at,updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?11) "
          "ON CONFLICT(id) DO UPDATE SET nickname=excluded.nickname,avatar_path=excluded.avatar_path,"
          "identity_notice_seen=excluded.identity_notice_seen,common_info_json=excluded.common_info_json,"
          "honor_experiences_json=excluded.honor_experiences_json,"
          "teaching_experiences_json=excluded.teaching_experiences_json,"
          "research_experiences_json=excluded.research_experiences_json,"
          "student_experiences_json=excluded.student_experiences_json,"
          "material_packages_json=excluded.material_packages_json,updated_at=excluded.updated_at",
          id, p.nickname, p.avatar_path, p.identity_notice_seen, common_info_json, honor_json, teaching_json,
          research_json, student_json, packages_json, now);
      if (!row) return fail(row.error());

      // Child rows are replaced wholesale: delete, then insert with the index as sort_order.
      // Subjects get fresh ids and trimmed names, so "  Math " is stored as "Math".
      if (auto d = tx.run("DELETE FROM personal_profile_subjects WHERE profile_id=?1", id); !d) return fail(d.error());
      for (std::size_t i = 0; i < p.subjects.size(); ++i) {
        auto r = tx.run(
            "INSERT INTO personal_profile_subjects (id,profile_id,subject_name,sort_order) VALUES (?1,?2,?3,?4)",
            new_id(), id, std::string(text::trim(p.subjects[i])), static_cast<std::int64_t>(i));
        if (!r) return fail(r.error());
      }

      if (auto d = tx.run("DELETE FROM personal_education_experiences WHERE profile_id=?1", id); !d) {
        return fail(d.error());
      }
      // Education and work rows keep their own e.id and share the one timestamp for created and
      // updated.
      for (std::size_t i = 0; i < p.education.size(); ++i) {
        const auto& e = p.education[i];
        auto r = tx.run(
            "INSERT INTO personal_education_experiences (id,profile_id,school_name,major,education_level,degree,"
            "start_date,end_date,title,description,ongoing,sort_order,created_at,updated_at) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
            e.id, id, e.school_name, e.major, e.education_level, e.degree, e.start_date, e.end_date, e.title,
            e.description, e.ongoing, static_cast<std::int64_t>(i), now, now);
        if (!r) return fail(r.error());
      }

      if (auto d = tx.run("DELETE FROM personal_work_experiences WHERE profile_id=?1", id); !d) return fail(d.error());
      for (std::size_t i = 0; i < p.work.size(); ++i) {
        const auto& e = p.work[i];
        auto r = tx.run(
            "INSERT INTO personal_work_experiences (id,profile_id,organization_name,role_or_subject,start_date,"
            "end_date,title,description,ongoing,sort_order,created_at,updated_at) "
            "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
            e.id, id, e.organization_name, e.role_or_subject, e.start_date, e.end_date, e.title, e.description,
            e.ongoing, static_cast<std::int64_t>(i), now, now);
        if (!r) return fail(r.error());
      }
      return {};
    });
    if (!written) return fail(written.error());
  }

  // The answer is what storage now holds, such as trimmed subjects. A row that is missing after
  // the write is reported as a retryable DATABASE_WRITE_FAILED.
  auto stored = load_personal_profile(db);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(app_error("DATABASE_WRITE_FAILED", "个人资料保存后未能重新读取。", true));
  return std::move(**stored);
}

Result<PersonalProfileData> get_personal_profile(storage::Database& db) {
  auto stored = load_personal_profile(db);
  if (!stored) return fail(stored.error());
  // The legacy setting is consulted only when no profile row exists.
  if (*stored) return std::move(**stored);

  std::optional<std::string> legacy;
  {
    auto c = storage::lock_connection(db);
    if (!c) return fail(c.error());
    auto value = c->query_opt("SELECT value_json FROM app_settings WHERE key='personalProfile'",
                              [](Row& r) { return r.text(0); });
    if (!value) return fail(value.error());
    legacy = std::move(*value);
  }
  // Without a legacy value, the empty profile is returned and nothing is written.
  if (!legacy) return PersonalProfileData{};
  auto decoded = read_personal_profile_data(*legacy);
  // The reader's reason is dropped in favour of PROFILE_MIGRATION_FAILED.
  if (!decoded) return fail(migration_failed());
  // Saving creates the row, so later calls read from the tables; the setting itself is not removed
  // here, and a validation failure in the save is returned as is.
  return save_personal_profile(db, std::move(*decoded));
}

}  // namespace qv::profile
