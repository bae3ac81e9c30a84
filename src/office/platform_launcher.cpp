#include "office/platform_launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::office {

namespace {

// Collects a child that is not waited for, so that it leaves no zombie behind.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Starts `argv[0]` (searched on PATH when `search_path`) in a session of its own, with
// standard input and output on /dev/null. The process id, or the errno of the failure.
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

Spawned spawn(const std::vector<std::string>& args, bool search_path) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  Spawned out;
  const int rc = search_path ? ::posix_spawnp(&out.pid, argv[0], &actions, &attr, argv.data(), environ)
                             : ::posix_spawn(&out.pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    out.pid = -1;
    out.error = rc;
  }
  return out;
}

int shell_code_for_errno(int err) {
  switch (err) {
    case ENOENT: return 31;  // no opener on this computer: nothing can open it
    case EACCES:
    case EPERM: return 5;
    default: return 0;
  }
}

class SystemLauncher final : public ProgramLauncher {
 public:
  SystemLauncher(std::string opener, int wait_ms) : opener_(std::move(opener)), wait_ms_(wait_ms) {}

  ShellOutcome open_default(const std::string& target) override {
    const Spawned child = spawn({opener_, target}, true);
    if (child.pid < 0) return ShellOutcome::failure(shell_code_for_errno(child.error));
    // The opener normally hands over and exits at once; one that stays (it may run
    // the program itself) is not waited for beyond the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms_);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
      if (done == child.pid) break;
      if (done < 0 && errno != EINTR) return ShellOutcome::success();
      if (std::chrono::steady_clock::now() >= deadline) {
        reap_later(child.pid);
        return ShellOutcome::success();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status)) return ShellOutcome::failure(0);
    switch (WEXITSTATUS(status)) {
      case 0: return ShellOutcome::success();
      case 2: return ShellOutcome::failure(2);   // the file does not exist
      case 3: return ShellOutcome::failure(31);  // no program to open it with
      default: return ShellOutcome::failure(0);
    }
  }

  // The desktop offers no chooser that a program can call up.
  ShellOutcome open_with_chooser(const std::string&) override { return ShellOutcome::failure(31); }

  ShellOutcome reveal_file(const std::string& file) override {
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    return open_default(folder.empty() ? std::string(".") : folder.string());
  }

  bool start_program(const std::string& executable, const std::string& argument) override {
    const Spawned child = spawn({executable, argument}, false);
    if (child.pid < 0) return false;
    reap_later(child.pid);
    return true;
  }

 private:
  std::string opener_;
  int wait_ms_;
};

std::mutex launcher_mutex;
std::shared_ptr<ProgramLauncher>& launcher_slot() {
  static std::shared_ptr<ProgramLauncher> slot;
  return slot;
}

}  // namespace

std::shared_ptr<ProgramLauncher> make_system_launcher(std::string opener, int opener_wait_ms) {
  return std::make_shared<SystemLauncher>(std::move(opener), opener_wait_ms);
}

std::shared_ptr<ProgramLauncher> program_launcher() {
  std::lock_guard lock(launcher_mutex);
  auto& slot = launcher_slot();
  if (!slot) slot = make_system_launcher();
  return slot;
}

std::shared_ptr<ProgramLauncher> set_program_launcher(std::shared_ptr<ProgramLauncher> launcher) {
  std::lock_guard lock(launcher_mutex);
  auto previous = std::move(launcher_slot());
  launcher_slot() = std::move(launcher);
  return previous;
}

}  // namespace qv::office
