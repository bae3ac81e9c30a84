/*
 * Registers three workspace commands that create, list and restore backups, each of which first
 * fetches the current workspace from the application state. Paths from the caller are resolved
 * with realpath and accepted only when they lie at or below a loaded output root or pass
 * workspace::is_granted. A backup folder that does not exist yet is checked through the canonical
 * form of its nearest existing ancestor. Restore copies the shared watcher control under a mutex,
 * then gives restore_backup hooks that enter the recovery gate and stop the watcher before the
 * swap, undo both after it, and replace the shared workspace when the restored database gives it a
 * different row.
 */
#include "storage/backup_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"
#include "storage/backup.hpp"
#include "storage/diagnostics.hpp"
#include "storage/open_workspace.hpp"
#include "storage/restore.hpp"
#include "workspace/grants.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"

namespace qv::storage {

namespace {

using commands::CommandCall;

// Guards the static control below, because set_restore_watcher_control may write it while a
// restore on another thread is copying it.
std::mutex watcher_control_mutex;
// A function-local static exists from its first use, whatever the order of static initialisation;
// every access here holds watcher_control_mutex.
WatcherControl& watcher_control() {
  static WatcherControl control;
  return control;
}

// Resolves symlinks, "." and ".." on the real file system, so the whole path must exist. On
// failure it puts errno in err (ENOENT for a missing component) and returns nothing. realpath with
// a null buffer allocates the result with malloc, which is why it is freed after the copy.
std::optional<fs::path> real_path(const fs::path& p, int& err) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// A path under any root passes at once; is_granted is consulted only when no root covers the path.
bool authorised(const fs::path& canonical, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (workspace::is_same_or_descendant(canonical, root)) return true;
  }
  return workspace::is_granted(canonical);
}

// Every failure to resolve the folder becomes a PERMISSION_DENIED error that carries the errno.
AppError unresolvable_folder(int err) {
  return app_error_from_errno("PERMISSION_DENIED", "无法验证备份目录。", err, true);
}

// The backup folder as it will be created: the canonical form of its nearest existing
// ancestor joined with the names still missing (never ".." among them).
Result<fs::path> authorize_backup_folder(const std::string& text, const OpenWorkspace& ws) {
  // Blank text needs no checks, because the default lies inside the workspace's own data
  // directory.
  if (text::is_blank(text)) return ws.data_dir() / "backups";
  // An embedded NUL would cut the path short when it reaches realpath as a C string, so it is
  // refused as EINVAL.
  if (text.find('\0') != std::string::npos) return fail(unresolvable_folder(EINVAL));
  std::error_code ec;
  // Relative text is resolved against the process's current directory.
  fs::path wanted = fs::absolute(fs::path(text), ec);
  if (ec) return fail(unresolvable_folder(ec.value()));

  std::vector<fs::path> missing;
  fs::path existing = wanted;
  std::optional<fs::path> canonical;
  // Walks upward until realpath succeeds. Example: for /a/b/c where only /a exists, c fails with
  // ENOENT and missing becomes [c]; /a/b fails and missing becomes [c, b]; /a resolves, and the
  // folder becomes real(/a)/b/c.
  for (;;) {
    int err = 0;
    canonical = real_path(existing, err);
    if (canonical) break;
    // The walk stops on any error other than ENOENT. It also stops at a bare root, whose parent is
    // itself, so an unresolvable root cannot loop forever.
    if (err != ENOENT || !existing.has_relative_path()) return fail(unresolvable_folder(err));
    const fs::path name = existing.filename();
    // A ".." cannot be dropped like ".": appended after the resolved ancestor, it would climb
    // above the folder that was checked.
    if (name == "..") return fail(unresolvable_folder(EINVAL));
    // Empty names come from trailing separators, and "." adds nothing, so neither is kept.
    if (!name.empty() && name != ".") missing.push_back(name);
    existing = existing.parent_path();
  }
  fs::path folder = *canonical;
  // missing was filled leaf first, so it is appended in reverse order.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) folder /= *it;

  // Authorisation applies to the composed canonical path, so symlinks in the existing part count
  // where they lead.
  auto roots = load_output_roots(*ws.database, ws.root);
  if (!roots) return fail(roots.error());
  if (!authorised(folder, *roots)) return fail(workspace::outside_roots_error(folder, *roots));
  return folder;
}

// The archive to restore, canonical and authorised.
Result<fs::path> authorize_backup_file(const std::string& text, const OpenWorkspace& ws) {
  int err = 0;
  std::optional<fs::path> canonical;
  // Empty or NUL-bearing text skips resolution. That case, and every realpath failure (not only
  // ENOENT), are reported as FILE_NOT_FOUND.
  if (!text.empty() && text.find('\0') == std::string::npos) canonical = real_path(fs::path(text), err);
  if (!canonical) return fail(app_error("FILE_NOT_FOUND", "所选备份文件不存在。", false));
  auto roots = load_output_roots(*ws.database, ws.root);
  if (!roots) return fail(roots.error());
  if (!authorised(*canonical, *roots)) return fail(workspace::outside_roots_error(*canonical, *roots));
  return *canonical;
}

Result<JsonText> backup_create(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  auto folder = authorize_backup_folder(call.text("backupDirectory"), **ws);
  if (!folder) return fail(folder.error());
  // The folder may still be missing here. create_backup receives the authorised path and the
  // caller's backupType text unchanged.
  auto record = create_backup((*ws)->root, *(*ws)->database, *folder, call.text("backupType"));
  if (!record) return fail(record.error());
  JsonText out;
  write_backup_record(out.text, *record);
  return out;
}

Result<JsonText> backup_list(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // Listing reads only the workspace database, so no path needs authorising.
  auto records = list_backups(*(*ws)->database);
  if (!records) return fail(records.error());
  JsonText out;
  write_backup_record_list(out.text, *records);
  return out;
}

Result<JsonText> backup_restore(CommandCall& call) {
  app::AppState& state = call.state();
  auto ws = app::current_workspace(state);
  if (!ws) return fail(ws.error());
  // This pointer is held for the whole restore, so the hooks and the later comparison refer to
  // this workspace even after state.workspace is replaced.
  const std::shared_ptr<OpenWorkspace> open = *ws;
  auto archive = authorize_backup_file(call.text("backupPath"), *open);
  if (!archive) return fail(archive.error());

  // The control is copied under the lock and then used unlocked, so a concurrent
  // set_restore_watcher_control cannot change the functions in the middle of a restore.
  WatcherControl control;
  {
    std::lock_guard lock(watcher_control_mutex);
    control = watcher_control();
  }
  // While items are swapped no journalled file operation runs in this workspace, and
  // the watcher does not report the swap's own moves.
  std::optional<workspace::OperationGate> gate;
  RestoreHooks hooks;
  hooks.before_swap = [&] {
    gate.emplace(workspace::enter_recovery(open->root));
    if (control.stop) control.stop(state);
  };
  hooks.after_swap = [&] {
    // Resetting the optional destroys the gate, which ends recovery before the watcher starts
    // again.
    gate.reset();
    if (control.start) control.start(state);
  };
  // File records refer to the active workspace row: the open workspace takes the row of
  // its root in the restored database, as a restart would.
  hooks.reactivated = [&](const WorkspaceRecord& record) {
    // The same id and the same root leave nothing to swap.
    if (record.id == open->record.id && record.root_path == open->record.root_path) return;
    // The replacement is a copy of the open workspace that differs only in its record.
    auto next = std::make_shared<OpenWorkspace>(*open);
    next->record = record;
    // The replacement happens only under the write lock, and only while the state still holds this
    // workspace. If the lock fails or another workspace was opened meanwhile, the new record is
    // dropped.
    if (auto guard = state.workspace_lock.write(); guard && state.workspace == open) state.workspace = std::move(next);
  };
  if (auto done = restore_backup(open->root, *open->database, *archive, hooks); !done) return fail(done.error());
  // Success carries no data beyond the JSON literal true.
  return JsonText{"true"};
}

}  // namespace

// Replaces both functions together; a restore already running keeps the copy it took.
void set_restore_watcher_control(WatcherControl control) {
  std::lock_guard lock(watcher_control_mutex);
  watcher_control() = std::move(control);
}

void bind_backup_commands() {
  commands::bind_command("backup_create", backup_create);
  commands::bind_command("backup_list", backup_list);
  commands::bind_command("backup_restore", backup_restore);
}

}  // namespace qv::storage
