/*
 * Reads and writes single JSON rows of app_settings. Values are stored as the text json::free_text
 * makes and read back through map_setting_row, and writes are limited to the names in
 * kWritableKeys. save_setting writes under one connection lock and reads the row back under
 * another, so it returns what is stored rather than its input.
 */
#include "storage/settings.hpp"

#include <algorithm>
#include <array>

#include "core/clock.hpp"

namespace qv::storage {

namespace {

// The size must equal the number of names listed. is_writable_setting_key searches the names
// linearly, and a match must be exact, with case and dots counting.
constexpr std::array<std::string_view, 23> kWritableKeys = {
    "theme",
    "proxy",
    "density",
    "uiScale",
    "homeLayoutId",
    "trayEnabled",
    "closeBehavior",
    "launchAtLogin",
    "reducedMotion",
    "automaticBackup",
    "homeroomEnabled",
    "teachingViewMode",
    "workspaceViewMode",
    "lowPerformanceMode",
    "windowsNotifications",
    "work.records.v1",
    "grades.workspace.v1",
    "homeroom.workspace.v1",
    "resources.library.v1",
    "fileImport.defaultMode",
    "calendar.customCountdown.v1",
    "calendar.customCountdowns.v2",
    "calendar.effectiveCountdown.v1",
};

constexpr std::string_view kSelect = "SELECT key,value_json,updated_at FROM app_settings WHERE key=?1";
// An existing key keeps its row and gets the new value and timestamp, while a new key gets a new
// row.
constexpr std::string_view kUpsert =
    "INSERT INTO app_settings(key,value_json,updated_at) VALUES(?1,?2,?3) "
    "ON CONFLICT(key) DO UPDATE SET value_json=excluded.value_json,updated_at=excluded.updated_at";

SettingEntry map_setting_row(Row& row) {
  SettingEntry e;
  e.key = row.text(0);
  // A stored text that is not JSON reads as null rather than failing the read.
  auto text = row.text(1);
  if (auto parsed = json::parse(text)) e.value = std::move(*parsed);
  e.updated_at = row.text(2);
  return e;
}

}  // namespace

void write_setting_entry(std::string& out, const SettingEntry& entry) {
  json::ObjectWriter w(out);
  w.str("key", entry.key).free("value", entry.value).str("updatedAt", entry.updated_at);
  w.end();
}

std::span<const std::string_view> writable_setting_keys() { return kWritableKeys; }

bool is_writable_setting_key(std::string_view key) {
  return std::find(kWritableKeys.begin(), kWritableKeys.end(), key) != kWritableKeys.end();
}

Result<std::optional<SettingEntry>> get_setting(Connection& c, std::string_view key) {
  return c.query_opt(kSelect, map_setting_row, key);
}

Result<std::optional<SettingEntry>> get_setting(Database& db, std::string_view key) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return get_setting(*c, key);
}

Result<SettingEntry> save_setting(Database& db, std::string_view key, const Json& value) {
  if (!is_writable_setting_key(key)) return fail(app_error("INVALID_ARGUMENT", "不支持的设置项。", false));
  const std::string text = json::free_text(value);
  {
    // The braces end this lock before get_setting(db) takes its own.
    auto c = db.lock();
    if (!c) return fail(c.error());
    if (auto r = c->run(kUpsert, key, text, now_timestamp()); !r) return fail(r.error());
  }
  // Read back under a fresh lock hold: a writer in between is what the caller sees.
  auto back = get_setting(db, key);
  if (!back) return fail(back.error());
  // A row missing right after a successful upsert is reported as a write failure.
  if (!*back) return fail(app_error("DATABASE_WRITE_FAILED", "设置未能保存。", true));
  return std::move(**back);
}

}  // namespace qv::storage
