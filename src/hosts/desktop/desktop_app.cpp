/*
 * Builds and runs the desktop host around app::Bridge. It sets up one web profile with the app,
 * asset and ipc scheme handlers and the download hook. It creates windows whose web channel
 * endpoint forwards page messages to on_message, and opens a session with its own token for each
 * top-frame load. It adds the tray. Calls with blob arguments are queued through the bridge under
 * a marker name, and their turn then waits for the downloaded blobs before running the real
 * command. Replies are prepared off the GUI thread, then posted back and delivered only if the
 * page load that asked is still current.
 */
#include "core/clock.hpp"
#include "hosts/desktop/desktop_app.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <spawn.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "hosts/desktop/binary_calls.hpp"
#include "hosts/desktop/framework_commands.hpp"
#include "hosts/desktop/gui_thread.hpp"
#include "hosts/desktop/scheme_handlers.hpp"
#include "hosts/desktop/single_instance.hpp"
#include "pet/pet_window.hpp"
#include "workspace/grants.hpp"

// The process environment, passed to posix_spawn so the restarted program inherits it.
extern char** environ;

namespace qv::desktop {

namespace fs = std::filesystem;

// The page-side bridge code that bridge_source wraps after the web channel library.
extern const char kDesktopBridgeScript[];

// Menu order follows this array; each id is matched in on_tray_menu.
const TrayItem kTrayItems[6] = {
    {"tray-open-main", "打开主窗口"},       {"tray-show-pet", "显示桌宠"}, {"tray-hide-pet", "隐藏桌宠"},
    {"tray-pause-pet-today", "暂停今日提醒"}, {"tray-pet-settings", "桌宠设置"}, {"tray-quit-app", "退出软件"},
};

namespace {

// How long a call waits for its argument blobs to finish downloading.
constexpr auto kUploadWait = std::chrono::seconds(120);

// Monotonic milliseconds, used to record when main first got an answer.
long long monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Gives an empty string when the resource cannot be opened.
QString web_channel_script() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

std::string js_string(const std::string& s) { return json::string_text(s); }

// The channel library is read once and kept. TOKEN and LABEL are written as JSON string literals,
// inside a function scope of their own.
QString bridge_source(const std::string& token, const std::string& label) {
  static const QString channel = web_channel_script();
  return QStringLiteral("(function () {\nconst TOKEN = ") + QString::fromStdString(js_string(token)) +
         QStringLiteral(";\nconst LABEL = ") + QString::fromStdString(js_string(label)) + QStringLiteral(";\n") +
         channel + QStringLiteral("\n") + QString::fromUtf8(kDesktopBridgeScript) + QStringLiteral("\n})();");
}

// Earlier scripts named qv-bridge are removed first, so each new session replaces the token the
// page gets. The script runs at document creation, in the main world, in the top frame only.
void install_bridge_script(QWebEnginePage* page, const std::string& token, const std::string& label) {
  auto& scripts = page->scripts();
  for (const QWebEngineScript& old : scripts.find(QStringLiteral("qv-bridge"))) scripts.remove(old);
  QWebEngineScript script;
  script.setName(QStringLiteral("qv-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(bridge_source(token, label));
  scripts.insert(script);
}

// Reads the whole file, then removes it whether or not the read worked. Nothing is returned when
// the file cannot be opened or the read comes up short; an empty file gives an empty vector.
std::optional<std::vector<std::uint8_t>> read_and_remove(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::optional<std::vector<std::uint8_t>> out;
  if (in) {
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0) in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in || size == 0) out = std::move(bytes);
  }
  std::error_code ec;
  fs::remove(path, ec);
  return out;
}

}  // namespace

// Set once by shut_down; reply closures check it and drop their answers.
std::atomic<bool>& shutting_down() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Order matters: the scheme handlers and download hook need the profile, and the bridge and
// framework commands are made last, taking this host as their interfaces.
DesktopApp::DesktopApp(const app::AppContext& context, DesktopOptions options, std::unique_ptr<SingleInstance> instance)
    : context_(context), options_(std::move(options)), instance_(std::move(instance)) {
  for (const auto& pattern : context_.asset_scope)
    scope_.allow_pattern(app::expand_scope_pattern(pattern, options_.data_dir));

  // One persistent profile for both windows, so they share local storage.
  profile_ = new QWebEngineProfile(QStringLiteral("quorvane"), this);
  const fs::path web_dir = options_.data_dir / "webview";
  profile_->setPersistentStoragePath(QString::fromStdString((web_dir / "storage").string()));
  profile_->setCachePath(QString::fromStdString((web_dir / "cache").string()));
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  app_scheme_ = std::make_unique<AppSchemeHandler>(context_.assets, context_.csp);
  asset_scheme_ = std::make_unique<AssetSchemeHandler>(scope_);
  ipc_scheme_ = std::make_unique<IpcSchemeHandler>(stage_);
  profile_->installUrlSchemeHandler(kAppScheme, app_scheme_.get());
  profile_->installUrlSchemeHandler(kAssetScheme, asset_scheme_.get());
  profile_->installUrlSchemeHandler(kIpcScheme, ipc_scheme_.get());
  connect(profile_, &QWebEngineProfile::downloadRequested, this, &DesktopApp::on_download);

  // If the private folder cannot be made, upload_dir_ stays empty and on_download cancels every
  // blob.
  if (auto dir = private_runtime_dir(options_.data_dir)) {
    upload_dir_ = *dir / "uploads";
    if (!ensure_private_dir(upload_dir_)) {
      upload_dir_.clear();
    } else {
      // Blobs of a program that ended mid-call are of no use to anyone.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(upload_dir_, ec)) fs::remove(e.path(), ec);
    }
  }
  bridge_ = std::make_unique<app::Bridge>(context_, *this, *this);
  framework_ = std::make_unique<FrameworkCommands>(*this);
}

DesktopApp::~DesktopApp() = default;

Result<fs::path> DesktopApp::app_data_dir() { return options_.data_dir; }

WindowControl* DesktopApp::window(std::string_view label) {
  std::lock_guard l(mutex_);
  auto it = controls_.find(label);
  return it == controls_.end() ? nullptr : it->second.get();
}

std::shared_ptr<app::AppState> DesktopApp::managed_state() {
  std::lock_guard l(mutex_);
  return state_;
}

void DesktopApp::manage_state(std::shared_ptr<app::AppState> state) {
  std::lock_guard l(mutex_);
  state_ = std::move(state);
}

void DesktopApp::allow_scope_directory(const fs::path& dir, bool recursive) { scope_.allow_directory(dir, recursive); }
void DesktopApp::forbid_scope_directory(const fs::path& dir) { scope_.forbid_directory(dir); }

void DesktopApp::emit_all(std::string_view event, std::string_view payload_json) {
  bridge_->emit_all(event, payload_json);
}

void DesktopApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  bridge_->emit_to(label, event, payload_json);
}

// Framework commands run on the GUI thread. From other threads the group and command are copied
// into strings, because the views would not outlive the post.
void DesktopApp::framework_command(const std::shared_ptr<app::PageSession>& page, std::string_view group,
                                   std::string_view command, const Json& args, commands::Responder respond) {
  if (on_gui_thread()) return framework_->handle(page, group, command, args, respond);
  post_to_gui([this, page, g = std::string(group), c = std::string(command), args, respond] {
    framework_->handle(page, g, c, args, respond);
  });
}

// A label with no endpoint, or an endpoint that is gone, is skipped.
void DesktopApp::deliver(const std::string& label, const PageMessage& message) {
  auto it = endpoints_.find(label);
  if (it != endpoints_.end() && it->second) it->second->deliver(message);
}

UpdaterConfig DesktopApp::updater_config() const {
  std::lock_guard l(mutex_);
  return options_.updater;
}

void DesktopApp::set_updater_config(UpdaterConfig config) {
  std::lock_guard l(mutex_);
  options_.updater = std::move(config);
}

WebWindow* DesktopApp::web_window(std::string_view label) {
  std::lock_guard l(mutex_);
  auto it = windows_.find(label);
  // A window already deleted gives null rather than a dangling pointer.
  return it == windows_.end() ? nullptr : it->second.data();
}

std::string DesktopApp::main_title() const {
  if (const app::WindowConfig* main = context_.window("main")) return main->title;
  return context_.product_name + " · " + context_.tagline;
}

// The endpoint and channel are parented to the window and go with it. The window is registered
// before open_session, so web_window finds it and installs the bridge script, and the page is
// loaded last so that script is in place for the first document.
WebWindow* DesktopApp::make_window(const WindowOptions& options, const std::string& page) {
  auto* window = new WebWindow(options, profile_, QString::fromLatin1(kAppOrigin));
  const std::string label = options.label;
  auto* endpoint = new BridgeEndpoint(
      [this, label](std::string message, std::vector<std::string> uploads, bool raw, bool by_value) {
        on_message(label, std::move(message), std::move(uploads), raw, by_value);
      },
      window);
  auto* channel = new QWebChannel(window);
  channel->registerObject(QStringLiteral("qvBridge"), endpoint);
  window->page()->setWebChannel(channel);
  {
    std::lock_guard l(mutex_);
    windows_[label] = window;
    controls_[label] = window->control();
  }
  endpoints_[label] = endpoint;
  // Each load of the top frame gets a session and a token of its own.
  window->page()->on_main_frame_load = [this, label] { open_session(label); };
  open_session(label);
  window->on_window_event = [this, label](const std::string& name, const std::string& payload) {
    bridge_->emit_to(label, name, payload);
  };
  // Each dropped path is granted; refusals are ignored.
  window->on_files_dropped = [](const std::vector<std::string>& paths) {
    for (const auto& p : paths) (void)workspace::grant_path(p);
  };
  window->view()->load(QUrl(QString::fromLatin1(kAppOrigin) + "/" + QString::fromStdString(page)));
  return window;
}

// Closes the bridge session of the previous load, then opens a new one. The token is filled after
// open_page returns because the push callback must exist first. A push is delivered only while
// that token is still the label's current one.
void DesktopApp::open_session(const std::string& label) {
  if (auto old = sessions_.find(label); old != sessions_.end()) bridge_->close_page(old->second->token);
  // Pushes still on their way when the page loads again are not for the new page.
  auto token = std::make_shared<std::string>();
  auto session = bridge_->open_page(label, [this, label, token](std::string message) {
    post_to_gui([this, label, token, text = QString::fromStdString(message)] {
      if (is_current(label, *token)) deliver(label, {text, {}});
    });
  });
  *token = session->token;
  sessions_[label] = session;
  if (WebWindow* w = web_window(label)) install_bridge_script(w->page(), session->token, label);
}

// Without a main window config: 1440x900, at least 1400x880, maximized, drag and drop on, page
// index.html.
Status DesktopApp::create_main_window() {
  const app::WindowConfig* config = context_.window("main");
  WindowOptions o;
  o.label = "main";
  o.title = main_title();
  o.size = QSize(config ? int(config->width) : 1440, config ? int(config->height) : 900);
  o.min_size = QSize(config && config->min_width ? int(*config->min_width) : 1400,
                     config && config->min_height ? int(*config->min_height) : 880);
  o.maximized = config ? config->maximized : true;
  o.drag_drop = config ? config->drag_drop_enabled : true;
  const std::string page = config && !config->url.empty() ? config->url : "index.html";
  WebWindow* w = make_window(o, page);
  if (o.maximized)
    w->showMaximized();
  else
    w->show();
  return {};
}

// The pet window starts at its minimum size, and its position is reset before it is shown.
Status DesktopApp::create_pet_window() {
  WindowOptions o;
  o.label = std::string(pet::kPetLabel);
  o.title = std::string(pet::kPetTitle);
  o.size = QSize(pet::kPetMinSize.width, pet::kPetMinSize.height);
  o.min_size = o.size;
  o.max_size = QSize(pet::kPetMaxSize.width, pet::kPetMaxSize.height);
  o.frameless = true;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  WebWindow* w = make_window(o, std::string(pet::kPetPage));
  pet::reset_pet_position(*this);
  w->show();
  w->activateWindow();
  return {};
}

Status DesktopApp::create_tray() {
  tray_menu_ = new QMenu();
  for (const TrayItem& item : kTrayItems) {
    QAction* action = tray_menu_->addAction(QString::fromUtf8(item.label));
    action->setObjectName(QString::fromUtf8(item.id));
    const std::string id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { on_tray_menu(id); });
  }
  tray_ = new QSystemTrayIcon(this);
  tray_->setContextMenu(tray_menu_);
  tray_->setToolTip(QString::fromStdString(main_title()));
  // The QImage only wraps the icon's bytes; copy gives it data of its own before it becomes a
  // pixmap.
  QImage image(context_.default_icon.data(), 16, 16, QImage::Format_RGBA8888);
  tray_->setIcon(QIcon(QPixmap::fromImage(image.copy())));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A click or double-click on the tray icon shows the main window.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) pet::show_main_window(*this);
  });
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    std::fprintf(stderr, "quorvane: no system tray is available; the tray icon is created but not shown\n");
  tray_->show();
  return {};
}

// An id not listed here does nothing.
void DesktopApp::on_tray_menu(const std::string& id) {
  if (id == "tray-open-main") return pet::show_main_window(*this);
  if (id == "tray-show-pet") return pet::show_pet_window(*this);
  if (id == "tray-hide-pet") return pet::hide_pet_window(*this);
  if (id == "tray-pause-pet-today") return emit_to(pet::kPetLabel, "pet://pause-today", "null");
  if (id == "tray-pet-settings") return pet::navigate_main_from_pet(*this, "settings", std::nullopt);
  if (id == "tray-quit-app") return quit(0);
}

void DesktopApp::on_second_instance() { pet::show_main_window(*this); }

void DesktopApp::quit(int code) { QCoreApplication::exit(code); }

// The single-instance claim is released before spawning, so the new process can take it. argv
// points into args, which lives until posix_spawn returns. The program quits only after a
// successful spawn.
Status DesktopApp::restart() {
  if (options_.program_path.empty())
    return fail(app_error("RESTART_FAILED", "restart failed: the program path is unknown", false));
  if (instance_) instance_->release();
  std::vector<std::string> args{options_.program_path.string()};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ); rc != 0)
    return fail(app_error_from_errno("RESTART_FAILED", "restart failed: the program could not be started", rc, false));
  quit(0);
  return {};
}

bool DesktopApp::is_current(const std::string& label, const std::string& token) const {
  auto it = sessions_.find(label);
  return it != sessions_.end() && it->second->token == token;
}

// Own means the page currently shows the app scheme on host localhost.
bool DesktopApp::page_is_own(const std::string& label) {
  WebWindow* w = web_window(label);
  if (!w) return false;
  const QUrl url = w->page()->url();
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String("localhost");
}

namespace {
// Queued through the bridge in place of a call whose arguments come as blobs: its turn
// in the bridge's queue is where the real call then runs. No command has this name.
constexpr std::string_view kBlobCallMarker = "qv-desktop:call-with-blobs";
}  // namespace

// Handles one page message. Plain calls go straight to the bridge. Framework calls with a
// whole-object blob wait for it on a thread of their own. Other blob, raw or byte-reply calls
// queue a marker call whose turn runs the real one.
void DesktopApp::on_message(const std::string& label, std::string message, std::vector<std::string> uploads,
                            bool raw, bool by_value) {
  auto parsed = app::parse_call_message(message);
  // A message that cannot be parsed is refused under id 0, since no id is known.
  if (!parsed) return deliver(label, {QString::fromStdString(app::reply_message(0, app::reject_text(parsed.error()))), {}});
  const std::uint64_t id = parsed->id;
  const std::string token = parsed->token;
  // The page load that sent the message, whatever token the message carries.
  auto current = sessions_.find(label);
  // Replies are bound to the load that sent the message, read from the session map rather than
  // from the token in the message.
  const std::string load = current != sessions_.end() ? current->second->token : std::string();
  OutcomeResponder reply = [this, label, load, id](CallOutcome o) {
    if (shutting_down()) return;
    // prepare_reply runs on whatever thread answered, so staging large replies stays off the GUI
    // thread.
    PageMessage m = prepare_reply(id, std::move(o), load, stage_);
    post_to_gui([this, label, load, m = std::move(m)] {
      // A reply to a page that has loaded again since would answer one of its new calls.
      if (!is_current(label, load)) return;
      deliver(label, m);
      if (label == "main") {
        std::lock_guard l(mutex_);
        if (!first_answer_ms_) first_answer_ms_ = monotonic_ms();
      }
    });
  };
  commands::Responder respond = [reply](commands::CallAnswer a) { reply({std::move(a), std::nullopt}); };
  const app::CallSource source{page_is_own(label), true};
  // A page that reads values gets a byte-array reply as bytes: that call takes the
  // binary path too.
  const bool bytes_reply = by_value && replies_bytes(parsed->cmd);
  if (uploads.empty() && !raw && !bytes_reply)
    return bridge_->call(source, token, std::move(parsed->cmd), std::move(parsed->args), respond);
  std::vector<std::string> names;
  // Named from the message's token and id, as the page names its downloads.
  for (std::size_t i = 0; i < uploads.size(); ++i) names.push_back(upload_name(token, id, i));
  if (parsed->cmd.starts_with("plugin:")) {
    // Framework calls keep no order among themselves: wait for the text off the GUI thread.
    if (raw || uploads.size() != 1 || !uploads[0].empty())
      return respond(app::reject_text("invalid args for command `" + parsed->cmd + "`: expected an object"));
    std::thread([this, source, token, cmd = parsed->cmd, names, respond] {
      auto blobs = uploads_.wait(names, kUploadWait);
      if (!blobs) return respond(app::reject_text("the arguments of command `" + cmd + "` did not arrive from the page"));
      std::string args((*blobs)[0].begin(), (*blobs)[0].end());
      post_to_gui([this, source, token, cmd, args = std::move(args), respond]() mutable {
        bridge_->call(source, token, cmd, std::move(args), respond);
      });
    }).detach();
    return;
  }

  const std::string marker_refusal = commands::CommandEntry::not_found_text(kBlobCallMarker);
  auto run = [this, cmd = parsed->cmd, args = std::move(parsed->args), uploads, names, raw, respond, reply,
              bytes_reply, marker_refusal](commands::CallAnswer queued) mutable {
    // When its turn comes, the entry answers the marker with its not-found text. Any other answer
    // means the bridge refused the call first.
    if (queued.resolved || queued.text != marker_refusal) {
      // Refused before its turn (another page, shutting down): say it of the real call.
      if (queued.text.find(kBlobCallMarker) != std::string::npos) return respond(app::reject_text(app::acl_refusal_text(cmd)));
      return respond(std::move(queued));
    }
    std::vector<BinaryArg> binary;
    if (!names.empty()) {
      // The wait happens inside the queued turn, so later calls of this page wait behind it.
      auto blobs = uploads_.wait(names, kUploadWait);
      if (!blobs) return respond(app::reject_text("the arguments of command `" + cmd + "` did not arrive from the page"));
      for (std::size_t i = 0; i < blobs->size(); ++i) {
        // An empty key means the blob is the whole argument object; any other key becomes a binary
        // argument.
        if (uploads[i].empty())
          args.assign((*blobs)[i].begin(), (*blobs)[i].end());
        else
          binary.push_back({uploads[i], std::move((*blobs)[i])});
      }
    }
    auto& entry = bridge_->entry();
    if (raw) {
      // A raw call goes to the command's handler with a bytes payload.
      if (!entry.invoke_handler(cmd, commands::CallPayload::bytes(), respond))
        respond(app::reject_text(commands::CommandEntry::not_found_text(cmd)));
      return;
    }
    invoke_with_binary(entry, *this, cmd, std::move(args), std::move(binary), bytes_reply, reply);
  };
  bridge_->call(source, token, std::string(kBlobCallMarker), "{}", std::move(run));
}

// Only blob URLs of the app origin, named for the current token of the page that started them, are
// accepted. Everything else is cancelled.
void DesktopApp::on_download(QWebEngineDownloadRequest* download) {
  const std::string name = download->suggestedFileName().toStdString();
  std::string label;
  for (auto& [l, w] : windows_)
    if (w && w->page() == download->page()) label = l;
  const auto token = upload_token(name);
  const auto session = sessions_.find(label);
  const bool ours = token && session != sessions_.end() && *token == session->second->token &&
                    download->url().toString().startsWith(QStringLiteral("blob:") + QLatin1String(kAppOrigin) + "/") &&
                    !upload_dir_.empty();
  if (!ours) {
    // The interface saves files through its commands, never through page downloads.
    download->cancel();
    return;
  }
  // The blob is saved under a random name in the private folder, never under the name the page
  // suggested.
  const std::string file = random_hex(16);
  download->setDownloadDirectory(QString::fromStdString(upload_dir_.string()));
  download->setDownloadFileName(QString::fromStdString(file));
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, name, file] {
    if (!download->isFinished()) return;
    const fs::path path = upload_dir_ / file;
    const bool completed = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
    // Reading tens of MiB back is no work for the GUI thread.
    std::thread([this, path, name, completed] {
      auto bytes = completed ? read_and_remove(path) : std::nullopt;
      if (bytes) return uploads_.arrived(name, std::move(*bytes));
      std::error_code ec;
      fs::remove(path, ec);
      uploads_.failed(name);
    }).detach();
  });
  download->accept();
}

// Answers are taken in the order they were queued.
void DesktopApp::queue_dialog_answer(std::optional<std::vector<std::string>> paths) {
  std::lock_guard l(mutex_);
  dialog_answers_.push_back(std::move(paths));
}

// The outer empty means no answer is queued; an inner empty is a queued answer with no paths.
std::optional<std::optional<std::vector<std::string>>> DesktopApp::take_dialog_answer() {
  std::lock_guard l(mutex_);
  if (dialog_answers_.empty()) return std::nullopt;
  auto a = std::move(dialog_answers_.front());
  dialog_answers_.erase(dialog_answers_.begin());
  return a;
}

std::optional<long long> DesktopApp::first_answer_ms() const {
  std::lock_guard l(mutex_);
  return first_answer_ms_;
}

// The flag is set first so replies still in flight are dropped. Endpoints are cleared so deliver
// finds none. Window pointers are copied under the lock and deleted outside it, and the profile,
// used by their pages, is deleted last.
void DesktopApp::shut_down() {
  shutting_down() = true;
  endpoints_.clear();
  for (auto& [label, session] : sessions_) bridge_->close_page(session->token);
  sessions_.clear();
  std::vector<QPointer<WebWindow>> windows;
  {
    std::lock_guard l(mutex_);
    for (auto& [label, w] : windows_) windows.push_back(w);
  }
  for (auto& w : windows) delete w.data();
  delete tray_;
  tray_ = nullptr;
  delete tray_menu_;
  tray_menu_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

}  // namespace qv::desktop
