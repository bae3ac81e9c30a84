#pragma once
// Recursive folder-change watcher over inotify. inotify watches one folder at a time,
// so the watcher keeps one watch per folder and adds folders as they appear; the
// files of a folder that arrived whole (a copy, a move in) are reported with it.
// Symbolic links are never followed.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"

namespace qv::platform {

class ChangeWatcher {
 public:
  // Called on the watcher's own thread: the paths of one notification batch, or an
  // error text (queue overflow, a watched root that disappeared).
  using OnChange = std::function<void(std::vector<std::string> paths)>;
  using OnError = std::function<void(std::string error)>;
  // Folders (by name) that are not descended into, e.g. the hidden data folder.
  using Skip = std::function<bool(const std::filesystem::path& dir)>;

  static Result<std::unique_ptr<ChangeWatcher>> create(OnChange on_change, OnError on_error, Skip skip = {});
  ~ChangeWatcher();
  ChangeWatcher(const ChangeWatcher&) = delete;
  ChangeWatcher& operator=(const ChangeWatcher&) = delete;

  // Watches `root` and every folder below it. The error text is the system's.
  std::expected<void, std::string> watch_recursive(const std::filesystem::path& root);
  std::size_t watch_count() const;

 private:
  ChangeWatcher(int fd, int wake_fd, OnChange on_change, OnError on_error, Skip skip);
  void run();
  std::expected<void, std::string> add_tree(const std::filesystem::path& dir, std::vector<std::string>* found);
  int add_one(const std::filesystem::path& dir, std::string* error);

  int fd_;
  int wake_fd_;
  OnChange on_change_;
  OnError on_error_;
  Skip skip_;
  mutable std::mutex mutex_;
  std::map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder
  std::vector<std::filesystem::path> roots_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qv::platform
