/*
 * Keeps the file catalogue in step with changes on disk. The platform watcher's change callback
 * drops transient names and sends path lists into a channel shared with a detached debounce
 * thread. That thread applies each debounced batch to the records and emits a change or an error
 * event. DirectoryWatcher owns the platform watcher and the channel; destroying it stops
 * callbacks, then closes the channel, after which the thread drains what is queued and ends. The
 * start-up rescan runs on its own detached thread.
 */
#include "workspace/directory_watcher.hpp"

#include <thread>

#include "core/json.hpp"
#include "platform/change_watcher.hpp"
#include "platform/debounce.hpp"
#include "workspace/file_records.hpp"
#include "workspace/names.hpp"
#include "workspace/rescan.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

// Held by shared_ptr from the watcher, its callback and the debounce thread, so the channel
// outlives whichever of them ends last.
struct DirectoryWatcher::Shared {
  platform::PathBatchChannel channel{platform::kPathBatchCapacity};
};

namespace {

void emit_error(EventSink& events, std::string_view message) {
  events.emit_all(kFileSystemError, json::string_text(message));
}

void emit_change(EventSink& events, const FileSystemChange& change) {
  std::string payload;
  write_file_system_change(payload, change);
  events.emit_all(kFileSystemChanged, payload);
}

// Applies one batch. A path that cannot be applied must not cost the others: when the
// batch as a whole fails, the paths are applied one by one, the bad ones reported.
void apply_batch(const storage::OpenWorkspace& ws, EventSink& events, const std::vector<std::string>& texts) {
  std::vector<fs::path> paths(texts.begin(), texts.end());
  auto change = apply_changed_paths(ws, paths);
  if (change) {
    emit_change(events, *change);
    return;
  }
  FileSystemChange merged{"patch", {}, {}};
  std::optional<AppError> first_error;
  for (const auto& p : paths) {
    auto one = apply_changed_paths(ws, {p});
    if (!one) {
      if (!first_error) first_error = one.error();
      continue;
    }
    for (auto& r : one->records) merged.records.push_back(std::move(r));
    for (auto& m : one->missing_paths) merged.missing_paths.push_back(std::move(m));
  }
  if (first_error) emit_error(events, first_error->message);
  if (!merged.records.empty() || !merged.missing_paths.empty()) emit_change(events, merged);
}

}  // namespace

DirectoryWatcher::~DirectoryWatcher() {
  watcher_.reset();  // no callback runs after this
  // Closing only after the platform watcher is gone means no callback can send into a closed
  // channel.
  if (shared_) shared_->channel.close();
}

Result<std::shared_ptr<DirectoryWatcher>> start_directory_watcher(std::shared_ptr<storage::OpenWorkspace> workspace,
                                                                  std::shared_ptr<EventSink> events) {
  auto shared = std::make_shared<DirectoryWatcher::Shared>();
  // The debounce thread: detached, it ends when the channel is closed and drained.
  std::thread([shared, workspace, events] {
    while (auto batch = platform::collect_debounced_paths(shared->channel)) {
      apply_batch(*workspace, *events, *batch);
    }
  }).detach();

  // The debounce thread is already running, so a failed start must close the channel or the thread
  // would wait on it with no sender.
  auto fail_start = [&](AppError e) -> Result<std::shared_ptr<DirectoryWatcher>> {
    shared->channel.close();
    return fail(std::move(e));
  };

  const fs::path data_folder = workspace->data_dir();
  auto created = platform::ChangeWatcher::create(
      [shared](std::vector<std::string> paths) {
        std::vector<std::string> kept;
        kept.reserve(paths.size());
        for (auto& p : paths)
          if (!is_transient_file_name(fs::path(p))) kept.push_back(std::move(p));
        // A batch that held only transient names is not sent at all.
        if (!kept.empty()) shared->channel.send(std::move(kept));
      },
      [events](std::string) { emit_error(*events, "文件监测发生异常，请手动刷新。"); },
      [data_folder](const fs::path& dir) { return dir == data_folder; });
  if (!created) {
    return fail_start(set_error_details(
        app_error("DEVICE_OFFLINE", "无法启动目录监测，可使用手动刷新继续验证。", true),
        Json{{"watcherError", created.error().details ? json::free_text(*created.error().details)
                                                       : created.error().message}}));
  }
  auto roots = load_authorized_roots(*workspace);
  if (!roots) return fail_start(roots.error());
  for (const auto& root : *roots) {
    // One root that cannot be watched fails the whole start; the created watcher is dropped with
    // its Result and the channel is closed.
    if (auto w = (*created)->watch_recursive(root); !w) {
      return fail_start(set_error_details(app_error("DEVICE_OFFLINE", "部分授权目录无法实时监测，可使用手动刷新。", true),
                                          Json{{"watcherError", w.error()}}));
    }
  }
  auto watcher = std::shared_ptr<DirectoryWatcher>(new DirectoryWatcher());
  watcher->shared_ = std::move(shared);
  watcher->watcher_ = std::move(*created);
  return watcher;
}

void start_startup_rescan(std::shared_ptr<storage::OpenWorkspace> workspace, std::shared_ptr<EventSink> events) {
  std::thread([workspace, events] {
    auto records = rescan_workspace(*workspace);
    if (!records) {
      emit_error(*events, records.error().message);
      return;
    }
    // A full rescan goes out as a "replace" change, unlike the "patch" of a watched batch.
    emit_change(*events, FileSystemChange{"replace", std::move(*records), {}});
  }).detach();
}

}  // namespace qv::workspace
