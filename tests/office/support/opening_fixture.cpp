/*
 * Backs the Office opening tests with a scripted discovery platform, a launcher that records calls
 * instead of running programs, file-writing helpers and a test fixture. The fixture constructor
 * builds a workspace and app state behind a command entry, then installs its own discovery and
 * launcher in place of the current ones. The destructor drops the entry and puts the saved ones
 * back. Tests fill the discovery tables, issue commands through call, ok or err, and then read
 * launcher_->calls.
 */
#include "office/support/opening_fixture.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "office/office_commands.hpp"
#include "storage/workspace_store.hpp"
#include "support/command_calls.hpp"

namespace qv::office::opening_testing {

// Looks up by the program's first executable name, so that list must not be empty; an unscripted
// program yields no locations.
std::vector<std::string> ScriptedDiscovery::program_locations(const KnownOfficeProgram& p) const {
  auto it = locations.find(p.executable_names.front());
  return it == locations.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> ScriptedDiscovery::program_open_commands(const KnownOfficeProgram& p) const {
  auto it = open_commands.find(p.executable_names.front());
  return it == open_commands.end() ? std::vector<std::string>{} : it->second;
}

// Keyed by the extension exactly as passed; a missing entry means no default handler.
std::optional<std::string> ScriptedDiscovery::default_handler_executable(std::string_view extension) const {
  auto it = handlers.find(std::string(extension));
  if (it == handlers.end()) return std::nullopt;
  return it->second;
}

// Each shell call is appended in order with an empty argument, and all three return the one
// configured outcome, so a test can make every shell action fail by changing that one field.
ShellOutcome RecordingLauncher::open_default(const std::string& target) {
  calls.push_back({"open", target, {}});
  return outcome;
}
ShellOutcome RecordingLauncher::open_with_chooser(const std::string& file) {
  calls.push_back({"chooser", file, {}});
  return outcome;
}
ShellOutcome RecordingLauncher::reveal_file(const std::string& file) {
  calls.push_back({"reveal", file, {}});
  return outcome;
}
// Unlike the shell calls, both executable and argument are recorded, and success comes from
// start_succeeds.
bool RecordingLauncher::start_program(const std::string& executable, const std::string& argument) {
  calls.push_back({"start", executable, argument});
  return start_succeeds;
}

// Creates missing parent folders and truncates any earlier content before writing.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_executable(const fs::path& path, std::string_view body) {
  write_bytes(path, body);
  ::chmod(path.c_str(), 0755);
}

OpeningFixture::OpeningFixture() {
  // The Office commands are bound once per process, however many fixtures are built.
  static std::once_flag bound;
  std::call_once(bound, [] { bind_office_commands(); });

  // The root has a space in its name and a .quorvane folder before it is opened; outside() is
  // created beside it.
  const fs::path root = dir_.path() / "Quorvane Work";
  fs::create_directories(root / ".quorvane");
  fs::create_directories(outside());
  workspace_ = qv::testing::open_test_workspace(root);

  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  // The app state must accept the workspace before the handle manages it, or construction throws
  // and the test fails.
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);

  discovery_ = std::make_shared<ScriptedDiscovery>();
  launcher_ = std::make_shared<RecordingLauncher>();
  // The previous discovery platform and launcher are kept so the destructor can reinstate them.
  saved_discovery_ = set_office_discovery_platform(discovery_);
  saved_launcher_ = set_program_launcher(launcher_);
}

OpeningFixture::~OpeningFixture() {
  // The entry goes first, while the scripted platform and launcher are still installed.
  entry_.reset();
  set_office_discovery_platform(saved_discovery_);
  set_program_launcher(saved_launcher_);
}

Json OpeningFixture::call(std::string_view name, const Json& args) { return qv::testing::call_entry(*entry_, name, args); }

Json OpeningFixture::ok(std::string_view name, const Json& args) { return qv::testing::ok_data(*entry_, name, args); }

Json OpeningFixture::err(std::string_view name, const Json& args) { return qv::testing::error_data(*entry_, name, args); }

void OpeningFixture::exec(const std::string& sql) { qv::testing::exec_sql(db(), sql); }

// Builds the application record discovery would produce for a registry source and keeps only its
// id, so tests can predict ids.
std::string OpeningFixture::app_id(OfficeAppId kind, const std::string& path) {
  return build_office_application("x", kind, path, {}, "windows_registry").id;
}

}  // namespace qv::office::opening_testing
