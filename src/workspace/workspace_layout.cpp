/*
 * Puts a workspace on disk and opens it. create_workspace_layout makes the root, canonicalizes it,
 * creates the top folders and the data folders, opens a new database, and always rescans.
 * reopen_workspace requires an existing database file, opens it, and recreates any missing top
 * folders. Both end in finish_open, which activates the workspace row and builds the shared
 * OpenWorkspace. It then ensures the resource library (creation only), creates the personal
 * material folders, recovers interrupted operations, and rescans when asked. The first failing
 * step stops the open, and folders made before it stay on disk.
 */
#include "workspace/workspace_layout.hpp"

#include "storage/workspace_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_system.hpp"
#include "workspace/journal.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/personal_material.hpp"
#include "workspace/rescan.hpp"
#include "workspace/resource_library.hpp"

namespace qv::workspace {

namespace {

// The steps both openings share once the database is open: the workspace row, the
// personal material folders, recovery, and the rescan when asked.
Result<std::shared_ptr<storage::OpenWorkspace>> finish_open(const fs::path& root,
                                                            std::shared_ptr<storage::Database> db, bool create,
                                                            bool rescan, std::vector<AppError>* notices) {
  // activate_workspace receives the normalized text of the canonical root, while OpenWorkspace
  // keeps the canonical path itself.
  auto record = storage::activate_workspace(*db, normalize_path_text(root));
  if (!record) return fail(record.error());
  auto ws = std::make_shared<storage::OpenWorkspace>(storage::OpenWorkspace{std::move(*record), root, std::move(db)});
  // Only a new workspace gets the resource library here. A reopened one keeps whatever categories
  // it has.
  if (create) {
    if (auto lib = ensure_resource_library(*ws); !lib) return fail(lib.error());
  }
  auto personal = create_personal_material_folders(*ws);
  if (!personal) return fail(personal.error());
  // Problems that do not stop the open are appended only when notices is non-null; otherwise they
  // are dropped.
  if (notices) notices->insert(notices->end(), personal->problems.begin(), personal->problems.end());
  // Recovery runs on every open, before the optional rescan.
  if (auto recovered = recover_interrupted_operations(*ws); !recovered) return fail(recovered.error());
  if (rescan) {
    if (auto scanned = rescan_workspace(*ws); !scanned) return fail(scanned.error());
  }
  return ws;
}

}  // namespace

const std::vector<std::string_view>& workspace_top_folders() {
  // The names are created in this order, and ensure_workspace_top_folders stops at the first one
  // that fails.
  static const std::vector<std::string_view> names = {"教学", "学校事务", "会议与教研", "作业与考试",
                                                      "资源", "模板",     "班主任"};
  return names;
}

const std::vector<std::string_view>& workspace_data_folders() {
  static const std::vector<std::string_view> names = {"backups", "recycle", "temp", "logs", "migration"};
  return names;
}

Status ensure_workspace_top_folders(const fs::path& root) {
  for (const auto name : workspace_top_folders()) {
    // make_directories returns an errno value, with 0 meaning success. The first nonzero value is
    // turned into a retryable PERMISSION_DENIED error.
    if (const int err = make_directories(root / std::string(name)); err) {
      return fail(app_error_from_errno("PERMISSION_DENIED", "无法建立主工作区一级目录，初始化已停止。", err, true));
    }
  }
  return {};
}

Result<std::shared_ptr<storage::OpenWorkspace>> create_workspace_layout(const fs::path& root,
                                                                        std::vector<AppError>* notices) {
  // An empty root is given ENOENT without touching the disk, so it too reports PERMISSION_DENIED.
  if (const int err = root.empty() ? ENOENT : make_directories(root); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建或访问主工作区，未写入任何平台记录。", err, true));
  }
  // Every later step, including the database path, uses the canonical form of the root.
  auto canonical = canonicalize_path(root);
  if (!canonical) return fail(canonical.error());
  if (auto top = ensure_workspace_top_folders(*canonical); !top) return fail(top.error());
  const fs::path data = storage::workspace_data_dir(*canonical);
  for (const auto name : workspace_data_folders()) {
    if (const int err = make_directories(data / std::string(name)); err) {
      return fail(app_error_from_errno("PERMISSION_DENIED", "无法建立系统数据目录，初始化已停止。", err, true));
    }
  }
  // The data folder's leading dot already hides it on Linux.
  auto db = storage::open_workspace_database(*canonical);
  if (!db) return fail(db.error());
  return finish_open(*canonical, std::move(*db), true, true, notices);
}

Result<std::shared_ptr<storage::OpenWorkspace>> reopen_workspace(const fs::path& root, bool rescan,
                                                                 std::vector<AppError>* notices) {
  auto canonical = canonicalize_path(root);
  if (!canonical) return fail(canonical.error());
  FileStat db_stat;
  // Any nonzero stat result on the database path is reported as FILE_NOT_FOUND. Reopening never
  // creates a database.
  if (file_system().stat(storage::workspace_database_path(*canonical), db_stat, true) != 0) {
    return fail(app_error("FILE_NOT_FOUND", "该目录中没有可恢复的 Quorvane 原型数据库。", false));
  }
  auto db = storage::open_workspace_database(*canonical);
  if (!db) return fail(db.error());
  if (auto top = ensure_workspace_top_folders(*canonical); !top) return fail(top.error());
  return finish_open(*canonical, std::move(*db), false, rescan, notices);
}

}  // namespace qv::workspace
