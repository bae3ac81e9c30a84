// The stored key follows the main workspace: at start-up from the locator and at every
// workspace_initialize.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/ai_commands.hpp"
#include "ai/credential_store.hpp"
#include "ai/support/ai_fixture.hpp"
#include "app/startup.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "workspace/workspace_commands.hpp"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;

class StartupCredential : public ::testing::Test {
 protected:
  StartupCredential() {
    static std::once_flag bound;
    std::call_once(bound, [] {
      workspace::bind_workspace_commands();
      bind_ai_commands();
    });
    ::setenv("DEEPSEEK_API_KEY", "sk-from-the-environment", 1);
  }
  ~StartupCredential() override {
    ::unsetenv("DEEPSEEK_API_KEY");
    for (auto* a : apps_) a->manage_state(nullptr);
  }

  // A fresh start of the program on the data folder (the handle outlives the test:
  // a watcher thread may still hold it).
  void start() {
    auto* app = new RecordingAppHandle(dir_.path() / "data");
    app->manage_state(app::build_app_state(dir_.path() / "data" / "workspace-locator.json", *app, false));
    apps_.push_back(app);
    entry_ = std::make_unique<commands::CommandEntry>(*app, 1);
  }
  Json call(const std::string& name, const Json& args) { return Json::parse(entry_->call(name, args.dump()).text); }
  std::string open_workspace(const fs::path& parent) {
    fs::create_directories(parent);
    Json r = call("workspace_initialize", Json{{"rootPath", parent.string()}, {"reopenExisting", false}});
    EXPECT_EQ(r["ok"], true) << r;
    return r["data"]["id"];
  }
  Json masked() { return call("ai_configuration", Json::object())["data"]["maskedApiKey"]; }
  fs::path credentials() const { return dir_.path() / "data" / "credentials"; }

  testing::TempDir dir_;
  std::vector<RecordingAppHandle*> apps_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

TEST_F(StartupCredential, TheStoredKeyOfTheOpenWorkspaceIsTheLiveKey) {
  start();
  EXPECT_EQ(masked(), mask_api_key("sk-from-the-environment"));
  const std::string first = open_workspace(dir_.path() / "one");
  ASSERT_TRUE(store_deepseek_api_key(credentials(), first, "sk-stored-for-one"));
  const std::string second = open_workspace(dir_.path() / "two");
  EXPECT_EQ(masked(), nullptr);  // "two" has no stored key, and a switch drops the environment's

  open_workspace(dir_.path() / "one");
  EXPECT_EQ(masked(), mask_api_key("sk-stored-for-one"));

  // The next start reopens "one" from the locator and applies its key.
  start();
  EXPECT_EQ(masked(), mask_api_key("sk-stored-for-one"));

  // A start whose reopened workspace has no stored key keeps the environment's key.
  open_workspace(dir_.path() / "two");
  start();
  EXPECT_EQ(masked(), mask_api_key("sk-from-the-environment"));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace qv::ai
