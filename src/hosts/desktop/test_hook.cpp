/*
 * Serves a line-based JSON control socket so tests can inspect and drive the running desktop
 * program. It exists only when QV_DESKTOP_TEST_HOOK holds an absolute path. start_from_environment
 * binds and listens, the constructor starts a detached thread running serve, and serve takes one
 * client at a time, closes peers whose uid differs from the effective uid, and answers each
 * newline-ended request with one JSON line. handle dispatches on "op": "eval" polls the page from
 * the hook thread through evaluate, and every other op runs inside a single run_on_gui call.
 */
#include "hosts/desktop/test_hook.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEngineView>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "core/json.hpp"
#include "hosts/desktop/desktop_app.hpp"
#include "hosts/desktop/gui_thread.hpp"
#include "workspace/grants.hpp"

namespace qv::desktop {

namespace fs = std::filesystem;

// app is borrowed, fd is the listening socket, and path is where it was bound. Clients are served
// one after another on the single serve thread, so next_eval is only touched from that thread.
struct TestHook::Impl {
  DesktopApp& app;
  int fd;
  fs::path path;
  std::thread thread;
  // Starts at 1 and grows by one per eval request. Each script gets its own key in
  // window.__qvHookResults, so a late answer from an earlier script can't be read as a later
  // one's.
  int next_eval = 1;
};

namespace {

// Returns JSON null for a missing window, so the state op can still report both "main" and "pet".
// It reads widget state, and handle only calls it inside run_on_gui.
Json window_state(WebWindow* w) {
  if (!w) return nullptr;
  const QRect outer = w->physical_outer();
  const QSize inner = w->physical_inner();
  const Qt::WindowFlags f = w->windowFlags();
  return {{"visible", w->isVisible()},
          {"minimized", w->isMinimized()},
          {"maximized", bool(w->windowState() & Qt::WindowMaximized)},
          {"title", w->windowTitle().toStdString()},
          {"outer", {outer.x(), outer.y(), outer.width(), outer.height()}},
          {"inner", {inner.width(), inner.height()}},
          {"logical", {w->width(), w->height()}},
          {"minSize", {w->minimumWidth(), w->minimumHeight()}},
          {"maxSize", {w->maximumWidth(), w->maximumHeight()}},
          {"scale", w->scale()},
          {"frameless", bool(f & Qt::FramelessWindowHint)},
          {"onTop", bool(f & Qt::WindowStaysOnTopHint)},
          {"skipTaskbar", (f & Qt::WindowType_Mask) == Qt::Tool},
          {"translucent", w->testAttribute(Qt::WA_TranslucentBackground)},
          {"url", w->page()->url().toString().toStdString()}};
}

// Linux reports VmRSS and VmHWM in kB, so each is multiplied by 1024 to give bytes; for example
// "VmRSS:    20480 kB" gives 20971520. stoll skips the leading spaces and stops at " kB". Keys not
// found leave the object without them.
Json memory() {
  Json out = Json::object();
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    for (const char* key : {"VmRSS", "VmHWM"})
      if (line.starts_with(std::string(key) + ":")) out[key] = std::stoll(line.substr(std::strlen(key) + 1)) * 1024;
  return out;
}

// Runs script in a page and waits for its (awaited) value as JSON text.
std::optional<std::string> evaluate(DesktopApp& app, const std::string& label, const std::string& body, int id) {
  // runJavaScript can't await a promise. The start script therefore only launches the async body
  // and returns 0, and the result is stored in a page-global map keyed by id for later polling.
  const std::string slot = "window.__qvHookResults[" + std::to_string(id) + "]";
  // The body runs inside an async arrow, so it may use await and must use return to give a value.
  // undefined becomes null, and a throw or rejection is stored as {ok:false, error}; either way
  // the slot holds JSON text, which handle parses.
  const std::string start = "(window.__qvHookResults = window.__qvHookResults || {}, (async () => {" + body +
                            "\n})().then(v => { " + slot + " = JSON.stringify({ok: true, value: v === undefined ? null : v}); }, "
                            "e => { " + slot + " = JSON.stringify({ok: false, error: String(e)}); }), 0)";
  // Starting is synchronous, so an unknown window label returns nullopt at once instead of waiting
  // out the deadline.
  const bool started = run_on_gui([&]() {
                         WebWindow* w = app.web_window(label);
                         if (!w) return false;
                         w->page()->runJavaScript(QString::fromStdString(start));
                         return true;
                       }).value_or(false);
  if (!started) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh shared promise is made each round because the callback may fire after this round's
    // 10-second wait has given up. Shared ownership keeps that stale promise alive for it.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    const std::string poll = "(window.__qvHookResults || {})[" + std::to_string(id) + "]";
    // The poll's answer comes back through runJavaScript's callback rather than as a return value,
    // so it is posted rather than run synchronously. label, poll and promise are captured by value
    // because the lambda may run after this iteration ends.
    post_to_gui([&app, label, poll, promise] {
      WebWindow* w = app.web_window(label);
      // A window that has gone answers with an empty string, which counts as "not ready", so
      // polling continues until the 60-second deadline.
      if (!w) return promise->set_value("");
      w->page()->runJavaScript(QString::fromStdString(poll),
                               [promise](const QVariant& v) { promise->set_value(v.toString().toStdString()); });
    });
    // An unset slot reads as undefined and converts to an empty string, so only non-empty text
    // ends the loop; otherwise it pauses 20 ms and polls again.
    if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      std::string v = future.get();
      if (!v.empty()) return v;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Imitates an external file drop by sending a drag-enter and then a drop at the widget's centre,
// for example (700, 440) on a 1400 x 880 target. The events go to the view's focus proxy when it
// has one, otherwise to the view. sendEvent is synchronous, so the mime data can be deleted once
// both return.
void drop_files(WebWindow* w, const std::vector<std::string>& paths) {
  QWidget* target = w->view()->focusProxy() ? w->view()->focusProxy() : w->view();
  auto* mime = new QMimeData();
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  mime->setUrls(urls);
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  delete mime;
}

// Every reply carries "ok". The exception is "eval", whose reply is the page's own {ok, value} or
// {ok, error} object. "label" defaults to "main". eval stays on the hook thread because evaluate
// waits between polls while the GUI thread runs the page. An empty run_on_gui result is reported
// as "shutting down".
Json handle(DesktopApp& app, const Json& request, int& next_eval) {
  const std::string op = request.value("op", "");
  const std::string label = request.value("label", "main");
  if (op == "eval") {
    auto v = evaluate(app, label, request.value("js", ""), next_eval++);
    if (!v) return {{"ok", false}, {"error", "no answer from the page"}};
    auto parsed = json::parse(*v);
    return parsed ? *parsed : Json{{"ok", false}, {"error", "unreadable answer"}};
  }
  auto result = run_on_gui([&]() -> Json {
    if (op == "state") {
      Json tray = nullptr;
      // tray stays JSON null when the app has no tray icon, and items is empty when there is no
      // menu.
      if (QSystemTrayIcon* t = app.tray_icon()) {
        Json items = Json::array();
        if (QMenu* m = app.tray_menu())
          for (QAction* a : m->actions())
            items.push_back({{"id", a->objectName().toStdString()}, {"label", a->text().toStdString()},
                             {"enabled", a->isEnabled()}});
        tray = {{"visible", t->isVisible()}, {"tooltip", t->toolTip().toStdString()}, {"items", items},
                {"hasIcon", !t->icon().isNull()}};
      }
      Json out = {{"ok", true}, {"pid", ::getpid()}, {"main", window_state(app.web_window("main"))},
                  {"pet", window_state(app.web_window("pet"))}, {"tray", tray}, {"memory", memory()}};
      // firstAnswerMs appears only once the app has a value, so tests can wait for it with
      // contains().
      if (auto ms = app.first_answer_ms()) out["firstAnswerMs"] = *ms;
      return out;
    }
    if (op == "tray") {
      // Triggers the first menu action whose objectName equals "id". A missing "id" is compared as
      // an empty string.
      if (QMenu* m = app.tray_menu())
        for (QAction* a : m->actions())
          if (a->objectName().toStdString() == request.value("id", "")) {
            a->trigger();
            return {{"ok", true}};
          }
      return {{"ok", false}, {"error", "no such tray item"}};
    }
    if (op == "tray-activate") {
      const std::string reason = request.value("reason", "trigger");
      // Emits activated directly, as a click would. "double" and "context" pick their reasons and
      // any other value picks Trigger. The reply is ok even without a tray icon.
      if (QSystemTrayIcon* t = app.tray_icon())
        Q_EMIT t->activated(reason == "double"    ? QSystemTrayIcon::DoubleClick
                            : reason == "context" ? QSystemTrayIcon::Context
                                                  : QSystemTrayIcon::Trigger);
      return {{"ok", true}};
    }
    // close, minimize, move and drop need the labelled window. If it is missing, they fall through
    // to the later ops and end as "unknown request".
    WebWindow* w = app.web_window(label);
    if (op == "close" && w) return w->close(), Json{{"ok", true}};
    if (op == "minimize" && w) return w->showMinimized(), Json{{"ok", true}};
    if (op == "move" && w) {
      // Missing coordinates default to 0.
      w->move(request.value("x", 0), request.value("y", 0));
      return {{"ok", true}};
    }
    if (op == "drop" && w) {
      drop_files(w, request.value("paths", std::vector<std::string>{}));
      return {{"ok", true}};
    }
    if (op == "screenshot") {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (!screen) return {{"ok", false}, {"error", "no screen"}};
      // With a window, this grabs its frame rectangle from the whole screen (window id 0), which
      // includes decorations. Without one, it grabs the whole primary screen.
      QPixmap shot = w ? screen->grabWindow(0, w->frameGeometry().x(), w->frameGeometry().y(),
                                            w->frameGeometry().width(), w->frameGeometry().height())
                       : screen->grabWindow(0);
      // ok reports only whether the PNG was written; an empty or missing path makes the save fail.
      const bool saved = shot.save(QString::fromStdString(request.value("path", "")), "PNG");
      return {{"ok", saved}, {"width", shot.width()}, {"height", shot.height()}};
    }
    if (op == "dialog") {
      // An array is queued as the next dialog's chosen paths. Anything else, including null or a
      // missing key, queues nullopt, which a later dialog call returns as null.
      const Json* paths = request.contains("paths") ? &request["paths"] : nullptr;
      if (paths && paths->is_array())
        app.queue_dialog_answer(paths->get<std::vector<std::string>>());
      else
        app.queue_dialog_answer(std::nullopt);
      return {{"ok", true}};
    }
    if (op == "grants") {
      Json list = Json::array();
      for (const auto& p : workspace::granted_paths()) list.push_back(p.string());
      return {{"ok", true}, {"grants", list}};
    }
    if (op == "updater") {
      // Starts from the current config, so only the keys given change. "endpoint" replaces the
      // whole endpoint list with that single entry.
      UpdaterConfig c = app.updater_config();
      if (request.contains("endpoint")) c.endpoints = {request.value("endpoint", "")};
      c.pubkey = request.value("pubkey", c.pubkey);
      c.ca_file = request.value("caFile", c.ca_file);
      if (request.contains("installDir")) c.install_dir = request.value("installDir", "");
      c.required_entry = request.value("requiredEntry", c.required_entry);
      app.set_updater_config(std::move(c));
      return {{"ok", true}};
    }
    if (op == "emit") {
      app.emit_to(request.value("target", "main"), request.value("event", ""), request.value("payload", "null"));
      return {{"ok", true}};
    }
    return {{"ok", false}, {"error", "unknown request"}};
  });
  return result ? *result : Json{{"ok", false}, {"error", "shutting down"}};
}

}  // namespace

// Returns nullptr, meaning no hook, when the variable is unset, is not an absolute path, or does
// not fit sun_path. The >= check leaves room for the terminating NUL. Any leftover file at the
// path is unlinked first, because bind fails on an existing path. The socket file is set to mode
// 0600 once listening.
std::unique_ptr<TestHook> TestHook::start_from_environment(DesktopApp& app) {
  const char* path = std::getenv("QV_DESKTOP_TEST_HOOK");
  if (!path || path[0] != '/') return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return nullptr;
  std::strcpy(addr.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(path);
  // The backlog of 4 lets clients queue while serve is busy with the one it is handling.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    std::fprintf(stderr, "quorvane: the test hook could not listen on %s\n", path);
    return nullptr;
  }
  ::chmod(path, 0600);
  return std::unique_ptr<TestHook>(new TestHook(app, fd, path));
}

// impl_ is fully built before the thread starts, so serve never sees a half-made Impl.
TestHook::TestHook(DesktopApp& app, int fd, fs::path path) : impl_(new Impl{app, fd, std::move(path), {}}) {
  impl_->thread = std::thread([this] { serve(); });
  impl_->thread.detach();  // ends with the process
}

TestHook::~TestHook() = default;

// Reads one client until it closes. Bytes are buffered and each newline-ended line is answered in
// order, so one recv may yield several replies and a request may span several recvs. Failed
// accepts are retried at once.
void TestHook::serve() {
  for (;;) {
    const int client = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the connecting process's uid. A peer of another user is closed without any
    // reply.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(client);
      continue;
    }
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, std::size_t(n));
      // Whatever follows the last newline stays in buffer until the next recv completes it.
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        const std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        auto request = json::parse(line);
        // A line that doesn't parse, or parses to something other than an object, gets a "not
        // JSON" error. The connection stays open.
        Json reply = request && request->is_object() ? handle(impl_->app, *request, impl_->next_eval)
                                                     : Json{{"ok", false}, {"error", "not JSON"}};
        // MSG_NOSIGNAL stops a client that has gone away from raising SIGPIPE. The send result is
        // ignored, and the next recv then ends the loop.
        const std::string text = reply.dump() + "\n";
        (void)!::send(client, text.data(), text.size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }
}

}  // namespace qv::desktop
