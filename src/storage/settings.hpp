#pragma once
// The settings store: interface preferences and whole workspace documents, one JSON
// value per key in app_settings. Any key may be read; only the fixed list of writable
// keys may be written. The store never looks inside a value.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"

namespace qv::storage {

struct SettingEntry {
  std::string key;
  Json value;  // null when the stored text is not valid JSON
  std::string updated_at;
};

// {"key","value","updatedAt"}; the value as a free-form value (keys sorted at every depth).
void write_setting_entry(std::string& out, const SettingEntry& entry);

// The keys save_setting accepts, matched byte for byte.
std::span<const std::string_view> writable_setting_keys();
bool is_writable_setting_key(std::string_view key);

// None when the key has no row.
Result<std::optional<SettingEntry>> get_setting(Database& db, std::string_view key);
Result<std::optional<SettingEntry>> get_setting(Connection& c, std::string_view key);
// Replaces the key's value whole and returns the row as read back. A key outside the
// writable list: INVALID_ARGUMENT "不支持的设置项。", nothing touched.
Result<SettingEntry> save_setting(Database& db, std::string_view key, const Json& value);

}  // namespace qv::storage
