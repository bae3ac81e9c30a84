/*
 * Drives the storage commands through the real command entry of StorageCommandTest and checks
 * their JSON replies. Settings, greetings, reminders and diagnostics each answer with an ok/data
 * or ok/error envelope, and the entry refuses malformed arguments before the command body runs.
 * Tests chain calls on one workspace, so later assertions depend on state left by earlier calls in
 * the same test, such as a pinned greeting or a claimed reminder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "storage/support/command_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::storage {
namespace {

using testing::StorageCommandTest;

// Reads the fields with value() and an empty default, so a reply without code or message fails the
// comparison instead of throwing; dump() prints the whole error on failure.
void expect_error(const Json& error, const std::string& code, const std::string& message) {
  EXPECT_EQ(error.value("code", ""), code) << error.dump();
  EXPECT_EQ(error.value("message", ""), message) << error.dump();
}

class StorageCommands : public StorageCommandTest {};

TEST_F(StorageCommands, EveryCommandNeedsAnOpenWorkspace) {
  // With no workspace open, every listed command gives the same reply, even for the unknown ids
  // used here.
  close_workspace();
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"setting_get", R"({"key":"theme"})"},
      {"setting_set", R"({"key":"theme","value":"dark"})"},
      {"greeting_get", "{}"},
      {"greeting_next", "{}"},
      {"greeting_pin", R"({"quoteId":"builtin-1"})"},
      {"greeting_favorite", R"({"quoteId":"builtin-1","favorite":true})"},
      {"reminder_schedule", R"({"targetType":"task","targetId":"t","scheduledAt":"2030-01-01T00:00:00.000Z"})"},
      {"reminder_snooze", R"({"id":"x","scheduledAt":"2030-01-01T00:00:00.000Z"})"},
      {"reminder_cancel", R"({"targetType":"task","targetId":"t"})"},
      {"reminder_claim_due", "{}"},
      {"reminder_list", "{}"},
      {"diagnostics_export", R"({"targetDirectory":"/tmp"})"},
      {"diagnostics_clear", "{}"},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call_text(name, args),
              R"({"ok":false,"error":{"code":"WORKSPACE_NOT_INITIALIZED","message":"请先选择或重新打开主工作区。","retryable":false}})");
  }
}

TEST_F(StorageCommands, SettingsRoundTrip) {
  // A key with no row answers data null, whereas a stored null below answers an object whose value
  // is null.
  EXPECT_EQ(call_text("setting_get", R"({"key":"density"})"), R"({"ok":true,"data":null})");
  const Json set = call_ok("setting_set", R"({"key":"uiScale","value":110})");
  EXPECT_EQ(set["key"], "uiScale");
  EXPECT_EQ(set["value"], 110);
  const std::string updated = set["updatedAt"].get<std::string>();
  EXPECT_EQ(call_text("setting_get", R"({"key":"uiScale"})"),
            R"({"ok":true,"data":{"key":"uiScale","value":110,"updatedAt":")" + updated + R"("}})");

  // Documents come back with their keys sorted; null is a value, not a missing row.
  const std::string doc = call_text("setting_set", R"({"key":"grades.workspace.v1","value":{"z":1,"a":[{"y":2,"b":3}]}})");
  // Checked in the raw text, because parsing the reply back would not show the order in which keys
  // were written.
  EXPECT_NE(doc.find(R"("value":{"a":[{"b":3,"y":2}],"z":1})"), std::string::npos) << doc;
  EXPECT_TRUE(call_ok("setting_set", R"({"key":"lowPerformanceMode","value":null})")["value"].is_null());
  const Json null_entry = call_ok("setting_get", R"({"key":"lowPerformanceMode"})");
  EXPECT_TRUE(null_entry.is_object());
  EXPECT_TRUE(null_entry["value"].is_null());
}

TEST_F(StorageCommands, SettingErrors) {
  const Json refused = call_error("setting_set", R"({"key":"Theme","value":"dark"})");
  // A well-formed but unsupported key fails inside the command body as an error reply. The three
  // malformed calls after it never reach the body, and their refusal text names the offending
  // field.
  EXPECT_EQ(refused.dump(), R"({"code":"INVALID_ARGUMENT","message":"不支持的设置项。","retryable":false})");
  EXPECT_NE(call_rejected("setting_set", R"({"key":"theme"})").find("value"), std::string::npos);
  EXPECT_NE(call_rejected("setting_get", R"({"key":5})").find("key"), std::string::npos);
  EXPECT_NE(call_rejected("setting_get", "{}").find("key"), std::string::npos);
}

TEST_F(StorageCommands, GreetingCommands) {
  const Json today = call_ok("greeting_get");
  // Today's greeting has four fields and comes back unchanged on a second call.
  EXPECT_EQ(today.size(), 4u);
  EXPECT_EQ(call_ok("greeting_get"), today);
  const std::string shown = today["id"];

  const Json next = call_ok("greeting_next");
  EXPECT_NE(next["id"], shown);

  const Json pinned = call_ok("greeting_pin", R"({"quoteId":"builtin-8"})");
  EXPECT_EQ(pinned["id"], "builtin-8");
  EXPECT_EQ(pinned["isPinned"], true);
  EXPECT_EQ(call_ok("greeting_get")["id"], "builtin-8");
  // A null quoteId, or none at all, unpins but keeps showing the same quote.
  const Json unpinned = call_ok("greeting_pin", R"({"quoteId":null})");
  EXPECT_EQ(unpinned["id"], "builtin-8");
  EXPECT_EQ(unpinned["isPinned"], false);
  EXPECT_EQ(call_ok("greeting_pin", "{}")["isPinned"], false);

  const Json fav = call_ok("greeting_favorite", R"({"quoteId":"builtin-8","favorite":true})");
  EXPECT_EQ(fav["isFavorite"], true);
  EXPECT_EQ(call_ok("greeting_get")["isFavorite"], true);
  EXPECT_EQ(call_ok("greeting_favorite", R"({"quoteId":"builtin-8","favorite":false})")["isFavorite"], false);

  // Unknown ids fail with FILE_NOT_FOUND and, as the check below shows, leave the shown greeting
  // unchanged.
  expect_error(call_error("greeting_pin", R"({"quoteId":"builtin-999"})"), "FILE_NOT_FOUND", "问候语不存在。");
  expect_error(call_error("greeting_favorite", R"({"quoteId":"builtin-999","favorite":true})"), "FILE_NOT_FOUND",
               "问候语不存在。");
  EXPECT_EQ(call_ok("greeting_get")["id"], "builtin-8");
  EXPECT_NE(call_rejected("greeting_favorite", R"({"quoteId":"builtin-8"})").find("favorite"), std::string::npos);
}

TEST_F(StorageCommands, ReminderCommands) {
  // A time already past makes the reminder due at once, so the claim below returns it.
  const Json r = call_ok("reminder_schedule",
                         R"({"targetType":"task","targetId":"t1","scheduledAt":"2020-01-01T00:00:00.000Z"})");
  EXPECT_EQ(r["state"], "scheduled");
  EXPECT_TRUE(r["lastTriggeredAt"].is_null());
  const std::string id = r["id"];

  const Json claimed = call_ok("reminder_claim_due");
  ASSERT_EQ(claimed.size(), 1u);
  EXPECT_EQ(claimed[0]["id"], id);
  // The claimed copy still shows the state from before the claim, while the list afterwards shows
  // it triggered. A second claim finds nothing due.
  EXPECT_EQ(claimed[0]["state"], "scheduled");
  EXPECT_EQ(call_ok("reminder_claim_due"), Json::array());

  const Json listed = call_ok("reminder_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "triggered");
  EXPECT_TRUE(listed[0]["lastTriggeredAt"].is_string());

  const Json snoozed = call_ok("reminder_snooze", R"({"id":")" + id + R"(","scheduledAt":"2999-01-01T00:00:00.000Z"})");
  EXPECT_EQ(snoozed["state"], "snoozed");
  EXPECT_EQ(snoozed["scheduledAt"], "2999-01-01T00:00:00.000Z");

  // The data is the number of reminders cancelled, 1 then 0, so cancelling twice is not an error.
  EXPECT_EQ(call_text("reminder_cancel", R"({"targetType":"task","targetId":"t1"})"), R"({"ok":true,"data":1})");
  EXPECT_EQ(call_text("reminder_cancel", R"({"targetType":"task","targetId":"t1"})"), R"({"ok":true,"data":0})");

  expect_error(call_error("reminder_snooze", R"({"id":"missing","scheduledAt":"2999-01-01T00:00:00.000Z"})"),
               "FILE_NOT_FOUND", "提醒不存在。");
  const std::string bad_time = "提醒时间必须是 UTC 时间，格式为 YYYY-MM-DDTHH:MM:SS.mmmZ。";
  // Only UTC times with milliseconds and a Z pass; an offset time and a bare date get the same
  // message.
  expect_error(call_error("reminder_schedule",
                          R"({"targetType":"task","targetId":"t2","scheduledAt":"2030-01-01T08:00:00+08:00"})"),
               "INVALID_ARGUMENT", bad_time);
  expect_error(call_error("reminder_snooze", R"({"id":")" + id + R"(","scheduledAt":"2030-01-01"})"),
               "INVALID_ARGUMENT", bad_time);
  // The refused calls added no reminder, so the list still holds just one.
  EXPECT_EQ(call_ok("reminder_list").size(), 1u);
  EXPECT_NE(call_rejected("reminder_schedule", R"({"targetType":"task","targetId":"t2"})").find("scheduledAt"),
            std::string::npos);
}

TEST_F(StorageCommands, DiagnosticsCommands) {
  {
    auto c = db().lock();
    ASSERT_TRUE(c.has_value());
    // A log row inserted directly gives the export something to write.
    ASSERT_TRUE(c->exec("INSERT INTO local_log_events(id,occurred_at,module,level,error_code,operation_type,result) "
                        "VALUES('e1','2024-01-01T00:00:00.000Z','storage','warn',NULL,'backup','ok')")
                    .has_value());
  }
  const std::string target = (root() / "诊断").native();
  const Json path = call_ok("diagnostics_export", R"({"targetDirectory":")" + target + R"("})");
  ASSERT_TRUE(path.is_string());
  // The export is a file with a fixed name prefix inside the target folder. Its content is
  // indented JSON, hence the space after the colon.
  EXPECT_TRUE(path.get<std::string>().starts_with(target + "/quorvane-diagnostics-"));
  std::ifstream in(path.get<std::string>());
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("\"module\": \"storage\""), std::string::npos) << content;

  EXPECT_EQ(call_text("diagnostics_clear"), R"({"ok":true,"data":true})");
  const Json empty = call_ok("diagnostics_export", R"({"targetDirectory":")" + target + R"("})");
  std::ifstream again(empty.get<std::string>());
  // After clearing, an export still succeeds and writes an empty array.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "[]");

  // Outside the workspace only a granted folder will do.
  testing::TempDir elsewhere;
  const std::string outside = (elsewhere.path() / "out").native();
  // A folder outside the workspace is refused until it is granted. Grants are cleared right after
  // the call so that no later test inherits them.
  const Json refused = call_error("diagnostics_export", R"({"targetDirectory":")" + outside + R"("})");
  EXPECT_EQ(refused.value("code", ""), "PATH_NOT_AUTHORIZED");
  ASSERT_TRUE(workspace::grant_path(elsewhere.path()).has_value());
  const Json granted = call_ok("diagnostics_export", R"({"targetDirectory":")" + outside + R"("})");
  workspace::clear_grants();
  EXPECT_TRUE(granted.is_string());
  EXPECT_TRUE(std::filesystem::exists(granted.get<std::string>()));

  // A relative path is refused by the body with INVALID_ARGUMENT, while a missing targetDirectory
  // never reaches the body.
  expect_error(call_error("diagnostics_export", R"({"targetDirectory":"relative/dir"})"), "INVALID_ARGUMENT",
               "诊断目录必须是绝对路径，且不能包含“..”。");
  EXPECT_NE(call_rejected("diagnostics_export", "{}").find("targetDirectory"), std::string::npos);
}

}  // namespace
}  // namespace qv::storage
