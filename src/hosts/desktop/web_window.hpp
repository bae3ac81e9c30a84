#pragma once
// One top-level window of the program showing the embedded interface: the main window
// or the pet window. Closing it only hides it; its page, size and place survive.
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace qv::desktop {

struct WindowOptions {
  std::string label;
  std::string title;
  QUrl url;
  QSize size;
  QSize min_size;
  std::optional<QSize> max_size;
  bool maximized = false;
  bool frameless = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop = true;
};

// Keeps the main frame on the application's own origin and opens no other windows.
class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, QString app_origin, QObject* parent);
  std::function<void()> on_main_frame_load;  // called before a navigation of the top frame goes ahead

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  QString app_origin_;
};

class WebWindow : public QWidget {
  Q_OBJECT
 public:
  WebWindow(const WindowOptions& options, QWebEngineProfile* profile, QString app_origin);
  ~WebWindow() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  WebPage* page() const { return page_; }
  // Usable from any thread; outlives the window (its operations then do nothing).
  std::shared_ptr<WindowControl> control() const { return control_; }

  // Events of the window for its own page: name and JSON payload.
  std::function<void(const std::string&, const std::string&)> on_window_event;
  // Files dropped on the window (absolute paths), before the drop event goes out.
  std::function<void(const std::vector<std::string>&)> on_files_dropped;

  double scale() const;
  QRect physical_outer() const;
  QSize physical_inner() const;
  QPoint physical_inner_position() const;
  QRect physical_monitor(bool whole) const;
  void start_dragging();
  void toggle_maximize();

  void deliver_drop(const std::vector<std::string>& paths, QPoint position, const char* phase);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watch_child(QObject* child);
  void send(const std::string& name, const std::string& payload);
  std::string label_;
  QWebEngineView* view_ = nullptr;
  WebPage* page_ = nullptr;
  std::shared_ptr<WindowControl> control_;
  bool drag_drop_ = true;
  bool dragging_files_ = false;
};

}  // namespace qv::desktop
