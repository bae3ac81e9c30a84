// The AI runtime module's stored choice, its status and the synchronous module commands.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <regex>

#include "ai/ai_module_state.hpp"
#include "ai/support/ai_module_fixture.hpp"

namespace qv::ai::testing {
namespace {

namespace fs = std::filesystem;

// This message is used for every state in which the runtime does not count as present and no other
// message applies.
constexpr const char* kNotInstalled = "本机未安装 AI 运行库。点击「安装并启动 AI 助手」可立即下载安装。";

class AiModuleState : public ModuleFixture {
 public:
  // ok and err flag a reply of the wrong kind, and hand back only its data or only its error
  // object.
  Json ok(std::string_view name, const Json& args = Json::object()) {
    Json reply = call(name, args);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }
  Json err(std::string_view name, const Json& args = Json::object()) {
    Json reply = call(name, args);
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    return reply["error"];
  }
  fs::path preference_file() const { return config_ / "ai-module.json"; }
  fs::path choice_file() const { return config_ / "ai-install-choice.txt"; }
  void store_preference(const std::string& text) { write_file(preference_file(), text); }
};

// The cases map the stored preference and the files on disk to the status. With nothing stored, a
// present interpreter and host script read as enabled and decided. An interpreter without the host
// script is not counted as files present, yet its bytes are still counted. A removal mark makes
// the status read as not installed, even though the files are still there.
TEST_F(AiModuleState, StatusFollowsThePreferenceAndTheFilesOnDisk) {
  struct Case {
    const char* label;
    std::optional<std::string> preference;
    bool python;
    bool host;
    bool enabled, decided, files;
    std::uint64_t bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"fresh machine", std::nullopt, false, false, false, false, false, 0, kNotInstalled},
      {"runtime placed by the installer", std::nullopt, true, true, true, true, true, 713031680,
       "AI 模块已安装并启用。"},
      {"interpreter without host script", std::nullopt, true, false, false, false, false, 713031680, kNotInstalled},
      {"switched off, files gone",
       R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":false,"updatedAt":""})", false, false,
       false, true, false, 0, "AI 入口已关闭。运行库仍在本机，可随时重新打开。"},
      {"switched off, files kept",
       R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":false,"updatedAt":""})", true, true, false,
       true, true, 713031680, "AI 入口已关闭。运行库仍在本机，可随时重新打开。"},
      {"chosen on, files missing", R"({"schemaVersion":1,"enabled":true,"decided":true})", false, false, false, true,
       false, 0, "AI 运行库尚未安装完成，请点击「安装并启动 AI 助手」重新安装。"},
      {"marked for removal", R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":true})", true, true,
       false, true, true, 713031680, kNotInstalled},
  };
  // Each case clears the install root and the preference file, so no state carries over between
  // rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(install_root_);
    fs::create_directories(install_root_);
    fs::remove(preference_file());
    if (c.preference) store_preference(*c.preference);
    if (c.python) place_python("resources");
    if (c.host) place_host_script("_up_");
    // The raw text is kept so the key order can be checked: "enabled" comes first in data,
    // "filesPresent" before "runtimeBytes", and "canEnable" before "message".
    const std::string text = raw("ai_module_status");
    const Json data = Json::parse(text)["data"];
    EXPECT_EQ(data["enabled"], c.enabled);
    EXPECT_EQ(data["decided"], c.decided);
    EXPECT_EQ(data["filesPresent"], c.files);
    EXPECT_EQ(data["runtimeBytes"], c.bytes);
    EXPECT_EQ(data["canEnable"], true);
    EXPECT_EQ(data["message"], c.message);
    EXPECT_NE(text.find(R"("data":{"enabled":)"), std::string::npos) << text;
    EXPECT_LT(text.find("\"filesPresent\""), text.find("\"runtimeBytes\""));
    EXPECT_LT(text.find("\"canEnable\""), text.find("\"message\""));
  }
}

// Any preference text that cannot be read gives the default-constructed preference. Required keys
// must be present, keys may not repeat at the top level, the schema version must be an integer,
// and nothing may follow the object. Unknown keys, even ones with repeated inner keys, are
// accepted, and so is any integer version, including 7 and -3. A missing removeFiles reads as
// false and a missing updatedAt as empty.
TEST_F(AiModuleState, MalformedPreferenceReadsAsTheDefault) {
  const AiModulePreference fallback{};
  struct Case {
    const char* text;
    std::optional<AiModulePreference> expected;  // none: the default
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":1,"enabled":true})", std::nullopt},                            // no "decided"
      {R"({"schemaVersion":1,"enabled":true,"decided":true} x)", std::nullopt},          // text after the object
      {R"({"schemaVersion":1,"enabled":true,"decided":true,"enabled":false})", std::nullopt},  // key twice
      {R"({"schemaVersion":"1","enabled":true,"decided":true})", std::nullopt},           // wrong type
      {R"({"schemaVersion":1.5,"enabled":true,"decided":true})", std::nullopt},
      {R"({"schemaVersion":1,"enabled":true,"decided":true,"removeFiles":null})", std::nullopt},
      {R"([1,true,true])", std::nullopt},
      {"not json", std::nullopt},
      {R"({"schemaVersion":7,"enabled":true,"decided":true,"extra":{"a":1,"a":2}})",
       AiModulePreference{7, true, true, false, ""}},
      {" {\"schemaVersion\":-3,\"enabled\":false,\"decided\":true,\"removeFiles\":true,\"updatedAt\":\"t\"}\n ",
       AiModulePreference{-3, false, true, true, "t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    store_preference(c.text);
    EXPECT_EQ(load_ai_module_preference(config_), c.expected.value_or(fallback));
  }
}

TEST_F(AiModuleState, InstallChoiceIsStoredWithoutLookingAtTheFiles) {
  // Declining writes "skip" as the choice and sets the removal mark. The preference is written
  // pretty-printed with a two-space indent, and updatedAt is a UTC timestamp with an optional 3-,
  // 6- or 9-digit fraction and a +00:00 offset.
  const Json off = ok("ai_module_set_install_choice", {{"install", false}});
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["decided"], true);
  EXPECT_EQ(off["message"], kNotInstalled);
  EXPECT_EQ(read_file(choice_file()), "skip");
  const std::string text = read_file(preference_file());
  const std::regex shape(
      "\\{\n  \"schemaVersion\": 1,\n  \"enabled\": false,\n  \"decided\": true,\n  \"removeFiles\": true,\n"
      "  \"updatedAt\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.(\\d{3}|\\d{6}|\\d{9}))?\\+00:00\"\n\\}");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;

  // Accepting stores enabled and clears the removal mark, but the status still reads off because
  // no runtime is present. No .tmp file is left behind.
  const Json on = ok("ai_module_set_install_choice", {{"install", true}});
  EXPECT_EQ(on["enabled"], false);  // no runtime yet
  EXPECT_EQ(on["message"], "AI 运行库尚未安装完成，请点击「安装并启动 AI 助手」重新安装。");
  EXPECT_EQ(read_file(choice_file()), "install");
  const AiModulePreference stored = load_ai_module_preference(config_);
  EXPECT_TRUE(stored.enabled);
  EXPECT_FALSE(stored.remove_files);
  EXPECT_FALSE(fs::exists(config_ / "ai-module.json.tmp"));
}

TEST_F(AiModuleState, SwitchingOnNeedsTheRuntimeAndWritesNothingWithoutIt) {
  // Switching on without a runtime fails before anything is written, whereas switching off
  // succeeds even without a runtime.
  const Json e = err("ai_module_set_enabled", {{"enabled", true}});
  EXPECT_EQ(e, Json({{"code", "AI_MODULE_NOT_INSTALLED"},
                     {"message", "AI 运行库尚未安装，请先完成安装。"},
                     {"retryable", false}}));
  EXPECT_FALSE(fs::exists(preference_file()));
  EXPECT_FALSE(fs::exists(choice_file()));

  const Json off = ok("ai_module_set_enabled", {{"enabled", false}});
  EXPECT_EQ(off["decided"], true);
  EXPECT_EQ(off["message"], "AI 入口已关闭。运行库仍在本机，可随时重新打开。");

  // Switching off keeps the removal mark; switching on clears it.
  store_preference(R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":true,"updatedAt":""})");
  ok("ai_module_set_enabled", {{"enabled", false}});
  EXPECT_TRUE(load_ai_module_preference(config_).remove_files);
  // Switching on only works once the runtime is in place. It then clears the removal mark and
  // records "install" as the choice.
  place_runtime();
  const Json on = ok("ai_module_set_enabled", {{"enabled", true}});
  EXPECT_EQ(on["enabled"], true);
  EXPECT_EQ(on["message"], "AI 模块已安装并启用。");
  EXPECT_FALSE(load_ai_module_preference(config_).remove_files);
  EXPECT_EQ(read_file(choice_file()), "install");
}

// Switching on also moves the staged agent-host folder under "_up_" into the program folder and
// removes "_up_".
TEST_F(AiModuleState, SwitchingOnMovesTheStagedAgentFoldersIntoPlace) {
  place_runtime();
  write_file(program_dir_ / "_up_" / "agent-host" / "agent_host.py", "# staged\n");
  ok("ai_module_set_enabled", {{"enabled", true}});
  EXPECT_EQ(read_file(program_dir_ / "agent-host" / "agent_host.py"), "# staged\n");
  EXPECT_FALSE(fs::exists(program_dir_ / "_up_"));
}

// Uninstall removes agent-runtime from the install root, from "resources" and from "_up_". It
// keeps agent-host, and it stores a decided, switched-off choice with the removal mark.
TEST_F(AiModuleState, UninstallRemovesEveryRuntimeFolderAndKeepsTheHostScript) {
  place_runtime();
  place_python("resources");
  place_python("_up_");
  const Json data = ok("ai_module_uninstall");
  EXPECT_EQ(data["enabled"], false);
  EXPECT_EQ(data["decided"], true);
  EXPECT_EQ(data["filesPresent"], false);
  EXPECT_EQ(data["runtimeBytes"], 0);
  EXPECT_EQ(data["message"], kNotInstalled);
  for (const char* base : {"", "resources", "_up_"}) {
    EXPECT_FALSE(fs::exists(install_root_ / base / "agent-runtime")) << base;
  }
  EXPECT_TRUE(fs::exists(install_root_ / "agent-host" / "agent_host.py"));
  EXPECT_EQ(read_file(choice_file()), "skip");
  const AiModulePreference stored = load_ai_module_preference(config_);
  EXPECT_TRUE(stored.decided && stored.remove_files && !stored.enabled);
}

TEST_F(AiModuleState, FailedUninstallLeavesTheStoredChoiceAsItWas) {
  ok("ai_module_set_install_choice", {{"install", true}});
  const std::string before = read_file(preference_file());
  place_python();
  const fs::path stuck = install_root_ / "agent-runtime" / "python.exe";
  // Setting the immutable flag makes deleting python.exe fail. Setting it usually needs extra
  // privileges, so the test is skipped where the ioctl is refused.
  const int fd = ::open(stuck.c_str(), O_RDONLY);
  int flags = 0;
  // The comma expression first ORs the immutable bit into the flags that were read, and only then
  // writes them back.
  const bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "this file system cannot hold a file that resists deletion";
  }
  // The flag is cleared right after the command, so the temporary folder can still be removed even
  // if a later expectation fails.
  const Json e = err("ai_module_uninstall");
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(e["code"], "AI_MODULE_UNINSTALL_FAILED");
  EXPECT_EQ(e["message"], "无法删除 AI 运行库，请关闭软件后重试。");
  EXPECT_EQ(e["retryable"], true);
  EXPECT_EQ(e["details"]["kind"], "PermissionDenied");
  // The preference file is unchanged byte for byte, so a failed removal must not write the new
  // choice.
  EXPECT_EQ(read_file(preference_file()), before);
}

TEST_F(AiModuleState, UnresolvableConfigurationFolderIsTheReplyOfEveryCommand) {
  // When the data folder cannot be resolved, each of the five commands fails the same
  // non-retryable way. None of them sends a progress event or creates the config folder.
  app_->fail_data_dir = true;
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"ai_module_status", Json::object()},
           {"ai_module_set_enabled", {{"enabled", false}}},
           {"ai_module_set_install_choice", {{"install", false}}},
           {"ai_module_uninstall", Json::object()},
           {"ai_module_install", Json::object()}}) {
    SCOPED_TRACE(name);
    const Json e = err(name, args);
    EXPECT_EQ(e["code"], "AI_MODULE_PATH");
    EXPECT_EQ(e["message"], "无法定位应用配置目录。");
    EXPECT_EQ(e["retryable"], false);
    EXPECT_EQ(e["details"], Json({{"cause", "无法确定应用数据目录。"}}));
  }
  EXPECT_TRUE(progress_events().empty());
  EXPECT_FALSE(fs::exists(config_));
}

TEST_F(AiModuleState, EmptyInstallRootVariableMeansTheProgramFolder) {
  ::setenv("QUORVANE_INSTALL_ROOT", "", 1);
  EXPECT_EQ(ai_install_root(), program_dir_);
  write_file(program_dir_ / "agent-runtime" / "python.exe", "MZ");
  write_file(program_dir_ / "agent-host" / "agent_host.py", "#");
  EXPECT_TRUE(ai_module_files_present());
}

TEST_F(AiModuleState, StartupAppliesTheStoredChoice) {
  // No choice stored: staged folders beside the program are moved into place.
  write_file(program_dir_ / "_up_" / "agent-runtime" / "python.exe", "MZ");
  // Startup is run three times against changing preferences, and each run applies only what is
  // stored at that moment.
  prepare_ai_module_at_startup(config_);
  EXPECT_TRUE(fs::exists(program_dir_ / "agent-runtime" / "python.exe"));
  EXPECT_FALSE(fs::exists(program_dir_ / "_up_"));

  // Switched off and kept: only the staged runtime under the install root goes.
  place_runtime();
  place_python("_up_");
  store_preference(R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":false})");
  prepare_ai_module_at_startup(config_);
  EXPECT_FALSE(fs::exists(install_root_ / "_up_" / "agent-runtime"));
  EXPECT_TRUE(fs::exists(install_root_ / "agent-runtime" / "python.exe"));

  // Chosen "no": every runtime folder goes, the host script stays.
  place_python("resources");
  store_preference(R"({"schemaVersion":1,"enabled":false,"decided":true,"removeFiles":true})");
  prepare_ai_module_at_startup(config_);
  EXPECT_FALSE(fs::exists(install_root_ / "agent-runtime"));
  EXPECT_FALSE(fs::exists(install_root_ / "resources" / "agent-runtime"));
  EXPECT_TRUE(fs::exists(install_root_ / "agent-host" / "agent_host.py"));
}

}  // namespace
}  // namespace qv::ai::testing
