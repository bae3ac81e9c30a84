/*
 * Shared machinery for sync tests: a raw TCP client that speaks HTTP/1.1 to the loopback server,
 * request-text builders, and a fixture that opens a real workspace, installs it in an application
 * state and drives pairing through desktop commands and the phone's HTTP endpoint. Construction
 * order matters: the workspace goes into the state before the recording app handle takes the state
 * over and before the command entry is made. Teardown drops the entry first, then stops the
 * server.
 */
#include "sync/support/sync_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "storage/workspace_store.hpp"
#include "sync/pairing.hpp"
#include "sync/sync_commands.hpp"

namespace qv::sync::testing {

namespace fs = std::filesystem;

Json WireReply::json() const {
  Json parsed = Json::parse(body, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

WireReply send_raw(std::uint16_t port, const std::string& bytes, bool half_close) {
  WireReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return reply;
  // A 10 second receive timeout ends the read loop if the server never closes the connection.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a peer that already closed into an error return instead of
    // SIGPIPE, so the loop just stops sending and still reads what came back.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto split = all.find("\r\n\r\n");
  if (split == std::string::npos) return reply;
  // The head keeps the last header line's CR LF, and the body starts after the blank line. The
  // status is read after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives 404;
  // no blank line leaves status 0.
  reply.head = all.substr(0, split + 2);
  reply.body = all.substr(split + 4);
  if (all.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(all.c_str() + 9);
  return reply;
}

std::string request_text(const std::string& method, const std::string& target, const std::string& headers,
                         const std::string& body) {
  // Each line in headers must already end in CR LF; Content-Length is added only for a nonempty
  // body.
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: desktop\r\n" + headers;
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::shared_ptr<storage::OpenWorkspace> open_test_workspace(const fs::path& root) {
  // The .quorvane folder is created first, then the database is opened and the workspace
  // activated; either failure throws, which fails the fixture's construction.
  fs::create_directories(root / ".quorvane");
  auto db = storage::open_workspace_database(root);
  if (!db) throw std::runtime_error(db.error().message);
  auto record = storage::activate_workspace(**db, root.string());
  if (!record) throw std::runtime_error(record.error().message);
  return std::make_shared<storage::OpenWorkspace>(storage::OpenWorkspace{*record, root, *db});
}

SyncFixture::SyncFixture() {
  static std::once_flag bound;
  // Commands are bound once per process, however many fixtures are built.
  std::call_once(bound, [] { bind_sync_commands(); });
  // Port 0 lets the system pick a free port; port() reads back the one actually in use.
  set_sync_endpoint(SyncEndpoint{[] { return std::optional<Ipv4>(Ipv4{{127, 0, 0, 1}}); }, 0});
  ::unsetenv("COMPUTERNAME");
  ::setenv("HOSTNAME", "教研室电脑", 1);

  workspace_ = open_test_workspace(dir_.path() / "Quorvane Work");
  state_ = std::make_shared<app::AppState>(dir_.path() / "appdata" / "workspace-locator.json");
  if (!app::replace_workspace(*state_, workspace_)) throw std::runtime_error("replace_workspace");
  app_ = std::make_unique<RecordingAppHandle>(dir_.path() / "appdata");
  app_->manage_state(state_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_, 1);
}

SyncFixture::~SyncFixture() {
  entry_.reset();
  if (state_) stop_mobile_sync(*state_);
  ::unsetenv("HOSTNAME");
}

Json SyncFixture::call(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  EXPECT_TRUE(answer.resolved) << name << ": " << answer.text;
  Json parsed = Json::parse(answer.text, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

// A missing ok counts as false here and as true in err, so both expectations fail on a reply that
// lacks ok.
Json SyncFixture::ok(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", false), true) << name << " -> " << reply.dump();
  return reply.contains("data") ? reply["data"] : Json();
}

Json SyncFixture::err(std::string_view name, const Json& args) {
  Json reply = call(name, args);
  EXPECT_EQ(reply.value("ok", true), false) << name << " -> " << reply.dump();
  return reply.contains("error") ? reply["error"] : Json();
}

// Null when the lock cannot be taken or no server is stored.
std::shared_ptr<MobileSyncState> SyncFixture::server() {
  auto guard = state_->mobile_sync_lock.lock();
  return guard ? state_->mobile_sync : nullptr;
}

std::uint16_t SyncFixture::port() {
  auto s = server();
  return s ? s->port : 0;
}

std::string SyncFixture::start_pairing() {
  Json status = ok("mobile_sync_pairing_start");
  if (!status.contains("pairingPayload") || !status["pairingPayload"].is_string()) return {};
  Json payload = Json::parse(status["pairingPayload"].get<std::string>(), nullptr, false);
  return payload.is_object() ? payload.value("temporaryToken", "") : "";
}

WireReply SyncFixture::pair(const std::string& token, const Json& body) {
  return send(request_text("POST", "/api/v1/pair?token=" + token, "Content-Type: application/json\r\n", body.dump()));
}

// The phone's pair request must come between starting and confirming; device_secret is given the
// same token and device id.
std::string SyncFixture::pair_phone(const std::string& device_id, const std::string& name) {
  const std::string token = start_pairing();
  const WireReply reply = pair(token, {{"deviceId", device_id}, {"deviceName", name}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  ok("mobile_sync_pairing_confirm", {{"deviceId", device_id}});
  return device_secret(token, device_id);
}

std::string SyncFixture::device_headers(const std::string& id, const std::string& secret) {
  return "X-QV-Device-Id: " + id + "\r\nX-QV-Device-Secret: " + secret + "\r\n";
}

std::vector<std::string> SyncFixture::sync_events() const {
  std::vector<std::string> out;
  for (const auto& e : app_->events())
    if (e.event == "mobile-sync-changed") out.push_back(e.payload);
  return out;
}

}  // namespace qv::sync::testing
