/*
 * Exercises the file-type preference commands through OpeningFixture. These commands list the
 * seven supported extensions, read or set the preferred program for one extension, and list the
 * available Office programs. The fixture constructor places two executables where the discovery
 * stub will find them and computes their app ids, which the tests then pass to
 * set_preferred_app_for_extension. Tests check that stored rows, replies and fallbacks agree, that
 * refused choices leave stored rows untouched, and that a row of the wrong type surfaces as a
 * database error. They also check that every command requires an open workspace.
 */
#include <gtest/gtest.h>

#include "office/support/opening_fixture.hpp"

namespace qv::office {
namespace {

using opening_testing::write_executable;

class FileTypePreferences : public opening_testing::OpeningFixture {
 protected:
  // Two executables are written outside the root under the names the discovery stub maps for "wps"
  // and "et". app_id turns each program kind and path into the id the commands accept.
  FileTypePreferences() {
    writer = (outside() / "wps" / "wps").string();
    sheets = (outside() / "wps" / "et").string();
    write_executable(writer);
    write_executable(sheets);
    discovery_->locations["wps"] = {writer};
    discovery_->locations["et"] = {sheets};
    writer_id = app_id(OfficeAppId::wps_writer, writer);
    sheets_id = app_id(OfficeAppId::wps_spreadsheets, sheets);
  }
  std::string writer, sheets, writer_id, sheets_id;
};

// Checks the reply for an extension with no chosen program. All program fields are null, available
// is true, there is no warning, and updatedAt is a timestamp ending in Z.
void expect_system_default(const Json& p, const std::string& extension) {
  EXPECT_EQ(p["extension"], extension);
  EXPECT_TRUE(p["appId"].is_null());
  EXPECT_TRUE(p["displayName"].is_null());
  EXPECT_TRUE(p["executablePath"].is_null());
  EXPECT_EQ(p["useSystemDefault"], true);
  EXPECT_EQ(p["available"], true);
  EXPECT_TRUE(p["warning"].is_null());
  EXPECT_TRUE(p["updatedAt"].get<std::string>().ends_with("Z"));
}

TEST_F(FileTypePreferences, AnEmptyTableListsTheSevenTypesAsSystemDefaults) {
  // A stored row for txt, an unsupported extension, does not appear in the listing. The listing
  // still reports exactly seven types, in this fixed order, all as system defaults.
  exec("INSERT INTO file_type_preferences(extension, use_system_default, updated_at) VALUES('txt', 1, 'x')");
  const Json list = ok("list_file_type_preferences", Json::object());
  ASSERT_EQ(list.size(), 7u);
  const char* order[] = {"docx", "pptx", "xlsx", "doc", "ppt", "xls", "pdf"};
  for (std::size_t i = 0; i < 7; ++i) expect_system_default(list[i], order[i]);
  // The parsed values lose the key order; the reply text shows it.
  auto answer = entry_->call("get_preferred_app_for_extension", R"({"extension":"docx"})");
  EXPECT_TRUE(answer.text.starts_with(R"({"ok":true,"data":{"extension":"docx","appId":null,"displayName":null,)"
                                      R"("executablePath":null,"useSystemDefault":true,"available":true,"warning":null,)"
                                      R"("updatedAt":")"))
      << answer.text;
}

TEST_F(FileTypePreferences, AChoiceIsStoredAndAGoneProgramFallsBackWithoutChangingTheRow) {
  // The extension is trimmed, stripped of its dot and lowercased, so " .DOCX" is stored as docx.
  // The get call normalizes "DOCX" the same way and returns an identical reply.
  const Json stored = ok("set_preferred_app_for_extension", {{"extension", " .DOCX"}, {"appId", writer_id}});
  EXPECT_EQ(stored["extension"], "docx");
  EXPECT_EQ(stored["appId"], writer_id);
  EXPECT_EQ(stored["displayName"], "WPS Writer");
  EXPECT_EQ(stored["executablePath"], writer);
  EXPECT_EQ(stored["useSystemDefault"], false);
  EXPECT_EQ(stored["available"], true);
  EXPECT_EQ(ok("get_preferred_app_for_extension", {{"extension", "DOCX"}}), stored);

  // Putting a directory at the executable's path makes the program unavailable. The reply keeps
  // the stored id and path but reports the system default with a warning. updatedAt is unchanged
  // because nothing is rewritten.
  std::filesystem::remove(writer);
  std::filesystem::create_directory(writer);  // a folder in its place is no program either
  const Json fallback = ok("get_preferred_app_for_extension", {{"extension", ".docx"}});
  EXPECT_EQ(fallback["appId"], writer_id);
  EXPECT_EQ(fallback["executablePath"], writer);
  EXPECT_EQ(fallback["useSystemDefault"], true);
  EXPECT_EQ(fallback["available"], false);
  EXPECT_EQ(fallback["warning"], "此前选择的程序已不存在；本次回退为系统默认，请重新选择。");
  EXPECT_EQ(fallback["updatedAt"], stored["updatedAt"]);

  const Json list = ok("list_file_type_preferences", Json::object());
  EXPECT_EQ(list[0], fallback);
  expect_system_default(list[1], "pptx");
  // The row still holds use_system_default 0 and the app id, so the fallback exists only in
  // replies.
  auto c = db().lock();
  ASSERT_TRUE(c);
  auto st = c->prepare("SELECT use_system_default, app_id FROM file_type_preferences WHERE extension='docx'");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->column_i64(0), 0);
  EXPECT_EQ(st->column_text(1), writer_id);
}

TEST_F(FileTypePreferences, RefusedChoicesLeaveTheStoredRowAsItWas) {
  ok("set_preferred_app_for_extension", {{"extension", "pdf"}, {"appId", writer_id}});
  // Each refused call returns a code, a message and a retryable flag, with no details. An unknown
  // id counts as unavailable even for txt, which shows the program is looked up before the type is
  // checked. A known program that does not declare the type gives FILE_UNSUPPORTED with the
  // program message. An unsupported type with a known or null program gives the type message.
  struct Case {
    Json args;
    const char* code;
    const char* message;
    bool retryable;
  } cases[] = {
      // the program is looked up before the type is checked
      {{{"extension", "txt"}, {"appId", "office-app-0000000000000000"}},
       "PREFERRED_APP_UNAVAILABLE",
       "所选程序当前不可用，偏好未修改。",
       true},
      {{{"extension", "pdf"}, {"appId", "simulated-wps"}}, "PREFERRED_APP_UNAVAILABLE", "所选程序当前不可用，偏好未修改。", true},
      {{{"extension", "pdf"}, {"appId", sheets_id}}, "FILE_UNSUPPORTED", "所选程序未声明支持该文件类型，偏好未保存。", false},
      {{{"extension", "txt"}, {"appId", sheets_id}}, "FILE_UNSUPPORTED", "该文件类型不在 P0-2 Office/WPS 原型支持范围内。", false},
      {{{"extension", "txt"}, {"appId", nullptr}}, "FILE_UNSUPPORTED", "该文件类型不在 P0-2 Office/WPS 原型支持范围内。", false},
  };
  for (const auto& c : cases) {
    const Json e = err("set_preferred_app_for_extension", c.args);
    EXPECT_EQ(e["code"], c.code) << c.args.dump();
    EXPECT_EQ(e["message"], c.message) << c.args.dump();
    EXPECT_EQ(e["retryable"], c.retryable);
    EXPECT_FALSE(e.contains("details"));
  }
  // The pdf row set at the start still names the writer program after all the refused calls.
  EXPECT_EQ(ok("get_preferred_app_for_extension", {{"extension", "pdf"}})["appId"], writer_id);
  EXPECT_EQ(err("get_preferred_app_for_extension", {{"extension", "txt"}})["code"], "FILE_UNSUPPORTED");
}

TEST_F(FileTypePreferences, ReturningToTheSystemDefaultClearsTheProgram) {
  ok("set_preferred_app_for_extension", {{"extension", "xlsx"}, {"appId", sheets_id}});
  // An explicit null appId and an absent appId both reset to the system default. Repeating the
  // reset updates the same row, so the table ends with one row.
  for (const Json& args : {Json{{"extension", "xlsx"}, {"appId", nullptr}}, Json{{"extension", "xlsx"}}}) {
    const Json back = ok("set_preferred_app_for_extension", args);
    expect_system_default(back, "xlsx");
  }
  auto c = db().lock();
  ASSERT_TRUE(c);
  auto st = c->prepare("SELECT count(*) FROM file_type_preferences");
  ASSERT_TRUE(st && st->step().value());
  EXPECT_EQ(st->column_i64(0), 1);
}

TEST_F(FileTypePreferences, AnUnreadableRowEndsTheListingWithItsError) {
  // A stored value of the wrong type makes the third read fail.
  exec("INSERT INTO file_type_preferences(extension, app_id, use_system_default, updated_at) "
       "VALUES('xlsx', x'00ff', 0, '2026-01-01T00:00:00.000Z')");
  // The listing fails at that row and reports it as DATABASE_WRITE_FAILED, with the underlying
  // database error in details.
  const Json e = err("list_file_type_preferences", Json::object());
  EXPECT_EQ(e["code"], "DATABASE_WRITE_FAILED");
  EXPECT_EQ(e["message"], "本地数据库操作失败，真实文件未被标记为成功。");
  EXPECT_TRUE(e["details"].contains("databaseError"));
}

TEST_F(FileTypePreferences, EveryCommandNeedsAnOpenWorkspace) {
  // With the workspace detached, each of the four commands, office_file_list included, fails with
  // WORKSPACE_NOT_INITIALIZED. The workspace is reattached at the end.
  ASSERT_TRUE(app::replace_workspace(*state_, nullptr));
  for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
           {"list_file_type_preferences", Json::object()},
           {"get_preferred_app_for_extension", {{"extension", "docx"}}},
           {"set_preferred_app_for_extension", {{"extension", "docx"}, {"appId", writer_id}}},
           {"office_file_list", Json::object()}}) {
    EXPECT_EQ(err(name, args)["code"], "WORKSPACE_NOT_INITIALIZED") << name;
  }
  ASSERT_TRUE(app::replace_workspace(*state_, workspace_));
}

TEST_F(FileTypePreferences, TheProgramListAnswersRealAndSimulatedEnvironments) {
  // In the real environment, discovery finds both programs, the environment is classified as
  // wps_only, and WPS Spreadsheets is listed first. The simulated "neither" environment lists no
  // programs but still reports seven default handlers and the simulated flag. An unknown
  // simulation value leaves the call unresolved.
  const Json real = ok("list_available_office_apps", {{"simulation", "real"}});
  EXPECT_EQ(real["simulated"], false);
  EXPECT_EQ(real["environment"], "wps_only");
  ASSERT_EQ(real["applications"].size(), 2u);
  EXPECT_EQ(real["applications"][0]["displayName"], "WPS Spreadsheets");
  EXPECT_EQ(real["applications"][0]["id"], sheets_id);
  const Json neither = ok("list_available_office_apps", {{"simulation", "neither"}});
  EXPECT_EQ(neither["environment"], "neither");
  EXPECT_EQ(neither["applications"], Json::array());
  EXPECT_EQ(neither["defaultHandlers"].size(), 7u);
  EXPECT_EQ(neither["simulated"], true);
  auto refused = entry_->call("list_available_office_apps", R"({"simulation":"all"})");
  EXPECT_FALSE(refused.resolved);
}

}  // namespace
}  // namespace qv::office
