/*
 * Checks JSON command arguments against table-driven schemas and rebuilds them into a normal
 * shape. read_record walks a RecordSchema's FieldSpecs and hands each value to read_field, which
 * switches on FieldKind and recurses into read_enum, read_record or read_record_list for nested
 * kinds. A record is accepted as an object (matched by key) or as an array (matched by position),
 * and the result is an object that holds every field of the schema. Each refusal is a Reason
 * string, and the first refusal found stops the whole read.
 */
#include "commands/schema.hpp"

#include <cmath>
#include <cstdint>

namespace qv::commands {

// Linear scan with exact, case-sensitive byte comparison.
bool EnumSchema::contains(std::string_view v) const {
  for (auto x : values)
    if (x == v) return true;
  return false;
}

// Gives "invalid type: " plus the reader's description of the found value, then ", expected a
// string" or whatever expectation the caller passes.
Reason invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + json::describe_unexpected(found) + ", expected " + std::string(expected);
}
Reason invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + json::describe_unexpected(found) + ", expected " + std::string(expected);
}
Reason invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

namespace {

std::string struct_name(const RecordSchema& s) { return "struct " + std::string(s.name); }

// Returns the array unchanged once every element is a string; the first non-string element is the
// one named in the refusal.
std::expected<Json, Reason> read_text_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  for (const auto& e : v)
    if (!e.is_string()) return std::unexpected(invalid_type(e, "a string"));
  return v;
}

// Returns the value to store for one field. Most kinds pass the value through unchanged once its
// type fits; the numeric and enumeration kinds rebuild it.
std::expected<Json, Reason> read_field(const FieldSpec& f, const Json& v) {
  switch (f.kind) {
    case FieldKind::Text:
      if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
      return v;
    case FieldKind::OptText:
      if (v.is_null() || v.is_string()) return v;
      return std::unexpected(invalid_type(v, "a string"));
    case FieldKind::Boolean:
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return v;
    case FieldKind::F64:
      if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
      // Rebuilt as a double, so an integer argument such as 12 is stored as a floating value.
      return Json(v.get<double>());
    case FieldKind::OptF64:
      if (v.is_null()) return v;
      if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
      return Json(v.get<double>());
    case FieldKind::I64:
      // An unsigned number above INT64_MAX has the right type but is out of range, so it gets
      // invalid_value rather than invalid_type. Signed and in-range unsigned integers then pass,
      // and a fractional number such as 1.5 or any non-number is refused as the wrong type.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(invalid_value(v, "i64"));
      if (v.is_number_integer()) return v;
      return std::unexpected(invalid_type(v, "i64"));
    case FieldKind::U64:
      // A negative integer is an integer of the wrong value, so it gets invalid_value; a
      // fractional number or any non-number is refused as the wrong type.
      if (v.is_number_unsigned()) return v;
      if (v.is_number_integer()) return std::unexpected(invalid_value(v, "u64"));
      return std::unexpected(invalid_type(v, "u64"));
    case FieldKind::TextList: return read_text_list(v);
    // Every row must itself be a list of strings. The reason from the first bad row is returned as
    // it stands, so it names the bad element and not the row.
    case FieldKind::TextRows: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      for (const auto& row : v) {
        auto r = read_text_list(row);
        if (!r) return std::unexpected(r.error());
      }
      return v;
    }
    // Elements of the list are not examined.
    case FieldKind::OptJsonList:
      if (v.is_null() || v.is_array()) return v;
      return std::unexpected(invalid_type(v, "a sequence"));
    case FieldKind::AnyJson: return v;
    // f.enumeration must point at a schema for an Enum field. The map form is reduced to the plain
    // name, so {"replace":null} is stored as "replace".
    case FieldKind::Enum: {
      auto r = read_enum(*f.enumeration, v);
      if (!r) return std::unexpected(r.error());
      return Json(*r);
    }
    // f.record must point at a schema for Record and RecordList fields.
    case FieldKind::Record: return read_record(*f.record, v);
    case FieldKind::RecordList: return read_record_list(*f.record, v);
  }
  // Every case above returns, so this line is reached only for a FieldKind value outside the
  // listed enumerators.
  return std::unexpected(Reason("unsupported field"));
}

}  // namespace

// Accepts a bare name or a one-key map whose value is null. An empty or multi-key map gets
// invalid_value; a non-null value in the map, or any value that is neither a string nor an object,
// gets invalid_type.
std::expected<std::string, Reason> read_enum(const EnumSchema& schema, const Json& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    // Points into `value` instead of copying; the name is copied only on return.
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    auto it = value.begin();
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit variant"));
    name = &it.key();
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  if (schema.contains(*name)) return *name;
  // Lists every allowed value in schema order. For enum_BlockedPolicy and "never" the refusal
  // reads: unknown variant `never`, expected one of `ask`, `skip_all`.
  std::string list;
  for (std::size_t i = 0; i < schema.values.size(); ++i) {
    if (i) list += ", ";
    list += "`" + std::string(schema.values[i]) + "`";
  }
  return std::unexpected("unknown variant `" + *name + "`, expected one of " + list);
}

std::expected<Json, Reason> read_record(const RecordSchema& schema, const Json& value) {
  Json out = Json::object();
  if (value.is_object()) {
    // Keys in the object's (byte) order; unknown keys skipped without a look at their value.
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The first FieldSpec whose key matches wins. Because input keys are visited in byte order,
      // a type refusal names the first bad key in that order: in an ImportRequest with both "mode"
      // and "conflict" wrong, "conflict" is reported.
      for (const auto& f : schema.fields) {
        if (f.key == it.key()) {
          auto r = read_field(f, it.value());
          if (!r) return std::unexpected(r.error());
          out[std::string(f.key)] = std::move(*r);
          break;
        }
      }
    }
    // Absent fields are filled only after every present field has passed, so a type error comes
    // before a missing-field error, and of several missing required fields the first in schema
    // order is named. A default is parsed from its text each time and is stored without going
    // through read_field.
    for (const auto& f : schema.fields) {
      const std::string key(f.key);
      if (out.contains(key)) continue;
      switch (f.absent) {
        case Absent::Required: return std::unexpected("missing field `" + key + "`");
        case Absent::OptionNone: out[key] = nullptr; break;
        case Absent::Default: out[key] = Json::parse(f.default_json); break;
      }
    }
    return out;
  }
  // The array form is read by position in schema order. Each value that is present must pass
  // read_field, whatever the field's Absent rule.
  if (value.is_array()) {
    const std::size_t n = value.size();
    std::size_t pos = 0;
    std::size_t field_index = 0;
    for (const auto& f : schema.fields) {
      const std::string key(f.key);
      const std::size_t index = field_index++;
      // Once the array runs out, only Default fields may be filled; a Required or OptionNone field
      // ends the read. For rec_AiAgentMessage and ["user"], index is 1, so the refusal reads:
      // invalid length 1, expected struct AiAgentMessage with 2 elements.
      if (pos >= n) {
        if (f.absent == Absent::Default) {
          out[key] = Json::parse(f.default_json);
          continue;
        }
        return std::unexpected(invalid_length(index, struct_name(schema) + " with " +
                                                       std::to_string(schema.fields.size()) + " elements"));
      }
      auto r = read_field(f, value[pos]);
      if (!r) return std::unexpected(r.error());
      out[key] = std::move(*r);
      ++pos;
    }
    // Extra elements are checked only after every field has been read, so ["user","hi","x"] for
    // rec_AiAgentMessage reads: invalid length 3, expected fewer elements in array.
    if (n > schema.fields.size()) return std::unexpected(invalid_length(n, "fewer elements in array"));
    return out;
  }
  // Strings, numbers, booleans and null are none of the accepted forms and are refused with the
  // struct's name.
  return std::unexpected(invalid_type(value, struct_name(schema)));
}

// Each element is read as a record, and the first failing element's reason is returned without its
// index.
std::expected<Json, Reason> read_record_list(const RecordSchema& schema, const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  Json out = Json::array();
  for (const auto& e : value) {
    auto r = read_record(schema, e);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// A parse failure is returned as the reason before any schema check runs.
std::expected<Json, Reason> read_record_list_text(const RecordSchema& schema, std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read_record_list(schema, *parsed);
}

// ---- the schemas ----------------------------------------------------------

using K = FieldKind;
using A = Absent;

// The order of values here is the order in which an unknown-variant refusal lists them.
const EnumSchema enum_ConflictPolicy{"ConflictPolicy", {"auto_rename", "replace", "cancel"}};
const EnumSchema enum_BlockedPolicy{"BlockedPolicy", {"ask", "skip_all"}};
const EnumSchema enum_BlockedOperationKind{"BlockedOperationKind", {"rename", "move", "delete", "replace"}};
const EnumSchema enum_FailureSimulation{"FailureSimulation",
                                        {"none", "file_in_use", "permission_denied", "save_replacement"}};
const EnumSchema enum_OfficeKind{"OfficeKind", {"presentation", "document", "spreadsheet"}};
const EnumSchema enum_EnvironmentSimulation{"EnvironmentSimulation",
                                            {"real", "wps_only", "office_only", "both", "neither"}};

// The "null" text in a Required field is only a placeholder, since a Required field's default is
// never parsed. An absent blockedPolicy becomes "ask", an absent skipPaths becomes [], and an
// absent ownerId becomes null.
const RecordSchema rec_ImportRequest{
    "ImportRequest",
    {
        {"uiMode", K::Text, A::Required},
        {"mode", K::Text, A::Required},
        {"sourcePath", K::Text, A::Required},
        {"targetDirectory", K::Text, A::Required},
        {"conflict", K::Enum, A::Required, "null", nullptr, &enum_ConflictPolicy},
        {"ownerType", K::Text, A::Required},
        {"ownerId", K::OptText, A::OptionNone},
        {"blockedPolicy", K::Enum, A::Default, "\"ask\"", nullptr, &enum_BlockedPolicy},
        {"skipPaths", K::TextList, A::Default, "[]"},
    }};

// All three enumerations are required, while the four optional texts become null when their keys
// are missing.
const RecordSchema rec_RetryBlockedOperationRequest{
    "RetryBlockedOperationRequest",
    {
        {"operation", K::Enum, A::Required, "null", nullptr, &enum_BlockedOperationKind},
        {"recordId", K::OptText, A::OptionNone},
        {"sourcePath", K::OptText, A::OptionNone},
        {"targetDirectory", K::OptText, A::OptionNone},
        {"newName", K::OptText, A::OptionNone},
        {"conflict", K::Enum, A::Required, "null", nullptr, &enum_ConflictPolicy},
        {"simulateFailure", K::Enum, A::Required, "null", nullptr, &enum_FailureSimulation},
    }};

// Only fileId and updatedAt are required.
const RecordSchema rec_TeachingMetadata{"TeachingMetadata",
                                        {
                                            {"fileId", K::Text, A::Required},
                                            {"schoolYear", K::OptText, A::OptionNone},
                                            {"semester", K::OptText, A::OptionNone},
                                            {"subject", K::OptText, A::OptionNone},
                                            {"grade", K::OptText, A::OptionNone},
                                            {"unitName", K::OptText, A::OptionNone},
                                            {"lessonName", K::OptText, A::OptionNone},
                                            {"updatedAt", K::Text, A::Required},
                                        }};

// size accepts only non-negative integers, and duration accepts any number or null.
const RecordSchema rec_MeetingResearchAttachment{"MeetingResearchAttachment",
                                                 {
                                                     {"id", K::Text, A::Required},
                                                     {"name", K::Text, A::Required},
                                                     {"path", K::Text, A::Required},
                                                     {"size", K::U64, A::Required},
                                                     {"duration", K::OptF64, A::OptionNone},
                                                     {"transcript", K::OptText, A::OptionNone},
                                                 }};

// Only id and kind are required; an absent ongoing reads as false.
const RecordSchema rec_PersonalExperience{"PersonalExperience",
                                          {
                                              {"id", K::Text, A::Required},
                                              {"kind", K::Text, A::Required},
                                              {"title", K::OptText, A::OptionNone},
                                              {"schoolName", K::OptText, A::OptionNone},
                                              {"major", K::OptText, A::OptionNone},
                                              {"educationLevel", K::OptText, A::OptionNone},
                                              {"degree", K::OptText, A::OptionNone},
                                              {"organizationName", K::OptText, A::OptionNone},
                                              {"roleOrSubject", K::OptText, A::OptionNone},
                                              {"startDate", K::OptText, A::OptionNone},
                                              {"endDate", K::OptText, A::OptionNone},
                                              {"ongoing", K::Boolean, A::Default, "false"},
                                              {"description", K::OptText, A::OptionNone},
                                              {"studentName", K::OptText, A::OptionNone},
                                          }};

const RecordSchema rec_CommonInfoItem{"CommonInfoItem",
                                      {
                                          {"id", K::Text, A::Required},
                                          {"label", K::Text, A::Required},
                                          {"value", K::Text, A::Required},
                                          {"sensitive", K::Boolean, A::Default, "false"},
                                      }};

const RecordSchema rec_MaterialPackageData{"MaterialPackageData",
                                           {
                                               {"id", K::Text, A::Required},
                                               {"name", K::Text, A::Required},
                                               {"templateType", K::Text, A::Required},
                                               {"commonInfoIds", K::TextList, A::Default, "[]"},
                                               {"experienceKinds", K::TextList, A::Default, "[]"},
                                               {"certificateCategories", K::TextList, A::Default, "[]"},
                                               {"createdAt", K::Text, A::Required},
                                           }};

// Every field has a fallback, so {} reads to a full profile: an empty nickname, a null avatarPath,
// empty lists and false. Every element of the nested lists is checked against its record schema.
const RecordSchema rec_PersonalProfileData{
    "PersonalProfileData",
    {
        {"nickname", K::Text, A::Default, "\"\""},
        {"avatarPath", K::OptText, A::OptionNone},
        {"subjects", K::TextList, A::Default, "[]"},
        {"education", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"work", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"honor", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"teaching", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"research", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"student", K::RecordList, A::Default, "[]", &rec_PersonalExperience},
        {"commonInfo", K::RecordList, A::Default, "[]", &rec_CommonInfoItem},
        {"materialPackages", K::RecordList, A::Default, "[]", &rec_MaterialPackageData},
        {"identityNoticeSeen", K::Boolean, A::Default, "false"},
    }};

const RecordSchema rec_MaterialPackageExportEntry{"MaterialPackageExportEntry",
                                                  {
                                                      {"recordId", K::Text, A::Required},
                                                      {"archivePath", K::Text, A::Required},
                                                  }};

// A Default of "null" behaves like OptionNone for a missing key, but it also lets an array end
// before label, which an OptionNone field would refuse.
const RecordSchema rec_SchedulePeriod{"SchedulePeriod",
                                      {
                                          {"start", K::Text, A::Default, "\"\""},
                                          {"end", K::Text, A::Default, "\"\""},
                                          {"session", K::Text, A::Default, "\"\""},
                                          {"label", K::OptText, A::Default, "null"},
                                      }};

// Every field is defaulted, so [3] reads as schemaVersion 3 with all other fields at their
// defaults. A fractional schemaVersion such as 1.5 is refused.
const RecordSchema rec_ScheduleModel{"ScheduleModel",
                                     {
                                         {"schemaVersion", K::I64, A::Default, "0"},
                                         {"periods", K::RecordList, A::Default, "[]", &rec_SchedulePeriod},
                                         {"classes", K::TextRows, A::Default, "[]"},
                                         {"showSaturday", K::Boolean, A::Default, "false"},
                                         {"showSunday", K::Boolean, A::Default, "false"},
                                         {"showMorningReading", K::Boolean, A::Default, "false"},
                                         {"morningReading", K::TextList, A::Default, "[]"},
                                         {"morningReadingStart", K::Text, A::Default, "\"\""},
                                         {"morningReadingEnd", K::Text, A::Default, "\"\""},
                                         {"lunch", K::TextList, A::Default, "[]"},
                                         {"lunchStart", K::Text, A::Default, "\"\""},
                                         {"lunchEnd", K::Text, A::Default, "\"\""},
                                     }};

// Here simulateFailure is a plain boolean, unlike the enumeration of the same name in
// rec_RetryBlockedOperationRequest.
const RecordSchema rec_AiPrototypeRequest{"AiPrototypeRequest",
                                          {
                                              {"prompt", K::Text, A::Required},
                                              {"attachmentText", K::OptText, A::OptionNone},
                                              {"mode", K::Text, A::Required},
                                              {"simulateFailure", K::Boolean, A::Required},
                                              {"simulateCancel", K::Boolean, A::Required},
                                          }};

// Every size, spacing and margin is read as F64, so integer arguments come back as doubles.
const RecordSchema rec_AiWordFormatConfig{"AiWordFormatConfig",
                                          {
                                              {"titleFont", K::Text, A::Required},
                                              {"titleSize", K::F64, A::Required},
                                              {"titleBold", K::Boolean, A::Required},
                                              {"titleAlignment", K::Text, A::Required},
                                              {"bodyFont", K::Text, A::Required},
                                              {"bodySize", K::F64, A::Required},
                                              {"bodyAlignment", K::Text, A::Required},
                                              {"lineSpacing", K::F64, A::Required},
                                              {"firstLineIndent", K::F64, A::Required},
                                              {"paragraphAfter", K::F64, A::Required},
                                              {"marginTop", K::F64, A::Required},
                                              {"marginBottom", K::F64, A::Required},
                                              {"marginLeft", K::F64, A::Required},
                                              {"marginRight", K::F64, A::Required},
                                          }};

// The nested config may itself arrive as an object or as a 14-element array.
const RecordSchema rec_AiWordFormatRequest{"AiWordFormatRequest",
                                           {
                                               {"attachmentPath", K::Text, A::Required},
                                               {"config", K::Record, A::Required, "null", &rec_AiWordFormatConfig},
                                           }};

const RecordSchema rec_AiAgentMessage{"AiAgentMessage",
                                      {
                                          {"role", K::Text, A::Required},
                                          {"content", K::Text, A::Required},
                                      }};

// specialistId and currentSection use a Default of "null", so an array may end before them,
// whereas attachmentPath, an OptionNone field, must have its position in the array form. The
// entries of confirmedMutations are not examined.
const RecordSchema rec_AiAgentRequest{
    "AiAgentRequest",
    {
        {"prompt", K::Text, A::Required},
        {"mode", K::Text, A::Required},
        {"attachmentPath", K::OptText, A::OptionNone},
        {"specialistId", K::OptText, A::Default, "null"},
        {"conversation", K::RecordList, A::Default, "[]", &rec_AiAgentMessage},
        {"simulateFailure", K::Boolean, A::Required},
        {"simulateCancel", K::Boolean, A::Required},
        {"currentSection", K::OptText, A::Default, "null"},
        {"confirmed", K::Boolean, A::Default, "false"},
        {"confirmedMutations", K::OptJsonList, A::Default, "null"},
    }};

// An absent itemType reads as "file".
const RecordSchema rec_AiAgentOutputFile{"AiAgentOutputFile",
                                         {
                                             {"fileName", K::Text, A::Required},
                                             {"path", K::Text, A::Required},
                                             {"sizeBytes", K::U64, A::Required},
                                             {"itemType", K::Text, A::Default, "\"file\""},
                                         }};

}  // namespace qv::commands
