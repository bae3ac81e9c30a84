/*
 * Lets one process per private folder act as primary and forwards later starts to it. The first
 * process to take an exclusive flock on instance.lock becomes primary and listens on instance.sock
 * beside it. A thread answers each connection from the same user by reading one JSON line of
 * arguments and working folder, replying "ok" and passing them to the callback. A later start
 * connects, sends its line and waits for "ok", then reports itself Secondary; while the primary is
 * still starting, it retries for up to 10 seconds. release stops the thread, removes the socket
 * and only then drops the lock.
 */
#include "hosts/desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/json.hpp"

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

// read_line stops growing a line past this size. Because it reads 4096 bytes at a time, a line can
// exceed the cap by up to 4095 bytes.
constexpr std::size_t kMaxMessage = 64 * 1024;

AppError instance_error(std::string text) {
  return app_error_with_message("SINGLE_INSTANCE_FAILED", "single instance: " + text, false);
}

// Reads errno when called, so it must be called straight after the failing system call.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The terminator needs one byte, so a path exactly as long as sun_path is rejected.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// A path short enough for a socket address: the folder through an open descriptor
// when its own path is too long.
struct SocketAddress {
  sockaddr_un addr{};
  // Stays open as long as the address is used, because the /proc/self/fd path resolves only while
  // the descriptor exists. A SocketAddress must therefore outlive its bind or connect.
  int dir_fd = -1;
  ~SocketAddress() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
  // For a path too long to fit, the parent folder is opened and the address becomes, for example,
  // "/proc/self/fd/7/instance.sock" for descriptor 7, which Linux resolves to that folder.
  bool make(const fs::path& socket_path) {
    if (fill_address(socket_path, addr)) return true;
    dir_fd = ::open(socket_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    return fill_address(fs::path("/proc/self/fd") / std::to_string(dir_fd) / socket_path.filename(), addr);
  }
};

// SO_PEERCRED reports the peer's credentials as they were at connect time. If getsockopt fails,
// the peer counts as a different user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Bounds each blocking send and recv, so a silent peer cannot hold either side forever. Failures
// to set the options are ignored.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// send may write only part of the data, so it loops. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. A return of 0 also counts as failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// Returns the text before the first newline and drops anything after it. End of stream, an error,
// a timeout or passing the cap all give an empty string, which callers treat as failure.
std::string read_line(int fd) {
  std::string line;
  char buf[4096];
  while (line.size() < kMaxMessage) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    line.append(buf, std::size_t(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
  }
  return {};
}

}  // namespace

// Parents that are missing are created with default modes, then mkdir is tried again; EEXIST
// counts as success. lstat makes a symlink fail the folder test. The folder must belong to the
// effective user, and its permission bits are forced to exactly 0700, which also corrects bits the
// umask removed.
Status ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return fail(instance_error("cannot create " + dir.parent_path().string() + ": " + ec.message()));
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(instance_error(errno_text("cannot create " + dir.string())));
    } else if (errno != EEXIST) {
      return fail(instance_error(errno_text("cannot create " + dir.string())));
    }
  }
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return fail(instance_error(errno_text("cannot inspect " + dir.string())));
  if (!S_ISDIR(st.st_mode)) return fail(instance_error(dir.string() + " is not a folder"));
  if (st.st_uid != ::geteuid()) return fail(instance_error(dir.string() + " belongs to another user"));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(instance_error(errno_text("cannot make " + dir.string() + " private")));
  return {};
}

// XDG_RUNTIME_DIR is used only when it is an absolute path. If that folder fails, its error is
// dropped and data_dir/instance is tried instead, so only the fallback's error can be returned.
Result<fs::path> private_runtime_dir(const fs::path& data_dir) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    const fs::path dir = fs::path(runtime) / "app.quorvane.desktop";
    if (ensure_private_dir(dir)) return dir;
  }
  const fs::path dir = data_dir / "instance";
  if (auto r = ensure_private_dir(dir); !r) return fail(r.error());
  return dir;
}

SingleInstance::~SingleInstance() { release(); }

// The message is built once and reused on every retry. If the working folder cannot be read, cwd
// is sent empty.
Result<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const fs::path& dir, const std::vector<std::string>& args, std::function<void(SecondStart)> on_second_start) {
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  std::string message;
  {
    std::error_code ec;
    Json m = {{"args", args}, {"cwd", fs::current_path(ec).string()}};
    message = m.dump() + "\n";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail(instance_error(errno_text("cannot open " + lock_path.string())));
    // A non-blocking lock: the lock lasts as long as lock_fd_ stays open. Holding it is what makes
    // it safe to remove a stale socket just below.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Descriptors are stored on self as soon as they are opened. An early return then destroys
      // self, and release closes the lock and listener and removes a socket that was already
      // bound.
      std::unique_ptr<SingleInstance> self(new SingleInstance());
      self->lock_fd_ = lock_fd;
      self->socket_path_ = socket_path;
      self->on_second_start_ = std::move(on_second_start);
      ::unlink(socket_path.c_str());  // left behind by a process that ended abruptly
      SocketAddress address;
      if (!address.make(socket_path)) return fail(instance_error("the socket path is unusable"));
      self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (self->listen_fd_ < 0) return fail(instance_error(errno_text("cannot create the socket")));
      if (::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&address.addr), sizeof address.addr) != 0)
        return fail(instance_error(errno_text("cannot bind " + socket_path.string())));
      ::chmod(socket_path.c_str(), 0600);
      if (::listen(self->listen_fd_, 8) != 0) return fail(instance_error(errno_text("cannot listen")));
      // The pipe's read end lets release wake the poll in serve.
      if (::pipe2(self->wake_fd_, O_CLOEXEC) != 0) return fail(instance_error(errno_text("cannot create a pipe")));
      // The thread holds a raw pointer, so it must be joined before the object dies, which the
      // destructor does through release.
      self->accept_thread_ = std::thread([s = self.get()] { s->serve(); });
      return std::pair{Role::Primary, std::move(self)};
    }
    ::close(lock_fd);

    // Another process holds the lock. The lock descriptor was closed above, so this process keeps
    // nothing open.
    SocketAddress address;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(instance_error(errno_text("cannot create the socket")));
    if (address.make(socket_path) &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), sizeof address.addr) == 0) {
      // Arguments are never sent to a listener owned by a different user.
      if (!peer_is_same_user(fd)) {
        ::close(fd);
        return fail(instance_error("the running instance belongs to another user"));
      }
      set_timeouts(fd, 5);
      // Delivery succeeds only when the whole message was sent and the reply line is exactly "ok";
      // anything else leads to another attempt.
      const bool delivered = write_all(fd, message) && read_line(fd) == "ok";
      ::close(fd);
      // A Secondary role comes with a null pointer.
      if (delivered) return std::pair{Role::Secondary, std::unique_ptr<SingleInstance>()};
    } else {
      ::close(fd);
    }
    // The running instance is still starting (or just ended): try again shortly.
    if (std::chrono::steady_clock::now() > deadline)
      return fail(instance_error("the running instance does not answer"));
    // At 50 ms per attempt, the 10 second deadline allows roughly 200 tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Connections are handled one at a time on the accept thread, each bounded by 2 second timeouts.
// Any poll error other than EINTR ends the thread.
void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accept, so a connection that arrives during shutdown is not handled.
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!peer_is_same_user(fd)) {
      ::close(fd);
      continue;
    }
    set_timeouts(fd, 2);
    const std::string line = read_line(fd);
    auto parsed = json::parse(line);
    // A line that does not parse or is not an object is closed without an answer, so the starter
    // retries until its deadline. Non-string arguments are skipped. "ok" is sent before the
    // callback runs, so the starter does not wait on it.
    if (parsed && parsed->is_object()) {
      SecondStart start;
      if (auto a = parsed->find("args"); a != parsed->end() && a->is_array())
        for (const auto& v : *a)
          if (v.is_string()) start.args.push_back(v.get<std::string>());
      if (auto c = parsed->find("cwd"); c != parsed->end() && c->is_string()) start.cwd = c->get<std::string>();
      (void)write_all(fd, "ok\n");
      // The callback runs on the accept thread.
      if (on_second_start_) on_second_start_(std::move(start));
    }
    ::close(fd);
  }
}

// The socket is unlinked before the lock is dropped. In the other order, a process that takes the
// lock in between could bind its new socket and then have it removed here. A second call finds
// nothing left to do.
void SingleInstance::release() {
  if (accept_thread_.joinable()) {
    // Set before the pipe write so that serve, once woken, returns and does not accept.
    stopping_ = true;
    (void)!::write(wake_fd_[1], "x", 1);
    accept_thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  for (int& fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace qv::desktop
