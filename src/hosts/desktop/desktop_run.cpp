/*
 * Starts the desktop program in a fixed order: it builds the app context on a thread with a large
 * stack, takes the per-user single-instance lock, then creates the Qt application and the
 * DesktopApp. It opens the main window before the event loop starts, and runs the setup step (pet
 * window, tray) from the first turn of the loop. A second start that arrives before setup has
 * finished is remembered in an atomic flag and replayed once setup succeeds. Startup failures
 * print to stderr and end the process at once with kStopCode. The normal end also goes through
 * std::_Exit after shut_down.
 */
#include "hosts/desktop/desktop_run.hpp"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTimer>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/app_context.hpp"
#include "app/assets_embedded.hpp"
#include "app/startup.hpp"
#include "hosts/desktop/desktop_app.hpp"
#include "hosts/desktop/gui_thread.hpp"
#include "hosts/desktop/scheme_handlers.hpp"
#include "hosts/desktop/single_instance.hpp"
#include "hosts/desktop/test_hook.hpp"

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

// Build the context on this stack size; the value also appears in the error text at 252.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// Exit code for every startup failure, and for a failed setup step at 312.
constexpr int kStopCode = 101;

// std::_Exit skips destructors, atexit handlers and stdio flushing, so stderr is flushed by hand
// first.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStopCode);
}

// The pet window places itself, which Wayland does not let a window do: run through
// XWayland when it is there.
void prefer_xwayland() {
  // Does nothing when not on Wayland, or when the user has already picked a platform. run calls
  // this before QApplication exists, so the variable set below is still read.
  if (!std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM")) return;
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  // xcb is chosen only when its plugin file is installed and an X display is set; otherwise Qt
  // stays on Wayland.
  if (QDir(plugins + "/platforms").exists(QStringLiteral("libqxcb.so")) && std::getenv("DISPLAY")) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    std::fprintf(stderr,
                 "quorvane: the X11 (xcb) platform is not available; running on Wayland, where the pet window "
                 "cannot place itself\n");
  }
}

// While the application object starts, a fatal message of the toolkit (no display, no
// platform plugin) is the event loop failing to start.
void fatal_start(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // A fatal message ends the process with kStopCode; any other message is printed and startup goes
  // on.
  if (type == QtFatalMsg) stop("failed to run Quorvane P0-1 prototype: " + message.toStdString());
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Shared with the builder thread. pthread_join at 253 makes the results visible before run reads
// them.
struct ContextJob {
  std::optional<app::AppContext> context;
  bool failed = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The exception is caught inside the thread function so it cannot escape the thread, and it is
  // reported through failed.
  try {
    job->context.emplace(app::build_app_context(app::embedded_asset_table()));
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

fs::path program_path() {
  std::error_code ec;
  // Linux only. On error this returns an empty path, and the updater then gets an empty
  // install_dir and required_entry.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Endpoints are read from plugins.updater.endpoints, and non-string entries are skipped. For
// /opt/app/bin/prog, install_dir becomes /opt/app/bin and required_entry becomes "prog".
UpdaterConfig updater_config(const app::AppContext& ctx, const fs::path& program) {
  UpdaterConfig c;
  if (auto updater = ctx.plugins.find("updater"); updater != ctx.plugins.end() && updater->is_object()) {
    if (auto endpoints = updater->find("endpoints"); endpoints != updater->end() && endpoints->is_array())
      for (const auto& e : *endpoints)
        if (e.is_string()) c.endpoints.push_back(e.get<std::string>());
  }
  c.pubkey = ctx.update_pubkey();
  c.current_version = ctx.version;
  c.install_dir = program.parent_path();
  c.required_entry = program.filename().string();
  return c;
}

}  // namespace

int run(int argc, char** argv) {
  prefer_xwayland();
  register_schemes();

  // The context is large; it is built on a thread of its own with an 8 MiB stack.
  ContextJob job;
  {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
  }
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the built-in context failed during creation\n");
    std::_Exit(kStopCode);
  }
  const app::AppContext& context = *job.context;

  std::vector<std::string> args;
  // argv[0] is left out; only the user's arguments are kept and handed on.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto data_dir = default_app_data_dir();
  if (!data_dir) stop("Failed to setup app: " + data_dir.error().message);

  // One instance per user: a second start hands over and ends before any window exists.
  std::atomic<DesktopApp*> running{nullptr};
  std::atomic<bool> early_second_start{false};
  std::unique_ptr<SingleInstance> instance;
  // Without a private runtime dir, instance stays null and DesktopApp gets no lock.
  if (auto dir = private_runtime_dir(*data_dir); !dir) {
    std::fprintf(stderr, "quorvane: %s; starting without the single-instance check\n", dir.error().message.c_str());
  } else {
    // The callback does not touch the app directly. It posts to the GUI thread once running is
    // set, and before that it only sets the flag.
    auto acquired = SingleInstance::acquire(*dir, args, [&](SecondStart) {
      if (DesktopApp* app = running.load()) {
        post_to_gui([app] { app->on_second_instance(); });
      } else {
        early_second_start = true;
      }
    });
    if (!acquired) {
      std::fprintf(stderr, "quorvane: %s\n", acquired.error().message.c_str());
      return 0;  // another instance holds the lock
    }
    // This start was handed to the running instance, which got the args, and it ends before
    // QApplication is made.
    if (acquired->first == SingleInstance::Role::Secondary) return 0;
    instance = std::move(acquired->second);
  }

  // fatal_start is installed only while QApplication is constructed, and the previous handler is
  // restored right after.
  const QtMessageHandler previous = qInstallMessageHandler(fatal_start);
  QApplication qt(argc, argv);
  qInstallMessageHandler(previous);
  QApplication::setApplicationName(QString::fromStdString(context.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.version));
  // Closing both windows does not end the event loop; it ends only through an explicit exit.
  QApplication::setQuitOnLastWindowClosed(false);

  DesktopOptions options;
  options.data_dir = *data_dir;
  options.program_path = program_path();
  options.args = args;
  options.updater = updater_config(context, options.program_path);
  // The object is never deleted; the process ends with std::_Exit.
  auto* desktop = new DesktopApp(context, std::move(options), std::move(instance));

  if (auto r = desktop->create_main_window(); !r) stop("failed to run Quorvane P0-1 prototype: " + r.error().message);
  // hook stays alive in this frame for the whole run.
  auto hook = TestHook::start_from_environment(*desktop);

  // The setup step runs once the event loop is ready.
  QTimer::singleShot(0, desktop, [desktop, &running, &early_second_start] {
    // The pet window and the tray are created only now, after the main window and with the event
    // loop running.
    const Status setup = app::setup_app(*desktop, app::HostSetup{[desktop] { return desktop->create_pet_window(); },
                                                                 [desktop] { return desktop->create_tray(); }});
    if (!setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().message.c_str());
      QCoreApplication::exit(kStopCode);
      return;
    }
    // running is set only after setup succeeds. exchange(false) replays an early second start at
    // most once.
    running = desktop;
    if (early_second_start.exchange(false)) desktop->on_second_instance();
  });

  const int code = qt.exec();
  // This runs after the loop ends and before std::_Exit, which would otherwise skip all teardown.
  desktop->shut_down();
  // std::_Exit does not flush stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  // Background work (watcher, phone sync, sockets) ends with the process, not one by one.
  std::_Exit(code);
}

}  // namespace qv::desktop
