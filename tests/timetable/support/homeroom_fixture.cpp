/*
 * Builds each test's command environment. It binds the timetable commands once per process and
 * clears workspace grants. It creates an outside folder and a workspace root with its subfolders
 * under the temporary base, then opens and activates the workspace database. Finally it installs
 * the database in an AppState managed by a RecordingAppHandle, which the CommandEntry calls
 * through. call, ok, err and rejected send a JSON argument as text through the entry; ok and err
 * also check the reply's ok flag and unwrap data or error.
 */
#include "timetable/support/homeroom_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "storage/workspace_store.hpp"
#include "timetable/timetable_commands.hpp"
#include "workspace/grants.hpp"

namespace qv::timetable::testing {

HomeroomFixture::HomeroomFixture() {
  static std::once_flag bound;
  // Binding is process-wide, so later fixtures must not repeat it.
  std::call_once(bound, [] { bind_timetable_commands(); });
  // Starting without grants keeps an earlier test's grants from applying here.
  workspace::clear_grants();

  outside_ = base_ / "outside";
  fs::create_directories(outside_);

  const fs::path root = base_ / "Quorvane Work";
  fs::create_directories(root / ".quorvane");
  fs::create_directories(root / "班主任");
  auto db = storage::open_workspace_database(root);
  // Setup failures throw, so the test fails before its body runs.
  if (!db) throw std::runtime_error(db.error().message);
  auto record = storage::activate_workspace(**db, root.string());
  if (!record) throw std::runtime_error(record.error().message);
  workspace_ = std::make_shared<storage::OpenWorkspace>(storage::OpenWorkspace{*record, root, *db});

  state_ = std::make_shared<app::AppState>(base_ / "appdata" / "workspace-locator.json");
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(base_ / "appdata");
  app_->manage_state(state_);
  // The entry is built last, over the handle that already manages the state.
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

HomeroomFixture::~HomeroomFixture() {
  // The entry goes first, and grants are cleared again so none carry over to the next test.
  entry_.reset();
  workspace::clear_grants();
}

// The result is ignored. Afterwards, commands see no workspace and answer
// WORKSPACE_NOT_INITIALIZED.
void HomeroomFixture::close_workspace() { (void)app::replace_workspace(*state_, nullptr); }

Json HomeroomFixture::call(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  // An unparsable reply yields null Json after the failure is recorded, so callers can go on
  // indexing it.
  EXPECT_TRUE(answer.resolved) << name << ": " << answer.text;
  auto parsed = json::parse(answer.text);
  EXPECT_TRUE(parsed.has_value()) << answer.text;
  return parsed ? *parsed : Json();
}

Json HomeroomFixture::ok(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", false), true) << name << " -> " << reply.dump();
  // A reply without data, such as a failed one, yields null Json.
  return reply.contains("data") ? reply["data"] : Json();
}

Json HomeroomFixture::err(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << " -> " << reply.dump();
  return reply.contains("error") ? reply["error"] : Json();
}

// For calls the entry refuses before any command runs. The raw refusal text is returned so callers
// can match on it.
std::string HomeroomFixture::rejected(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_FALSE(answer.resolved) << name << ": " << answer.text;
  return answer.text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Json byte_array(std::string_view bytes) {
  Json out = Json::array();
  // Going through unsigned char makes bytes from 128 up come out as 128 to 255 rather than
  // negatives.
  for (unsigned char c : bytes) out.push_back(static_cast<int>(c));
  return out;
}

// Missing fields read as empty, so an empty error gives a single space.
std::string code_and_message(const Json& error) {
  return error.value("code", std::string()) + " " + error.value("message", std::string());
}

}  // namespace qv::timetable::testing
