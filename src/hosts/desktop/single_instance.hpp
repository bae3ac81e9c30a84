#pragma once
// One running program per user: a lock file and a local socket in a private folder
// (mode 0700) under $XDG_RUNTIME_DIR, else in the data folder. A second start hands
// its arguments to the first one over the socket and ends; the first one checks that
// the peer runs as the same user before it listens to it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"

namespace qv::desktop {

// The private folder: created with mode 0700, or an existing one that is a real folder
// owned by this user (its mode is then narrowed to 0700).
Result<std::filesystem::path> private_runtime_dir(const std::filesystem::path& data_dir);
Status ensure_private_dir(const std::filesystem::path& dir);

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };
  ~SingleInstance();

  // Takes the lock, or hands `args` and the working folder to the running instance.
  // Primary: the lock is held and the socket listens; `on_second_start` is called on
  // the accept thread for each verified second start.
  static Result<std::pair<Role, std::unique_ptr<SingleInstance>>> acquire(
      const std::filesystem::path& dir, const std::vector<std::string>& args,
      std::function<void(SecondStart)> on_second_start);

  // Stops listening and releases the lock (before a restart).
  void release();
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  void serve();
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(SecondStart)> on_second_start_;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qv::desktop
