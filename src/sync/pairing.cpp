/*
 * Runs the desktop side of pairing a phone for mobile sync: a short pairing session with a random
 * token and a six-digit code derived from it, a payload the phone reads, an HTTP handler that
 * accepts the phone's pair request, and confirm and remove steps that save the device list to the
 * sync config. State lives in MobileSyncState behind separate session, config and workspace locks.
 * The order is start_pairing_session, then handle_pair_request with the session token, which parks
 * the phone as a pending device, then confirm_pairing with that device id, which saves the device
 * and clears the session.
 */
#include "sync/pairing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "commands/app_handle.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::sync {

namespace {

// A pairing session lasts 120 seconds from its start.
constexpr std::uint64_t kPairingSeconds = 120;
// Stored device names are cut to this many scalars.
constexpr std::size_t kDeviceNameChars = 80;
// A device id shorter than this after trimming is refused.
constexpr std::size_t kMinDeviceIdBytes = 8;

// True only when EVP_Digest succeeds and reports 32 written bytes.
bool sha256(std::string_view bytes, unsigned char (&digest)[32]) {
  unsigned int len = 0;
  return EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

// Two of these are joined to form a pairing token.
std::string simple_uuid() {
  std::string id = new_id();
  std::erase(id, '-');
  return id;
}

// expires_at is in Unix seconds; the session is valid strictly before it.
bool session_valid(const PairingSession& session) { return unix_now_seconds() < session.expires_at; }

// The fingerprint is the SHA-256 hex of the desktop id, and the payload carries the live token and
// its expiry.
std::string pairing_payload(const MobileSyncState& server, const std::string& desktop_id, const PairingSession& s) {
  return json::free_text(Json{{"computerName", computer_display_name(kComputerFallback)},
                              {"desktopDeviceId", desktop_id},
                              {"desktopIp", server.lan_ip.text()},
                              {"port", server.port},
                              {"protocolVersion", std::string(kProtocolVersion)},
                              {"publicKeyFingerprint", sha256_hex(desktop_id)},
                              {"temporaryToken", s.temporary_token},
                              {"tokenExpiresAt", unix_time_text(static_cast<std::int64_t>(s.expires_at))}});
}

// The status when no server runs: only the computer name and any error are filled.
MobileSyncStatus inactive_status(std::optional<std::string> error) {
  MobileSyncStatus status;
  status.computer_name = computer_display_name(kComputerFallback);
  status.error = std::move(error);
  return status;
}

// A poisoned error lock yields no error instead of failing.
std::optional<std::string> last_start_error(app::AppState& slot) {
  auto guard = slot.mobile_sync_error_lock.lock();
  if (!guard) return std::nullopt;
  return slot.mobile_sync_error;
}

// The running server, or nothing; an error when the slot lock is poisoned.
Result<std::shared_ptr<MobileSyncState>> running_server(app::AppState& slot) {
  auto guard = slot.mobile_sync_lock.lock();
  if (!guard) return fail(sync_state_invalid_error());
  return slot.mobile_sync;
}

// The body is {"error": message, "ok": false} with the given HTTP status.
IoStatus pair_error(int connection, std::uint16_t status, std::string_view message) {
  return write_json_response(connection, status, Json{{"error", std::string(message)}, {"ok", false}});
}

}  // namespace

// Lowercase hex, high nibble first, so byte 0xa7 becomes "a7" and the result is 64 characters; a
// failed digest gives an empty string.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  if (!sha256(bytes, digest)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Takes the first four digest bytes as a big-endian number and keeps it mod 1,000,000,
// zero-padded: n = 1234 gives "001234". The digest is zeroed first, so a failed hash gives
// "000000"; eight bytes hold six digits and the terminator.
std::string confirmation_code_for(std::string_view token) {
  unsigned char digest[32] = {};
  (void)sha256(token, digest);
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(n % 1000000u));
  return buf;
}

// Hashes "token:device_id", e.g. token "ab" and id "dev12345" hash "ab:dev12345".
std::string device_secret(std::string_view token, std::string_view device_id) {
  std::string input(token);
  input += ':';
  input += device_id;
  return sha256_hex(input);
}

// Falls back to "Quorvane Work" when the lock is poisoned, no workspace is open, or the last
// component is empty or a dot name.
std::string workspace_display_name(MobileSyncState& server) {
  std::string root;
  {
    auto guard = server.workspace_lock.lock();
    if (!guard || !server.workspace) return "Quorvane Work";
    root = server.workspace->record.root_path;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::filesystem::path name = std::filesystem::path(root).filename();
  if (name.empty() || name == "." || name == "..") return "Quorvane Work";
  // Bytes that are not valid UTF-8 are replaced, so any folder name yields text.
  return text::lossy_utf8(name.string());
}

// Copies every field but the secret.
std::vector<PairedDeviceSummary> collect_device_summaries(const std::vector<PairedDevice>& devices) {
  std::vector<PairedDeviceSummary> out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.push_back({d.device_id, d.name, d.paired_at, d.last_seen_at});
  return out;
}

// Removes every device with this id.
void retain_devices_except(std::vector<PairedDevice>& devices, std::string_view device_id) {
  std::erase_if(devices, [&](const PairedDevice& d) { return d.device_id == device_id; });
}

void append_mobile_sync_status(std::string& out, const MobileSyncStatus& s) {
  json::ObjectWriter w(out);
  w.boolean("active", s.active).opt_str("lanIp", s.lan_ip);
  // The 16-bit port is widened for the writer; no port gives no value.
  w.opt_u64("port", s.port ? std::optional<std::uint64_t>(*s.port) : std::nullopt);
  w.str("computerName", s.computer_name).str("desktopDeviceId", s.desktop_device_id);
  w.opt_str("pairingPayload", s.pairing_payload).opt_str("pairingExpiresAt", s.pairing_expires_at);
  w.opt_str("confirmationCode", s.confirmation_code);
  if (s.pending_device) {
    std::string& v = w.value("pendingDevice");
    json::ObjectWriter p(v);
    p.str("deviceId", s.pending_device->device_id).str("name", s.pending_device->name);
    p.end();
  } else {
    // An absent pending device is written as an explicit null.
    w.null("pendingDevice");
  }
  json::append_list(w.value("pairedDevices"), s.paired_devices, [](std::string& o, const PairedDeviceSummary& d) {
    json::ObjectWriter dw(o);
    dw.str("deviceId", d.device_id).str("name", d.name).str("pairedAt", d.paired_at).opt_str("lastSeenAt", d.last_seen_at);
    dw.end();
  });
  w.opt_str("error", s.error);
  w.end();
}

// The config guard lives to the end of the function, so the config lock is held while the session
// lock is taken. With a poisoned config lock the desktop id and device list stay empty.
MobileSyncStatus build_sync_status(MobileSyncState& server, std::optional<std::string> error) {
  MobileSyncStatus status;
  auto config_guard = server.config_lock.lock();
  if (config_guard) {
    status.desktop_device_id = server.config.desktop_device_id;
    status.paired_devices = collect_device_summaries(server.config.devices);
  }
  std::optional<PairingSession> session;
  if (auto guard = server.session_lock.lock()) session = server.session;
  // An expired session shows no pairing fields at all.
  if (session && session_valid(*session)) {
    status.pairing_expires_at = unix_time_text(static_cast<std::int64_t>(session->expires_at));
    status.confirmation_code = session->confirmation_code;
    // Once a phone has claimed the token, the pending device is shown instead of the payload.
    if (session->pending_device) {
      status.pending_device = PendingDeviceSummary{session->pending_device->device_id, session->pending_device->name};
    } else {
      status.pairing_payload = pairing_payload(server, status.desktop_device_id, *session);
    }
  }
  status.lan_ip = server.lan_ip.text();
  status.port = server.port;
  // Active means no stop has been requested.
  status.active = !server.stop_requested.load();
  status.computer_name = computer_display_name(kComputerFallback);
  status.error = std::move(error);
  return status;
}

// Assigning the new session replaces any earlier one, along with its token and pending device.
Result<MobileSyncStatus> start_pairing_session(app::AppState& slot, std::shared_ptr<storage::OpenWorkspace> workspace,
                                               EventSink& app) {
  auto server = start_mobile_sync_server(slot, std::move(workspace), app, std::nullopt);
  if (!server) return fail(server.error());
  PairingSession session;
  session.temporary_token = simple_uuid() + simple_uuid();
  session.confirmation_code = confirmation_code_for(session.temporary_token);
  // The expiry is kPairingSeconds from now.
  session.expires_at = unix_now_seconds() + kPairingSeconds;
  {
    auto guard = (*server)->session_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    (*server)->session = std::move(session);
  }
  return build_sync_status(**server, std::nullopt);
}

MobileSyncStatus mobile_sync_status(app::AppState& slot) {
  // The last start error is reported even while a server runs.
  auto error = last_start_error(slot);
  std::shared_ptr<MobileSyncState> server;
  {
    auto guard = slot.mobile_sync_lock.lock();
    if (guard) server = slot.mobile_sync;
  }
  if (!server) return inactive_status(std::move(error));
  return build_sync_status(*server, std::move(error));
}

MobileSyncStatus cancel_pairing(app::AppState& slot) {
  std::shared_ptr<MobileSyncState> server;
  {
    auto guard = slot.mobile_sync_lock.lock();
    if (guard) server = slot.mobile_sync;
  }
  // With no server, or a poisoned session lock below, the ordinary status is answered unchanged.
  if (!server) return mobile_sync_status(slot);
  {
    auto guard = server->session_lock.lock();
    if (!guard) return mobile_sync_status(slot);
    server->session.reset();
  }
  return build_sync_status(*server, std::nullopt);
}

// Confirms only the phone currently pending, and only when the caller names the same device id.
Result<MobileSyncStatus> confirm_pairing(app::AppState& slot, const std::string& device_id) {
  auto server = running_server(slot);
  if (!server) return fail(server.error());
  if (!*server) return fail(app_error("SYNC_NOT_ACTIVE", "手机联动尚未开启。", true));
  MobileSyncState& s = **server;

  PendingDevice pending;
  {
    auto guard = s.session_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    if (!s.session || !s.session->pending_device)
      return fail(app_error("PAIRING_NOT_PENDING", "没有等待确认的手机。", false));
    pending = *s.session->pending_device;
  }
  if (device_id != pending.device_id)
    return fail(app_error("DEVICE_MISMATCH", "待确认手机已变化，请重新核对。", false));
  {
    auto guard = s.config_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    // Re-pairing a known id refreshes its name, secret and both times to the request time; a new
    // id is appended.
    auto& devices = s.config.devices;
    auto it = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.device_id == device_id; });
    if (it != devices.end()) {
      it->name = pending.name;
      it->secret = pending.secret;
      it->paired_at = pending.requested_at;
      it->last_seen_at = pending.requested_at;
    } else {
      devices.push_back(PairedDevice{pending.device_id, pending.name, pending.secret, pending.requested_at,
                                     pending.requested_at});
    }
    // A failed save returns its error before the session is cleared, so the device stays pending
    // while the in-memory list already holds the change.
    if (auto saved = save_sync_config(s.config_path, s.config); !saved) return fail(saved.error());
  }
  if (auto guard = s.session_lock.lock()) s.session.reset();
  // The changed event follows clearing the session.
  s.emit_changed("paired");
  return build_sync_status(s, std::nullopt);
}

Result<MobileSyncStatus> remove_paired_device(app::AppState& slot, const std::string& device_id) {
  auto server = running_server(slot);
  if (!server) return fail(server.error());
  if (!*server) return fail(app_error("SYNC_NOT_ACTIVE", "手机联动尚未开启。", true));
  MobileSyncState& s = **server;
  {
    auto guard = s.config_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    const auto before = s.config.devices.size();
    retain_devices_except(s.config.devices, device_id);
    // Nothing removed means the id was unknown.
    if (s.config.devices.size() == before) return fail(app_error("DEVICE_NOT_FOUND", "未找到该配对设备。", false));
    if (auto saved = save_sync_config(s.config_path, s.config); !saved) return fail(saved.error());
  }
  return build_sync_status(s, std::nullopt);
}

IoStatus handle_pair_request(int connection, const std::shared_ptr<MobileSyncState>& state, const SyncRequest& request) {
  MobileSyncState& s = *state;
  // Parsing without exceptions yields a discarded value on bad JSON, which is answered with 400.
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("deviceId") || !body["deviceId"].is_string() ||
      !body.contains("deviceName") || !body["deviceName"].is_string())
    return pair_error(connection, 400, "配对信息无效");
  const std::string raw_id = body["deviceId"].get<std::string>();
  const std::string raw_name = body["deviceName"].get<std::string>();
  const std::string device_id(text::trim(raw_id));
  const std::string device_name(text::trim(raw_name));
  // Both values are checked after trimming, so an all-space name is refused.
  if (device_id.size() < kMinDeviceIdBytes || device_name.empty())
    return pair_error(connection, 400, "设备名称或标识无效");
  // A missing token becomes empty and fails the check below.
  const std::string token = query_param(request.query, "token").value_or("");

  PairingSession copy;
  {
    auto guard = s.session_lock.lock();
    if (!guard || !s.session) return pair_error(connection, 403, "电脑端未开启配对");
    copy = *s.session;
  }
  // A consumed token is empty and matches nothing, not even an empty request token.
  if (!session_valid(copy) || copy.temporary_token.empty() || !equal_in_constant_time(token, copy.temporary_token))
    return pair_error(connection, 403, "配对二维码已失效");
  // The request token equals the session token here, so the secret matches what the phone can
  // compute.
  const std::string secret = device_secret(token, device_id);

  std::string desktop_id;
  {
    auto guard = s.config_lock.lock();
    if (!guard) return pair_error(connection, 500, "配对状态异常");
    desktop_id = s.config.desktop_device_id;
  }
  {
    // Rechecks under the lock, because another request may have consumed or replaced the session
    // since the copy; that case answers 409.
    auto guard = s.session_lock.lock();
    if (!guard || !s.session || s.session->temporary_token.empty() ||
        !equal_in_constant_time(s.session->temporary_token, token))
      return pair_error(connection, 409, "配对状态已变化，请刷新二维码");
    // Clearing the token lets only one phone claim a session.
    s.session->temporary_token.clear();
    s.session->pending_device =
        PendingDevice{device_id, std::string(text::take_scalars(device_name, kDeviceNameChars)), secret, utc_now_text()};
  }
  s.emit_changed("pending");
  // The phone receives the same confirmation code the desktop shows, taken from the copied
  // session.
  return write_json_response(connection, 200,
                             Json{{"data",
                                   {{"computerName", computer_display_name(kComputerFallback)},
                                    {"confirmationCode", copy.confirmation_code},
                                    {"desktopDeviceId", desktop_id},
                                    {"protocolVersion", std::string(kProtocolVersion)},
                                    {"serverTime", utc_now_text()},
                                    {"workspaceName", workspace_display_name(s)}}},
                                  {"ok", true}});
}

}  // namespace qv::sync
