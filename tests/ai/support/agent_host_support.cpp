/*
 * Support code for the agent host tests. One guard sets an environment variable and puts the old
 * value back. Another clears the agent variables and overrides the program folder for the length
 * of a test. File helpers write and read text. A fake agent host is a Python script that saves its
 * stdin, its argv and PYTHONUTF8 into files beside itself, then replies with stdout, stderr and an
 * exit code read from files the test writes. A recording launcher keeps each shell hand-over in a
 * list instead of performing it.
 */
#include "ai/support/agent_host_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ai/agent_host.hpp"

namespace qv::ai::testing {

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is read before the change, so the destructor can restore it, or unset the
  // variable if it was unset before.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

EnvGuard::~EnvGuard() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

AgentEnvironment::AgentEnvironment(const fs::path& exe_dir) { set_executable_directory_override(exe_dir); }
// The member guards are destroyed after this body runs, so the agent variables are restored after
// the override is cleared.
AgentEnvironment::~AgentEnvironment() { set_executable_directory_override(std::nullopt); }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // The stream state is checked after the write, so a failed open and a failed write both throw.
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_python_launcher(const fs::path& path) {
  write_text(path, "#!/bin/sh\nexec python3 \"$@\"\n");
  // Owner execute permission lets the file run as a program.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

namespace {
constexpr const char* kHostScript = R"PY(import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
def path(name):
    return os.path.join(here, name)
data = sys.stdin.buffer.read()
with open(path('received.json'), 'wb') as f:
    f.write(data)
with open(path('received-meta.json'), 'w') as f:
    json.dump({'argv': sys.argv, 'utf8': os.environ.get('PYTHONUTF8')}, f)
with open(path('reply.err'), 'rb') as f:
    sys.stderr.buffer.write(f.read())
sys.stderr.flush()
with open(path('reply.out'), 'rb') as f:
    sys.stdout.buffer.write(f.read())
sys.stdout.flush()
with open(path('reply.code')) as f:
    sys.exit(int(f.read()))
)PY";
}  // namespace

FakeAgentHost::FakeAgentHost(fs::path dir) : dir_(std::move(dir)), script_(dir_ / "agent_host.py") {
  write_text(script_, kHostScript);
  // A default successful reply is written at construction, so a host that runs before any reply()
  // is called exits with code 0 and a result of "done".
  reply(HostScript{R"({"ok":true,"content":"done"})", "", 0});
}

// The script reads these three files each time it runs, so the reply in place when the host starts
// is the one it gives.
void FakeAgentHost::reply(const HostScript& s) const {
  write_text(dir_ / "reply.out", s.out);
  write_text(dir_ / "reply.err", s.err);
  write_text(dir_ / "reply.code", std::to_string(s.exit_code));
}

std::optional<std::string> FakeAgentHost::received() const {
  // The file stays after a run, so once the host has run, this returns the input of the latest
  // run.
  if (!fs::exists(dir_ / "received.json")) return std::nullopt;
  return read_text(dir_ / "received.json");
}

Json FakeAgentHost::meta() const {
  auto parsed = json::parse(read_text(dir_ / "received-meta.json"));
  // Returns a null Json when the meta file is missing or cannot be parsed.
  return parsed ? *parsed : Json();
}

office::ShellOutcome RecordingLauncher::open_default(const std::string& target) {
  calls.emplace_back("open", target);
  std::error_code ec;
  // The error_code form keeps a missing target from throwing. Only regular files fail, with code
  // 31, so folders still open.
  if (files_have_no_program && fs::is_regular_file(target, ec)) return office::ShellOutcome::failure(31);
  return office::ShellOutcome::success();
}
office::ShellOutcome RecordingLauncher::open_with_chooser(const std::string& file) {
  calls.emplace_back("chooser", file);
  return office::ShellOutcome::success();
}
office::ShellOutcome RecordingLauncher::reveal_file(const std::string& file) {
  calls.emplace_back("reveal", file);
  return office::ShellOutcome::success();
}
// Only the executable is recorded; the argument is dropped.
bool RecordingLauncher::start_program(const std::string& executable, const std::string&) {
  calls.emplace_back("start", executable);
  return true;
}

}  // namespace qv::ai::testing
