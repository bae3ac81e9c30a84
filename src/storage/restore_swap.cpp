/*
 * Carries out the file and database half of a restore. The SwapFileOps members wrap the POSIX
 * calls the swap needs. stage_current_workspace, swap_restored_files and roll_back_restore move
 * items between the root and the staging folder through those members, sharing one RestoreLayout
 * for their paths. The SwapRecord that swap_restored_files fills is the one roll_back_restore must
 * be given, so a rollback uses the record of the same attempt. restore_database_copy then replaces
 * the live database with the staged one.
 */
#include "storage/restore_swap.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "storage/workspace_store.hpp"

namespace qv::storage {

// ---- file operations -------------------------------------------------------------

int SwapFileOps::list(const fs::path& folder, std::vector<std::string>& names) {
  names.clear();
  // O_NOFOLLOW makes a link standing in for the folder fail instead of being listed through. The
  // descriptor passes to the DIR stream, so closedir closes it, and only a fdopendir failure
  // closes it by hand.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int result = 0;
  for (;;) {
    // errno is cleared before each readdir because a null return means either the end of the
    // listing or a failure. Only a nonzero errno afterwards marks a failure, and names gathered so
    // far stay in names.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (!ent) {
      result = errno;
      break;
    }
    const std::string_view name(ent->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return result;
}

int SwapFileOps::move(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes an occupied destination fail with EEXIST rather than be overwritten.
  // Like any rename, it fails with EXDEV across volumes.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int SwapFileOps::make_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

int SwapFileOps::identify(const fs::path& path, ItemId& id) {
  struct stat st {};
  // lstat identifies a link itself rather than its target, so a link put under a name never
  // matches the id of the item that was there.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  id = ItemId{st.st_dev, st.st_ino};
  return 0;
}

SwapFileOps& real_swap_file_ops() {
  static SwapFileOps ops;
  return ops;
}

namespace {

int remove_entry_at(int dir_fd, const char* name) {
  struct stat st {};
  // A name that has already vanished counts as removed, here and at each later unlink, so removal
  // happening at the same time is not a failure.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  // O_NOFOLLOW on the reopen makes a link put in place of the folder after the fstatat fail,
  // instead of being descended into.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int first = 0;
  // Names are gathered before any is removed, since POSIX leaves unspecified whether readdir
  // returns entries removed during the listing.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno) first = errno;
      break;
    }
    const std::string_view n(ent->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const auto& n : names) {
    // Recurses relative to the open stream's descriptor, so no path is resolved again. A failing
    // child does not stop its siblings, and only the first error is kept.
    const int err = remove_entry_at(::dirfd(dir), n.c_str());
    if (err && !first) first = err;
  }
  ::closedir(dir);
  // The folder itself goes last. If a child stayed, this fails with ENOTEMPTY, but the child's
  // earlier error is the one returned.
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = errno;
  return first;
}

AppError swap_error(std::string_view message, int err) { return app_error_from_errno("BACKUP_FAILED", message, err, true); }

// Every item of the rollback folder returns to the root.
Status return_set_aside_items(const RestoreLayout& layout, SwapFileOps& ops) {
  std::vector<std::string> names;
  // Each name in rollback() moves back under the same name. Because moves never replace, a name
  // taken at the root meanwhile fails with EEXIST and that item stays set aside, while the rest
  // still go back.
  if (const int err = ops.list(layout.rollback(), names); err != 0) {
    return fail(swap_error("无法读取恢复回滚数据。", err));
  }
  std::optional<AppError> first;
  for (const auto& name : names) {
    if (const int err = ops.move(layout.rollback() / name, layout.root / name); err != 0 && !first) {
      first = swap_error("无法恢复原工作区文件。", err);
    }
  }
  if (first) return fail(*first);
  return {};
}

bool exists(SwapFileOps& ops, const fs::path& path) {
  ItemId id;
  return ops.identify(path, id) == 0;
}

}  // namespace

int remove_tree_nofollow(const fs::path& path) {
  // A bare name has an empty parent, so the current directory is used. A missing parent means
  // there is nothing to remove, and the result is 0.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  const int r = remove_entry_at(fd, path.filename().c_str());
  ::close(fd);
  return r;
}

// ---- swap ------------------------------------------------------------------------

Status stage_current_workspace(const RestoreLayout& layout, SwapFileOps& ops) {
  std::vector<std::string> names;
  // The moves below need rollback() to exist already; nothing here creates it.
  if (const int err = ops.list(layout.root, names); err != 0) return fail(swap_error("无法读取当前工作区。", err));

  // Everything already set aside is returned first. If returning fails, that error replaces the
  // original one in the result.
  auto undo = [&](AppError error) -> Status {
    if (auto back = return_set_aside_items(layout, ops); !back) return fail(back.error());
    return fail(std::move(error));
  };
  for (const auto& name : names) {
    // .quorvane contains the staging folder itself, so it is never moved; its attachments are
    // handled separately below.
    if (name == ".quorvane") continue;
    const int err = ops.move(layout.root / name, layout.rollback() / name);
    if (err == ENOENT) continue;  // removed meanwhile: nothing to set aside
    if (err != 0) return undo(swap_error("无法暂存当前受管文件，恢复已停止。", err));
  }
  // A workspace without an attachments folder is not an error; the step is simply skipped.
  if (layout.attachments && exists(ops, layout.live_attachments())) {
    if (const int err = ops.move(layout.live_attachments(), layout.rollback_attachments()); err != 0) {
      return undo(swap_error("无法暂存当前附件，恢复已停止。", err));
    }
  }
  return {};
}

Status swap_restored_files(const RestoreLayout& layout, SwapRecord& record, SwapFileOps& ops,
                           const std::function<Status()>& copy_database) {
  if (exists(ops, layout.staged_items())) {
    std::vector<std::string> names;
    if (const int err = ops.list(layout.staged_items(), names); err != 0) {
      return fail(swap_error("无法读取恢复文件。", err));
    }
    for (const auto& name : names) {
      if (name == ".quorvane") continue;
      const fs::path from = layout.staged_items() / name;
      ItemId id;
      // The id is taken before the move. A rename keeps device and inode, so the id still names
      // the item at the root and lets a rollback tell it from a newer item of the same name.
      int err = ops.identify(from, id);
      if (err == 0) err = ops.move(from, layout.root / name);
      if (err != 0) return fail(swap_error("无法切换恢复文件。", err));
      // An entry is added only after its move succeeded, so after a failure the record lists
      // exactly the items moved in so far.
      record.moved_in.emplace_back(name, id);
    }
  }
  if (layout.attachments && exists(ops, layout.staged_attachments())) {
    // Only the parent folder is created; the attachments folder itself arrives by the move, which
    // fails with EEXIST if a live one is still there.
    if (const int err = ops.make_directories(layout.live_attachments().parent_path()); err != 0) {
      return fail(swap_error("无法创建附件恢复目录。", err));
    }
    ItemId id;
    int err = ops.identify(layout.staged_attachments(), id);
    if (err == 0) err = ops.move(layout.staged_attachments(), layout.live_attachments());
    if (err != 0) return fail(swap_error("无法切换恢复附件。", err));
    record.attachments_in = id;
  }
  // Any file failure returns before copy_database runs.
  return copy_database();
}

Status roll_back_restore(const RestoreLayout& layout, const SwapRecord& record, SwapFileOps& ops) {
  std::optional<AppError> first;
  auto note = [&](std::string_view message, int err) {
    if (!first) first = swap_error(message, err);
  };
  // What came in goes back where it came from; an item under the same name that is not
  // the one moved in belongs to someone else and stays.
  if (!record.moved_in.empty()) {
    // Failing to make the destination stops the rollback before anything moves.
    if (const int err = ops.make_directories(layout.staged_items()); err != 0) {
      return fail(swap_error("无法执行恢复回滚。", err));
    }
  }
  for (const auto& [name, id] : record.moved_in) {
    ItemId now;
    const fs::path at = layout.root / name;
    // A missing or different item is skipped without error, so it is neither moved nor deleted.
    if (ops.identify(at, now) != 0 || now != id) continue;
    if (const int err = ops.move(at, layout.staged_items() / name); err != 0) note("无法清理失败恢复文件。", err);
  }
  // Set-aside items return only after the restored ones left, so their names are free. A failure
  // here still lets the attachments step run.
  if (auto back = return_set_aside_items(layout, ops); !back && !first) first = back.error();

  if (layout.attachments) {
    ItemId now;
    bool cleared = true;
    // Only attachments the swap itself moved in are moved out. An unset attachments_in skips this
    // and leaves cleared true.
    if (record.attachments_in && ops.identify(layout.live_attachments(), now) == 0 && now == *record.attachments_in) {
      int err = ops.make_directories(layout.staged_attachments().parent_path());
      if (err == 0) err = ops.move(layout.live_attachments(), layout.staged_attachments());
      if (err != 0) {
        note("无法清理失败恢复附件。", err);
        cleared = false;
      }
    }
    // When the restored attachments could not leave, the originals are not brought back. In any
    // other case an occupied path makes this move fail with EEXIST, and that is noted.
    if (cleared && exists(ops, layout.rollback_attachments())) {
      if (const int err = ops.move(layout.rollback_attachments(), layout.live_attachments()); err != 0) {
        note("无法恢复原附件。", err);
      }
    }
  }
  if (first) return fail(*first);
  return {};
}

// ---- database --------------------------------------------------------------------

namespace {

AppError sqlite_failure(sqlite3* db, int rc) {
  // The connection's own message is used when it holds an error; otherwise, and for a null
  // connection, the generic text of rc.
  const char* text = db && sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return database_write_error(text ? text : "unknown database error");
}

// The first row's first column of "PRAGMA integrity_check" on a connection of its own.
Status check_integrity(const fs::path& path) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, a missing file fails to open instead of becoming an empty
  // database. Close runs on every return, also after a failed open.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  struct Close {
    sqlite3*& d;
    ~Close() { sqlite3_close(d); }
  } close{db};
  if (rc != SQLITE_OK) return fail(sqlite_failure(db, rc));
  sqlite3_stmt* st = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db, rc));
  rc = sqlite3_step(st);
  std::string first;
  // Only the first row counts. A query that yields no row leaves first empty and is reported as
  // corrupted.
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(st, 0);
    if (text) first = reinterpret_cast<const char*>(text);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    AppError e = sqlite_failure(db, rc);
    sqlite3_finalize(st);
    return fail(std::move(e));
  }
  sqlite3_finalize(st);
  if (first != "ok") return fail(app_error("DATABASE_CORRUPTED", "所选备份未通过完整性检查。", false));
  return {};
}

}  // namespace

Result<WorkspaceRecord> restore_database_copy(Database& live, const fs::path& staged_database,
                                              const DatabaseRestoreExtras& extras) {
  if (auto ok = check_integrity(staged_database); !ok) return fail(ok.error());

  // The staged copy is brought up to date before it replaces anything: the current
  // schema, the open root as the active workspace (file records refer to its id) and
  // the register rows of archives that exist on disk, the safety backup's included.
  auto staged = Database::open(staged_database);
  if (!staged) return fail(staged.error());
  auto record = activate_workspace(**staged, extras.root_text);
  if (!record) return fail(record.error());

  auto source = (*staged)->lock();
  if (!source) return fail(source.error());
  // The kept rows go in as one transaction, so all or none are in the staged copy before the copy
  // starts.
  if (auto kept = source->transaction([&](Connection& tx) { return insert_backup_records(tx, extras.backup_records); });
      !kept) {
    return fail(kept.error());
  }

  auto target = live.lock();
  if (!target) return fail(target.error());
  sqlite3_backup* copy = sqlite3_backup_init(target->handle(), "main", source->handle(), "main");
  if (!copy) return fail(sqlite_failure(target->handle(), SQLITE_ERROR));
  int rc = SQLITE_OK;
  for (;;) {
    // Each step copies up to 128 pages, so a 1000-page database takes eight steps: seven full ones
    // and one of 104. Every OK, BUSY or LOCKED step is followed by a 10 ms pause; any other code
    // ends the loop.
    rc = sqlite3_backup_step(copy, 128);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // finish is called in every case to release the copy object. A step error is reported ahead of a
  // finish error.
  const int finished = sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return fail(sqlite_failure(target->handle(), rc));
  if (finished != SQLITE_OK) return fail(sqlite_failure(target->handle(), finished));
  return std::move(*record);
}

}  // namespace qv::storage
