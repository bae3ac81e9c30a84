#pragma once
// The running desktop program as the command layer sees it (AppHandle): its two
// windows, events to them, the managed state, the data folder and the asset scope; and
// the host's own parts: the bridge, the tray, dialogs, restart and updates.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.hpp"
#include "app/asset_protocol.hpp"
#include "app/bridge.hpp"
#include "commands/app_handle.hpp"
#include "commands/entry.hpp"
#include "hosts/desktop/bridge.hpp"
#include "hosts/desktop/updater.hpp"
#include "hosts/desktop/web_window.hpp"

class QWebEngineProfile;
class QWebEngineDownloadRequest;
class QSystemTrayIcon;
class QMenu;

namespace qv::desktop {

class SingleInstance;
class FrameworkCommands;
class AppSchemeHandler;
class AssetSchemeHandler;
class IpcSchemeHandler;

struct DesktopOptions {
  std::filesystem::path data_dir;
  std::filesystem::path program_path;  // the running program, started again by a restart
  std::vector<std::string> args;
  UpdaterConfig updater;
};

class DesktopApp : public QObject, public AppHandle, public app::FrameworkHost {
  Q_OBJECT
 public:
  DesktopApp(const app::AppContext& context, DesktopOptions options, std::unique_ptr<SingleInstance> instance);
  ~DesktopApp() override;

  // AppHandle, from any thread.
  Result<std::filesystem::path> app_data_dir() override;
  WindowControl* window(std::string_view label) override;
  std::shared_ptr<app::AppState> managed_state() override;
  void manage_state(std::shared_ptr<app::AppState> state) override;
  void allow_scope_directory(const std::filesystem::path& dir, bool recursive) override;
  void forbid_scope_directory(const std::filesystem::path& dir) override;
  void emit_all(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // FrameworkHost: windows, dialogs, restart and updates.
  void framework_command(const std::shared_ptr<app::PageSession>& page, std::string_view group,
                         std::string_view command, const Json& args, commands::Responder respond) override;

  // On the GUI thread.
  Status create_main_window();
  Status create_pet_window();
  Status create_tray();
  void on_second_instance();
  void on_tray_menu(const std::string& id);
  void quit(int code);
  // Releases the single-instance lock, starts the program again and ends this one.
  Status restart();
  WebWindow* web_window(std::string_view label);
  QSystemTrayIcon* tray_icon() const { return tray_; }
  QMenu* tray_menu() const { return tray_menu_; }
  // Drops pages and the profile so the web engine writes its storage, before exit.
  void shut_down();

  const app::AppContext& context() const { return context_; }
  const DesktopOptions& options() const { return options_; }
  UpdaterConfig updater_config() const;
  void set_updater_config(UpdaterConfig config);  // test seam
  app::Bridge& bridge() { return *bridge_; }
  app::AssetScope& scope() { return scope_; }
  std::string main_title() const;

  // Test seam: the next dialog answers these paths (nullopt: cancelled) without showing.
  void queue_dialog_answer(std::optional<std::vector<std::string>> paths);
  std::optional<std::optional<std::vector<std::string>>> take_dialog_answer();
  // Monotonic milliseconds at which the main window's first call was answered.
  std::optional<long long> first_answer_ms() const;

 private:
  WebWindow* make_window(const WindowOptions& options, const std::string& page);
  void open_session(const std::string& label);
  void on_message(const std::string& label, std::string message, std::vector<std::string> uploads, bool raw,
                  bool by_value);
  void deliver(const std::string& label, const PageMessage& message);
  void on_download(QWebEngineDownloadRequest* download);
  bool page_is_own(const std::string& label);
  bool is_current(const std::string& label, const std::string& token) const;

  const app::AppContext& context_;
  DesktopOptions options_;
  std::unique_ptr<SingleInstance> instance_;
  app::AssetScope scope_;
  QWebEngineProfile* profile_ = nullptr;
  std::unique_ptr<AppSchemeHandler> app_scheme_;
  std::unique_ptr<AssetSchemeHandler> asset_scheme_;
  std::unique_ptr<IpcSchemeHandler> ipc_scheme_;
  std::filesystem::path upload_dir_;

  mutable std::mutex mutex_;
  std::map<std::string, QPointer<WebWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<WindowControl>, std::less<>> controls_;
  std::map<std::string, QPointer<BridgeEndpoint>, std::less<>> endpoints_;
  std::map<std::string, std::shared_ptr<app::PageSession>, std::less<>> sessions_;
  std::shared_ptr<app::AppState> state_;
  std::vector<std::optional<std::vector<std::string>>> dialog_answers_;
  std::optional<long long> first_answer_ms_;

  StageStore stage_;
  UploadRegistry uploads_;
  std::unique_ptr<app::Bridge> bridge_;
  std::unique_ptr<FrameworkCommands> framework_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
};

// The tray's menu items in their order: id and label.
struct TrayItem {
  const char* id;
  const char* label;
};
extern const TrayItem kTrayItems[6];

}  // namespace qv::desktop
