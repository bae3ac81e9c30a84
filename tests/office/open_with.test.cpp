/*
 * Tests the Office/WPS opening commands by calling them by name through a fixture that has a
 * workspace root, a folder outside it, a discovery table and a launcher that records its calls.
 * Each test checks the JSON reply and then the launcher's recorded calls (kind, target, argument).
 * A refused request must therefore leave the call list unchanged. The fixture puts a docx inside
 * the workspace and registers an executable outside it as the "wps" location, which gives the app
 * id that open_with_selected_app accepts. Tests that drop the workspace or add a grant undo it
 * before they end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "office/launch_commands.hpp"
#include "office/office_package.hpp"
#include "office/open_with.hpp"
#include "office/support/opening_fixture.hpp"
#include "workspace/grants.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;
using opening_testing::write_bytes;
using opening_testing::write_executable;

// Fixture shared by every OpenWith test: one managed document and one discoverable WPS Writer
// executable.
class OpenWith : public opening_testing::OpeningFixture {
 protected:
  // The executable lives under outside(), not the workspace, so selecting a program never depends
  // on the program being inside the workspace root.
  OpenWith() {
    fs::create_directories(root() / "教学");
    docx = root() / "教学" / "教案.docx";
    write_bytes(docx, "x");
    writer = (outside() / "wps" / "wps").string();
    write_executable(writer);
    // Discovery reports this path for the "wps" key; app_id then derives the id that the tests
    // send as appId.
    discovery_->locations["wps"] = {writer};
    writer_id = app_id(OfficeAppId::wps_writer, writer);
  }
  // docx is the managed file; writer is the executable path that the launcher's "start" call must
  // receive; writer_id is the derived id.
  fs::path docx;
  std::string writer, writer_id;
};

// The first call opens the docx through the default program and records exactly one "open" call on
// the docx path.
TEST_F(OpenWith, OfficeFilesOpenWithTheDefaultProgramAndOtherFilesOnlyThroughTheMediaCommands) {
  const Json r = ok("open_with_system_default", {{"filePath", docx.string()}});
  EXPECT_EQ(r, (Json{{"mode", "system_default"},
                     {"applicationName", "Windows 系统默认程序"},
                     {"filePath", docx.string()},
                     {"processStarted", true}}));
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].kind, "open");
  EXPECT_EQ(launcher_->calls[0].target, docx.string());

  const fs::path video = root() / "教学" / "课堂.mp4";
  const fs::path bare = root() / "教学" / "README";
  write_bytes(video, "v");
  write_bytes(bare, "r");
  // An extension that is recognised but not Office (.mp4) gets a type message. The no-extension
  // paths below get a different code and message.
  EXPECT_EQ(err("open_with_system_default", {{"filePath", video.string()}})["message"],
            "该文件类型不在 P0-2 Office/WPS 原型支持范围内。");
  // Both "README" and a name ending in a bare dot count as having no extension, and both commands
  // refuse them the same way.
  for (const auto& path : {bare, root() / "教学" / "trailing."}) {
    write_bytes(path, "t");
    for (const char* name : {"open_with_system_default", "open_with_selected_app"}) {
      // simulateLaunchFailure is false so that the refusal can only come from the extension check.
      const Json e = err(name, {{"filePath", path.string()}, {"appId", writer_id}, {"simulateLaunchFailure", false}});
      EXPECT_EQ(e["code"], "FILE_UNSUPPORTED") << name;
      EXPECT_EQ(e["message"], "文件没有可识别的扩展名。") << name;
      EXPECT_EQ(e["retryable"], false);
    }
  }
  // None of the refusals reached the launcher; the count is still the single open from the start
  // of the test.
  EXPECT_EQ(launcher_->calls.size(), 1u);
  // The media and managed-file commands skip the Office type check. Two commands times two paths
  // add 4 calls, giving 5 in total.
  for (const char* name : {"open_media_with_system_default", "open_managed_file_with_system_default"}) {
    for (const auto& path : {video, bare}) {
      EXPECT_EQ(ok(name, {{"filePath", path.string()}})["filePath"], path.string()) << name;
    }
  }
  EXPECT_EQ(launcher_->calls.size(), 5u);
}

// Path checks run before any launch. Outside paths need a grant, a missing file inside the root is
// FILE_NOT_FOUND, and neither touches the launcher.
TEST_F(OpenWith, PathsOutsideTheWorkspaceAreRefusedUnlessGranted) {
  const fs::path outside_file = outside() / "x.docx";
  write_bytes(outside_file, "x");
  for (const char* name : {"open_with_system_default", "open_media_with_system_default", "open_with_windows_dialog",
                           "reveal_file_in_explorer"}) {
    // The same four commands that open or reveal paths all report PATH_NOT_AUTHORIZED for an
    // ungranted file outside the root.
    EXPECT_EQ(err(name, {{"filePath", outside_file.string()}})["code"], "PATH_NOT_AUTHORIZED") << name;
  }
  EXPECT_EQ(err("open_with_system_default", {{"filePath", (root() / "none.docx").string()}})["code"], "FILE_NOT_FOUND");
  EXPECT_TRUE(launcher_->calls.empty());
  // After the grant, the same outside file opens. The grant is revoked straight away so that it
  // cannot affect later checks.
  ASSERT_TRUE(workspace::grant_path(outside_file));
  EXPECT_EQ(ok("open_with_system_default", {{"filePath", outside_file.string()}})["filePath"], outside_file.string());
  workspace::revoke_grant(outside_file);

  // With no workspace, every path command fails with WORKSPACE_NOT_INITIALIZED, even for the docx
  // that exists inside the old root.
  ASSERT_TRUE(app::replace_workspace(*state_, nullptr));
  for (const char* name : {"open_with_system_default", "open_media_with_system_default", "open_with_windows_dialog",
                           "reveal_file_in_explorer"}) {
    EXPECT_EQ(err(name, {{"filePath", docx.string()}})["code"], "WORKSPACE_NOT_INITIALIZED") << name;
  }
  // Puts the fixture's workspace back so that the state after the test matches the fixture.
  ASSERT_TRUE(app::replace_workspace(*state_, workspace_));
}

// Every shell failure code is tried against every operation, so 6 codes by 5 ops gives 30 replies.
// Known codes map to a shared error code. Other codes, including 0, fall back to the operation's
// own code.
TEST_F(OpenWith, ShellFailuresAreMappedByTheirCode) {
  struct Case {
    int code;
    const char* expected;
  } cases[] = {{31, "NO_DEFAULT_HANDLER"}, {2, "FILE_NOT_FOUND"}, {3, "FILE_NOT_FOUND"}, {5, "PERMISSION_DENIED"},
               {8, nullptr}, {0, nullptr}};
  // One operation under test, with the code it reports for an unmapped failure and its fixed
  // message.
  struct Op {
    const char* name;
    Json args;
    const char* own_code;
    const char* message;
  } ops[] = {
      {"open_with_system_default", {{"filePath", docx.string()}}, "NO_DEFAULT_HANDLER", "Windows 没有为该文件找到可用的默认程序。"},
      {"open_with_windows_dialog", {{"filePath", docx.string()}}, "NO_DEFAULT_HANDLER", "Windows 无法显示“打开方式”选择器。"},
      {"reveal_file_in_explorer", {{"filePath", (root() / "教学").string()}}, "APPLICATION_LAUNCH_FAILED", "无法打开文件夹。"},
      {"reveal_file_in_explorer", {{"filePath", docx.string()}}, "APPLICATION_LAUNCH_FAILED", "无法在资源管理器中定位文件。"},
      {"open_external_url", {{"url", "https://example.org/"}}, "OPEN_URL_FAILED", "无法用系统浏览器打开链接。"},
  };
  // The launcher fails every call with the same code until the next iteration replaces the
  // outcome.
  for (const auto& c : cases) {
    launcher_->outcome = ShellOutcome::failure(c.code);
    for (const auto& op : ops) {
      const Json e = err(op.name, op.args);
      // Example: code 8 on reveal_file_in_explorer has no mapping, so the reply code is
      // APPLICATION_LAUNCH_FAILED. Code 31 on the same op gives NO_DEFAULT_HANDLER.
      EXPECT_EQ(e["code"], c.expected ? c.expected : op.own_code) << op.name << " " << c.code;
      EXPECT_EQ(e["message"], op.message);
      EXPECT_EQ(e["retryable"], true);
      // The raw code always comes back in details.shellExecuteCode, and the message stays the
      // operation's own whatever the code.
      EXPECT_EQ(e["details"], (Json{{"shellExecuteCode", c.code}}));
    }
  }
}

// Folders are opened, existing files are revealed, and a missing file falls back to opening its
// parent folder. All three go to the launcher in this order.
TEST_F(OpenWith, RevealOpensFoldersShowsFilesAndFallsBackToTheExistingFolder) {
  // Leading and trailing spaces around the path are trimmed before it is resolved; the first
  // recorded target is the bare folder path.
  ok("reveal_file_in_explorer", {{"filePath", "  " + (root() / "教学").string() + " "}});
  const Json file = ok("reveal_file_in_explorer", {{"filePath", docx.string()}});
  EXPECT_EQ(file["mode"], "reveal");
  EXPECT_EQ(file["applicationName"], "Windows 文件资源管理器");
  // The deleted file is not an error. The reply reports the folder that was actually opened as
  // filePath.
  const Json gone = ok("reveal_file_in_explorer", {{"filePath", (root() / "教学" / "已删除.docx").string()}});
  EXPECT_EQ(gone["filePath"], (root() / "教学").string());
  ASSERT_EQ(launcher_->calls.size(), 3u);
  EXPECT_EQ(launcher_->calls[0].kind, "open");
  EXPECT_EQ(launcher_->calls[0].target, (root() / "教学").string());
  EXPECT_EQ(launcher_->calls[1].kind, "reveal");
  EXPECT_EQ(launcher_->calls[1].target, docx.string());
  EXPECT_EQ(launcher_->calls[2].kind, "open");
  EXPECT_EQ(launcher_->calls[2].target, (root() / "教学").string());
}

TEST_F(OpenWith, OutputPathsInTheWorkspaceResolveEvenWhenThePolicyRefusesThem) {
  // A missing path below a missing folder cannot be canonicalised: it is taken as it is
  // when it lies below the root, and ".." cannot climb out of the root that way.
  const fs::path missing = root() / "新" / "结果.docx";
  // No file or folder exists at this path, yet it resolves to itself because it lies under the
  // root.
  EXPECT_EQ(resolve_output_path_for_open(workspace(), missing.string()).value(), missing);
  // root/../none climbs out of the root without existing, so it reports FILE_NOT_FOUND rather than
  // PATH_NOT_AUTHORIZED.
  auto escaped = resolve_output_path_for_open(workspace(), (root() / ".." / "none" / "x.docx").string());
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().code, "FILE_NOT_FOUND");
  const fs::path outside_file = outside() / "y.docx";
  write_bytes(outside_file, "y");
  // An existing file outside the root is refused for lack of authorisation.
  EXPECT_EQ(resolve_output_path_for_open(workspace(), outside_file.string()).error().code, "PATH_NOT_AUTHORIZED");
  // The ".." inside the root normalises back to the existing docx.
  EXPECT_EQ(resolve_output_path_for_open(workspace(), (root() / "教学" / ".." / "教学" / "教案.docx").string()).value(),
            docx);
}

// Choosing a program ends in one "start" call with the executable as target and the document as
// its single argument.
TEST_F(OpenWith, AChosenProgramIsLookedUpAgainCheckedAndStartedWithThePathAsItsOnlyArgument) {
  const Json r = ok("open_with_selected_app", {{"filePath", docx.string()}, {"appId", writer_id}, {"simulateLaunchFailure", false}});
  EXPECT_EQ(r, (Json{{"mode", "selected_application"},
                     {"applicationName", "WPS Writer"},
                     {"filePath", docx.string()},
                     {"processStarted", true}}));
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].kind, "start");
  EXPECT_EQ(launcher_->calls[0].target, writer);
  EXPECT_EQ(launcher_->calls[0].argument, docx.string());

  const fs::path sheet = root() / "教学" / "成绩.xlsx";
  write_bytes(sheet, "s");
  struct Case {
    Json args;
    const char* code;
    const char* message;
    Json details;
  } cases[] = {
      {{{"filePath", docx.string()}, {"appId", "simulated-wps"}, {"simulateLaunchFailure", true}},
       "PREFERRED_APP_UNAVAILABLE",
       "所选程序已不可用，请重新选择或使用系统默认程序。",
       {{"fallbackAvailable", true}}},
      {{{"filePath", sheet.string()}, {"appId", writer_id}, {"simulateLaunchFailure", true}},
       "FILE_UNSUPPORTED",
       "所选程序未声明支持该文件类型。",
       nullptr},
      {{{"filePath", docx.string()}, {"appId", writer_id}, {"simulateLaunchFailure", true}},
       "APPLICATION_LAUNCH_FAILED",
       "已模拟外部程序启动失败；文件未被修改。",
       {{"simulated", true}}},
  };
  // None of these three cases reaches the launcher. The unknown id and the type mismatch are
  // decided before the simulated failure, even though simulateLaunchFailure is true.
  for (const auto& c : cases) {
    const Json e = err("open_with_selected_app", c.args);
    EXPECT_EQ(e["code"], c.code) << c.args.dump();
    EXPECT_EQ(e["message"], c.message);
    // value("details", Json()) yields null when the key is absent, which matches the nullptr
    // expected for FILE_UNSUPPORTED.
    EXPECT_EQ(e.value("details", Json()), c.details);
  }
  // Now the real start is attempted and fails. It reports a launch failure with a fallback, not a
  // simulated one.
  launcher_->start_succeeds = false;
  const Json failed = err("open_with_selected_app", {{"filePath", docx.string()}, {"appId", writer_id}, {"simulateLaunchFailure", false}});
  EXPECT_EQ(failed["code"], "APPLICATION_LAUNCH_FAILED");
  EXPECT_EQ(failed["message"], "外部 Office/WPS 程序启动失败，原文件保持不变。");
  EXPECT_EQ(failed["details"], (Json{{"fallbackAvailable", true}}));
  // Two starts in total: the successful one at the top and this failed one.
  EXPECT_EQ(launcher_->calls.size(), 2u);
}

// An executable that disappears between discovery and launch is caught before the launcher is
// called, and the error names the app id.
TEST_F(OpenWith, AProgramWhoseExecutableWentAfterDiscoveryIsReportedWithItsId) {
  // Takes the first discovered application, which in this fixture is the registered WPS Writer.
  const auto app = discover_office_environment().applications.at(0);
  fs::remove(writer);
  auto r = launch_selected_application(app, docx, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PREFERRED_APP_UNAVAILABLE");
  EXPECT_EQ(r.error().message, "此前选择的打开程序已不存在，请重新选择或使用系统默认程序。");
  EXPECT_EQ(r.error().details, (Json{{"appId", writer_id}, {"fallbackAvailable", true}}));
  EXPECT_TRUE(launcher_->calls.empty());
}

// Opening a pptx made from the legacy parts rewrites it into a package that passes verification.
// It leaves no .legacy.bak file next to it.
TEST_F(OpenWith, ALegacyBlankPresentationIsRepairedBeforeItIsOpened) {
  const fs::path pptx = root() / "教学" / "旧课件.pptx";
  // This local PackageWriter hides the fixture's writer string for the rest of the test.
  PackageWriter writer;
  for (const auto& part : legacy_presentation_parts()) ASSERT_TRUE(writer.add(part.name, part.bytes));
  write_bytes(pptx, writer.finish().value());
  ok("open_with_system_default", {{"filePath", pptx.string()}});
  EXPECT_TRUE(verify_office_package(pptx, "pptx"));
  EXPECT_FALSE(fs::exists(root() / "教学" / "旧课件.pptx.legacy.bak"));
  const std::string after = [&] {
    std::ifstream in(pptx, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  PackageWriter legacy;
  for (const auto& part : legacy_presentation_parts()) ASSERT_TRUE(legacy.add(part.name, part.bytes));
  // A second package built from the same parts is the reference, so a byte difference shows that
  // the file was changed.
  EXPECT_NE(after, legacy.finish().value());
}

// Only lowercase http/https URLs with a host and no inner whitespace, backslash or control
// characters are passed on. Surrounding whitespace, including U+3000, is trimmed first.
TEST_F(OpenWith, OnlyPlainHttpAndHttpsLinksAreHandedToTheBrowser) {
  const std::string long_tail(2047 - std::string("https://a.b/").size(), 'x');
  struct Case {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://example.org/path?q=1#f", true},
      {"  http://example.org  ", true},
      {"https://a.b/" + long_tail, true},
      {"https://a.b/" + long_tail + "x", false},
      {"HTTPS://example.org", false},
      {"https://", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#f", false},
      {"https://exa mple.org", false},
      {"https://example.org/\tx", false},
      {"https://example.org/\\x", false},
      {"https://example.org/\u3000x", false},
      {"https://example.org/\u00a0x", false},
      {"https://example.org/\u0085x", false},
      {"https://example.org/\u009fx", false},
      {" \u3000https://example.org/\u3000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  // Each case starts with an empty call list, so a refusal can be checked as "no launch".
  for (const auto& c : cases) {
    launcher_->calls.clear();
    const Json reply = call("open_external_url", {{"url", c.url}});
    EXPECT_EQ(reply["ok"], c.accepted) << c.url;
    if (c.accepted) {
      EXPECT_TRUE(reply["data"].is_null());
      ASSERT_EQ(launcher_->calls.size(), 1u);
      EXPECT_EQ(launcher_->calls[0].target, std::string(text::trim(c.url)));
    } else {
      // Every refusal has the same non-retryable INVALID_URL reply whatever the reason.
      EXPECT_EQ(reply["error"], (Json{{"code", "INVALID_URL"}, {"message", "只能打开 http/https 链接。"}, {"retryable", false}}))
          << c.url;
      EXPECT_TRUE(launcher_->calls.empty());
    }
  }
}

// simulate_office_failure never succeeds. Known types give their own error, and any other
// spelling, case or leading space gives INVALID_ARGUMENT. Every reply carries details.simulated.
TEST_F(OpenWith, TheOfficeFailureSwitchAlwaysFails) {
  struct Case {
    const char* type;
    const char* code;
    const char* message;
    bool retryable;
  } cases[] = {
      {"program_missing", "OFFICE_NOT_INSTALLED",
       "未找到可用于该文件类型的 Office/WPS 程序；文件仍可管理，也可以打开所在位置。", true},
      {"launch_failure", "APPLICATION_LAUNCH_FAILED", "外部程序启动失败；原文件保持不变，可重新选择程序或使用系统默认程序。",
       true},
      {"Launch_failure", "INVALID_ARGUMENT", "未知的 Office 异常模拟类型。", false},
      {" launch_failure", "INVALID_ARGUMENT", "未知的 Office 异常模拟类型。", false},
  };
  for (const auto& c : cases) {
    const Json e = err("simulate_office_failure", {{"failureType", c.type}});
    EXPECT_EQ(e, (Json{{"code", c.code}, {"message", c.message}, {"retryable", c.retryable}, {"details", {{"simulated", true}}}}))
        << c.type;
  }
}

}  // namespace
}  // namespace qv::office

namespace qv::office {
namespace {

// Each of the 13 command names must be registered in the command table.
TEST_F(OpenWith, EveryOfficeCommandIsBound) {
  for (const char* name :
       {"list_available_office_apps", "get_preferred_app_for_extension", "set_preferred_app_for_extension",
        "list_file_type_preferences", "office_file_list", "open_with_system_default",
        "open_managed_file_with_system_default", "open_media_with_system_default", "open_with_selected_app",
        "open_with_windows_dialog", "reveal_file_in_explorer", "open_external_url", "simulate_office_failure"}) {
    EXPECT_NE(commands::bound_function(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace qv::office
