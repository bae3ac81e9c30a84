/*
 * Hosts the embedded web interface in a top-level Qt widget and reports the window's life to that
 * interface. WebWindow wraps a QWebEngineView whose WebPage keeps the top frame on one origin;
 * moves, resizes, focus changes and file drags are turned into named events with JSON payloads in
 * physical pixels and passed to on_window_event. Drag events reach the view's inner child widgets,
 * so the window filters events on the view and on every child it gains. WindowHandle lets other
 * threads drive the window by running each operation on the GUI thread through a QPointer that
 * turns into a no-op once the window is gone.
 */
#include "hosts/desktop/web_window.hpp"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"
#include "hosts/desktop/gui_thread.hpp"

namespace qv::desktop {

namespace {

// Logical to physical pixels with rounding: 101 at scale 1.5 gives 151.5, rounded to 152.
int to_physical(double logical, double scale) { return int(std::lround(logical * scale)); }

std::string point_json(QPoint p) {
  std::string out;
  json::ObjectWriter w(out);
  w.i64("x", p.x()).i64("y", p.y());
  w.end();
  return out;
}

std::string size_json(QSize s) {
  std::string out;
  json::ObjectWriter w(out);
  w.i64("width", s.width()).i64("height", s.height());
  w.end();
  return out;
}

// The window operations the command layer reaches, safe from any thread.
class WindowHandle : public WindowControl {
 public:
  explicit WindowHandle(WebWindow* w) : w_(w) {}
  bool show() override {
    return run([](WebWindow& w) {
      // Clears the minimized state first, since show alone does not restore a minimized window.
      if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
      w.show();
      return true;
    });
  }
  bool hide() override { return run([](WebWindow& w) { return w.hide(), true; }); }
  bool unminimize() override {
    return run([](WebWindow& w) {
      w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
      return true;
    });
  }
  bool set_focus() override {
    return run([](WebWindow& w) {
      w.raise();
      w.activateWindow();
      return true;
    });
  }
  bool is_visible() override { return run([](WebWindow& w) { return w.isVisible(); }); }
  bool set_position(int x, int y) override {
    return run([x, y](WebWindow& w) {
      const double s = w.scale();
      // Converts physical coordinates to logical ones: 300 at scale 1.5 moves to 200.
      w.move(int(std::lround(x / s)), int(std::lround(y / s)));
      return true;
    });
  }
  bool set_size(int width, int height) override {
    return run([width, height](WebWindow& w) {
      w.resize(width, height);
      return true;
    });
  }
  std::optional<WindowGeometry> outer_geometry() override {
    return get<WindowGeometry>([](WebWindow& w) {
      const QRect r = w.physical_outer();
      return WindowGeometry{r.x(), r.y(), r.width(), r.height()};
    });
  }
  std::optional<WindowGeometry> monitor_work_area() override {
    return get<WindowGeometry>([](WebWindow& w) {
      const QRect r = w.physical_monitor(false);
      return WindowGeometry{r.x(), r.y(), r.width(), r.height()};
    });
  }
  std::optional<WindowGeometry> monitor_rect() override {
    return get<WindowGeometry>([](WebWindow& w) -> std::optional<WindowGeometry> {
      const QRect r = w.physical_monitor(true);
      // No screen gives an empty rectangle, reported as nullopt, while the work area above then
      // reports zeros.
      if (r.isEmpty()) return std::nullopt;
      return WindowGeometry{r.x(), r.y(), r.width(), r.height()};
    });
  }
  std::optional<double> scale_factor() override {
    return get<double>([](WebWindow& w) { return w.scale(); });
  }
  bool set_min_size(int width, int height) override {
    return run([=](WebWindow& w) { return w.setMinimumSize(width, height), true; });
  }
  bool set_max_size(int width, int height) override {
    return run([=](WebWindow& w) { return w.setMaximumSize(width, height), true; });
  }

 private:
  // The QPointer is copied into the lambda and checked on the GUI thread, where the window may
  // have been destroyed meanwhile; an empty result from run_on_gui also counts as false.
  template <class Fn>
  bool run(Fn fn) {
    QPointer<WebWindow> w = w_;
    return run_on_gui([w, fn]() { return w ? fn(*w) : false; }).value_or(false);
  }
  template <class T, class Fn>
  std::optional<T> get(Fn fn) {
    QPointer<WebWindow> w = w_;
    auto r = run_on_gui([w, fn]() -> std::optional<T> {
      if (!w) return std::nullopt;
      return fn(*w);
    });
    // Collapses the nested optional: no result from the GUI thread and no window both give
    // nullopt.
    return r ? *r : std::nullopt;
  }
  QPointer<WebWindow> w_;
};

}  // namespace

WebPage::WebPage(QWebEngineProfile* profile, QString app_origin, QObject* parent)
    : QWebEnginePage(profile, parent), app_origin_(std::move(app_origin)) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame) return true;  // frames are governed by the page's policy
  if (url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString() != app_origin_) return false;
  if (on_main_frame_load) on_main_frame_load();
  return true;
}

// Returning no page makes requests for new windows or popups open nothing.
QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                       const QString& source) {
  // The environment is read once, on the first console message.
  static const bool verbose = std::getenv("QV_DESKTOP_CONSOLE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "[page] %s (%s:%d)\n", message.toUtf8().constData(), source.toUtf8().constData(), line);
}

WebWindow::WebWindow(const WindowOptions& o, QWebEngineProfile* profile, QString app_origin)
    : QWidget(nullptr), label_(o.label), drag_drop_(o.drag_drop) {
  Qt::WindowFlags flags = Qt::Window;
  if (o.frameless) flags |= Qt::FramelessWindowHint;
  if (o.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  // A tool window stays off the taskbar, so it replaces the plain window type.
  if (o.skip_taskbar) flags = (flags & ~Qt::Window) | Qt::Tool;
  if (!o.shadow) flags |= Qt::NoDropShadowWindowHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromStdString(o.title));
  if (o.transparent) setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  // The page is parented to the view and is destroyed with it.
  page_ = new WebPage(profile, std::move(app_origin), view_);
  if (o.transparent) page_->setBackgroundColor(Qt::transparent);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  layout->addWidget(view_);
  // Drag events arrive at the view's inner widgets, so the view and each current child are
  // filtered; later children come through ChildAdded in eventFilter.
  view_->installEventFilter(this);
  for (QObject* child : view_->children()) watch_child(child);
  // Created after the view so the handle can rely on the window being fully built.
  control_ = std::make_shared<WindowHandle>(this);
  if (!o.min_size.isEmpty()) setMinimumSize(o.min_size);
  if (o.max_size) setMaximumSize(*o.max_size);
  resize(o.size);
  setAcceptDrops(o.drag_drop);
}

WebWindow::~WebWindow() = default;

double WebWindow::scale() const { return devicePixelRatioF(); }

QRect WebWindow::physical_outer() const {
  const double s = scale();
  const QRect r = frameGeometry();
  return {to_physical(r.x(), s), to_physical(r.y(), s), to_physical(r.width(), s), to_physical(r.height(), s)};
}

QSize WebWindow::physical_inner() const {
  const double s = scale();
  return {to_physical(width(), s), to_physical(height(), s)};
}

QPoint WebWindow::physical_inner_position() const {
  const double s = scale();
  const QPoint p = mapToGlobal(QPoint(0, 0));
  return {to_physical(p.x(), s), to_physical(p.y(), s)};
}

// Uses the screen's own pixel ratio and falls back to the primary screen; with no screen at all
// the result is an empty rectangle.
QRect WebWindow::physical_monitor(bool whole) const {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  // `whole` picks the full screen; otherwise the area left free by panels and docks.
  const double s = screen->devicePixelRatio();
  const QRect r = whole ? screen->geometry() : screen->availableGeometry();
  return {to_physical(r.x(), s), to_physical(r.y(), s), to_physical(r.width(), s), to_physical(r.height(), s)};
}

void WebWindow::start_dragging() {
  if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

void WebWindow::toggle_maximize() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

// Ignoring the close event keeps the widget, its page and its geometry alive.
void WebWindow::closeEvent(QCloseEvent* event) {
  // Closing only hides: the program ends through the tray.
  event->ignore();
  hide();
}

void WebWindow::send(const std::string& name, const std::string& payload) {
  if (on_window_event) on_window_event(name, payload);
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Reports the top-left of the frame, including the window decorations, in physical pixels.
  const QRect r = physical_outer();
  send("window://moved", point_json(r.topLeft()));
}

void WebWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Reports the client area without decorations, unlike the position in moveEvent.
  send("window://resized", size_json(physical_inner()));
}

void WebWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The payload is the JSON literal true or false.
  if (event->type() == QEvent::ActivationChange) send("window://focus-changed", isActiveWindow() ? "true" : "false");
}

void WebWindow::watch_child(QObject* child) {
  if (auto* w = qobject_cast<QWidget*>(child)) {
    w->installEventFilter(this);
    w->setAcceptDrops(drag_drop_);
  }
}

// Payloads by phase: "enter" and "drop" carry paths and position, "over" only the position,
// "leave" an empty object; at scale 2 a drop at (10,20) reports (20,40).
void WebWindow::deliver_drop(const std::vector<std::string>& paths, QPoint position, const char* phase) {
  const double s = scale();
  const QPoint p(to_physical(position.x(), s), to_physical(position.y(), s));
  std::string payload;
  json::ObjectWriter w(payload);
  if (std::string_view(phase) != "over" && std::string_view(phase) != "leave") w.str_list("paths", paths);
  if (std::string_view(phase) != "leave") w.raw("position", point_json(p));
  w.end();
  // The file callback runs before the drop event is sent to the page.
  if (std::string_view(phase) == "drop" && on_files_dropped) on_files_dropped(paths);
  send(std::string("window://drag-") + phase, payload);
}

bool WebWindow::eventFilter(QObject* watched, QEvent* event) {
  // New children of the view are filtered too; the event still goes on to the view.
  if (watched == view_ && event->type() == QEvent::ChildAdded) {
    watch_child(static_cast<QChildEvent*>(event)->child());
    return false;
  }
  if (!drag_drop_) return false;
  auto local_paths = [](const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
  };
  auto* widget = qobject_cast<QWidget*>(watched);
  // Converts the position from the child widget's coordinates to the window's.
  auto in_window = [&](QPointF p) { return widget ? widget->mapTo(this, p.toPoint()) : p.toPoint(); };
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      const auto paths = local_paths(e->mimeData());
      // Only drags that carry local files are taken over; moves and leave are handled only after
      // such an enter.
      dragging_files_ = !paths.empty();
      if (!dragging_files_) return false;  // text and links stay with the page
      e->acceptProposedAction();
      deliver_drop(paths, in_window(e->position()), "enter");
      return true;
    }
    case QEvent::DragMove: {
      if (!dragging_files_) return false;
      auto* e = static_cast<QDragMoveEvent*>(event);
      e->acceptProposedAction();
      deliver_drop({}, in_window(e->position()), "over");
      return true;
    }
    case QEvent::DragLeave:
      if (!dragging_files_) return false;
      dragging_files_ = false;
      deliver_drop({}, {}, "leave");
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const auto paths = local_paths(e->mimeData());
      // A drop is judged on its own data, so a drop without local files goes on to the page.
      if (paths.empty()) return false;
      dragging_files_ = false;
      e->acceptProposedAction();
      deliver_drop(paths, in_window(e->position()), "drop");
      return true;
    }
    default: return false;
  }
}

}  // namespace qv::desktop
