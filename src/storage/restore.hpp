#pragma once
// Restoring the open workspace from a backup archive.
//
// The archive is untrusted: it is unpacked into a private staging folder and checked
// (sizes, entry count, entry names, links, the bytes actually inflated, the manifest
// and the SHA-256 of the database and of every file) before anything of the workspace
// changes. Then a safety backup of the current state is written, the current items are
// set aside, the restored ones moved in and the restored database copied into the live
// connection; a failure there puts the previous items back.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/backup.hpp"
#include "storage/backup_archive.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"
#include "storage/restore_swap.hpp"

namespace qv::storage {

namespace fs = std::filesystem;

// Calls around the apply phase; each may be empty. before_swap runs once every check
// has passed and the safety backup exists; after_swap runs after it whatever the swap's
// outcome (also after a rollback). reactivated gets the open root's row in the restored
// database, before after_swap.
struct RestoreHooks {
  std::function<void()> before_swap;
  std::function<void()> after_swap;
  std::function<void(const WorkspaceRecord&)> reactivated;
};

struct RestoreOptions {
  ArchiveLimits limits;
  unsigned threads = 0;              // extraction workers; 0: one per core, at most 8
  SwapFileOps* file_ops = nullptr;   // the swap's file operations; null: the real ones
  // Test seam: runs in place of the database copy when set.
  std::function<Status()> copy_database_override;
};

// A checked archive, unpacked below `staging`.
struct StagedBackup {
  fs::path staging;
  bool includes_attachments = false;
};

// The checking half of a restore: unpacks `backup_path` into a new folder
// root/.quorvane/temp/restore-{uuid} and checks it. On failure nothing is left behind.
Result<StagedBackup> stage_backup_archive(const fs::path& root, const fs::path& backup_path,
                                          const RestoreOptions& options = {});

// The whole restore. `backup_path` is used as given (the caller has authorised it).
Status restore_backup(const fs::path& root, Database& db, const fs::path& backup_path,
                      const RestoreHooks& hooks = {}, const RestoreOptions& options = {});

}  // namespace qv::storage
