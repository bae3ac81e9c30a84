#pragma once
// What a command reaches of the running application through `app`: windows by
// label, events to one window or to all, the managed state and the per-user folders.
// The desktop host, the web host, quorvane-cli and the tests each supply one.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace qv::app {
class AppState;
}

namespace qv {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// One window of the application. Operations that only affect the screen are tried and
// their failures ignored by callers, so they report only whether they worked.
// Positions and geometries are physical pixels; sizes passed in are logical inner sizes.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool is_visible() = 0;
  virtual bool set_position(int x, int y) = 0;
  virtual bool set_size(int width, int height) = 0;
  virtual std::optional<WindowGeometry> outer_geometry() = 0;
  // Work area of the monitor the window is on.
  virtual std::optional<WindowGeometry> monitor_work_area() = 0;
  // Whole rectangle of the monitor the window is on, else of the primary monitor.
  virtual std::optional<WindowGeometry> monitor_rect() { return std::nullopt; }
  // Physical pixels per logical pixel, when known.
  virtual std::optional<double> scale_factor() { return std::nullopt; }
  virtual bool set_min_size(int width, int height) { return (void)width, (void)height, false; }
  virtual bool set_max_size(int width, int height) { return (void)width, (void)height, false; }
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Payload is compact JSON text.
  virtual void emit_all(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

class AppHandle : public EventSink {
 public:
  // The per-user application data folder (also the configuration folder).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The window with that label, or nullptr.
  virtual WindowControl* window(std::string_view label) = 0;
  // The managed state; nullptr until the setup step put it under management.
  virtual std::shared_ptr<app::AppState> managed_state() = 0;
  virtual void manage_state(std::shared_ptr<app::AppState> state) = 0;
  // Asset-scope grant of a folder (the open workspace root).
  virtual void allow_scope_directory(const std::filesystem::path& dir, bool recursive) = 0;
  virtual void forbid_scope_directory(const std::filesystem::path& dir) = 0;
};

// Default XDG location: $XDG_DATA_HOME/app.quorvane.desktop, else ~/.local/share/...
Result<std::filesystem::path> default_app_data_dir();

}  // namespace qv
