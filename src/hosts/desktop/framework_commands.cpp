/*
 * Answers the framework commands that a page sends, by group: window queries and changes, file
 * dialogs, updater steps, restart, and a few webview queries. Each command is answered once
 * through a Responder: ok sends a JSON-serialized value, and refuse sends error text. A command
 * that is not recognised is refused with the shared not-found text. Window geometry is reported in
 * physical pixels, meaning logical values scaled by the device pixel ratio. Updater state goes
 * check, then download, then install: check stores a PendingUpdate under an integer rid in
 * updates_ (guarded by mutex_), and later calls find it by that rid and run their network and
 * install work on pool_.
 */
#include "hosts/desktop/framework_commands.hpp"

#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QPalette>

#include <chrono>
#include <filesystem>
#include <cmath>

#include "core/json.hpp"
#include "hosts/desktop/desktop_app.hpp"
#include "hosts/desktop/gui_thread.hpp"
#include "workspace/grants.hpp"

namespace qv::desktop {

namespace fs = std::filesystem;

namespace {

using commands::CallAnswer;
using commands::Responder;

// On success the payload is the dump of the value, so nullptr is sent as "null". On refusal the
// text goes out as it is.
void ok(const Responder& respond, const Json& value) { respond({true, value.dump()}); }
void refuse(const Responder& respond, std::string text) { respond({false, std::move(text)}); }

// Returns null both for a non-object args and for a missing key, so callers can chain it on any
// Json.
const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A key of the wrong type counts as absent; for example {"title": 5} gives nullopt.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  const Json* v = member(args, key);
  return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

// Only a JSON true counts; "true" or 1 read as false.
bool flag_arg(const Json& args, const char* key) {
  const Json* v = member(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

// {x, y} / {width, height}, given directly or under "value" (its "data" too).
std::optional<std::pair<double, double>> pair_arg(const Json& args, const char* a, const char* b) {
  // The value is unwrapped at most twice, so {"value":{"data":{"x":10,"y":20}}},
  // {"value":{"x":10,"y":20}} and {"x":10,"y":20} all give (10, 20). Any JSON number is accepted
  // and read as a double. If either key is missing or not a number, the result is nullopt.
  const Json* v = &args;
  if (const Json* inner = member(args, "value")) v = inner;
  if (const Json* data = member(*v, "data")) v = data;
  const Json* x = member(*v, a);
  const Json* y = member(*v, b);
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  return std::pair{x->get<double>(), y->get<double>()};
}

Json point(QPoint p) { return {{"x", p.x()}, {"y", p.y()}}; }
Json size(QSize s) { return {{"width", s.width()}, {"height", s.height()}}; }

// Returns JSON null for a null screen, for example when monitor_from_point finds no screen at the
// point.
Json monitor_json(QScreen* screen) {
  if (!screen) return nullptr;
  const double s = screen->devicePixelRatio();
  // Geometry is scaled by the device pixel ratio and rounded. At a ratio of 1.5, a 1920x1080
  // screen at (1920, 0) becomes 2880x1620 at (2880, 0).
  auto phys = [s](QRect r) {
    return QRect(int(std::lround(r.x() * s)), int(std::lround(r.y() * s)), int(std::lround(r.width() * s)),
                 int(std::lround(r.height() * s)));
  };
  const QRect g = phys(screen->geometry());
  const QRect a = phys(screen->availableGeometry());
  return {{"name", screen->name().toStdString()},
          {"position", point(g.topLeft())},
          {"size", size(g.size())},
          {"workArea", {{"position", point(a.topLeft())}, {"size", size(a.size())}}},
          {"scaleFactor", s}};
}

// The notes go out under both "notes" and "body". The rid is the handle that download and install
// must send back.
std::string update_json(int rid, const UpdateInfo& u) {
  Json j = {{"rid", rid},          {"version", u.version}, {"currentVersion", u.current_version},
            {"notes", u.notes},    {"body", u.notes},      {"date", u.date}};
  return j.dump();
}

// Progress of a download on the page's channel, a few messages a second rather than one
// per network read.
class ProgressSender {
 public:
  ProgressSender(std::shared_ptr<app::PageSession> page, std::optional<std::uint64_t> channel)
      : page_(std::move(page)), channel_(channel) {}
  // Without a page or a channel nothing is sent, but the download still runs.
  void send(const Json& message) {
    if (page_ && channel_) page_->push(app::channel_message(*channel_, json::free_text(message)));
  }
  // The callbacks capture this, so they may only be used while this sender lives. updater_command
  // keeps it on the task's stack for the whole download.
  DownloadEvents events() {
    DownloadEvents e;
    e.started = [this](std::optional<std::uint64_t> length) {
      send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
      // The first 100 ms window is counted from Started. If Started never comes, last_ stays at
      // the epoch and the first read flushes at once.
      last_ = std::chrono::steady_clock::now();
    };
    e.progress = [this](std::uint64_t n) {
      unsent_ += n;
      const auto now = std::chrono::steady_clock::now();
      // Reads add up until 100 ms have passed since the last flush. For example, 16 KiB reads
      // arriving every 30 ms produce one Progress message of about 64 KiB.
      if (now - last_ >= std::chrono::milliseconds(100)) flush(now);
    };
    e.finished = [this] {
      // Unsent bytes are flushed before Finished, so the chunkLength values add up to every byte
      // reported.
      flush(std::chrono::steady_clock::now());
      send({{"event", "Finished"}});
    };
    return e;
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    if (unsent_ > 0) send({{"event", "Progress"}, {"data", {{"chunkLength", unsent_}}}});
    unsent_ = 0;
    last_ = now;
  }
  std::shared_ptr<app::PageSession> page_;
  std::optional<std::uint64_t> channel_;
  std::uint64_t unsent_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// The page's channel given as {"__qvChannel": N}.
std::optional<std::uint64_t> channel_arg(const Json& args) {
  // Only an unsigned integer id counts: {"onEvent":{"__qvChannel":7}} gives 7, while -1 or 7.5
  // gives nullopt.
  const Json* v = member(args, "onEvent");
  if (v && v->is_object())
    if (const Json* id = member(*v, "__qvChannel"); id && id->is_number_unsigned()) return id->get<std::uint64_t>();
  return std::nullopt;
}

// {"name":"Images","extensions":["png","jpg"]} becomes "Images (*.png *.jpg)", and "*" stays "*".
// A filter with no string extensions is dropped. An empty result leaves the dialog unfiltered.
QStringList name_filters(const Json& args) {
  QStringList out;
  const Json* filters = member(args, "filters");
  if (!filters || !filters->is_array()) return out;
  for (const auto& f : *filters) {
    const auto name = text_arg(f, "name").value_or("");
    QStringList patterns;
    if (const Json* ext = member(f, "extensions"); ext && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) patterns << (e.get<std::string>() == "*" ? QStringLiteral("*")
                                                                    : QStringLiteral("*.") + QString::fromStdString(e.get<std::string>()));
    if (!patterns.isEmpty()) out << QString::fromStdString(name) + " (" + patterns.join(' ') + ")";
  }
  return out;
}

void grant_all(const std::vector<std::string>& paths) {
  // The result of each grant is ignored, so a failing grant does not change the answer.
  for (const auto& p : paths) (void)workspace::grant_path(p);
}

}  // namespace

FrameworkCommands::FrameworkCommands(DesktopApp& app) : app_(app) {}
FrameworkCommands::~FrameworkCommands() = default;

void FrameworkCommands::handle(const std::shared_ptr<app::PageSession>& page, std::string_view group_view,
                               std::string_view command_view, const Json& args, const Responder& respond) {
  const std::string group(group_view);
  const std::string command(command_view);
  // A null page gives an empty label.
  const std::string label = page ? page->label : std::string();
  if (group == "window") return window_command(label, command, args, respond);
  if (group == "dialog") return dialog_command(label, command, args, respond);
  if (group == "updater") return updater_command(page, command, args, respond);
  if (group == "process" && command == "restart") {
    if (auto r = app_.restart(); !r) return refuse(respond, r.error().message);
    return ok(respond, nullptr);
  }
  if (group == "webview") {
    WebWindow* w = app_.web_window(label);
    // The webview commands other than these two need the caller's window. Without it, they fall
    // through to the not-found refusal.
    if (command == "get_all_webviews")
      return ok(respond, Json::array({{{"label", "main"}, {"windowLabel", "main"}},
                                      {{"label", "pet"}, {"windowLabel", "pet"}}}));
    // Reported at the window's origin whenever the window exists.
    if (command == "webview_position" && w) return ok(respond, point(QPoint(0, 0)));
    if (command == "webview_size" && w) return ok(respond, size(w->physical_inner()));
    if (command == "internal_toggle_devtools") return ok(respond, nullptr);
  }
  refuse(respond, commands::CommandEntry::not_found_text("plugin:" + group + "|" + command));
}

void FrameworkCommands::window_command(const std::string& label, const std::string& command, const Json& args,
                                       const Responder& respond) {
  WebWindow* w = app_.web_window(label);
  if (!w) return refuse(respond, "window not found");
  // This comes after the lookup, so even the fixed window list is refused without a calling
  // window.
  if (command == "get_all_windows") return ok(respond, Json::array({"main", "pet"}));
  if (command == "scale_factor") return ok(respond, w->scale());
  if (command == "inner_position") return ok(respond, point(w->physical_inner_position()));
  if (command == "outer_position") return ok(respond, point(w->physical_outer().topLeft()));
  if (command == "inner_size") return ok(respond, size(w->physical_inner()));
  if (command == "outer_size") return ok(respond, size(w->physical_outer().size()));
  if (command == "is_fullscreen") return ok(respond, w->isFullScreen());
  if (command == "is_minimized") return ok(respond, w->isMinimized());
  if (command == "is_maximized") return ok(respond, w->isMaximized());
  if (command == "is_focused") return ok(respond, w->isActiveWindow());
  if (command == "is_decorated") return ok(respond, !(w->windowFlags() & Qt::FramelessWindowHint));
  if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable")
    return ok(respond, label == "main");
  if (command == "is_closable") return ok(respond, true);
  if (command == "is_visible") return ok(respond, w->isVisible());
  if (command == "is_enabled") return ok(respond, w->isEnabled());
  if (command == "is_always_on_top") return ok(respond, bool(w->windowFlags() & Qt::WindowStaysOnTopHint));
  if (command == "title") return ok(respond, w->windowTitle().toStdString());
  if (command == "current_monitor") return ok(respond, monitor_json(w->screen()));
  if (command == "primary_monitor") return ok(respond, monitor_json(QGuiApplication::primaryScreen()));
  if (command == "monitor_from_point") {
    const auto p = pair_arg(args, "x", "y");
    QScreen* screen = p ? QGuiApplication::screenAt(QPoint(int(p->first), int(p->second))) : nullptr;
    return ok(respond, monitor_json(screen));
  }
  if (command == "available_monitors") {
    Json list = Json::array();
    for (QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
    return ok(respond, list);
  }
  if (command == "cursor_position") {
    const double s = w->scale();
    const QPoint c = QCursor::pos();
    // The logical cursor position is scaled by the calling window's scale, not by that of the
    // screen under the cursor.
    return ok(respond, point(QPoint(int(std::lround(c.x() * s)), int(std::lround(c.y() * s)))));
  }
  if (command == "theme") {
    // Lightness runs from 0 to 255, so a window colour of lightness 40 reads as dark and 200 as
    // light.
    const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return ok(respond, dark ? "dark" : "light");
  }
  if (command == "activity_name" || command == "scene_identifier") return ok(respond, nullptr);
  // The comma operator performs the action and then answers null.
  if (command == "internal_toggle_maximize") return w->toggle_maximize(), ok(respond, nullptr);
  if (command == "maximize") return w->showMaximized(), ok(respond, nullptr);
  if (command == "unmaximize") return w->showNormal(), ok(respond, nullptr);
  if (command == "start_dragging") return w->start_dragging(), ok(respond, nullptr);
  if (command == "set_position") {
    const auto p = pair_arg(args, "x", "y");
    if (!p) return refuse(respond, "invalid args `value` for command `set_position`: expected {x, y}");
    // Values are rounded to the nearest integer, so 10.6 becomes 11.
    w->control()->set_position(int(std::lround(p->first)), int(std::lround(p->second)));
    return ok(respond, nullptr);
  }
  if (command == "set_size") {
    const auto s = pair_arg(args, "width", "height");
    if (!s) return refuse(respond, "invalid args `value` for command `set_size`: expected {width, height}");
    w->resize(int(std::lround(s->first)), int(std::lround(s->second)));
    return ok(respond, nullptr);
  }
  if (command == "set_min_size") {
    const auto s = pair_arg(args, "width", "height");
    // Missing or invalid args set 0x0, which clears the minimum; this command never refuses.
    w->setMinimumSize(s ? QSize(int(std::lround(s->first)), int(std::lround(s->second))) : QSize(0, 0));
    return ok(respond, nullptr);
  }
  refuse(respond, commands::CommandEntry::not_found_text("plugin:window|" + command));
}

void FrameworkCommands::dialog_command(const std::string& label, const std::string& command, const Json& args,
                                       const Responder& respond) {
  if (command != "open" && command != "save")
    return refuse(respond, commands::CommandEntry::not_found_text("plugin:dialog|" + command));
  const bool save = command == "save";
  // A save dialog ignores the directory and multiple flags.
  const bool directory = !save && flag_arg(args, "directory");
  const bool multiple = !save && flag_arg(args, "multiple");
  auto answer = [respond, multiple](std::optional<std::vector<std::string>> paths) {
    // A cancel or an empty selection answers null. Chosen paths are granted before the answer goes
    // out. Without multiple, only the first path is sent.
    if (!paths || paths->empty()) return ok(respond, nullptr);
    grant_all(*paths);
    if (multiple) return ok(respond, Json(*paths));
    ok(respond, paths->front());
  };
  // A queued answer is used up here and no dialog is shown.
  if (auto scripted = app_.take_dialog_answer()) return answer(*scripted);

  WebWindow* parent = app_.web_window(label);
  const QString title = QString::fromStdString(text_arg(args, "title").value_or(""));
  const auto default_path = text_arg(args, "defaultPath");
  auto* dialog = new QFileDialog(parent, title);
  // The dialog deletes itself once closed. The finished connection has the dialog as its context,
  // so it goes with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile
                           : directory ? QFileDialog::Directory
                           : multiple  ? QFileDialog::ExistingFiles
                                       : QFileDialog::ExistingFile);
  if (directory) dialog->setOption(QFileDialog::ShowDirsOnly);
  if (const auto filters = name_filters(args); !filters.isEmpty()) dialog->setNameFilters(filters);
  // An existing directory opens as it is. Anything else opens the parent folder with the file name
  // preselected: "/home/u/notes.txt" opens /home/u with notes.txt selected. An is_directory error
  // counts as not a directory.
  if (default_path) {
    const fs::path p(*default_path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      dialog->setDirectory(QString::fromStdString(p.string()));
    } else {
      if (p.has_parent_path()) dialog->setDirectory(QString::fromStdString(p.parent_path().string()));
      dialog->selectFile(QString::fromStdString(p.filename().string()));
    }
  }
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
    if (result != QDialog::Accepted) return answer(std::nullopt);
    std::vector<std::string> paths;
    for (const QString& f : dialog->selectedFiles()) paths.push_back(f.toStdString());
    answer(std::move(paths));
  });
  // open() returns at once; the answer is sent later from the finished handler.
  dialog->open();
}

// Returns null unless rid is an integer that the current check stored. The shared pointer keeps
// the update alive for a running task even after a new check clears the map.
std::shared_ptr<FrameworkCommands::PendingUpdate> FrameworkCommands::pending(const Json& args) {
  const Json* rid = member(args, "rid");
  if (!rid || !rid->is_number_integer()) return nullptr;
  std::lock_guard l(mutex_);
  auto it = updates_.find(rid->get<int>());
  return it == updates_.end() ? nullptr : it->second;
}

void FrameworkCommands::updater_command(const std::shared_ptr<app::PageSession>& page, const std::string& command,
                                        const Json& args, const Responder& respond) {
  const UpdaterConfig config = app_.updater_config();
  if (command == "check") {
    {
      std::lock_guard l(mutex_);
      updates_.clear();  // the handle of an earlier check is released
    }
    // The task gets its own copy of config and answers from the pool thread. found fails on an
    // error, and holds nothing when there is no update, which answers null.
    pool_.submit([this, config, respond] {
      auto found = check_for_update(config);
      if (!found) return refuse(respond, found.error().message);
      if (!*found) return ok(respond, nullptr);
      int rid;
      {
        std::lock_guard l(mutex_);
        // next_rid_ keeps counting across checks, so a rid that a check cleared is never handed
        // out again.
        rid = next_rid_++;
        updates_[rid] = std::make_shared<PendingUpdate>(PendingUpdate{**found, std::nullopt});
      }
      respond({true, update_json(rid, **found)});
    });
    return;
  }
  const bool download = command == "download" || command == "download_and_install";
  const bool install = command == "install" || command == "download_and_install";
  if (!download && !install)
    return refuse(respond, commands::CommandEntry::not_found_text("plugin:updater|" + command));
  auto update = pending(args);
  if (!update) return refuse(respond, "the update handle is not known; check for updates again");
  // The captured page keeps the session alive, so progress can still reach its channel.
  pool_.submit([config, update, download, install, respond, page, channel = channel_arg(args)] {
    if (download) {
      ProgressSender progress(page, channel);
      auto bytes = download_update(config, update->info, progress.events());
      if (!bytes) return refuse(respond, bytes.error().message);
      // The archive is kept on the PendingUpdate, so a later install with the same rid can use it.
      update->archive = std::move(*bytes);
    }
    if (install) {
      if (!update->archive) return refuse(respond, "the update has not been downloaded");
      if (auto r = install_update(config, update->info, *update->archive); !r) return refuse(respond, r.error().message);
      // After a successful install the archive is dropped, so a repeated install with that rid is
      // refused at 674.
      update->archive.reset();
    }
    ok(respond, nullptr);
  });
}

}  // namespace qv::desktop
