/*
 * Checks the settings store against a fresh migrated database from StorageTest: only a fixed set
 * of keys may be saved, any JSON value round-trips, stored text is compact with sorted object
 * keys, and reads accept any key. The helpers read the raw value_json column and count rows with
 * direct SQL, so the tests see what was really written and not only what get_setting returns. Some
 * tests insert or backdate rows by hand to create states the API cannot produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "storage/settings.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;

class SettingsTest : public StorageTest {
 protected:
  // Yields the raw stored text of one key without get_setting's parsing. It returns "<no row>"
  // when the query finds nothing or the column reads as absent, and the EXPECT also flags a
  // missing row.
  std::string stored_text(const std::string& key) {
    auto c = lock();
    auto v = c.query_opt("SELECT value_json FROM app_settings WHERE key=?1", [](Row& r) { return r.text(0); }, key);
    EXPECT_TRUE(v.has_value());
    return v && *v ? **v : "<no row>";
  }
  std::int64_t setting_rows() {
    auto c = lock();
    return testing::count_rows(c, "SELECT count(*) FROM app_settings");
  }
};

TEST_F(SettingsTest, EveryWritableKeyTakesAnyValueAndReadsItBack) {
  const std::vector<std::string> keys = {
      "theme", "proxy", "density", "uiScale", "homeLayoutId", "trayEnabled", "closeBehavior", "launchAtLogin",
      "reducedMotion", "automaticBackup", "homeroomEnabled", "teachingViewMode", "workspaceViewMode",
      "lowPerformanceMode", "windowsNotifications", "work.records.v1", "grades.workspace.v1",
      "homeroom.workspace.v1", "resources.library.v1", "fileImport.defaultMode", "calendar.customCountdown.v1",
      "calendar.customCountdowns.v2", "calendar.effectiveCountdown.v1"};
  // The sizes are equal and every listed key is accepted below, so the writable set is exactly
  // this list; adding or dropping a key must change both.
  ASSERT_EQ(writable_setting_keys().size(), keys.size());
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(is_writable_setting_key(key));
    // Mixes an integer, a fraction, non-ASCII text and null, so each JSON kind must survive both
    // the save and the read.
    const Json value = {{"key", key}, {"list", {1, 2.5, "三", nullptr}}};
    auto saved = save_setting(*db, key, value);
    QV_ASSERT_OK(saved);
    EXPECT_EQ(saved->key, key);
    EXPECT_EQ(saved->value, value);
    auto read = get_setting(*db, key);
    QV_ASSERT_OK(read);
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->value, value);
    // The read returns the timestamp written by the save rather than a new one.
    EXPECT_EQ((*read)->updated_at, saved->updated_at);
  }
}

TEST_F(SettingsTest, OtherKeysAreRefusedAndNothingIsWritten) {
  {
    auto c = lock();
    // This row, put in by hand for a key that cannot be saved, shows that refusals leave existing
    // rows alone and that reads still reach it.
    QV_ASSERT_OK(c.run("INSERT INTO app_settings(key,value_json,updated_at) VALUES('personalProfile','{\"a\":1}',"
                       "'2024-01-01T00:00:00.000Z')"));
  }
  const auto rows_before = setting_rows();
  // These are near misses: case changes, leading or trailing whitespace, a newline, the empty key
  // and another version suffix. All are refused, so matching is exact.
  for (const std::string key : {"Theme", " theme", "theme ", "THEME", "personalProfile", "defaultImportMode", "",
                                "unknown.key", "work.records.v2", "theme\n"}) {
    SCOPED_TRACE("[" + key + "]");
    auto saved = save_setting(*db, key, Json("x"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "INVALID_ARGUMENT");
    EXPECT_EQ(saved.error().message, "不支持的设置项。");
    EXPECT_FALSE(saved.error().retryable);
    EXPECT_FALSE(saved.error().details.has_value());
  }
  EXPECT_EQ(setting_rows(), rows_before);
  EXPECT_EQ(stored_text("personalProfile"), "{\"a\":1}");
  // Reading stays open to any key.
  auto profile = get_setting(*db, "personalProfile");
  QV_ASSERT_OK(profile);
  ASSERT_TRUE(profile->has_value());
  EXPECT_EQ((*profile)->value, Json({{"a", 1}}));
}

TEST_F(SettingsTest, ValuesAreStoredAsCompactTextWithSortedKeys) {
  QV_ASSERT_OK(save_setting(*db, "uiScale", Json(110)));
  EXPECT_EQ(stored_text("uiScale"), "110");

  QV_ASSERT_OK(save_setting(*db, "lowPerformanceMode", Json(nullptr)));
  EXPECT_EQ(stored_text("lowPerformanceMode"), "null");
  auto null_entry = get_setting(*db, "lowPerformanceMode");
  QV_ASSERT_OK(null_entry);
  ASSERT_TRUE(null_entry->has_value()) << "a stored null is an entry, not a missing row";
  EXPECT_TRUE((*null_entry)->value.is_null());

  auto doc = json::parse(R"({"zeta":[{"b":2,"a":1}],"alpha":{"y":"文","x":null},"Beta":true})");
  ASSERT_TRUE(doc.has_value());
  QV_ASSERT_OK(save_setting(*db, "homeroom.workspace.v1", *doc));
  // Keys are sorted by bytes, so "Beta" comes before "alpha". Objects nested inside arrays are
  // sorted too, and no spaces are written.
  EXPECT_EQ(stored_text("homeroom.workspace.v1"), R"({"Beta":true,"alpha":{"x":null,"y":"文"},"zeta":[{"a":1,"b":2}]})");

  std::string reply;
  auto entry = get_setting(*db, "homeroom.workspace.v1");
  QV_ASSERT_OK(entry);
  write_setting_entry(reply, **entry);
  EXPECT_EQ(reply, R"({"key":"homeroom.workspace.v1","value":{"Beta":true,"alpha":{"x":null,"y":"文"},"zeta":[{"a":1,"b":2}]},"updatedAt":")" +
                       (*entry)->updated_at + "\"}");
}

TEST_F(SettingsTest, MissingRowIsNoneAndBrokenTextReadsAsNull) {
  auto none = get_setting(*db, "density");
  QV_ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());

  {
    auto c = lock();
    QV_ASSERT_OK(c.run("INSERT INTO app_settings(key,value_json,updated_at) VALUES('density','{broken',"
                       "'2024-05-06T07:08:09.010Z')"));
  }
  auto broken = get_setting(*db, "density");
  QV_ASSERT_OK(broken);
  ASSERT_TRUE(broken->has_value());
  // Unparsable stored text still yields an entry, with a null value and the row's own time, rather
  // than an error.
  EXPECT_TRUE((*broken)->value.is_null());
  EXPECT_EQ((*broken)->updated_at, "2024-05-06T07:08:09.010Z");
}

TEST_F(SettingsTest, SavingAgainReplacesTheWholeValueAndRenewsTheTime) {
  QV_ASSERT_OK(save_setting(*db, "proxy", Json({{"mode", "manual"}, {"host", "h"}})));
  {
    auto c = lock();
    // Backdating the row lets the next save prove that it writes a new time, even within the same
    // millisecond.
    QV_ASSERT_OK(c.run("UPDATE app_settings SET updated_at='2000-01-01T00:00:00.000Z' WHERE key='proxy'"));
  }
  const auto rows = setting_rows();
  auto again = save_setting(*db, "proxy", Json({{"mode", "system"}}));
  QV_ASSERT_OK(again);
  EXPECT_EQ(setting_rows(), rows);
  EXPECT_EQ(stored_text("proxy"), R"({"mode":"system"})");
  EXPECT_GT(again->updated_at, std::string("2000-01-01T00:00:00.000Z"));
  // 24 characters is the fixed width of YYYY-MM-DDTHH:MM:SS.mmmZ, which also makes the string
  // comparison above a time comparison.
  EXPECT_EQ(again->updated_at.size(), 24u);
}

TEST_F(SettingsTest, SeededDefaultsAreReadable) {
  auto theme = get_setting(*db, "theme");
  QV_ASSERT_OK(theme);
  ASSERT_TRUE(theme->has_value());
  // A freshly migrated database already holds a theme row.
  EXPECT_EQ((*theme)->value, Json("system"));
}

}  // namespace
}  // namespace qv::storage
