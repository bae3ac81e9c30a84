/*
 * Runs the desktop program as a child process on an Xvfb display of its own, with a fresh
 * temporary home, and drives it through a Unix-socket test hook that takes one JSON request per
 * line and answers with one JSON line. The constructor starts Xvfb and learns its display number
 * through a pipe. start() spawns the program with isolated XDG folders, then connect_hook() waits
 * until the hook answers and both pages report ready. hook() is the single request path that
 * state(), js() and wait_for_state() build on. They share one socket and one read buffer, which
 * may already hold the start of the next reply. The destructor reaps or kills the program, then
 * any recorded strays, then Xvfb.
 */
#include "program_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace qv::desktop::testing {

namespace fs = std::filesystem;

namespace {

// Starts argv[0] by its path with exactly the given environment, since posix_spawn does no PATH
// search. Stdout and stderr are both appended to `output`. When keep_fd is set, it becomes the
// child's descriptor 3. Returns the pid, or -1 if the spawn failed.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& output, int keep_fd = -1) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The strings are copied because posix_spawn wants mutable char pointers and the parameter is
  // const.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened on the log first and then copied onto 2, so both streams share one
  // append-mode file.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls waitpid every 20 ms without blocking, until the child is reaped or the deadline passes.
// Returns the exit code, or 128 plus the signal number for a killed child (SIGKILL gives 137).
// Returns nullopt on timeout, or when the pid is not our child. With a zero timeout it returns
// almost at once, which the destructor uses to ask whether the program already ended.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Builds an async script body that bumps a page-global counter and awaits __QV_HOST__.call with
// it, so the first call in a page gets id 1000001. cmd is JSON-quoted, while args_js is pasted in
// as raw script.
std::string call_js(const std::string& cmd, const std::string& args_js) {
  return "window.__qvTestId = (window.__qvTestId || 1000000) + 1; return await window.__QV_HOST__.call(window.__qvTestId, " +
         Json(cmd).dump() + ", " + args_js + ");";
}

// Lays out the temporary paths, then launches Xvfb with -displayfd 3. Xvfb writes its chosen
// display number, ending in a newline, to the pipe's write end, which spawn maps to descriptor 3.
// If anything here fails, display stays empty and start() refuses to run.
ProgramTest::ProgramTest() {
  data_home = tmp.path() / "data";
  runtime_dir = tmp.path() / "run";
  hook_path = tmp.path() / "hook.sock";
  fs::create_directories(data_home);
  fs::create_directories(runtime_dir);
  // Owner-only access on the runtime folder, replacing whatever the creation mask left.
  fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);
  // A virtual screen of our own; it names its display once it is ready.
  int fds[2];
  if (::pipe(fds) != 0) return;
  xvfb_ = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                {{"PATH", "/usr/bin:/bin"}}, tmp.path() / "xvfb.log", fds[1]);
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  std::string number;
  // Reads one byte at a time until a newline, EOF, or 15 s with nothing; for example, the bytes
  // '9', '9', '\n' give ":99".
  while (::poll(&p, 1, 15000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display = ":" + number;
}

// Closes the hook first. Next it kills the started program, but only if it has not yet exited
// (wait_exit sets program to -1 once reaped). Then it kills any still-alive strays. Finally it
// stops Xvfb with SIGTERM, escalating to SIGKILL after 5 s.
ProgramTest::~ProgramTest() {
  if (hook_fd_ >= 0) ::close(hook_fd_);
  if (program > 0 && !wait_pid(program, std::chrono::milliseconds(0))) {
    ::kill(program, SIGKILL);
    wait_pid(program, std::chrono::seconds(5));
  }
  // A program started again by a restart is not our child.
  for (pid_t pid : strays)
    if (process_alive(pid)) ::kill(pid, SIGKILL);
  if (xvfb_ > 0) {
    ::kill(xvfb_, SIGTERM);
    if (!wait_pid(xvfb_, std::chrono::seconds(5))) {
      ::kill(xvfb_, SIGKILL);
      wait_pid(xvfb_, std::chrono::seconds(5));
    }
  }
}

// The environment every run gets: HOME, the XDG folders and the hook socket all sit under the
// temporary folder, so runs never touch the real user's files. DISPLAY is added only on request,
// which lets run_again try a start without a display.
std::map<std::string, std::string> ProgramTest::environment(bool with_display) const {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", (tmp.path() / "home").string()},
      {"XDG_DATA_HOME", data_home.string()},
      {"XDG_RUNTIME_DIR", runtime_dir.string()},
      {"XDG_CACHE_HOME", (tmp.path() / "cache").string()},
      {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
      {"QV_DESKTOP_TEST_HOOK", hook_path.string()},
      {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
      {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"},
      {"LANG", "C.UTF-8"},
  };
  if (with_display) env["DISPLAY"] = display;
  return env;
}

// Needs a display. Entries in extra_env override the defaults key by key. The old socket file is
// removed first, so a leftover path from an earlier run is not connected to; a missing file is
// fine, because its error goes to ec.
bool ProgramTest::start(std::map<std::string, std::string> extra_env) {
  if (display.empty()) return false;
  auto env = environment(true);
  for (auto& [k, v] : extra_env) env[k] = v;
  std::error_code ec;
  fs::remove(hook_path, ec);
  program = spawn({QV_DESKTOP_BINARY}, env, tmp.path() / "program.log");
  // The 60 s covers both the socket appearing and the pages loading.
  return program > 0 && connect_hook(std::chrono::seconds(60));
}

// Drops any old connection and its buffered bytes, then retries the connect every 50 ms. Once
// connected, it polls readiness against the same deadline, so connecting and loading share one
// timeout. Also used after a restart to reach the new process that serves the same socket path.
bool ProgramTest::connect_hook(std::chrono::milliseconds timeout) {
  if (hook_fd_ >= 0) ::close(hook_fd_);
  hook_fd_ = -1;
  buffer_.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is cut to fit sun_path, which leaves the zeroed last byte as the terminator.
    std::strncpy(addr.sun_path, hook_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      hook_fd_ = fd;
      // Ready once the setup step has made the pet window and the tray, and both pages
      // have loaded.
      const auto ready = [&] {
        // state() must succeed and report both tray and pet as objects before the pages are asked.
        Json s = state();
        if (!s.value("ok", false) || !s["tray"].is_object() || !s["pet"].is_object()) return false;
        for (const char* label : {"main", "pet"}) {
          // Each page must be fully loaded and expose its host bridge. A failed eval yields no
          // value equal to true, so it counts as not ready.
          Json r = js(label, "return document.readyState === 'complete' && !!window.__QV_HOST__;");
          if (r["value"] != true) return false;
        }
        return true;
      };
      while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Connected but not ready in time counts as failure, though the connection stays open in
      // hook_fd_.
      return false;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Sends one request as a JSON line and returns the first complete reply line, reading in chunks
// into buffer_. Bytes after that newline stay buffered for the next call. Failures come back as
// objects with ok false and an error text rather than as exceptions, so callers can test "ok" the
// same way.
Json ProgramTest::hook(const Json& request) {
  if (hook_fd_ < 0) return {{"ok", false}, {"error", "no hook"}};
  const std::string line = request.dump() + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test process.
  if (::send(hook_fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
    return {{"ok", false}, {"error", "hook gone"}};
  for (;;) {
    // A reply already buffered by an earlier read is returned without touching the socket.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      auto parsed = json::parse(std::string_view(buffer_).substr(0, nl));
      buffer_.erase(0, nl + 1);
      return parsed ? *parsed : Json{{"ok", false}, {"error", "unreadable"}};
    }
    pollfd p{hook_fd_, POLLIN, 0};
    // Waits up to 90 s for more bytes; a slow eval and a silent hook look the same here.
    if (::poll(&p, 1, 90000) <= 0) return {{"ok", false}, {"error", "hook timeout"}};
    char chunk[65536];
    const ssize_t n = ::recv(hook_fd_, chunk, sizeof chunk, 0);
    // Zero means the program closed its end, for example after it exited.
    if (n <= 0) return {{"ok", false}, {"error", "hook closed"}};
    buffer_.append(chunk, std::size_t(n));
  }
}

Json ProgramTest::js(const std::string& label, const std::string& body) {
  return hook({{"op", "eval"}, {"label", label}, {"js", body}});
}

// Polls state() every 50 ms. A reply without ok true never reaches the predicate, so hook errors
// just run out the timeout.
bool ProgramTest::wait_for_state(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Json s = state();
    if (s.value("ok", false) && pred(s)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Clears program once reaped, so the destructor never signals a pid the system may have reused.
std::optional<int> ProgramTest::wait_exit(std::chrono::milliseconds timeout) {
  if (program <= 0) return std::nullopt;
  auto code = wait_pid(program, timeout);
  if (code) program = -1;
  return code;
}

// Runs a second instance to completion with the same folders but without the hook variable,
// logging to second.log. If it outlives the timeout, it is killed and reaped, and nullopt is
// returned.
std::optional<int> ProgramTest::run_again(const std::vector<std::string>& args, bool with_display,
                                          std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{QV_DESKTOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = environment(with_display);
  env.erase("QV_DESKTOP_TEST_HOOK");
  const pid_t pid = spawn(argv, env, tmp.path() / "second.log");
  if (pid <= 0) return std::nullopt;
  auto code = wait_pid(pid, timeout);
  if (!code) {
    ::kill(pid, SIGKILL);
    wait_pid(pid, std::chrono::seconds(5));
  }
  return code;
}

// The state letter sits two characters after the last ')' in /proc/<pid>/stat, because the command
// name may itself hold ')' or spaces. 'Z' marks a zombie, which has exited but is not reaped. A
// missing file means there is no such process.
bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Holds both stdout and stderr of every start(), since each run appends to program.log.
std::string ProgramTest::output() const {
  return read_file(tmp.path() / "program.log");
}

}  // namespace qv::desktop::testing
