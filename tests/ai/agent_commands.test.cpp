// ai_format_word_document and open_agent_output through the command entry.
#include <gtest/gtest.h>

#include "ai/support/agent_host_support.hpp"
#include "ai/support/ai_fixture.hpp"
#include "office/office_package.hpp"
#include "office/platform_launcher.hpp"
#include "workspace/grants.hpp"

namespace qv::ai {
namespace {

using testing::AgentEnvironment;
using testing::EnvGuard;
using testing::FakeAgentHost;
using testing::HostScript;
using testing::RecordingLauncher;
using testing::write_text;
namespace fs = std::filesystem;

// A complete formatting config. AMalformedRequestIsRefusedBeforeTheBodyRuns removes marginRight to
// show that each field is required. The integer titleSize 22 reaches the host as 22.0.
Json config_json() {
  return Json{{"titleFont", "黑体"},   {"titleSize", 22},        {"titleBold", false},     {"titleAlignment", "center"},
              {"bodyFont", "宋体"},    {"bodySize", 12.5},       {"bodyAlignment", "left"}, {"lineSpacing", 1.5},
              {"firstLineIndent", 2},  {"paragraphAfter", 0},    {"marginTop", 2.54},      {"marginBottom", 2.54},
              {"marginLeft", 3.18},    {"marginRight", 3.18}};
}

// Members are initialized in declaration order, so host_ exists before host_var_ reads
// host_.script(). The two variables point the command at the fake host and at python3.
class AgentCommandsTest : public testing::AiFixture {
 protected:
  AgentCommandsTest()
      : env_(dir_.path() / "program"),
        host_(dir_.path() / "host"),
        host_var_("QUORVANE_AGENT_HOST", host_.script().string()),
        python_var_("QUORVANE_AGENT_PYTHON", "python3") {}

  fs::path root() const { return workspace_->root; }

  AgentEnvironment env_;
  FakeAgentHost host_;
  EnvGuard host_var_;
  EnvGuard python_var_;
};

// The outside file is granted only for this call and revoked right after. The reply passes the
// host's executedFiles through with itemType "file" added. The host's platformMutations come back
// as not applied, with empty summaries and no pending mutations.
TEST_F(AgentCommandsTest, AnOutsideDocumentIsCopiedInAndOnlyTheCopyGoesToTheHost) {
  const fs::path outside = dir_.path() / "桌面" / "通知.docx";
  write_text(outside, "word bytes");
  fs::create_directories(root() / "教学");
  ASSERT_TRUE(workspace::grant_path(outside));
  host_.reply(HostScript{
      R"({"ok":true,"content":"已完成排版。","executedFiles":[{"fileName":"通知-排版.docx","path":"/w/通知-排版.docx","sizeBytes":77}],)"
      R"("platformMutations":[{"kind":"task_create","title":"x"}]})",
      "", 0});
  const std::string reply = raw("ai_format_word_document", Json{{"request", {{"attachmentPath", outside.string()}, {"config", config_json()}}}});
  workspace::revoke_grant(outside);
  EXPECT_EQ(reply,
            R"({"ok":true,"data":{"content":"已完成排版。","provider":"local-word-formatter","model":"local-word-formatter",)"
            R"("executedFiles":[{"fileName":"通知-排版.docx","path":"/w/通知-排版.docx","sizeBytes":77,"itemType":"file"}],)"
            R"("platformApplied":false,"platformSummary":[],"needsConfirmation":false,"confirmationSummary":[],"pendingMutations":[]}})");

  // The request the fake host received: its attachmentPath is a copy inside the workspace's "教学"
  // folder with the same bytes, not the outside file. It also carries the workspace root and the
  // config under wordFormat.
  auto sent = json::parse(*host_.received());
  ASSERT_TRUE(sent);
  const fs::path given((*sent)["attachmentPath"].get<std::string>());
  EXPECT_NE(given, outside);
  EXPECT_EQ(given.parent_path().filename(), "教学");
  EXPECT_EQ(testing::read_text(given), "word bytes");
  EXPECT_EQ((*sent)["workspaceRoot"], root().string());
  EXPECT_EQ((*sent)["wordFormat"]["titleSize"], 22.0);
  // The host's mutations changed nothing: no task was created.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks"), 0);
}

// The host exits with code 2 and an error body. The command returns the host's code and message,
// marked retryable, with exitCode and stderr in details. Once the workspace is closed, the same
// request fails with WORKSPACE_NOT_INITIALIZED.
TEST_F(AgentCommandsTest, ErrorsOfTheStepsArePassedOnUnchanged) {
  write_text(root() / "教学" / "a.docx", "x");
  const Json request{{"attachmentPath", (root() / "教学" / "a.docx").string()}, {"config", config_json()}};
  host_.reply(HostScript{R"({"ok":false,"error":{"code":"WORD_LOCKED","message":"文档被占用。"}})", "", 2});
  Json e = err("ai_format_word_document", Json{{"request", request}});
  EXPECT_EQ(e, (Json{{"code", "WORD_LOCKED"}, {"message", "文档被占用。"}, {"retryable", true},
                     {"details", {{"exitCode", 2}, {"stderr", ""}}}}));

  close_workspace();
  EXPECT_EQ(err("ai_format_word_document", Json{{"request", request}})["code"], "WORKSPACE_NOT_INITIALIZED");
}

// Request parsing rejects the missing field with a message naming it, and the host never receives
// anything.
TEST_F(AgentCommandsTest, AMalformedRequestIsRefusedBeforeTheBodyRuns) {
  Json config = config_json();
  config.erase("marginRight");
  const std::string text =
      rejected("ai_format_word_document", Json{{"request", {{"attachmentPath", "/x.docx"}, {"config", config}}}});
  EXPECT_NE(text.find("missing field `marginRight`"), std::string::npos) << text;
  EXPECT_FALSE(host_.received());
}

// Swaps in a recording launcher for the test's lifetime and restores the previous one in the
// destructor. root() is canonical so it matches the paths the command hands to the launcher.
class OpenAgentOutputTest : public testing::AiFixture {
 protected:
  OpenAgentOutputTest() : launcher_(std::make_shared<RecordingLauncher>()) {
    previous_ = office::set_program_launcher(launcher_);
  }
  ~OpenAgentOutputTest() override { office::set_program_launcher(previous_); }
  fs::path root() const { return fs::canonical(workspace_->root); }

  std::shared_ptr<RecordingLauncher> launcher_;
  std::shared_ptr<office::ProgramLauncher> previous_;
};

// Four cases. An existing file is opened directly in system_default mode. A folder is revealed by
// opening the folder. A missing file reveals its parent folder. A file with no program gets one
// failed open and then falls back to opening its folder, for two launcher calls.
TEST_F(OpenAgentOutputTest, WhatIsOpenedOrShownForEachKindOfPath) {
  const fs::path folder = root() / "教学";
  write_text(folder / "排版结果.docx", "x");
  write_text(folder / "notes.unknownext", "x");

  Json opened = ok("open_agent_output", Json{{"filePath", (folder / "排版结果.docx").string()}});
  EXPECT_EQ(opened["mode"], "system_default");
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].first, "open");

  launcher_->calls.clear();
  Json shown = ok("open_agent_output", Json{{"filePath", folder.string()}});
  EXPECT_EQ(shown["mode"], "reveal");
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0], (std::pair<std::string, std::string>{"open", folder.string()}));

  launcher_->calls.clear();
  Json deleted = ok("open_agent_output", Json{{"filePath", (folder / "已删除.docx").string()}});
  EXPECT_EQ(deleted["mode"], "reveal");
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].second, folder.string());

  launcher_->calls.clear();
  launcher_->files_have_no_program = true;
  Json fallback = ok("open_agent_output", Json{{"filePath", (folder / "notes.unknownext").string()}});
  EXPECT_EQ(fallback["mode"], "reveal");
  ASSERT_EQ(launcher_->calls.size(), 2u);
  EXPECT_EQ(launcher_->calls[0].first, "open");
  EXPECT_EQ(launcher_->calls[1], (std::pair<std::string, std::string>{"open", folder.string()}));
}

// A path outside the workspace is refused before any launch. Without a workspace, the missing
// workspace is reported instead.
TEST_F(OpenAgentOutputTest, PathsOutsideTheWorkspaceAreRefused) {
  const fs::path outside = dir_.path() / "elsewhere" / "x.docx";
  write_text(outside, "x");
  EXPECT_EQ(err("open_agent_output", Json{{"filePath", outside.string()}})["code"], "PATH_NOT_AUTHORIZED");
  EXPECT_TRUE(launcher_->calls.empty());
  close_workspace();
  EXPECT_EQ(err("open_agent_output", Json{{"filePath", outside.string()}})["code"], "WORKSPACE_NOT_INITIALIZED");
}

// A package written from the legacy parts is repaired by open_agent_output before the single
// launch. This is seen by a second repair finding nothing left to change.
TEST_F(OpenAgentOutputTest, AnOldBlankPresentationIsRepairedBeforeItOpens) {
  const fs::path pptx = root() / "教学" / "课件.pptx";
  fs::create_directories(pptx.parent_path());
  const auto parts = office::legacy_presentation_parts();
  ASSERT_TRUE(office::write_package_file(pptx, parts, {"create", "sync"}));
  ok("open_agent_output", Json{{"filePath", pptx.string()}});
  auto again = office::repair_legacy_pptx(pptx);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);  // already the current blank
  ASSERT_EQ(launcher_->calls.size(), 1u);
  EXPECT_EQ(launcher_->calls[0].first, "open");
}

}  // namespace
}  // namespace qv::ai
