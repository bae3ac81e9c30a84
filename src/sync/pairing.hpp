#pragma once
// Pairing a phone: the pairing session with its one-time token and six-digit code, the
// pair route of the LAN sync server, the paired-device commands and the status record
// they all answer.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

struct PairedDeviceSummary {
  std::string device_id;
  std::string name;
  std::string paired_at;
  std::optional<std::string> last_seen_at;
};

struct PendingDeviceSummary {
  std::string device_id;
  std::string name;
};

struct MobileSyncStatus {
  bool active = false;
  std::optional<std::string> lan_ip;
  std::optional<std::uint16_t> port;
  std::string computer_name;
  std::string desktop_device_id;
  std::optional<std::string> pairing_payload;
  std::optional<std::string> pairing_expires_at;
  std::optional<std::string> confirmation_code;
  std::optional<PendingDeviceSummary> pending_device;
  std::vector<PairedDeviceSummary> paired_devices;
  std::optional<std::string> error;
};

void append_mobile_sync_status(std::string& out, const MobileSyncStatus& status);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// The six digits shown on both screens: the first four digest bytes of the token,
// big-endian, modulo 1,000,000.
std::string confirmation_code_for(std::string_view token);
// The secret both sides derive: SHA-256 of token + ":" + deviceId.
std::string device_secret(std::string_view token, std::string_view device_id);
// The last component of the served workspace's root, else "Quorvane Work".
std::string workspace_display_name(MobileSyncState& server);

std::vector<PairedDeviceSummary> collect_device_summaries(const std::vector<PairedDevice>& devices);
void retain_devices_except(std::vector<PairedDevice>& devices, std::string_view device_id);

MobileSyncStatus build_sync_status(MobileSyncState& server, std::optional<std::string> error);

// The commands' bodies.
Result<MobileSyncStatus> start_pairing_session(app::AppState& slot, std::shared_ptr<storage::OpenWorkspace> workspace,
                                               EventSink& app);
MobileSyncStatus mobile_sync_status(app::AppState& slot);
MobileSyncStatus cancel_pairing(app::AppState& slot);
Result<MobileSyncStatus> confirm_pairing(app::AppState& slot, const std::string& device_id);
Result<MobileSyncStatus> remove_paired_device(app::AppState& slot, const std::string& device_id);

// POST /api/v1/pair.
IoStatus handle_pair_request(int connection, const std::shared_ptr<MobileSyncState>& state, const SyncRequest& request);

}  // namespace qv::sync
