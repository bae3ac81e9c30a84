#pragma once
// One-off phone upload sessions: a small HTTP/1.1 server of its own (no pairing, the
// session token in the link is the only key) that streams files from a phone browser
// into the workspace's "资源/手机文件传输" folder. One session at a time lives in the
// upload slot of AppState; it lapses 600 seconds after its start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_lock.hpp"
#include "sync/lan_address.hpp"

namespace qv::app {
class AppState;
}

namespace qv::sync {

inline constexpr std::string_view kUploadComputerFallback = "Quorvane PC";
inline constexpr std::uint64_t kUploadMaxBytes = 209'715'200;
inline constexpr std::chrono::seconds kUploadSessionLifetime{600};

// The state of one session, shared by the slot, the accept thread and every connection
// thread. Everything but the counters, the flag and the received set is fixed at start.
class MobileUploadSession {
 public:
  std::string token;
  std::string lan_ip;
  std::filesystem::path receive_folder;
  std::filesystem::path legacy_inbox;
  std::uint64_t started_at = 0;  // Unix seconds
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> upload_count{0};
  std::atomic<bool> stopped{false};
  PoisonMutex received_lock;
  std::set<std::string> received;

  // The monotonic deadline; tests move it to let a session lapse.
  void set_expires_at(std::chrono::steady_clock::time_point t) { expires_at_.store(t.time_since_epoch().count()); }
  std::chrono::steady_clock::time_point expires_at() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(expires_at_.load()));
  }
  bool expired() const { return std::chrono::steady_clock::now() >= expires_at(); }

 private:
  std::atomic<std::chrono::steady_clock::rep> expires_at_{0};
};

struct MobileUploadStatus {
  bool active = false;
  std::optional<std::string> upload_url;
  std::optional<std::string> token;
  std::optional<std::string> lan_ip;
  std::optional<std::uint16_t> port;
  std::optional<std::string> expires_at;
  std::uint64_t session_upload_count = 0;
  std::string computer_name;
  std::optional<std::string> error;
};
void append_mobile_upload_status(std::string& out, const MobileUploadStatus& status);

struct ReceivedUploadFile {
  std::string name;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> modified_at;
};
void append_received_upload_files(std::string& out, const std::vector<ReceivedUploadFile>& files);

// Where a session listens: the LAN address by default; tests use 127.0.0.1.
void set_upload_address_selector(std::function<std::optional<Ipv4>()> select);

// ---- session -----------------------------------------------------------------------

Result<MobileUploadStatus> start_mobile_upload(app::AppState& slot, const std::filesystem::path& workspace_root);
// Ends the running session, if any; a poisoned slot lock does nothing.
void stop_mobile_upload(app::AppState& slot);
MobileUploadStatus build_upload_status(const MobileUploadSession* session, std::optional<std::string> error);
MobileUploadStatus mobile_upload_status(app::AppState& slot);
std::vector<ReceivedUploadFile> list_received_uploads(app::AppState& slot);

// ---- names and files ---------------------------------------------------------------

// The last component of a phone's file name, made safe; "upload.bin" when nothing is left.
std::string sanitize_upload_name(std::string_view raw);
// One of the 28 accepted extensions (ASCII case ignored).
bool allowed_upload_extension(std::string_view name);
// folder/name when nothing is there, else "stem (n).ext", else "stem-{uuid}.bin".
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);
// Moves the files of the old inbox into the receive folder (created when missing);
// answers the new paths.
std::expected<std::vector<std::filesystem::path>, IoError> migrate_legacy_inbox(
    const std::filesystem::path& receive_folder, const std::filesystem::path& legacy_inbox);
// The declared body length of a request's header lines.
std::optional<std::uint64_t> content_length_of(const std::vector<std::string>& header_lines);

// The body of a connection thread: answers one request and closes the connection.
void handle_upload_request(int connection, std::shared_ptr<MobileUploadSession> session);

}  // namespace qv::sync
