/*
 * RecordingAppHandle holds its events, windows, managed state and scope directories in plain
 * members next to one mutex, and each RecordingWindow keeps its own call list and geometry next to
 * its own mutex. A test or command-line run creates windows with add_window, drives commands
 * through the AppHandle interface, then reads back events(), scope() and each window's calls().
 */
#pragma once
// An application handle without windows: records every event and window call, so
// subsystems are tested (and quorvane-cli runs) without a display.
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace qv {

struct RecordedEvent {
  std::string label;  // empty for an event to all windows
  std::string event;
  std::string payload;
};

class RecordingWindow : public WindowControl {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  // The comma operator runs note first, then assigns visible_; the assignment's value, true, is
  // what show returns, so show always reports success.
  bool show() override { return note("show"), visible_ = true; }
  bool hide() override { note("hide"); visible_ = false; return true; }
  bool unminimize() override { return note("unminimize"), true; }
  bool set_focus() override { return note("set_focus"), true; }
  // Only reports the flag that show and hide set; a new window starts hidden.
  bool is_visible() override { return visible_; }
  bool set_position(int x, int y) override;
  bool set_size(int w, int h) override;
  // Both geometry getters always return a value, never an empty optional; the outer geometry
  // starts as all zeros.
  std::optional<WindowGeometry> outer_geometry() override { return geometry_; }
  std::optional<WindowGeometry> monitor_work_area() override { return work_area_; }

  std::vector<std::string> calls() const;
  // Lets a test replace the work area that monitor_work_area reports.
  void set_work_area(WindowGeometry g) { work_area_ = g; }

 private:
  void note(std::string call);
  std::string label_;
  bool visible_ = false;
  WindowGeometry geometry_{0, 0, 0, 0};
  WindowGeometry work_area_{0, 0, 1920, 1040};
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingAppHandle : public AppHandle {
 public:
  explicit RecordingAppHandle(std::filesystem::path data_dir);

  void emit_all(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  // Always succeeds, with the directory given to the constructor.
  Result<std::filesystem::path> app_data_dir() override { return data_dir_; }
  WindowControl* window(std::string_view label) override;
  std::shared_ptr<app::AppState> managed_state() override;
  void manage_state(std::shared_ptr<app::AppState> state) override;
  void allow_scope_directory(const std::filesystem::path& dir, bool recursive) override;
  void forbid_scope_directory(const std::filesystem::path& dir) override;

  // The returned reference stays valid as more windows are added, because each window lives behind
  // its own unique_ptr and moving the vector's pairs does not move the window.
  RecordingWindow& add_window(const std::string& label);
  std::vector<RecordedEvent> events() const;
  std::vector<std::filesystem::path> scope() const;

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  // Each window is kept next to its label.
  std::vector<std::pair<std::string, std::unique_ptr<RecordingWindow>>> windows_;
  std::shared_ptr<app::AppState> state_;
  std::vector<std::filesystem::path> scope_;
};

}  // namespace qv
