/*
 * Turns one JSON text into a storage::FileRecord, or into the error message for the first problem
 * found. parse_file_record parses the text with a callback that notes the first repeated top-level
 * key. It then fills the record in one of two ways: from an object, by matching each key's name,
 * or from an array, by position. Both ways go through set_field, which picks the field by its
 * index in kKeys and checks its JSON type, while required decides which fields may be neither null
 * nor absent.
 */
#include "workspace/file_record_json.hpp"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

namespace qv::workspace {

namespace {

using Json = nlohmann::json;

// The index of each key is what required and set_field switch on, and it is also the field's
// position in the array form, so reordering this list changes all three.
constexpr std::array<std::string_view, 18> kKeys = {
    "id",           "sourceType",  "workspaceId", "boundDirectoryId", "absolutePath", "relativePath",
    "fileName",     "extension",   "sizeBytes",   "modifiedAtFs",     "createdAtFs",  "ownerType",
    "ownerId",      "status",      "isDirectory", "lastSeenAt",       "createdAt",    "updatedAt"};

// The nine required fields are id, sourceType, absolutePath, fileName, ownerType, status,
// isDirectory, createdAt and updatedAt; the other fields accept null and reset to empty.
bool required(std::size_t i) {
  switch (i) {
    case 0: case 1: case 4: case 6: case 11: case 13: case 14: case 16: case 17: return true;
    default: return false;
  }
}

using Reader = std::expected<void, std::string>;

Reader text_field(const Json& v, std::size_t i, std::string& out) {
  if (!v.is_string()) return std::unexpected("invalid type for `" + std::string(kKeys[i]) + "`: expected a string");
  out = v.get<std::string>();
  return {};
}

Reader opt_text_field(const Json& v, std::size_t i, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto r = text_field(v, i, s); !r) return r;
  out = std::move(s);
  return {};
}

Reader set_field(storage::FileRecord& r, std::size_t i, const Json& v) {
  switch (i) {
    case 0: return text_field(v, i, r.id);
    case 1: return text_field(v, i, r.source_type);
    case 2: return opt_text_field(v, i, r.workspace_id);
    case 3: return opt_text_field(v, i, r.bound_directory_id);
    case 4: return text_field(v, i, r.absolute_path);
    case 5: return opt_text_field(v, i, r.relative_path);
    case 6: return text_field(v, i, r.file_name);
    case 7: return opt_text_field(v, i, r.extension);
    case 8:
      if (v.is_null()) {
        r.size_bytes.reset();
        return {};
      }
      // Negative integers and floating-point numbers fall through to the type error. An unsigned
      // value above INT64_MAX, such as 2^63, is refused as out of range rather than wrapped.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected("`sizeBytes` is out of range");
        r.size_bytes = static_cast<std::int64_t>(n);
        return {};
      }
      return std::unexpected("invalid type for `sizeBytes`: expected an unsigned integer");
    case 9: return opt_text_field(v, i, r.modified_at_fs);
    case 10: return opt_text_field(v, i, r.created_at_fs);
    case 11: return text_field(v, i, r.owner_type);
    case 12: return opt_text_field(v, i, r.owner_id);
    case 13: return text_field(v, i, r.status);
    case 14:
      if (!v.is_boolean()) return std::unexpected("invalid type for `isDirectory`: expected a boolean");
      r.is_directory = v.get<bool>();
      return {};
    case 15: return opt_text_field(v, i, r.last_seen_at);
    case 16: return text_field(v, i, r.created_at);
    case 17: return text_field(v, i, r.updated_at);
    default: return {};
  }
}

}  // namespace

std::expected<storage::FileRecord, std::string> parse_file_record(std::string_view text) {
  // Repeated keys of the record object are refused; the JSON library itself would keep the last.
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  Json value;
  try {
    value = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t event, Json& parsed) {
          // Depth 1 holds the top-level object's own keys, so repeats inside nested values are not
          // checked. Only the first repeat is kept, for the message.
          if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (!seen.insert(key).second && !duplicate) duplicate = key;
          }
          return true;
        },
        true, false);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // This check runs only after a successful parse, so a text with both a repeat and a syntax error
  // reports the syntax error.
  if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");

  storage::FileRecord r;
  if (value.is_object()) {
    std::array<bool, 18> present{};
    // A key that matches no entry in kKeys is skipped without error.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (it.key() != kKeys[i]) continue;
        present[i] = true;
        // A null in a required field is caught before set_field, so the message ends in ": null"
        // instead of naming the expected type.
        if (it.value().is_null() && required(i)) {
          return std::unexpected("invalid type for `" + std::string(kKeys[i]) + "`: null");
        }
        if (auto ok = set_field(r, i, it.value()); !ok) return std::unexpected(ok.error());
      }
    }
    // Absence is checked after every present key is read, so a type error is reported before a
    // missing field.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (required(i) && !present[i]) return std::unexpected("missing field `" + std::string(kKeys[i]) + "`");
    }
    return r;
  }
  if (value.is_array()) {
    // Every one of the eighteen positions must be given; an optional field is left empty by giving
    // null.
    if (value.size() != kKeys.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 18 elements");
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (value[i].is_null() && required(i)) {
        return std::unexpected("invalid type for `" + std::string(kKeys[i]) + "`: null");
      }
      if (auto ok = set_field(r, i, value[i]); !ok) return std::unexpected(ok.error());
    }
    return r;
  }
  // Any other top-level value, such as a string, number or boolean, ends here.
  return std::unexpected("invalid type: expected a file record object");
}

}  // namespace qv::workspace
