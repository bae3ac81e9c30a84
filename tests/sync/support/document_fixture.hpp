#pragma once
// A paired phone whose operations change the workspace documents, with direct access to
// the stored settings to seed a document and read it back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "storage/settings.hpp"
#include "support/command_calls.hpp"
#include "sync/support/operations_fixture.hpp"

namespace qv::sync::testing {

class DocumentFixture : public OperationsFixture {
 public:
  // The stored value, or the text "<absent>" when the setting has no row.
  Json setting(std::string_view key) {
    auto entry = storage::get_setting(*workspace_->database, key);
    if (!entry || !*entry) return Json("<absent>");
    return (*entry)->value;
  }
  // The stored value as the database holds it.
  std::string stored_text(std::string_view key) {
    auto entry = storage::get_setting(*workspace_->database, key);
    if (!entry || !*entry) return "<absent>";
    return (*entry)->value.dump();
  }
  void put(std::string_view key, const Json& value) {
    ASSERT_TRUE(storage::save_setting(*workspace_->database, key, value).has_value()) << key;
  }
  void remove_setting(std::string_view key) {
    qv::testing::exec_sql(*workspace_->database, "DELETE FROM app_settings WHERE key='" + std::string(key) + "'");
  }
  // A homeroom document holding the given classes.
  void put_classes(const Json& classes) {
    put("homeroom.workspace.v1", Json{{"activeClassId", "c-active"}, {"classes", classes}, {"schemaVersion", 2}});
  }
  // The class of the stored homeroom document with that id (null when there is none).
  Json stored_class(std::string_view id) {
    Json doc = setting("homeroom.workspace.v1");
    if (doc.is_object() && doc.contains("classes") && doc["classes"].is_array())
      for (const auto& c : doc["classes"])
        if (c.is_object() && c.value("id", "") == id) return c;
    return nullptr;
  }
};

// A stamp written by an operation: 2026-01-02T03:04:05+00:00.
inline bool is_stamp(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  return s.size() == 25 && s[10] == 'T' && s.ends_with("+00:00");
}

}  // namespace qv::sync::testing
