#pragma once
// How command arguments and the records inside them are read from JSON: the kinds,
// the record and enumeration schemas, and the readers with their refusal reasons.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qv::commands {

struct RecordSchema;
struct EnumSchema;

enum class FieldKind {
  Text,           // a string
  OptText,        // a string or null
  Boolean,
  F64,            // any number
  OptF64,         // any number or null
  I64,
  U64,
  TextList,       // array of strings
  TextRows,       // array of arrays of strings
  OptJsonList,    // array of any values, or null
  AnyJson,
  Enum,
  Record,
  RecordList,
};

// What an object without the key gives.
enum class Absent {
  Required,    // "missing field `key`"; also a required position of the array form
  OptionNone,  // null; still a required position of the array form
  Default,     // the field's default; an array ending before it takes it too
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  Absent absent;
  const char* default_json = "null";  // JSON text of the default, for Absent::Default
  const RecordSchema* record = nullptr;
  const EnumSchema* enumeration = nullptr;
};

struct RecordSchema {
  std::string_view name;  // "ImportRequest": the reader says "struct ImportRequest"
  std::vector<FieldSpec> fields;
};

struct EnumSchema {
  std::string_view name;
  std::vector<std::string_view> values;
  bool contains(std::string_view v) const;
};

// A reader's refusal reason, e.g. "missing field `title`".
using Reason = std::string;

// Reads a record (object or array form). The result is an object holding every field:
// absent optional fields as null, defaulted fields with their default.
std::expected<Json, Reason> read_record(const RecordSchema& schema, const Json& value);
std::expected<Json, Reason> read_record_list(const RecordSchema& schema, const Json& value);
// The same after parsing a stored JSON text.
std::expected<Json, Reason> read_record_list_text(const RecordSchema& schema, std::string_view text);
std::expected<std::string, Reason> read_enum(const EnumSchema& schema, const Json& value);

// Refusal shapes of the JSON reader.
Reason invalid_type(const Json& found, std::string_view expected);
Reason invalid_value(const Json& found, std::string_view expected);
Reason invalid_length(std::size_t n, std::string_view expected);

// Schemas of the records and enumerations that arrive as arguments.
extern const EnumSchema enum_ConflictPolicy;
extern const EnumSchema enum_BlockedPolicy;
extern const EnumSchema enum_BlockedOperationKind;
extern const EnumSchema enum_FailureSimulation;
extern const EnumSchema enum_OfficeKind;
extern const EnumSchema enum_EnvironmentSimulation;

extern const RecordSchema rec_ImportRequest;
extern const RecordSchema rec_RetryBlockedOperationRequest;
extern const RecordSchema rec_TeachingMetadata;
extern const RecordSchema rec_MeetingResearchAttachment;
extern const RecordSchema rec_PersonalExperience;
extern const RecordSchema rec_CommonInfoItem;
extern const RecordSchema rec_MaterialPackageData;
extern const RecordSchema rec_PersonalProfileData;
extern const RecordSchema rec_MaterialPackageExportEntry;
extern const RecordSchema rec_SchedulePeriod;
extern const RecordSchema rec_ScheduleModel;
extern const RecordSchema rec_AiPrototypeRequest;
extern const RecordSchema rec_AiWordFormatConfig;
extern const RecordSchema rec_AiWordFormatRequest;
extern const RecordSchema rec_AiAgentMessage;
extern const RecordSchema rec_AiAgentRequest;
extern const RecordSchema rec_AiAgentOutputFile;

}  // namespace qv::commands
