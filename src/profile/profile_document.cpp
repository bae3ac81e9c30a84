/*
 * Converts the profile and its records between the C++ structs and JSON. The writers emit each
 * record through json::ObjectWriter. personal_profile_from_record maps a value the schema reader
 * has already checked into the structs. The read_*_text functions parse stored text with a SAX
 * TreeBuilder that builds the tree and records, for each object, the keys given more than once.
 * repeated_field then walks that tree alongside the record schema and refuses the first repeat it
 * finds, before commands::read_record or read_record_list checks the shape and the mapping
 * functions build the structs.
 */
#include "profile/profile_document.hpp"

#include <set>
#include <utility>

#include "commands/schema.hpp"

namespace qv::profile {

// ---- writing ----------------------------------------------------------------

void serialize_personal_experience(std::string& out, const PersonalExperience& e) {
  // Stored lists are written by this function in save_personal_profile and read back by
  // read_experience_list_text, so these key names must match what experience_from and the
  // rec_PersonalExperience schema expect.
  json::ObjectWriter w(out);
  w.str("id", e.id)
      .str("kind", e.kind)
      .opt_str("title", e.title)
      .opt_str("schoolName", e.school_name)
      .opt_str("major", e.major)
      .opt_str("educationLevel", e.education_level)
      .opt_str("degree", e.degree)
      .opt_str("organizationName", e.organization_name)
      .opt_str("roleOrSubject", e.role_or_subject)
      .opt_str("startDate", e.start_date)
      .opt_str("endDate", e.end_date)
      .boolean("ongoing", e.ongoing)
      .opt_str("description", e.description)
      .opt_str("studentName", e.student_name);
  w.end();
}

void serialize_common_info_item(std::string& out, const CommonInfoItem& item) {
  json::ObjectWriter w(out);
  // value is written as given even when sensitive is set; this writer does no masking.
  w.str("id", item.id).str("label", item.label).str("value", item.value).boolean("sensitive", item.sensitive);
  w.end();
}

// The three id, kind and category lists go out as string arrays, which texts() reads back element
// by element.
void serialize_material_package(std::string& out, const MaterialPackageData& p) {
  json::ObjectWriter w(out);
  w.str("id", p.id)
      .str("name", p.name)
      .str("templateType", p.template_type)
      .str_list("commonInfoIds", p.common_info_ids)
      .str_list("experienceKinds", p.experience_kinds)
      .str_list("certificateCategories", p.certificate_categories)
      .str("createdAt", p.created_at);
  w.end();
}

namespace {

// Shared by all six experience lists, so they use the same element writer as the stored JSON
// columns.
void write_experiences(json::ObjectWriter& w, std::string_view key, const std::vector<PersonalExperience>& list) {
  json::append_list(w.value(key), list, serialize_personal_experience);
}

}  // namespace

// profile_reply uses this to answer both profile_get and profile_save.
void serialize_personal_profile(std::string& out, const PersonalProfileData& p) {
  json::ObjectWriter w(out);
  w.str("nickname", p.nickname).opt_str("avatarPath", p.avatar_path).str_list("subjects", p.subjects);
  write_experiences(w, "education", p.education);
  write_experiences(w, "work", p.work);
  write_experiences(w, "honor", p.honor);
  write_experiences(w, "teaching", p.teaching);
  write_experiences(w, "research", p.research);
  write_experiences(w, "student", p.student);
  json::append_list(w.value("commonInfo"), p.common_info, serialize_common_info_item);
  json::append_list(w.value("materialPackages"), p.material_packages, serialize_material_package);
  w.boolean("identityNoticeSeen", p.identity_notice_seen);
  w.end();
}

// ---- from a read record -------------------------------------------------------

namespace {

// null becomes nullopt; any other non-string value makes get<std::string> throw a type_error.
std::optional<std::string> opt_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

// Every element must be a string, or get throws; the input order is kept.
std::vector<std::string> texts(const Json& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.get<std::string>());
  return out;
}

// at() throws when a key is absent, so this expects a value whose fields the schema reader has
// already filled.
PersonalExperience experience_from(const Json& r) {
  PersonalExperience e;
  e.id = r.at("id").get<std::string>();
  e.kind = r.at("kind").get<std::string>();
  e.title = opt_text(r.at("title"));
  e.school_name = opt_text(r.at("schoolName"));
  e.major = opt_text(r.at("major"));
  e.education_level = opt_text(r.at("educationLevel"));
  e.degree = opt_text(r.at("degree"));
  e.organization_name = opt_text(r.at("organizationName"));
  e.role_or_subject = opt_text(r.at("roleOrSubject"));
  e.start_date = opt_text(r.at("startDate"));
  e.end_date = opt_text(r.at("endDate"));
  e.ongoing = r.at("ongoing").get<bool>();
  e.description = opt_text(r.at("description"));
  e.student_name = opt_text(r.at("studentName"));
  return e;
}

// The braced initialiser follows the member order id, label, value, sensitive; reordering
// CommonInfoItem's members would silently swap the strings read here.
CommonInfoItem common_info_from(const Json& r) {
  return CommonInfoItem{r.at("id").get<std::string>(), r.at("label").get<std::string>(),
                        r.at("value").get<std::string>(), r.at("sensitive").get<bool>()};
}

MaterialPackageData material_package_from(const Json& r) {
  MaterialPackageData p;
  p.id = r.at("id").get<std::string>();
  p.name = r.at("name").get<std::string>();
  p.template_type = r.at("templateType").get<std::string>();
  p.common_info_ids = texts(r.at("commonInfoIds"));
  p.experience_kinds = texts(r.at("experienceKinds"));
  p.certificate_categories = texts(r.at("certificateCategories"));
  p.created_at = r.at("createdAt").get<std::string>();
  return p;
}

// Maps the elements in input order, so the order the lists were saved in survives the read.
template <class T, class Map>
std::vector<T> list_from(const Json& list, Map map) {
  std::vector<T> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(map(e));
  return out;
}

}  // namespace

// Reads each of PersonalProfileData's twelve members by key; a missing key throws out_of_range.
PersonalProfileData personal_profile_from_record(const Json& r) {
  PersonalProfileData p;
  p.nickname = r.at("nickname").get<std::string>();
  p.avatar_path = opt_text(r.at("avatarPath"));
  p.subjects = texts(r.at("subjects"));
  p.education = list_from<PersonalExperience>(r.at("education"), experience_from);
  p.work = list_from<PersonalExperience>(r.at("work"), experience_from);
  p.honor = list_from<PersonalExperience>(r.at("honor"), experience_from);
  p.teaching = list_from<PersonalExperience>(r.at("teaching"), experience_from);
  p.research = list_from<PersonalExperience>(r.at("research"), experience_from);
  p.student = list_from<PersonalExperience>(r.at("student"), experience_from);
  p.common_info = list_from<CommonInfoItem>(r.at("commonInfo"), common_info_from);
  p.material_packages = list_from<MaterialPackageData>(r.at("materialPackages"), material_package_from);
  p.identity_notice_seen = r.at("identityNoticeSeen").get<bool>();
  return p;
}

// ---- reading stored text --------------------------------------------------------

namespace {

using commands::FieldKind;
using commands::RecordSchema;

// The keys given more than once, per object (by the address of the object's map,
// which stays put when the value holding it moves).
using Repeats = std::set<std::pair<const void*, std::string>>;

// Only valid on objects, because get_ref throws on any other type. repeated_field tests is_object
// first, and key() only runs while the innermost open container is an object.
const void* object_address(const Json& v) { return &v.get_ref<const Json::object_t&>(); }

// open refuses a container when 128 are already open. For example, 128 nested arrays parse, but a
// 129th fails with "recursion limit exceeded".
constexpr std::size_t kMaxDepth = 128;

// Builds the tree of one JSON text and notes every key repeated inside an object.
class TreeBuilder {
 public:
  explicit TreeBuilder(Repeats& repeats) : repeats_(repeats) {}

  // Each scalar is placed by put. A false return from any handler stops sax_parse and makes it
  // return false.
  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(Json(v)) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr; }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)) != nullptr; }
  bool string(std::string& v) { return put(Json(std::move(v))) != nullptr; }
  // Binary values are refused; the JSON text format does not produce them.
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  // seen_.back() holds the keys of the innermost open object, so a failed insert means this key
  // came earlier in the same object. For {"a":1,"a":2}, repeats gets (address, "a"), and the tree
  // keeps "a":2 because put overwrites top[key_].
  bool key(std::string& k) {
    if (!seen_.back().insert(k).second) repeats_.insert({object_address(*stack_.back()), k});
    key_ = std::move(k);
    return true;
  }
  // seen_ has one entry per open object and stack_ has one per open container, so closing an
  // object pops both while closing an array pops only stack_.
  bool end_object() {
    seen_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // Keeps the library's message; parse_text uses "invalid JSON" only when no handler has set one.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  // The parsed value; stack_ holds pointers into it while parsing.
  Json root;
  std::string error_;

 private:
  // The empty container is placed in its parent before its address is pushed, so its children are
  // added in place. Values are only added to the innermost open container, whose earlier children
  // are already closed, so growing an array there moves nothing that stack_ points at.
  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    const bool object = container.is_object();
    Json* slot = put(std::move(container));
    stack_.push_back(slot);
    if (object) seen_.emplace_back();
    return true;
  }
  // With nothing open, the value becomes root. Inside an array it is appended. Inside an object it
  // is stored under the last key read.
  Json* put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  Repeats& repeats_;
  // The open containers, innermost last.
  std::vector<Json*> stack_;
  // One key set per open object, innermost last.
  std::vector<std::set<std::string>> seen_;
  // The last key read; the next put into an object stores its value under it.
  std::string key_;
};

std::expected<Json, std::string> parse_text(std::string_view text, Repeats& repeats) {
  TreeBuilder builder(repeats);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  // On failure, the handler's message or the fallback; any repeats noted so far go unused.
  if (!ok) return std::unexpected(builder.error_.empty() ? std::string("invalid JSON") : builder.error_);
  return std::move(builder.root);
}

// A field given twice in a record object of the text, at any depth of the schema.
std::optional<std::string> repeated_field(const RecordSchema& schema, const Json& v, const Repeats& repeats);

// Only Record and RecordList fields can hold nested records. A RecordList that is not an array is
// skipped here and left for the schema reader to refuse.
std::optional<std::string> repeated_in_value(const commands::FieldSpec& f, const Json& v, const Repeats& repeats) {
  if (f.kind == FieldKind::Record) return repeated_field(*f.record, v, repeats);
  if (f.kind == FieldKind::RecordList && v.is_array()) {
    for (const auto& e : v)
      if (auto r = repeated_field(*f.record, e, repeats)) return r;
  }
  return std::nullopt;
}

// In object form, each schema key is checked at this object's address, and present fields are
// descended into. In positional form, element i is paired with field i, up to the shorter of the
// two. A repeat of a key that the schema does not name is not reported. For example, with fields
// id and label, {"id":"a","x":1,"x":2} passes this check.
std::optional<std::string> repeated_field(const RecordSchema& schema, const Json& v, const Repeats& repeats) {
  if (v.is_object()) {
    const void* address = object_address(v);
    for (const auto& f : schema.fields) {
      const std::string key(f.key);
      // The first schema field in schema order wins, for example "duplicate field `id`".
      if (repeats.contains({address, key})) return "duplicate field `" + key + "`";
      if (auto it = v.find(key); it != v.end())
        if (auto r = repeated_in_value(f, *it, repeats)) return r;
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && i < schema.fields.size(); ++i)
      if (auto r = repeated_in_value(schema.fields[i], v[i], repeats)) return r;
  }
  return std::nullopt;
}

// One stored list text read by its element schema.
template <class T, class Map>
std::expected<std::vector<T>, std::string> read_list_text(const RecordSchema& schema, std::string_view text,
                                                          Map map) {
  Repeats repeats;
  auto parsed = parse_text(text, repeats);
  if (!parsed) return std::unexpected(parsed.error());
  // Repeats can only be matched against the tree that parse_text built, since the addresses point
  // into it. A top level that is not an array is left for read_record_list to refuse.
  if (!repeats.empty() && parsed->is_array()) {
    for (const auto& e : *parsed)
      if (auto r = repeated_field(schema, e, repeats)) return std::unexpected(*r);
  }
  auto list = commands::read_record_list(schema, *parsed);
  if (!list) return std::unexpected(list.error());
  // The elements are mapped in order; the schema reader has made every field present for the map
  // functions.
  return list_from<T>(*list, map);
}

}  // namespace

// load_personal_profile uses this for the honor, teaching, research and student columns.
std::expected<std::vector<PersonalExperience>, std::string> read_experience_list_text(std::string_view text) {
  return read_list_text<PersonalExperience>(commands::rec_PersonalExperience, text, experience_from);
}

std::expected<std::vector<CommonInfoItem>, std::string> read_common_info_list_text(std::string_view text) {
  return read_list_text<CommonInfoItem>(commands::rec_CommonInfoItem, text, common_info_from);
}

std::expected<std::vector<MaterialPackageData>, std::string> read_material_package_list_text(std::string_view text) {
  return read_list_text<MaterialPackageData>(commands::rec_MaterialPackageData, text, material_package_from);
}

// get_personal_profile uses this for the legacy settings text. The steps are the same as
// read_list_text's, but applied to one whole profile object.
std::expected<PersonalProfileData, std::string> read_personal_profile_data(std::string_view text) {
  Repeats repeats;
  auto parsed = parse_text(text, repeats);
  if (!parsed) return std::unexpected(parsed.error());
  if (!repeats.empty())
    if (auto r = repeated_field(commands::rec_PersonalProfileData, *parsed, repeats)) return std::unexpected(*r);
  // The checked record has every field present, as personal_profile_from_record requires.
  auto record = commands::read_record(commands::rec_PersonalProfileData, *parsed);
  if (!record) return std::unexpected(record.error());
  return personal_profile_from_record(*record);
}

}  // namespace qv::profile
