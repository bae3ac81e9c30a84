/*
 * Watches folder trees for changes with one inotify watch per folder, plus an eventfd used only to
 * wake the worker thread. `create` opens both descriptors, and the constructor starts `run` at
 * once. `watch_recursive` and `run` share the watch-descriptor map and the root list under
 * `mutex_`. `run` drains each burst of events into one path list for `on_change_`, and adds
 * watches for folders that appear. The destructor stops the thread before closing the descriptors
 * it polls.
 */
#include "platform/change_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::platform {

namespace {
// IN_ONLYDIR refuses non-folders, IN_DONT_FOLLOW does not follow a linked folder, and
// IN_EXCL_UNLINK drops events from children that were already unlinked.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;
}

Result<std::unique_ptr<ChangeWatcher>> ChangeWatcher::create(OnChange on_change, OnError on_error, Skip skip) {
  // Non-blocking, so the read loop in `run` can drain the queue until it is empty without hanging.
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return fail(app_error_from_errno("DEVICE_OFFLINE", "无法启动目录监测，可使用手动刷新继续验证。", errno, true));
  }
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return fail(app_error_from_errno("DEVICE_OFFLINE", "无法启动目录监测，可使用手动刷新继续验证。", err, true));
  }
  return std::unique_ptr<ChangeWatcher>(
      new ChangeWatcher(fd, wake, std::move(on_change), std::move(on_error), std::move(skip)));
}

ChangeWatcher::ChangeWatcher(int fd, int wake_fd, OnChange on_change, OnError on_error, Skip skip)
    : fd_(fd), wake_fd_(wake_fd), on_change_(std::move(on_change)), on_error_(std::move(on_error)),
      skip_(std::move(skip)) {
  thread_ = std::thread([this] { run(); });
}

ChangeWatcher::~ChangeWatcher() {
  // The flag is set before the wake write, so `run` sees it as soon as `poll` returns. The
  // descriptors are closed only after the join, so the thread never polls a closed descriptor.
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

std::size_t ChangeWatcher::watch_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  return dirs_.size();
}

int ChangeWatcher::add_one(const std::filesystem::path& dir, std::string* error) {
  const int wd = inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) {
    if (error) *error = dir.string() + ": " + std::strerror(errno);
    return -1;
  }
  std::lock_guard<std::mutex> l(mutex_);
  // inotify returns the same descriptor for a folder it already watches, so this overwrites rather
  // than duplicates the entry.
  dirs_[wd] = dir;
  return wd;
}

// Only failure to watch `dir` itself is an error. A subfolder that cannot be watched is skipped
// silently, together with everything below it.
std::expected<void, std::string> ChangeWatcher::add_tree(const std::filesystem::path& dir,
                                                         std::vector<std::string>* found) {
  std::string error;
  if (add_one(dir, &error) < 0) return std::unexpected(error);
  // Walk without following links; iterative to keep deep trees off the stack.
  std::vector<std::filesystem::path> pending{dir};
  while (!pending.empty()) {
    const auto current = std::move(pending.back());
    pending.pop_back();
    DIR* d = ::opendir(current.c_str());
    if (!d) continue;  // vanished meanwhile, or unreadable: its own events will say
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const auto child = current / e->d_name;
      unsigned char type = e->d_type;
      // lstat, not stat, so a link is classed by itself. Anything that is not a folder counts as a
      // file.
      if (type == DT_UNKNOWN) {
        struct stat st{};
        if (::lstat(child.c_str(), &st) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      // Every entry found is reported, including a skipped folder's own path but not its contents.
      if (found) found->push_back(child.string());
      if (type == DT_DIR) {
        if (skip_ && skip_(child)) continue;
        if (add_one(child, nullptr) >= 0) pending.push_back(child);
      }
    }
    ::closedir(d);
  }
  return {};
}

std::expected<void, std::string> ChangeWatcher::watch_recursive(const std::filesystem::path& root) {
  struct stat st{};
  // lstat makes a link to a folder fail as "not a folder".
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(root.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(root.string() + ": not a folder");
  auto r = add_tree(root, nullptr);
  if (r) {
    std::lock_guard<std::mutex> l(mutex_);
    // A root is recorded only once its whole tree was added.
    roots_.push_back(root);
  }
  return r;
}

void ChangeWatcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (on_error_) on_error_(std::string("poll: ") + std::strerror(errno));
      return;
    }
    // The wake write comes only from the destructor, so any wake ends the loop without reading
    // pending events.
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    std::vector<std::string> paths;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // The pointer advances before any check, so each `continue` below still moves on to the
        // next event.
        p += sizeof(inotify_event) + ev->len;
        // An overflow event carries no watch descriptor, so it is reported and not looked up.
        if (ev->mask & IN_Q_OVERFLOW) {
          if (on_error_) on_error_("inotify queue overflow: some changes were not reported");
          continue;
        }
        std::filesystem::path dir;
        bool is_root = false;
        {
          std::lock_guard<std::mutex> l(mutex_);
          auto it = dirs_.find(ev->wd);
          if (it == dirs_.end()) continue;
          dir = it->second;
          for (const auto& r : roots_)
            if (r == dir) is_root = true;
          // IN_IGNORED means the kernel dropped the watch, so its descriptor no longer names this
          // folder.
          if (ev->mask & IN_IGNORED) dirs_.erase(it);
        }
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // A watched subfolder vanishing is silent, and only a root going away is reported.
          if (is_root && on_error_) on_error_("watched folder is gone: " + dir.string());
          continue;
        }
        if (ev->mask & IN_IGNORED) continue;
        // Events about the watched folder itself carry no name and add no path.
        if (ev->len == 0) continue;
        const auto path = dir / ev->name;
        paths.push_back(path.string());
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          if (!(skip_ && skip_(path))) {
            // The folder may already hold files that arrived before its watch did.
            (void)add_tree(path, &paths);
          }
        }
      }
    }
    // One callback per drained burst, not per event.
    if (!paths.empty() && on_change_) on_change_(std::move(paths));
  }
}

}  // namespace qv::platform
