#pragma once
// A real workspace on a temporary folder with the sync commands bound, and the LAN sync
// server pointed at 127.0.0.1 on a port of the system's choice. `send` speaks raw
// HTTP/1.1 to the running server, byte for byte as a phone would.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "sync/device_store.hpp"
#include "sync/sync_server.hpp"
#include "support/test_folder.hpp"

namespace qv::sync::testing {

using ::qv::testing::TempDir;

using ::qv::testing::read_file;
using ::qv::testing::write_file;

// One reply as it came over the wire.
struct WireReply {
  int status = 0;             // 0: the connection closed without a reply
  std::string head;           // status line and header lines, CR LF included
  std::string body;
  Json json() const;          // the body parsed (null when it is not JSON)
};

// Sends `bytes` to 127.0.0.1:port and reads until the server closes; with `half_close`
// the sending side is shut after the bytes, as a phone that stops early.
WireReply send_raw(std::uint16_t port, const std::string& bytes, bool half_close = false);
// A request with the given method, target, extra header lines and body.
std::string request_text(const std::string& method, const std::string& target, const std::string& headers = {},
                         const std::string& body = {});

class SyncFixture : public ::testing::Test {
 public:
  SyncFixture();
  ~SyncFixture() override;

  Json call(std::string_view name, const Json& args);
  Json ok(std::string_view name, const Json& args = Json::object());
  Json err(std::string_view name, const Json& args = Json::object());

  std::shared_ptr<MobileSyncState> server();
  std::uint16_t port();
  std::filesystem::path config_path() const { return sync_config_path(*workspace_); }
  WireReply send(const std::string& bytes, bool half_close = false) { return send_raw(port(), bytes, half_close); }
  // Starts pairing and returns the token of the QR payload.
  std::string start_pairing();
  // POST /api/v1/pair with that token and body.
  WireReply pair(const std::string& token, const Json& body);
  // Pairs a phone all the way and returns its secret.
  std::string pair_phone(const std::string& device_id, const std::string& name = "手机");
  // Headers of an authenticated request.
  static std::string device_headers(const std::string& id, const std::string& secret);
  std::vector<std::string> sync_events() const;

  TempDir dir_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

// A workspace opened on root (created with its data folder and database).
std::shared_ptr<storage::OpenWorkspace> open_test_workspace(const std::filesystem::path& root);

}  // namespace qv::sync::testing
