/*
 * Runs a program with its three standard streams on pipes, writes one input string to it, and
 * returns its full standard output, standard error and exit code. run_child_process makes the
 * pipes, resets the child's signals, builds the argument vector and the merged environment, and
 * spawns through the program search path. It then closes its copies of the child's ends, writes
 * the input, closes input so the child sees its end, drains both outputs and reaps the child. Each
 * failure is tagged with the stage where it happened.
 */
#include "ai/agent_host_process.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "core/fd_io.hpp"

extern char** environ;

namespace qv::ai {

namespace {

// The system message for the error number, followed by "(os error N)".
std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Owns one descriptor, with -1 meaning none. Moving hands ownership over, and reset closes the old
// descriptor before taking a new one.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends are close-on-exec, so spawned programs never inherit them. The child still gets its
// standard streams, because the dup2 copies onto 0, 1 and 2 do not carry the flag. Returns 0 or
// the errno of pipe2.
int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// An inherited entry is dropped when an extra entry has the same name including the '='. So "A=1"
// replaces "A=0" but leaves "AB=0" alone. The extra entries are appended at the end, and one
// without '=' replaces nothing.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) {
      const auto eq = x.find('=');
      if (entry.size() > eq && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into texts, which must outlive them and not grow. The trailing null ends the
// argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Writes everything with SIGPIPE held back on this thread, so that a child that has
// already closed its input gives EPIPE instead of ending the program.
int write_all(int fd, const std::string& data) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const int err = qv::write_all(fd, data);
  // A SIGPIPE raised by the failed write stays pending while it is blocked; the zero-timeout
  // sigtimedwait takes every pending one, so restoring the mask cannot deliver it.
  if (err == EPIPE) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return err;
}

// Reads both outputs to their ends at the same time.
int drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  // Each round polls only the streams still open and reads up to 64 KiB from each ready one. End
  // of file closes that Fd, which drops it from the next round. Reading both together keeps the
  // child from blocking on one full pipe while the other is read.
  std::array<char, 65536> buf;
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Fd* owners[2];
    std::string* sinks[2];
    if (out_fd.get() >= 0) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      owners[n] = &out_fd;
      sinks[n++] = &out;
    }
    if (err_fd.get() >= 0) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      owners[n] = &err_fd;
      sinks[n++] = &err;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up also sets revents; the read then returns 0 and closes that stream.
      if (fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        owners[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

int wait_child(pid_t pid, int& exit_code) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // Normal exit gives its status, and a signal gives 128 plus the signal number: SIGKILL, 9,
  // becomes 137. Any other state gives 128.
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 0;
}

}  // namespace

std::expected<ChildRun, ChildFailure> run_child_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::vector<std::string>& extra_environment,
                                                        const std::string& input) {
  using Stage = ChildFailure::Stage;
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    // Failing at any of the three pipes returns Start; the Fd members close the pipes made so far.
    if (int e = make_pipe(*p); e != 0) return std::unexpected(ChildFailure{Stage::Start, os_text(e)});
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // The child starts with the default signal dispositions and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  auto argv = pointers(argv_text);
  auto env_text = child_environment(extra_environment);
  auto envp = pointers(env_text);

  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return std::unexpected(ChildFailure{Stage::Start, os_text(spawned)});

  // The parent must drop its copies of the child's ends. While it holds the write ends of the
  // output pipes, drain would never see end of file.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (in.write.get() < 0) {
    std::thread([pid] { int code = 0; (void)wait_child(pid, code); }).detach();
    return std::unexpected(ChildFailure{Stage::NoInput, {}});
  }
  // When the write fails, a detached thread waits for the child so it does not stay a zombie, and
  // the run returns at once.
  if (int e = write_all(in.write.get(), input); e != 0) {
    // The child goes on alone with its pipes closed; it is reaped when it ends.
    std::thread([pid] { int code = 0; (void)wait_child(pid, code); }).detach();
    return std::unexpected(ChildFailure{Stage::Write, os_text(e)});
  }
  // Closing the input gives the child end of file on its standard input.
  in.write.reset();

  ChildRun run;
  // On a read error both outputs are closed before the child is reaped here, so a child still
  // writing gets a broken pipe instead of blocking forever.
  if (int e = drain(out.read, err.read, run.out, run.err); e != 0) {
    out.read.reset();
    err.read.reset();
    int code = 0;
    (void)wait_child(pid, code);
    return std::unexpected(ChildFailure{Stage::Collect, os_text(e)});
  }
  if (int e = wait_child(pid, run.exit_code); e != 0) return std::unexpected(ChildFailure{Stage::Collect, os_text(e)});
  return run;
}

}  // namespace qv::ai
