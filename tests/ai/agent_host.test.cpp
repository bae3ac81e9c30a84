// Locating the agent host, moving staged folders into place, and ai_agent_status.
#include <gtest/gtest.h>

#include "ai/agent_host.hpp"
#include "ai/support/agent_host_support.hpp"
#include "ai/support/ai_fixture.hpp"

namespace qv::ai {
namespace {

using testing::AgentEnvironment;
using testing::EnvGuard;
using testing::TempDir;
using testing::write_python_launcher;
using testing::write_text;
namespace fs = std::filesystem;

// With nothing present, the host script defaults to agent-host/agent_host.py beside the program
// and the interpreter defaults to "python". The script is searched beside the program first and
// under "resources" second.
TEST(AgentHostLocation, TheFirstExistingPlaceWinsAndNothingFoundGivesTheFirstPlace) {
  TempDir dir;
  const fs::path exe = dir.path();
  AgentEnvironment env(exe);

  auto none = locate_agent_host_script();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, exe / "agent-host" / "agent_host.py");
  EXPECT_EQ(locate_agent_python(), fs::path("python"));

  write_text(exe / "_up_" / "agent-runtime" / "python.exe", "");
  write_text(exe / "resources" / "agent-host" / "agent_host.py", "");
  write_text(exe / "resources" / "agent-runtime" / "python.exe", "");
  // The staged runtime moves beside the program, so it wins over "resources".
  EXPECT_EQ(locate_agent_python(), exe / "agent-runtime" / "python.exe");
  EXPECT_EQ(*locate_agent_host_script(), exe / "resources" / "agent-host" / "agent_host.py");
  write_text(exe / "agent-host" / "agent_host.py", "");
  EXPECT_EQ(*locate_agent_host_script(), exe / "agent-host" / "agent_host.py");

  // A folder of the script's name is no script.
  TempDir other;
  AgentEnvironment env2(other.path());
  fs::create_directories(other.path() / "agent-host" / "agent_host.py");
  write_text(other.path() / "resources" / "agent-host" / "agent_host.py", "");
  EXPECT_EQ(*locate_agent_host_script(), other.path() / "resources" / "agent-host" / "agent_host.py");
}

// Both variables win over files that exist. An empty host variable yields an empty path, and a
// nonexistent interpreter name comes back unchanged.
TEST(AgentHostLocation, TheVariablesAreTakenAsGivenWithoutAnyTest) {
  TempDir dir;
  AgentEnvironment env(dir.path());
  write_text(dir.path() / "agent-host" / "agent_host.py", "");
  EnvGuard host("QUORVANE_AGENT_HOST", "");
  EnvGuard python("QUORVANE_AGENT_PYTHON", "no-such-python");
  EXPECT_EQ(*locate_agent_host_script(), fs::path(""));
  EXPECT_EQ(locate_agent_python(), fs::path("no-such-python"));
}

// The staged agent-host folder moves in whole, nested files included. The already installed
// agent-runtime keeps its content, and the _up_ folder is gone afterwards. A second call changes
// nothing.
TEST(AgentFolderRelocation, StagedFoldersMoveInOnceAndExistingOnesAreKept) {
  TempDir dir;
  const fs::path exe = dir.path();
  AgentEnvironment env(exe);
  write_text(exe / "_up_" / "agent-host" / "agent_host.py", "staged host");
  write_text(exe / "_up_" / "agent-host" / "lib" / "tool.py", "tool");
  write_text(exe / "_up_" / "agent-runtime" / "python.exe", "staged runtime");
  write_text(exe / "agent-runtime" / "python.exe", "installed runtime");

  relocate_agent_folders();
  EXPECT_EQ(testing::read_text(exe / "agent-host" / "agent_host.py"), "staged host");
  EXPECT_EQ(testing::read_text(exe / "agent-host" / "lib" / "tool.py"), "tool");
  EXPECT_EQ(testing::read_text(exe / "agent-runtime" / "python.exe"), "installed runtime");
  EXPECT_FALSE(fs::exists(exe / "_up_"));

  relocate_agent_folders();  // nothing left to do
  EXPECT_EQ(testing::read_text(exe / "agent-host" / "agent_host.py"), "staged host");
}

// A staged entry that is a file rather than a folder is neither moved nor removed, so the staging
// folder stays.
TEST(AgentFolderRelocation, AStagingFolderWithOtherEntriesStays) {
  TempDir dir;
  const fs::path exe = dir.path();
  AgentEnvironment env(exe);
  write_text(exe / "_up_" / "agent-runtime", "a file, not a folder");
  relocate_agent_folders();
  EXPECT_TRUE(fs::is_regular_file(exe / "_up_" / "agent-runtime"));
  EXPECT_FALSE(fs::exists(exe / "agent-runtime"));
}

// Existing files in the destination are overwritten and nested folders are created. A missing
// source returns false.
TEST(AgentFolderRelocation, CopyDirectoryTreeCopiesNestedFilesAndOverwrites) {
  TempDir dir;
  write_text(dir.path() / "src" / "a.txt", "new");
  write_text(dir.path() / "src" / "deep" / "b.txt", "b");
  write_text(dir.path() / "dst" / "a.txt", "old");
  ASSERT_TRUE(copy_directory_tree(dir.path() / "src", dir.path() / "dst"));
  EXPECT_EQ(testing::read_text(dir.path() / "dst" / "a.txt"), "new");
  EXPECT_EQ(testing::read_text(dir.path() / "dst" / "deep" / "b.txt"), "b");
  EXPECT_FALSE(copy_directory_tree(dir.path() / "missing", dir.path() / "dst2"));
}

// A folder named python.exe is skipped. The first folder holding a regular file of that name wins,
// and nullopt comes back when none does.
TEST(AgentFolderRelocation, FindRuntimePythonTakesTheFirstFolderWithAFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "python.exe");  // a folder
  write_text(dir.path() / "b" / "python.exe", "");
  write_text(dir.path() / "c" / "python.exe", "");
  EXPECT_EQ(find_runtime_python({dir.path() / "a", dir.path() / "b", dir.path() / "c"}), dir.path() / "b" / "python.exe");
  EXPECT_EQ(find_runtime_python({dir.path() / "a"}), std::nullopt);
}

// ---- the status command ------------------------------------------------------------

class AgentStatusTest : public testing::AiFixture {
 protected:
  fs::path exe() const { return dir_.path() / "program"; }
  // Installs an interpreter launcher and an empty host script at the places the status command
  // searches beside the program.
  void install_runtime() {
    write_python_launcher(exe() / "agent-runtime" / "python.exe");
    write_text(exe() / "agent-host" / "agent_host.py", "");
  }
  AgentEnvironment env_{dir_.path() / "program"};
};

// Without the runtime the status reports nothing available and an empty python command, even
// though both variables are set and the host script exists. Closing the workspace first shows the
// command needs none.
TEST_F(AgentStatusTest, WithoutTheRuntimeModuleNothingElseIsLookedAt) {
  EnvGuard host("QUORVANE_AGENT_HOST", (dir_.path() / "host.py").string());
  EnvGuard python("QUORVANE_AGENT_PYTHON", "python3");
  write_text(dir_.path() / "host.py", "");
  close_workspace();  // answers without a workspace
  EXPECT_EQ(raw("ai_agent_status", Json::object()),
            R"({"ok":true,"data":{"scriptAvailable":false,"pythonCommand":"","qwenAgentAvailable":false,)"
            R"("message":"未安装 AI 运行库。"}})");
}

// With PYTHONPATH unset, the probe cannot import the package and reports it missing. The inner
// scope restores PYTHONPATH before the site folder is added. With a site folder holding the
// package's __init__.py on PYTHONPATH, the probe reports it ready.
TEST_F(AgentStatusTest, TheProbeDecidesBetweenReadyAndMissingPackage) {
  install_runtime();
  const std::string python = (exe() / "agent-runtime" / "python.exe").string();
  {
    EnvGuard path("PYTHONPATH", std::nullopt);
    EXPECT_EQ(ok("ai_agent_status", Json::object()),
              (Json{{"scriptAvailable", true},
                    {"pythonCommand", python},
                    {"qwenAgentAvailable", false},
                    {"message", "已找到 Agent Host，但当前 Python 环境尚未安装 qwen-agent。"}}));
  }
  write_text(dir_.path() / "site" / "qwen_agent" / "__init__.py", "");
  EnvGuard path("PYTHONPATH", (dir_.path() / "site").string());
  EXPECT_EQ(ok("ai_agent_status", Json::object()),
            (Json{{"scriptAvailable", true},
                  {"pythonCommand", python},
                  {"qwenAgentAvailable", true},
                  {"message", "Qwen-Agent 本地执行层已就绪。"}}));
  // A missing script is reported first, though the probe still runs.
  EnvGuard host("QUORVANE_AGENT_HOST", (dir_.path() / "missing.py").string());
  Json status = ok("ai_agent_status", Json::object());
  EXPECT_EQ(status["scriptAvailable"], false);
  EXPECT_EQ(status["qwenAgentAvailable"], true);
  EXPECT_EQ(status["message"], "未找到 Agent Host 脚本。");
}

// An interpreter that cannot start makes the probe report the package missing. pythonCommand still
// shows the variable's value as given.
TEST_F(AgentStatusTest, AnInterpreterThatCannotStartCountsAsNoPackage) {
  install_runtime();
  EnvGuard python("QUORVANE_AGENT_PYTHON", "/nonexistent/python-for-agent");
  Json status = ok("ai_agent_status", Json::object());
  EXPECT_EQ(status["qwenAgentAvailable"], false);
  EXPECT_EQ(status["pythonCommand"], "/nonexistent/python-for-agent");
  EXPECT_EQ(status["message"], "已找到 Agent Host，但当前 Python 环境尚未安装 qwen-agent。");
}

}  // namespace
}  // namespace qv::ai
