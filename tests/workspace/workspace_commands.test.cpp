// The workspace commands as the interface calls them, start-up from the locator, and
// the folder watcher's events from real changes on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ai/ai_service_state.hpp"
#include "app/startup.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "state/locator.hpp"
#include "support/workspace_fixture.hpp"
#include "workspace/grants.hpp"
#include "workspace/workspace_commands.hpp"

namespace qv::workspace {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Fixture that drives the workspace commands through a CommandEntry, as the interface does, with
// app state built from a locator file kept under the temporary folder's "data" directory; every
// test starts with no workspace open.
class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done first in SetUp so the workspace command names are bound before the state and the entry
    // below are built.
    bind_workspace_commands();
    // Detached watcher threads may outlive a test: the handle is never freed.
    app = new RecordingAppHandle(dir / "data");
    // The locator path given here is the file a successful initialize writes the open root into,
    // and the entry below is made from this same handle, so every command call sees this state.
    app->manage_state(app::build_app_state(dir / "data" / "workspace-locator.json", *app));
    entry = std::make_unique<commands::CommandEntry>(*app, 1);
  }
  void TearDown() override {
    // Clears the managed state, releasing the workspace it holds, so nothing opened by one test is
    // still current in the next; the handle itself stays allocated.
    app->manage_state(nullptr);
  }
  // Every command call in these tests goes through here: an unresolved answer is recorded as a
  // non-fatal failure naming the command, and its text is parsed either way. A refusal a test
  // expects from the entry itself, such as the missing reopenExisting argument, goes to
  // entry->call directly instead.
  Json call(const std::string& name, const std::string& args) {
    auto a = entry->call(name, args);
    EXPECT_TRUE(a.resolved) << name << ": " << a.text;
    return Json::parse(a.text);
  }
  // With reopen false and a parent folder, the workspace root becomes a fixed-named subfolder of
  // that folder, as the tests below check.
  Json initialize(bool reopen, const fs::path& root) {
    return call("workspace_initialize",
                Json{{"rootPath", root.string()}, {"reopenExisting", reopen}}.dump());
  }
  // Waits for an event whose payload mentions `needle`.
  std::optional<RecordedEvent> wait_event(const std::string& event, const std::string& needle) {
    // Polls up to 60 times, 50 ms apart, so an event has about three seconds to arrive; each pass
    // scans all recorded events from the start, so an event recorded before the call also matches.
    for (int i = 0; i < 60; ++i) {
      for (const auto& e : app->events())
        if (e.event == event && e.payload.find(needle) != std::string::npos) return e;
      std::this_thread::sleep_for(50ms);
    }
    // Timed out; callers assert on the empty result.
    return std::nullopt;
  }

  TempDir dir;
  RecordingAppHandle* app = nullptr;
  std::unique_ptr<commands::CommandEntry> entry;
};

// Before any initialize these commands resolve normally but answer ok:false with the
// not-initialized code, which is why the call helper does not flag them.
TEST_F(WorkspaceCommands, NoWorkspaceUntilInitialized) {
  auto r = call("workspace_get", "{}");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"]["code"], "WORKSPACE_NOT_INITIALIZED");
  EXPECT_EQ(r["error"]["message"], "请先选择或重新打开主工作区。");
  for (const char* name : {"file_list", "workspace_rescan", "recovery_run", "bound_directory_list"})
    EXPECT_EQ(call(name, "{}")["error"]["code"], "WORKSPACE_NOT_INITIALIZED") << name;
}

TEST_F(WorkspaceCommands, InitializeCreatesRemembersAndReopens) {
  auto created = initialize(false, dir.path());
  ASSERT_EQ(created["ok"], true) << created;
  // The root is a fixed-named folder created inside the chosen folder, not the chosen folder
  // itself.
  const fs::path root = dir / "Quorvane Work";
  EXPECT_EQ(created["data"]["rootPath"], root.string());
  EXPECT_TRUE(fs::exists(root / ".quorvane" / "app.db"));
  // The locator now names the root, which is what lets the restart below find the workspace again.
  EXPECT_EQ(app::read_locator(dir / "data" / "workspace-locator.json"), root.string());
  EXPECT_EQ(call("workspace_get", "{}")["data"]["id"], created["data"]["id"]);
  // The asset scope holds the open root.
  const auto scope = app->scope();
  // After opening, the handle's asset scope contains the root path.
  EXPECT_NE(std::find(scope.begin(), scope.end(), root), scope.end());

  // A second call on the same place reopens the workspace instead of failing.
  auto again = initialize(false, dir.path());
  // The same id from the second call shows the existing workspace was opened rather than a new one
  // made beside it.
  EXPECT_EQ(again["data"]["id"], created["data"]["id"]);

  // A restart through the same locator reopens it.
  RecordingAppHandle other(dir / "data");
  auto state = app::build_app_state(dir / "data" / "workspace-locator.json", other, false);
  auto ws = app::current_workspace(*state);
  ASSERT_TRUE(ws);
  EXPECT_EQ((*ws)->record.id, created["data"]["id"]);
}

// Each refusal leaves no workspace open: the filesystem root is refused even for a reopen, an
// existing plain folder with the workspace's fixed name is a name conflict, and reopening a folder
// that has no database reports FILE_NOT_FOUND without creating anything.
TEST_F(WorkspaceCommands, InitializeRefusals) {
  EXPECT_EQ(initialize(true, "/")["error"]["code"], "WORKSPACE_ROOT_NOT_ALLOWED");
  fs::create_directories(dir / "plain" / "Quorvane Work");
  auto conflict = initialize(false, dir / "plain");
  EXPECT_EQ(conflict["error"]["code"], "WORKSPACE_NAME_CONFLICT");
  EXPECT_EQ(conflict["error"]["message"],
            "所选位置已存在名为“Quorvane Work”的普通文件夹。为避免覆盖现有内容，请选择其他存放位置。");
  fs::create_directories(dir / "empty");
  auto missing = initialize(true, dir / "empty");
  EXPECT_EQ(missing["error"]["code"], "FILE_NOT_FOUND");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));  // nothing created
  // Called on the entry directly because this answer is unresolved, which the call helper would
  // flag: reopenExisting has no default.
  EXPECT_FALSE(entry->call("workspace_initialize", R"({"rootPath":"/x"})").resolved);  // no default
  EXPECT_EQ(call("workspace_get", "{}")["error"]["code"], "WORKSPACE_NOT_INITIALIZED");
}

TEST_F(WorkspaceCommands, BrokenLocatorsStartWithoutAWorkspace) {
  const fs::path locator = dir / "cfg" / "workspace-locator.json";
  fs::create_directories(locator.parent_path());
  // Three broken locators: a root value of the wrong type, text that is not JSON, and a root
  // pointing at a folder that does not exist.
  for (const std::string& text : {std::string(R"({"workspaceRoot": 12})"), std::string("{malformed"),
                                 Json{{"workspaceRoot", (dir / "deleted").string()}}.dump()}) {
    write_file(locator, text);
    // A fresh handle and state on each turn, so nothing from the previous locator text carries
    // over.
    RecordingAppHandle h(dir / "cfg");
    auto state = app::build_app_state(locator, h, false);
    EXPECT_FALSE(app::current_workspace(*state)) << text;
    EXPECT_FALSE(fs::exists(dir / "deleted")) << "a vanished workspace is not recreated";
  }
}

TEST_F(WorkspaceCommands, WatcherAnnouncesChangesOnDisk) {
  ASSERT_EQ(initialize(false, dir.path())["ok"], true);
  const fs::path root = dir / "Quorvane Work";
  write_file(root / "教学" / "~$lesson.docx", "owner");  // Office's lock file: never reported
  write_file(root / "教学" / "lesson.docx", "v1");
  // wait_event matches on a substring of the payload, so this waits for any change event that
  // names the real document.
  auto e = wait_event("p0-file-system-changed", "lesson.docx");
  ASSERT_TRUE(e);
  auto payload = Json::parse(e->payload);
  EXPECT_EQ(payload["mode"], "patch");
  EXPECT_EQ(e->label, "");  // to every window
  EXPECT_EQ(e->payload.find("~$lesson"), std::string::npos);
  bool found = false;
  for (const auto& r : payload["records"]) found |= r["fileName"] == "lesson.docx";
  EXPECT_TRUE(found);

  fs::remove(root / "教学" / "lesson.docx");
  // The needle includes the key and the opening bracket of the list, so it matches only when the
  // removed file's absolute path is the first entry of missingPaths.
  auto gone = wait_event("p0-file-system-changed", "missingPaths\":[\"" + (root / "教学" / "lesson.docx").string());
  EXPECT_TRUE(gone);
}

TEST_F(WorkspaceCommands, DeleteAndRestoreThroughTheEntry) {
  ASSERT_EQ(initialize(false, dir.path())["ok"], true);
  const fs::path file = dir / "Quorvane Work" / "资源" / "plan.txt";
  write_file(file, "教案");
  // Indexing the path registers the file and returns records in data; the one named plan.txt
  // supplies the record id used below.
  auto indexed = call("workspace_index_path", Json{{"path", file.string()}}.dump());
  ASSERT_EQ(indexed["ok"], true) << indexed;
  std::string id;
  for (const auto& r : indexed["data"])
    if (r["fileName"] == "plan.txt") id = r["id"];
  ASSERT_FALSE(id.empty());
  // The delete reply's data holds the entry whose id file_restore takes, and the file is gone from
  // its place.
  auto entry_json = call("file_delete", Json{{"recordId", id}}.dump());
  ASSERT_EQ(entry_json["ok"], true) << entry_json;
  EXPECT_FALSE(fs::exists(file));
  // attachment_delete runs the same function.
  EXPECT_EQ(call("attachment_delete", Json{{"recordId", id}}.dump())["error"]["code"], "FILE_NOT_FOUND");
  // Nothing occupies the original path now, so even with the cancel choice for conflicts the
  // restore succeeds and the content comes back.
  auto restored = call("file_restore", Json{{"entryId", entry_json["data"]["id"]}, {"conflict", "cancel"}}.dump());
  ASSERT_EQ(restored["ok"], true) << restored;
  EXPECT_EQ(testing::read_file(file), "教案");
}

// Owner type note is refused with a message while task is accepted with an empty list, removing an
// unknown bound directory answers null data, and ensuring the resource categories yields eight.
TEST_F(WorkspaceCommands, SmallCommands) {
  ASSERT_EQ(initialize(false, dir.path())["ok"], true);
  EXPECT_EQ(call("attachment_list", R"({"ownerType":"note","ownerId":"x"})")["error"]["message"], "附件归属类型无效。");
  EXPECT_EQ(call("attachment_list", R"({"ownerType":"task","ownerId":"x"})")["data"], Json::array());
  EXPECT_EQ(call("bound_directory_list", "{}")["data"], Json::array());
  EXPECT_EQ(call("bound_directory_remove", R"({"directoryId":"none"})")["data"], nullptr);
  EXPECT_EQ(call("recovery_run", "{}")["ok"], true);
  auto cats = call("resource_categories_ensure", "{}");
  ASSERT_EQ(cats["ok"], true) << cats;
  EXPECT_EQ(cats["data"].size(), 8u);
}

// Without a workspace a folder needs a grant to be scanned; maxFiles 0 lists nothing, and with no
// limit the single file is listed.
TEST_F(WorkspaceCommands, ResourceScanTakesAGrantOrAFolderOfTheOpenWorkspace) {
  write_file(dir / "picked" / "a.txt", "a");
  auto refused = call("resource_scan_folder", Json{{"rootPath", (dir / "picked").string()}}.dump());
  EXPECT_EQ(refused["ok"], false);
  ASSERT_TRUE(grant_path(dir / "picked"));
  auto listed = call("resource_scan_folder", Json{{"rootPath", (dir / "picked").string()}, {"maxFiles", 0}}.dump());
  EXPECT_EQ(listed["data"], Json::array());
  auto one = call("resource_scan_folder", Json{{"rootPath", (dir / "picked").string()}}.dump());
  ASSERT_EQ(one["data"].size(), 1u) << one;
  revoke_grant(dir / "picked");

  // With a workspace open, its own folders need no grant; a folder beside it still does.
  ASSERT_EQ(initialize(false, dir.path())["ok"], true);
  const auto resources = dir / "Quorvane Work" / "资源" / "课件";
  write_file(resources / "第一课.pptx", "p");
  auto inside = call("resource_scan_folder", Json{{"rootPath", resources.string()}}.dump());
  ASSERT_EQ(inside["ok"], true) << inside;
  EXPECT_EQ(inside["data"].size(), 1u) << inside;
  // Refused again: the grant was revoked above, and an open workspace only covers folders inside
  // its own root.
  EXPECT_EQ(call("resource_scan_folder", Json{{"rootPath", (dir / "picked").string()}}.dump())["ok"], false);
}

// An AI service key stored before any workspace is open must not be readable once a workspace is
// initialized.
TEST_F(WorkspaceCommands, SwitchLeavesNoKeyOfThePreviousWorkspace) {
  auto& ai = *app->managed_state()->ai;
  ASSERT_TRUE(ai.deepseek->set_api_key(std::string("key-of-the-previous-workspace")));
  ASSERT_EQ(initialize(false, dir.path())["ok"], true);
  // The read result is unwrapped and compared with an empty optional, meaning no key remains.
  EXPECT_EQ(*ai.deepseek->read_api_key(), std::nullopt);
}

}  // namespace
}  // namespace qv::workspace
