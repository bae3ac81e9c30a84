#pragma once
// The agent host tests' world: environment variables and the program's folder set for
// one test, and a fake agent host (a Python script) that speaks the host's protocol:
// it keeps what it received beside itself and answers with scripted outputs.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "office/platform_launcher.hpp"

namespace qv::ai::testing {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) one environment variable; the old value comes back.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Clears the agent variables and puts the program's folder at `dir` for one test.
class AgentEnvironment {
 public:
  explicit AgentEnvironment(const fs::path& exe_dir);
  ~AgentEnvironment();

 private:
  EnvGuard host_{"QUORVANE_AGENT_HOST", std::nullopt};
  EnvGuard python_{"QUORVANE_AGENT_PYTHON", std::nullopt};
  EnvGuard root_{"QUORVANE_INSTALL_ROOT", std::nullopt};
};

void write_text(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);
// A "python.exe" that hands its arguments to the system's python3.
void write_python_launcher(const fs::path& path);

// A host script in `dir`; `reply` scripts what it prints and how it exits.
struct HostScript {
  std::string out;
  std::string err;
  int exit_code = 0;
};

class FakeAgentHost {
 public:
  explicit FakeAgentHost(fs::path dir);
  const fs::path& script() const { return script_; }
  void reply(const HostScript& s) const;
  // The request text the host read, or none when it never ran.
  std::optional<std::string> received() const;
  // {"argv": [...], "utf8": PYTHONUTF8 or null}
  Json meta() const;

 private:
  fs::path dir_;
  fs::path script_;
};

// Records the hand-overs instead of making them.
struct RecordingLauncher final : office::ProgramLauncher {
  std::vector<std::pair<std::string, std::string>> calls;  // kind ("open", "chooser", "reveal", "start"), target
  // Files then have no default program (folders still open).
  bool files_have_no_program = false;

  office::ShellOutcome open_default(const std::string& target) override;
  office::ShellOutcome open_with_chooser(const std::string& file) override;
  office::ShellOutcome reveal_file(const std::string& file) override;
  bool start_program(const std::string& executable, const std::string& argument) override;
};

}  // namespace qv::ai::testing
