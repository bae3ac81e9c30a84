// At program start the LAN sync server follows the reopened workspace: it runs only
// when that workspace already has a paired phone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/startup.hpp"
#include "state/locator.hpp"
#include "storage/open_workspace.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::open_test_workspace;
using testing::request_text;
using testing::send_raw;

// A program start on a data folder whose locator names a workspace made beforehand,
// with or without one paired phone in its store.
struct StartCase {
  testing::TempDir dir;
  SyncConfig store = fresh_sync_config();
  std::shared_ptr<app::AppState> state;

  explicit StartCase(bool paired) {
    const fs::path root = dir.path() / "Quorvane Work";
    {
      auto workspace = open_test_workspace(root);
      if (paired) store.devices.push_back({"phone-0001", "手机", "s", "2026-01-01T00:00:00+00:00", std::nullopt});
      if (paired && !save_sync_config(sync_config_path(*workspace), store)) ADD_FAILURE() << "store not saved";
    }
    const fs::path locator = dir.path() / "data" / "workspace-locator.json";
    if (!app::write_locator(locator, root.string())) ADD_FAILURE() << "locator not written";
    // Background threads of the start may still hold the handle when the test ends.
    auto* app = new RecordingAppHandle(dir.path() / "data");
    state = app::build_app_state(locator, *app);
    if (!app::current_workspace(*state)) ADD_FAILURE() << "the workspace was not reopened";
  }
  // Stops what the start began and waits for its threads to let go of the workspace,
  // so the folder can be removed.
  ~StartCase() {
    stop_mobile_sync(*state);
    auto workspace = app::current_workspace(*state);
    {
      auto guard = state->watcher_lock.lock();
      if (guard) state->watcher.reset();
    }
    (void)app::replace_workspace(*state, nullptr);
    state.reset();
    if (!workspace) return;
    for (int i = 0; i < 250 && workspace->use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::shared_ptr<MobileSyncState> server() {
    auto guard = state->mobile_sync_lock.lock();
    return guard ? state->mobile_sync : nullptr;
  }
};

TEST(SyncStartup, TheStartRunsTheServerOnlyForAWorkspaceWithPairedPhones) {
  set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); }, 0});
  {
    StartCase unpaired(false);
    EXPECT_FALSE(unpaired.server()) << "no paired phone: nothing listens";
  }
  StartCase paired(true);
  auto server = paired.server();
  ASSERT_TRUE(server);
  testing::WireReply health = send_raw(server->port, request_text("GET", "/api/v1/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json()["desktopDeviceId"], paired.store.desktop_device_id);
}

}  // namespace
}  // namespace qv::sync
