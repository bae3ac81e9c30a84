/*
 * Exercises the life cycle of the mobile sync server through the shared SyncFixture.
 * start_mobile_sync starts the server automatically only when the store holds a paired phone.
 * stop_mobile_sync or dropping the app state shuts the listener, and start_mobile_sync_server
 * reuses a server that is already running. set_sync_endpoint swaps the address chooser and port,
 * so tests can force a taken port or a missing LAN address. An error recorded by an automatic
 * start stays visible in the status until a later start succeeds.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sync/pairing.hpp"
#include "sync/support/sync_fixture.hpp"

namespace qv::sync {
namespace {

using testing::open_test_workspace;
using testing::request_text;
using testing::send_raw;
using testing::SyncFixture;

using SyncLifecycle = SyncFixture;

// True once nothing accepts on the port any more.
bool refused_soon(std::uint16_t port) {
  // Polls up to 100 times at 20 ms, about two seconds, because the listener may close a little
  // after stop returns; a status of 0 from send_raw is taken as no reply.
  for (int i = 0; i < 100; ++i) {
    if (send_raw(port, request_text("GET", "/api/v1/health")).status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A listener on 127.0.0.1 holding a port of the system's choice.
struct HeldPort {
  int fd = -1;
  std::uint16_t port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in the zeroed address lets the system pick a free port, and getsockname then reads
    // back which one it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // The port stays taken for exactly the lifetime of the object.
  ~HeldPort() { ::close(fd); }
};

TEST_F(SyncLifecycle, AutomaticStartNeedsAPairedPhone) {
  // The store file does not exist yet, so there is no paired phone: the automatic start does
  // nothing and does not even create the file.
  start_mobile_sync(*state_, workspace_, *app_);
  EXPECT_FALSE(server()) << "no paired phone: no server";
  EXPECT_FALSE(std::filesystem::exists(config_path()));

  SyncConfig store = fresh_sync_config();
  store.devices.push_back({"phone-0001", "手机", "s", "2026-01-01T00:00:00+00:00", std::nullopt});
  ASSERT_TRUE(save_sync_config(config_path(), store));
  start_mobile_sync(*state_, workspace_, *app_);
  ASSERT_TRUE(server());
  Json status = ok("mobile_sync_status");
  EXPECT_EQ(status["active"], true);
  EXPECT_EQ(status["lanIp"], "127.0.0.1");
  EXPECT_EQ(status["desktopDeviceId"], store.desktop_device_id);
  EXPECT_EQ(status["pairedDevices"].size(), 1u);
  // An automatic start does not open pairing, so no pairing payload is offered.
  EXPECT_EQ(status["pairingPayload"], nullptr);

  const std::uint16_t was = port();
  stop_mobile_sync(*state_);
  EXPECT_FALSE(server());
  EXPECT_TRUE(refused_soon(was));
  status = ok("mobile_sync_status");
  EXPECT_EQ(status["active"], false);
  EXPECT_EQ(status["desktopDeviceId"], "") << "no server: nothing of the store is shown";
  EXPECT_EQ(status["pairedDevices"], Json::array());
  stop_mobile_sync(*state_);  // a second stop changes nothing
}

TEST_F(SyncLifecycle, AFailedAutomaticStartIsShownUntilAStartSucceeds) {
  SyncConfig store = fresh_sync_config();
  store.devices.push_back({"phone-0001", "手机", "s", "2026-01-01T00:00:00+00:00", std::nullopt});
  ASSERT_TRUE(save_sync_config(config_path(), store));
  {
    // The held listener occupies the chosen port only inside this block, so the automatic start
    // cannot bind, and the port is free again afterwards.
    HeldPort held;
    set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); }, held.port});
    start_mobile_sync(*state_, workspace_, *app_);
  }
  EXPECT_FALSE(server());
  Json status = ok("mobile_sync_status");
  EXPECT_EQ(status["error"], "手机联动端口被占用或被防火墙阻止。");
  EXPECT_EQ(status["active"], false);

  // An address chooser that returns nothing makes a manual pairing start fail with a retryable
  // network error.
  set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(); }, 0});
  Json no_lan = err("mobile_sync_pairing_start");
  EXPECT_EQ(no_lan["code"], "NETWORK_UNAVAILABLE");
  EXPECT_EQ(no_lan["message"], "未找到可供手机访问的局域网地址，请检查 Wi-Fi、网线或防火墙。");
  EXPECT_EQ(no_lan["retryable"], true);
  EXPECT_EQ(ok("mobile_sync_status")["error"], "手机联动端口被占用或被防火墙阻止。")
      << "only an automatic start sets the error";

  // Port 0 lets the system choose a port, so this start binds and clears the error stored by the
  // automatic start.
  set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); }, 0});
  Json started = ok("mobile_sync_pairing_start");
  EXPECT_EQ(started["error"], nullptr);
  EXPECT_EQ(ok("mobile_sync_status")["error"], nullptr) << "a successful start clears it";
  stop_mobile_sync(*state_);
  EXPECT_EQ(ok("mobile_sync_status")["error"], nullptr);
}

TEST_F(SyncLifecycle, AStartWhileRunningServesTheNewWorkspaceOnTheSameListener) {
  ok("mobile_sync_pairing_start");
  auto first = server();
  const std::string desktop = first->config.desktop_device_id;
  auto other = open_test_workspace(dir_.path() / "Other Work");
  // Starting again while running returns the same server object and switches its workspace, but
  // the fresh store passed in is ignored, so the desktop id stays the same.
  auto again = start_mobile_sync_server(*state_, other, *app_, fresh_sync_config());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first.get());
  EXPECT_EQ(first->config.desktop_device_id, desktop) << "a passed store is dropped";
  EXPECT_EQ(workspace_display_name(*first), "Other Work");
}

TEST_F(SyncLifecycle, DroppingTheStateStopsTheServerAndARestartBindsAgain) {
  ok("mobile_sync_pairing_start");
  const std::uint16_t was = port();
  // The entry, the app's managed reference and the fixture's own pointer are released in turn, so
  // the state is destroyed, and that must close the listener.
  entry_.reset();
  app_->manage_state(nullptr);
  state_.reset();
  EXPECT_TRUE(refused_soon(was));

  // A new state on the same fixed port binds at once after a stop.
  set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); }, was});
  // A new state on the same workspace and the old fixed port must bind straight away, so the
  // stopped listener must not leave the port unusable.
  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  (void)app::replace_workspace(*state_, workspace_);
  ASSERT_TRUE(start_mobile_sync_server(*state_, workspace_, *app_, std::nullopt));
  stop_mobile_sync(*state_);
  // A stop followed at once by a start on the same fixed port must also succeed.
  ASSERT_TRUE(start_mobile_sync_server(*state_, workspace_, *app_, std::nullopt)) << "restart right after a stop";
  EXPECT_EQ(port(), was);
  EXPECT_EQ(send_raw(was, request_text("GET", "/api/v1/health")).status, 200);
}

TEST_F(SyncLifecycle, ConcurrentStartsLeaveOneServer) {
  // Four threads start at the same time, and every one of them must succeed and get back the one
  // server the state ends up holding.
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<MobileSyncState>> got(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      if (auto r = start_mobile_sync_server(*state_, workspace_, *app_, std::nullopt)) got[i] = *r;
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g.get(), server().get());
}

}  // namespace
}  // namespace qv::sync
