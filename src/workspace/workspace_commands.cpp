// The commands of the workspace and its managed files.
#include "workspace/workspace_commands.hpp"

#include "ai/ai_service_state.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "state/locator.hpp"
#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "sync/sync_server.hpp"
#include "workspace/directory_watcher.hpp"
#include "workspace/file_records.hpp"
#include "workspace/journal.hpp"
#include "workspace/lock_probe.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/recycle.hpp"
#include "workspace/rescan.hpp"
#include "workspace/resource_library.hpp"
#include "workspace/resource_scan.hpp"
#include "workspace/workspace_layout.hpp"
#include "workspace/file_operation_commands.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using commands::CommandCall;
using storage::FileRecord;

// Wraps the handle in a shared_ptr whose deleter does nothing, so holders such as the directory
// watcher can share it as an EventSink while it is never freed through them. This compiles only
// because an AppHandle pointer converts to an EventSink pointer, and it is sound only while the
// handle outlives every holder.
std::shared_ptr<EventSink> process_event_sink(AppHandle& app) {
  return std::shared_ptr<EventSink>(&app, [](EventSink*) {});
}

namespace {

// New workspaces are never made in the chosen folder itself but in a child of this name. The
// WORKSPACE_NAME_CONFLICT message in initialize_workspace spells the same name, so the two must
// change together.
constexpr const char* kDefaultWorkspaceName = "Quorvane Work";

// Serializes one record with the storage writer into a JsonText. records_json and workspace_json
// below follow the same pattern for a list of file records and for the workspace row.
JsonText record_json(const FileRecord& r) {
  std::string out;
  storage::write_file_record(out, r);
  return JsonText{std::move(out)};
}

JsonText records_json(const std::vector<FileRecord>& v) {
  std::string out;
  json::append_list(out, v, [](std::string& o, const FileRecord& r) { storage::write_file_record(o, r); });
  return JsonText{std::move(out)};
}

JsonText workspace_json(const storage::WorkspaceRecord& r) {
  std::string out;
  storage::write_workspace_record(out, r);
  return JsonText{std::move(out)};
}

// Any value other than "replace" or "cancel" falls back to AutoRename, so an unknown policy never
// fails the call.
ConflictPolicy conflict_of(const CommandCall& call) {
  const auto& v = call.enumeration("conflict");
  if (v == "replace") return ConflictPolicy::Replace;
  if (v == "cancel") return ConflictPolicy::Cancel;
  return ConflictPolicy::AutoRename;
}

// Every command that needs a workspace goes through here, so with none open the command fails with
// whatever error current_workspace returns.
Result<std::shared_ptr<storage::OpenWorkspace>> workspace_of(CommandCall& call) {
  return app::current_workspace(call.state());
}

// Declares var_r holding the Result, returns early on failure, and binds var as a const reference
// through the shared_ptr inside var_r. The reference stays valid because var_r keeps the workspace
// alive until the end of the command. The macro only works inside a function that has `call` in
// scope and returns a Result.
#define QV_TRY_WORKSPACE(var)          \
  auto var##_r = workspace_of(call);   \
  if (!var##_r) return fail(var##_r.error()); \
  const storage::OpenWorkspace& var = **var##_r

// Reads rootPath and reopenExisting from the call and hands them to initialize_workspace together
// with the command's own state and handle. The reply is the record of the workspace it switched
// to.
Result<JsonText> workspace_initialize(CommandCall& call) {
  auto record = initialize_workspace(call.state(), call.app(), call.text("rootPath"), call.boolean("reopenExisting"));
  if (!record) return fail(record.error());
  return workspace_json(*record);
}

Result<JsonText> workspace_get(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  return workspace_json(storage::clone_workspace_record(ws));
}

Result<JsonText> workspace_rescan(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = rescan_workspace(ws);
  if (!r) return fail(r.error());
  return records_json(*r);
}

Result<JsonText> workspace_index_path(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = index_workspace_path(ws, call.text("path"));
  if (!r) return fail(r.error());
  return records_json(*r);
}

// The same recovery also runs on every open in finish_open. This command repeats it on demand and
// returns its report.
Result<JsonText> recovery_run(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = recover_interrupted_operations(ws);
  if (!r) return fail(r.error());
  std::string out;
  write_recovery_report(out, *r);
  return JsonText{std::move(out)};
}

Result<JsonText> file_list(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = storage::list_file_records(*ws.database);
  if (!r) return fail(r.error());
  return records_json(*r);
}

Result<JsonText> file_list_children(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = list_child_records(ws, call.text("directory"));
  if (!r) return fail(r.error());
  return records_json(*r);
}

// ownerType is checked against four fixed kinds before any database read. The filtering then
// happens in memory over every file record of the workspace, so its cost grows with the whole
// workspace. Records with no owner_id never match, and matching records are moved out because the
// full list is discarded afterwards.
Result<JsonText> attachment_list(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  const auto& owner_type = call.text("ownerType");
  if (owner_type != "task" && owner_type != "material" && owner_type != "notification" &&
      owner_type != "homeroom_memory") {
    return fail(app_error("INVALID_ARGUMENT", "附件归属类型无效。", false));
  }
  auto all = storage::list_file_records(*ws.database);
  if (!all) return fail(all.error());
  std::vector<FileRecord> owned;
  for (auto& r : *all)
    if (r.owner_type == owner_type && r.owner_id && *r.owner_id == call.text("ownerId")) owned.push_back(std::move(r));
  return records_json(owned);
}

// The record's file goes to the recycle store instead of being removed. The reply is the recycle
// entry, whose id is what file_restore takes as entryId.
Result<JsonText> file_delete(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = move_to_recycle(ws, call.text("recordId"));
  if (!r) return fail(r.error());
  std::string out;
  storage::write_recycle_entry(out, *r);
  return JsonText{std::move(out)};
}

Result<JsonText> file_restore(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  // The conflict policy from conflict_of is passed to the restore, and the reply is the restored
  // file record.
  auto r = restore_from_recycle(ws, call.text("entryId"), conflict_of(call));
  if (!r) return fail(r.error());
  return record_json(*r);
}

Result<JsonText> bound_directory_list(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = storage::list_bound_directories(*ws.database);
  if (!r) return fail(r.error());
  std::string out;
  json::append_list(out, *r,
                    [](std::string& o, const storage::BoundDirectoryRecord& b) { storage::write_bound_directory_record(o, b); });
  return JsonText{std::move(out)};
}

// Uses workspace_of directly instead of the macro because replace_directory_watcher needs the
// shared_ptr itself, not a reference. A new watcher is started over the workspace only after the
// row is removed. If that start fails, the removal stays and the running watcher is kept.
Result<JsonText> bound_directory_remove(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  if (auto r = storage::remove_bound_directory(*(*ws)->database, call.text("directoryId")); !r) return fail(r.error());
  if (auto r = replace_directory_watcher(call.state(), *ws, call.app()); !r) return fail(r.error());
  return JsonText::null();
}

Result<JsonText> resource_categories_ensure(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = ensure_resource_library(ws);
  if (!r) return fail(r.error());
  return records_json(*r);
}

Result<JsonText> resource_category_ensure(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto r = ensure_resource_category(ws, call.text("name"));
  if (!r) return fail(r.error());
  return record_json(*r);
}

Result<JsonText> resource_scan_folder(CommandCall& call) {
  // A plain cast keeps only the low 32 bits of the count. For example, 4294967297 (2^32 + 1)
  // becomes 1. An absent count stays nullopt.
  auto to_u32 = [](std::optional<std::uint64_t> v) -> std::optional<std::uint32_t> {
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  };
  // Needs no workspace: a folder the user picked is accepted; with a workspace open, so
  // is every folder below its roots (the resource library lives there).
  // (The command takes no state argument, so the state is asked of the program.)
  std::vector<fs::path> roots;
  // There may be no managed state or no open workspace. In either case roots stays empty and the
  // scan goes ahead. Failing to load the roots of an open workspace does fail the scan.
  if (const auto state = call.app().managed_state()) {
    if (auto ws = app::current_workspace(*state)) {
      auto loaded = load_authorized_roots(**ws);
      if (!loaded) return fail(loaded.error());
      roots = std::move(*loaded);
    }
  }
  auto r = scan_resource_folder(call.text("rootPath"), to_u32(call.opt_count("maxFiles")),
                                to_u32(call.opt_count("maxDepth")), roots);
  if (!r) return fail(r.error());
  std::string out;
  json::append_list(out, *r, [](std::string& o, const ResourceScanEntry& e) { append_resource_scan_entry(o, e); });
  return JsonText{std::move(out)};
}

// The path must pass authorize_existing_path against the open workspace before the lock is
// assessed. The assessment's JSON text is returned unchanged.
Result<JsonText> probe_file_lock(CommandCall& call) {
  QV_TRY_WORKSPACE(ws);
  auto path = authorize_existing_path(ws, call.text("filePath"));
  if (!path) return fail(path.error());
  return JsonText{file_access_assessment_json(assess_file_lock(*path))};
}

}  // namespace

// The new watcher is started before the lock is taken, so a failed start returns with the running
// watcher untouched. If the lock then fails, the new watcher in `started` is destroyed on return.
// The old watcher is moved out under the lock and destroyed only after the lock scope ends.
Status replace_directory_watcher(app::AppState& state, std::shared_ptr<storage::OpenWorkspace> workspace,
                                 AppHandle& app) {
  auto started = start_directory_watcher(std::move(workspace), process_event_sink(app));
  if (!started) return fail(started.error());
  std::shared_ptr<DirectoryWatcher> previous;
  {
    auto guard = state.watcher_lock.lock();
    if (!guard) return fail(app_error("DEVICE_OFFLINE", "目录监测器状态异常。", true));
    previous = std::move(state.watcher);
    state.watcher = std::move(*started);
  }
  previous.reset();  // stops the old watcher, outside the slot's lock
  return {};
}

// Steps, in order: open or create the workspace, allow its root in the handle's scope, start its
// watcher, restart mobile sync on it, make it the current workspace, forbid the previous root,
// swap in the watcher, write the locator, and restore the AI credential. A watcher start failure
// returns before the current workspace or watcher is replaced.
Result<storage::WorkspaceRecord> initialize_workspace(app::AppState& state, AppHandle& app,
                                                      const std::string& root_path, bool reopen_existing) {
  const fs::path chosen(root_path);
  // Every branch below either assigns opened or returns, so this initial error is never returned.
  Result<std::shared_ptr<storage::OpenWorkspace>> opened = fail(app_error("INTERNAL_ERROR", "", false));
  if (reopen_existing) {
    // Refuses a bare disk root: "/" or any path with a root directory and nothing after it, such
    // as "C:\" on Windows. Creation needs no such check because it always appends
    // kDefaultWorkspaceName.
    if (chosen == "/" || (chosen.has_root_directory() && chosen.relative_path().empty())) {
      return fail(app_error("WORKSPACE_ROOT_NOT_ALLOWED", "磁盘根目录不是 Quorvane 工作区，请选择已有工作区文件夹。", false));
    }
    opened = reopen_workspace(chosen, true);
  } else {
    // If a database already exists under the default name, that workspace is reopened with a
    // rescan. Anything else at that name is refused, including a dangling symlink, because
    // symlink_status does not follow links. A status error other than not-found yields
    // file_type::none and is refused the same way. Only a missing name gets a fresh layout.
    const fs::path candidate = chosen / kDefaultWorkspaceName;
    std::error_code ec;
    if (fs::exists(storage::workspace_database_path(candidate), ec)) {
      opened = reopen_workspace(candidate, true);
    } else if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) {
      return fail(app_error("WORKSPACE_NAME_CONFLICT",
                            "所选位置已存在名为“Quorvane Work”的普通文件夹。为避免覆盖现有内容，请选择其他存放位置。", false));
    } else {
      opened = create_workspace_layout(candidate);
    }
  }
  if (!opened) return fail(opened.error());
  std::shared_ptr<storage::OpenWorkspace> next = std::move(*opened);
  storage::WorkspaceRecord record = storage::clone_workspace_record(*next);

  app.allow_scope_directory(next->root, true);

  auto watcher = start_directory_watcher(next, process_event_sink(app));
  if (!watcher) return fail(watcher.error());

  // The LAN sync server serves the new workspace from here on.
  sync::stop_mobile_sync(state);
  sync::start_mobile_sync(state, next, app);

  // replace_workspace returns the previous workspace, which is empty when none was open. Its root
  // is forbidden only when it differs from the new one, so reopening the same root keeps it
  // allowed.
  auto previous = app::replace_workspace(state, next);
  if (!previous) return fail(previous.error());
  if (*previous && (*previous)->root != next->root) app.forbid_scope_directory((*previous)->root);
  {
    auto guard = state.watcher_lock.lock();
    if (!guard) return fail(app_error("DEVICE_OFFLINE", "目录监测器状态异常。", true));
    // After the swap the new watcher sits in state.watcher and the old one sits in *watcher, ready
    // to be reset.
    std::swap(state.watcher, *watcher);
  }
  watcher->reset();  // the old watcher stops here, outside the lock

  // The locator receives the record's root_path. A failure here is returned after the switch to
  // the new workspace has already happened.
  if (auto w = app::write_locator(state.locator_path, record.root_path); !w) return fail(w.error());

  // The credential is restored for the new workspace's id. Its outcome does not change the reply.
  ai::restore_ai_credential(state, record.id);
  return record;
}

// Registers each wire name with its handler, then adds the file-operation commands. The names are
// what callers send, so renaming one changes the command interface.
void bind_workspace_commands() {
  using commands::bind_command;
  bind_command("workspace_initialize", &workspace_initialize);
  bind_command("workspace_get", &workspace_get);
  bind_command("workspace_rescan", &workspace_rescan);
  bind_command("workspace_index_path", &workspace_index_path);
  bind_command("recovery_run", &recovery_run);
  bind_command("file_list", &file_list);
  bind_command("file_list_children", &file_list_children);
  bind_command("attachment_list", &attachment_list);
  bind_command("file_delete", &file_delete);  // attachment_delete runs it too
  bind_command("file_restore", &file_restore);
  bind_command("bound_directory_list", &bound_directory_list);
  bind_command("bound_directory_remove", &bound_directory_remove);
  bind_command("resource_categories_ensure", &resource_categories_ensure);
  bind_command("resource_category_ensure", &resource_category_ensure);
  bind_command("resource_scan_folder", &resource_scan_folder);
  bind_command("probe_file_lock", &probe_file_lock);
  bind_file_operation_commands();
}

}  // namespace qv::workspace
