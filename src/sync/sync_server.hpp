#pragma once
// The LAN sync server for paired phones: plain HTTP/1.1 on a blocking TCP listener
// bound to the LAN address, one request per connection and one thread per connection.
// The running server lives in the phone sync slot of AppState.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/poison_lock.hpp"
#include "sync/device_store.hpp"
#include "sync/lan_address.hpp"

namespace qv {
class EventSink;
}
namespace qv::app {
class AppState;
}
namespace qv::storage {
struct OpenWorkspace;
}

namespace qv::sync {

inline constexpr std::uint16_t kSyncPort = 45873;
inline constexpr std::string_view kProtocolVersion = "qv-lan-sync/1.0";
inline constexpr std::string_view kComputerFallback = "Quorvane 电脑";

struct PendingDevice {
  std::string device_id;
  std::string name;
  std::string secret;
  std::string requested_at;
};

struct PairingSession {
  std::string temporary_token;  // empty once consumed
  std::string confirmation_code;
  std::optional<PendingDevice> pending_device;
  std::uint64_t expires_at = 0;  // Unix seconds
};

// The shared state of one running server.
class MobileSyncState {
 public:
  EventSink* app = nullptr;
  std::filesystem::path config_path;
  PoisonMutex workspace_lock;
  std::shared_ptr<storage::OpenWorkspace> workspace;
  PoisonMutex config_lock;
  SyncConfig config;
  PoisonMutex session_lock;
  std::optional<PairingSession> session;
  std::uint16_t port = kSyncPort;
  Ipv4 lan_ip;
  std::atomic<bool> stop_requested{false};

  // Tells every window about phone activity; a failed emission is ignored.
  void emit_changed(std::string_view what) const;
};

// Where the server binds: the LAN address and the fixed port by default. Tests point it
// at 127.0.0.1 and a port of the system's choice (0).
struct SyncEndpoint {
  std::function<std::optional<Ipv4>()> select_address = select_lan_ipv4;
  std::uint16_t port = kSyncPort;
};
void set_sync_endpoint(SyncEndpoint endpoint);

// ---- framing -----------------------------------------------------------------------

// One parsed request.
struct SyncRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-cased names
  std::string body;
  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

using IoStatus = std::expected<void, int>;  // errno of the first failed write

IoStatus write_json_response(int connection, std::uint16_t status, const Json& value);
IoStatus write_download_head(int connection, std::string_view content_type, std::string_view bytes);
// The decoded value of the first parameter of that name.
std::optional<std::string> query_param(std::string_view query, std::string_view name);
// Current UTC time as 2026-01-02T03:04:05+00:00.
std::string utc_now_text();
// Unix seconds as the same text form.
std::string unix_time_text(std::int64_t seconds);
// Current Unix time in whole seconds, 0 before 1970.
std::uint64_t unix_now_seconds();
// Byte comparison whose time does not depend on where the texts differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// ---- routes ------------------------------------------------------------------------

// What a route is handed: the connection, the state, the request and the phone's id
// (empty on the routes that need no device authentication).
struct RouteContext {
  int connection;
  const std::shared_ptr<MobileSyncState>& state;
  const SyncRequest& request;
  const std::string& device_id;
};
using RouteHandler = std::function<IoStatus(RouteContext&)>;

// Adds (or replaces) the handler of an authenticated route, matched by exact method
// and path. Routes without a handler answer 404 "接口不存在" once authenticated.
void register_sync_route(std::string method, std::string path, RouteHandler handler);
// The GET route whose handler builds a document; 200 {"data":…,"ok":true} or 500 with
// the error's message.
void register_sync_document_route(std::string path,
                                  std::function<Result<Json>(const std::shared_ptr<MobileSyncState>&)> build);

// Peers served: IPv4 10/8, 127/8, 172.16/12 and 192.168/16, IPv6 ::1 and fc00::/7.
// Any other is disconnected without a reply.
bool peer_allowed(const sockaddr_storage& peer);

// The body of a connection thread.
IoStatus handle_sync_request(int connection, std::shared_ptr<MobileSyncState> state);

// ---- start and stop ----------------------------------------------------------------

AppError sync_state_invalid_error();

Result<std::shared_ptr<MobileSyncState>> start_mobile_sync_server(app::AppState& slot,
                                                                  std::shared_ptr<storage::OpenWorkspace> workspace,
                                                                  EventSink& app, std::optional<SyncConfig> config);
// Starts the server when the workspace's store lists a paired phone; never fails, a
// failed start is kept as the slot's last start error.
void start_mobile_sync(app::AppState& slot, std::shared_ptr<storage::OpenWorkspace> workspace, EventSink& app);
void stop_mobile_sync(app::AppState& slot);

}  // namespace qv::sync
