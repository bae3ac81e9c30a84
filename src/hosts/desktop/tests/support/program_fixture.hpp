#pragma once
// The desktop program run as a teacher would run it, on a virtual X server of its own
// (so no display is needed), with a fresh data folder, driven through its test hook.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "temp_dir.hpp"

namespace qv::desktop::testing {

class ProgramTest : public ::testing::Test {
 public:
  ProgramTest();
  ~ProgramTest() override;

  // Starts the program; true once its hook answers.
  bool start(std::map<std::string, std::string> extra_env = {});
  // One request to the hook.
  Json hook(const Json& request);
  Json state() { return hook({{"op", "state"}}); }
  // Runs `body` (an async function body) in a window's page; its value, or a failure.
  Json js(const std::string& label, const std::string& body);
  // Waits until `pred(state)` holds (up to `timeout`).
  bool wait_for_state(const std::function<bool(const Json&)>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit code of the started program, once it has ended.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the program once more with the same environment; its exit code.
  std::optional<int> run_again(const std::vector<std::string>& args, bool with_display,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string output() const;
  std::map<std::string, std::string> environment(bool with_display) const;

  // Reconnects to the hook of whichever process now serves it.
  bool connect_hook(std::chrono::milliseconds timeout);
  // Processes not started here (a restart's) that the test must not leave behind.
  std::vector<pid_t> strays;

  TempDir tmp;
  std::filesystem::path data_home, runtime_dir, hook_path;
  std::string display;
  pid_t program = -1;

 private:
  pid_t xvfb_ = -1;
  int hook_fd_ = -1;
  std::string buffer_;
};

bool process_alive(pid_t pid);

// Script helpers for pages: __QV_HOST__.call with a fresh id.
std::string call_js(const std::string& cmd, const std::string& args_js = "{}");

}  // namespace qv::desktop::testing
