/*
 * Works out the default per-user data folder from XDG_DATA_HOME or HOME, and implements the
 * in-memory recording handle that stands in for a real host. Events, windows, scope folders and
 * the managed state sit behind one mutex, each recording window logs its position and size calls
 * as text, and tests read copies of them back.
 */
#include <cstdlib>

#include "commands/recording_app_handle.hpp"

namespace qv {

Result<std::filesystem::path> default_app_data_dir() {
  std::filesystem::path base;
  // Only absolute values count, so an empty or relative XDG_DATA_HOME falls back to HOME. For
  // example, XDG_DATA_HOME="data" with HOME="/home/u" gives
  // /home/u/.local/share/app.quorvane.desktop.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return fail(app_error("APP_DATA_DIR_UNAVAILABLE", "无法确定应用数据目录。", false));
  }
  return base / "app.quorvane.desktop";
}

bool RecordingWindow::set_position(int x, int y) {
  // Logged as, for example, "set_position 10,20" before the geometry changes; it always reports
  // success.
  note("set_position " + std::to_string(x) + "," + std::to_string(y));
  geometry_.x = x;
  geometry_.y = y;
  return true;
}

bool RecordingWindow::set_size(int w, int h) {
  // For example, set_size(800, 600) is logged as "set_size 800x600".
  note("set_size " + std::to_string(w) + "x" + std::to_string(h));
  geometry_.width = w;
  geometry_.height = h;
  return true;
}

void RecordingWindow::note(std::string call) {
  std::lock_guard<std::mutex> l(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingWindow::calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

RecordingAppHandle::RecordingAppHandle(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

void RecordingAppHandle::emit_all(std::string_view event, std::string_view payload_json) {
  std::lock_guard<std::mutex> l(mutex_);
  // An empty label marks a broadcast, so emit_all and emit_to share one ordered list.
  events_.push_back({"", std::string(event), std::string(payload_json)});
}

void RecordingAppHandle::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::lock_guard<std::mutex> l(mutex_);
  events_.push_back({std::string(label), std::string(event), std::string(payload_json)});
}

WindowControl* RecordingAppHandle::window(std::string_view label) {
  std::lock_guard<std::mutex> l(mutex_);
  // The linear search returns the first window added under a label, so a later window with the
  // same label is never found.
  for (auto& [name, w] : windows_)
    if (name == label) return w.get();
  return nullptr;
}

RecordingWindow& RecordingAppHandle::add_window(const std::string& label) {
  std::lock_guard<std::mutex> l(mutex_);
  // The returned reference stays valid as the vector grows, because each window lives in its own
  // unique_ptr.
  windows_.emplace_back(label, std::make_unique<RecordingWindow>(label));
  return *windows_.back().second;
}

std::shared_ptr<app::AppState> RecordingAppHandle::managed_state() {
  std::lock_guard<std::mutex> l(mutex_);
  return state_;
}

void RecordingAppHandle::manage_state(std::shared_ptr<app::AppState> state) {
  std::lock_guard<std::mutex> l(mutex_);
  state_ = std::move(state);
}

void RecordingAppHandle::allow_scope_directory(const std::filesystem::path& dir, bool) {
  std::lock_guard<std::mutex> l(mutex_);
  scope_.push_back(dir);
}

void RecordingAppHandle::forbid_scope_directory(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> l(mutex_);
  // Removes every equal entry, so repeated grants of one folder all go; the recursive flag is not
  // recorded when granting.
  std::erase(scope_, dir);
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard<std::mutex> l(mutex_);
  return events_;
}

std::vector<std::filesystem::path> RecordingAppHandle::scope() const {
  std::lock_guard<std::mutex> l(mutex_);
  return scope_;
}

}  // namespace qv
