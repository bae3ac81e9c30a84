#pragma once
// The apply phase of a restore: the workspace's top-level items and its attachments
// are set aside into the staging folder, the restored items are moved in and the
// restored database is copied into the live connection. Every move is a rename on the
// workspace's own volume that never replaces an existing item.
//
// A rollback deletes nothing. It moves back out exactly the items the swap moved in
// (recognised by device and inode), so an item another program saved into the root
// meanwhile stays where it is, and then puts the set-aside items back.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "storage/backup.hpp"
#include "storage/database.hpp"
#include "storage/records.hpp"

namespace qv::storage {

namespace fs = std::filesystem;

struct ItemId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const ItemId&) const = default;
};

// The file operations of the swap; tests replace them to fail at a chosen step.
// Every call returns 0 or an errno value.
class SwapFileOps {
 public:
  virtual ~SwapFileOps() = default;
  // Names in a folder, in listing order, "." and ".." left out.
  virtual int list(const fs::path& folder, std::vector<std::string>& names);
  // A rename that fails with EEXIST instead of replacing.
  virtual int move(const fs::path& from, const fs::path& to);
  virtual int make_directories(const fs::path& folder);
  // Device and inode, not following a link; ENOENT when nothing is there.
  virtual int identify(const fs::path& path, ItemId& id);
};

SwapFileOps& real_swap_file_ops();

// Removes a path and, for a folder, everything below it; links are removed as links,
// never followed. A missing path is success. Result: 0 or the first errno.
int remove_tree_nofollow(const fs::path& path);

// The folders of one restore.
struct RestoreLayout {
  fs::path root;     // the canonical workspace root
  fs::path staging;  // root/.quorvane/temp/restore-{uuid}
  bool attachments = false;

  fs::path rollback() const { return staging / "rollback"; }
  fs::path rollback_attachments() const { return staging / "rollback-attachments"; }
  fs::path staged_items() const { return staging / "files"; }
  fs::path staged_attachments() const { return staged_items() / ".quorvane" / "attachments"; }
  fs::path staged_database() const { return staging / "database" / "app.db"; }
  fs::path live_attachments() const { return root / ".quorvane" / "attachments"; }
};

// What the swap has moved into the workspace.
struct SwapRecord {
  std::vector<std::pair<std::string, ItemId>> moved_in;
  std::optional<ItemId> attachments_in;
};

// Sets every top-level item except ".quorvane" aside into the rollback folder, then
// the attachments folder (when the flag is set). A failure puts back what was moved.
Status stage_current_workspace(const RestoreLayout& layout, SwapFileOps& ops);
// Moves the restored items and attachments in, then runs `copy_database`.
Status swap_restored_files(const RestoreLayout& layout, SwapRecord& record, SwapFileOps& ops,
                           const std::function<Status()>& copy_database);
// Moves what the swap brought in back into the staging folder and returns the set-aside
// items. A failure to return one item does not stop the others; the first is reported.
Status roll_back_restore(const RestoreLayout& layout, const SwapRecord& record, SwapFileOps& ops);

// What the restored database must hold besides the archive's content.
struct DatabaseRestoreExtras {
  std::string root_text;                     // re-activated as the open root
  std::vector<BackupRecord> backup_records;  // the register rows kept (the safety backup's included)
};

// Checks the staged database ("PRAGMA integrity_check" must answer "ok"), brings it to
// the current schema, re-activates the open root in it, adds the kept register rows,
// then copies it over the live database with the online backup interface under the
// connection lock. Nothing of the live database changes before that copy. Result: the
// open root's row in the restored database.
Result<WorkspaceRecord> restore_database_copy(Database& live, const fs::path& staged_database,
                                              const DatabaseRestoreExtras& extras);

}  // namespace qv::storage
