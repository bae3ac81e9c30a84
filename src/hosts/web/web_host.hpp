#pragma once
// The web host: the interface and the command bridge served on 127.0.0.1 to a browser.
//
// Two listeners on loopback: the application's origin (pages, commands over HTTP,
// events as server-sent events per page load) and, on a second port, the asset
// protocol, so that a workspace file shown in a frame is never of the application's
// origin. Every request needs the per-run token: the token URL printed at start sets a
// strict same-site, HttpOnly cookie, and the page's own requests carry it to both
// ports. Requests without it, or with a foreign Host or Origin, get 403.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/asset_protocol.hpp"
#include "app/bridge.hpp"
#include "commands/app_handle.hpp"
#include "core/json.hpp"
#include "hosts/web/web_socket.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::web {

namespace fs = std::filesystem;

struct WebHostOptions {
  std::uint16_t port = 0;  // 0: any free port
  fs::path data_dir;       // empty: the default per-user folder
  // Dialogs answer from a scripted queue instead of asking in the page (tests).
  bool test_dialogs = false;
  std::vector<Json> dialog_answers;
  std::string run_token;  // empty: a fresh random token
};

// A browser tab standing in for a window: the framework's window calls change and read
// this record; the tab itself is the browser's.
class WebWindow : public WindowControl {
 public:
  explicit WebWindow(std::string label, WindowGeometry initial) : label_(std::move(label)), geometry_(initial) {}
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  bool is_visible() override;
  bool set_position(int x, int y) override;
  bool set_size(int width, int height) override;
  std::optional<WindowGeometry> outer_geometry() override;
  std::optional<WindowGeometry> monitor_work_area() override;

  std::optional<WindowGeometry> monitor_rect() override;
  std::optional<double> scale_factor() override { return 1.0; }
  bool set_min_size(int width, int height) override;
  bool set_max_size(int width, int height) override;

  bool maximize(bool on);
  bool is_maximized() const;
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  mutable std::mutex mutex_;
  bool visible_ = true;
  bool maximized_ = false;
  WindowGeometry geometry_;
  int min_width_ = 0, min_height_ = 0;
  int max_width_ = 0, max_height_ = 0;  // 0: none
};

class WebHost : public AppHandle, public app::FrameworkHost {
 public:
  WebHost(const app::AppContext& context, WebHostOptions options);
  ~WebHost() override;

  // Binds both listeners and starts serving.
  Status start();
  void stop();

  std::uint16_t port() const { return port_; }
  std::uint16_t asset_port() const { return asset_port_; }
  std::uint16_t socket_port() const { return socket_port_; }
  std::string origin() const;
  std::string asset_origin() const;
  // Where the page's WebSocket carries its calls and pushes.
  std::string socket_origin() const;
  // The URL to open: the origin with "?token=…".
  std::string url() const;
  const std::string& run_token() const { return run_token_; }
  std::string cookie_name() const;
  app::Bridge& bridge() { return *bridge_; }
  app::AssetScope& asset_scope() { return scope_; }
  void push_dialog_answer(Json answer);
  // Creates the pet window's record (its page is "/?window=pet").
  Status create_pet_window();

  // AppHandle
  void emit_all(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  Result<fs::path> app_data_dir() override;
  WindowControl* window(std::string_view label) override;
  std::shared_ptr<app::AppState> managed_state() override;
  void manage_state(std::shared_ptr<app::AppState> state) override;
  void allow_scope_directory(const fs::path& dir, bool recursive) override;
  void forbid_scope_directory(const fs::path& dir) override;

  // FrameworkHost
  void framework_command(const std::shared_ptr<app::PageSession>& page, std::string_view group,
                         std::string_view command, const Json& args, commands::Responder respond) override;

 private:
  struct Outbox;
  struct PendingDialog {
    std::string token;
    bool save = false;
    bool directory = false;
    commands::Responder respond;
  };

  void install_app_routes();
  void install_asset_routes();
  // Host, Origin and the token; false when the request was refused (res is set).
  bool admit(const httplib::Request& req, httplib::Response& res, bool asset_port);
  void handle_session(const httplib::Request& req, httplib::Response& res);
  void handle_events(const httplib::Request& req, httplib::Response& res);
  void handle_ipc(const httplib::Request& req, httplib::Response& res);
  void handle_dialog_answer(const httplib::Request& req, httplib::Response& res);
  void handle_page(const httplib::Request& req, httplib::Response& res);
  void handle_asset(const httplib::Request& req, httplib::Response& res);
  bool admit_socket(const Handshake& h, WebSocketConnection& conn);
  void socket_opened(const std::shared_ptr<WebSocketConnection>& conn);
  void socket_message(const std::shared_ptr<WebSocketConnection>& conn, std::string text);
  void socket_closed(const std::shared_ptr<WebSocketConnection>& conn);
  std::shared_ptr<Outbox> outbox(std::string_view token);

  void window_command(const std::shared_ptr<app::PageSession>& page, std::string_view command, const Json& args,
                      commands::Responder respond);
  void dialog_command(const std::shared_ptr<app::PageSession>& page, std::string_view command, const Json& args,
                      commands::Responder respond);
  // Records every chosen path as a grant and answers the dialog.
  void answer_dialog(const Json& answer, bool save, const commands::Responder& respond);
  WebWindow* web_window(std::string_view label);

  const app::AppContext& context_;
  WebHostOptions options_;
  std::string run_token_;
  std::uint16_t port_ = 0, asset_port_ = 0, socket_port_ = 0;
  std::unique_ptr<httplib::Server> app_server_, asset_server_;
  std::unique_ptr<WebSocketServer> socket_server_;
  std::thread app_thread_, asset_thread_;
  std::atomic<bool> stopping_{false};

  app::AssetScope scope_;
  std::unique_ptr<app::Bridge> bridge_;

  std::mutex state_mutex_;
  std::shared_ptr<app::AppState> state_;

  std::mutex windows_mutex_;
  std::vector<std::unique_ptr<WebWindow>> windows_;

  std::mutex outbox_mutex_;
  std::map<std::string, std::shared_ptr<Outbox>, std::less<>> outboxes_;

  std::mutex dialog_mutex_;
  std::deque<Json> dialog_queue_;
  std::uint64_t next_dialog_ = 1;
  std::map<std::uint64_t, PendingDialog> pending_dialogs_;
};

}  // namespace qv::web
