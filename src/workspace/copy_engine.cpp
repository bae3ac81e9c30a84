/*
 * Copies a file or folder to a temporary path, verifies the copy and commits it with a no-replace
 * rename, and can then remove the source. FileCopy copies one regular file through a 1 MiB buffer,
 * with a space check, staged writeback, length checks and an fsync. copy_tree makes three walks
 * over a source folder (sizing, copying, verifying) and then syncs the folders it created.
 * FILE_IN_USE and PERMISSION_DENIED failures can be turned into skips through SkipOptions in
 * apply_blocked_policy. commit_temp_target chains the stages: copy into temp, rename it to the
 * destination, then discard the source, with a checkpoint after each stage.
 */
#include "workspace/copy_engine.hpp"

#include <cerrno>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "workspace/file_system.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

// The read/write buffer is 1 MiB.
constexpr std::size_t kBufferSize = 1048576;
// Writeback is requested in 8 MiB steps.
constexpr std::uint64_t kWriteBackStep = 8 * 1048576;

// Clamps at UINT64_MAX instead of wrapping, so a huge total still fails the space check; e.g.
// UINT64_MAX-1 plus 5 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Errors while creating or writing temp output become TEMP_WRITE_FAILED with the errno attached.
AppError temp_error(std::string_view message, int err) {
  return app_error_from_errno("TEMP_WRITE_FAILED", message, err, true);
}

// A path matches when any of its match keys is in skip_keys; an empty set answers false at once.
bool matches_skip_key(const SkipOptions& options, const fs::path& path) {
  if (options.skip_keys.empty()) return false;
  for (const auto& key : path_match_keys(path)) {
    if (options.skip_keys.contains(key)) return true;
  }
  return false;
}

// The free bytes of the folder's volume against `required`.
Status space_for(const fs::path& folder, std::uint64_t required) { return check_free_space(folder, required); }

// Applies a source folder's mode and times to a copied folder.
void carry_folder_metadata(const fs::path& dest, const FileStat& source) {
  int fd = -1;
  // If the folder cannot be opened, its metadata is left as it is; the results of set_mode and
  // set_times are not checked.
  if (file_system().open_directory(AT_FDCWD, dest.c_str(), fd) != 0) return;
  FdGuard guard(fd);
  file_system().set_mode(fd, source.mode);
  file_system().set_times(fd, source.atime, source.mtime);
}

// Holds only references, so it must not outlive the objects it was built from; each run() is one
// copy attempt.
struct FileCopy {
  const fs::path& source;
  const fs::path& temp;
  const fs::path& space_folder;
  const SkipOptions& options;
  CopyScope scope;
  bool inside_walk;  // the source was met by a tree walk: never follow a link there

  // A skippable error removes the partial temp file and reports success; copy_tree then detects
  // the skip because the temp is absent.
  Status finish(AppError error) const {
    if (apply_blocked_policy(options, source, error)) {
      (void)remove_path_nofollow(temp);
      return {};
    }
    return fail(std::move(error));
  }

  Status run() const {
    // A key match, or a transient name in managed scope, returns success without writing anything.
    if (matches_skip_key(options, source)) return {};
    if (scope == CopyScope::Managed && is_transient_file_name(source)) return {};

    FileStat st;
    // Outside a walk the stat follows links, so a linked file is copied by its content; inside a
    // walk it does not follow them.
    if (const int err = file_system().stat(source, st, !inside_walk); err) return finish(blocked_error(source, err));
    if (st.kind != EntryKind::File) {
      // Pipes, sockets and devices are not file content: reading one could block for ever.
      if (scope == CopyScope::Carry) return check_carry_safe(source);
      // Outside carry scope a non-file is a blocked entry, so the policy can still skip it.
      return finish(blocked_error(source, EINVAL));
    }
    const std::uint64_t expected = st.size;

    std::uint64_t available = 0;
    if (const int err = file_system().free_space(space_folder, available); err) {
      return fail(app_error_from_errno("DISK_SPACE_INSUFFICIENT", "无法确认目标磁盘可用空间，未开始操作。", err, true));
    }
    // Needs the file size plus kSpaceMargin free on the target volume; e.g. a 10 MiB file needs 10
    // MiB plus the margin.
    const std::uint64_t required = saturating_add(expected, kSpaceMargin);
    if (available < required) {
      auto e = check_free_space_error(required, available);
      return finish(std::move(e));
    }

    int in_fd = -1;
    if (const int err = file_system().open(source, O_RDONLY | (inside_walk ? O_NOFOLLOW : 0), 0, in_fd); err) {
      return finish(blocked_error(source, err));
    }
    FdGuard in(in_fd);
    file_system().advise_sequential(in.get());
    int out_fd = -1;
    // O_EXCL with O_NOFOLLOW means the temp must be a new file, never an existing file or a link
    // to one.
    if (const int err = file_system().open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, out_fd); err) {
      return finish(temp_error("无法在目标目录创建临时文件，原件保持不变。", err));
    }
    FdGuard out(out_fd);

    // The trailing () zero-fills the buffer.
    std::unique_ptr<char[]> buffer(new char[kBufferSize]());
    std::uint64_t copied = 0;
    std::uint64_t started = 0;  // writeback requested up to here
    for (;;) {
      std::size_t got = 0;
      if (const int err = file_system().read(in.get(), buffer.get(), kBufferSize, got); err) {
        return finish(blocked_error(source, err));
      }
      if (got == 0) break;
      if (const int err = file_system().write(out.get(), buffer.get(), got); err) {
        return finish(temp_error("写入目标临时文件时失败，原件保持不变。", err));
      }
      copied += got;
      // Large files go to the disk while they are copied (the flush below then has
      // little left to do), and the range two steps back is waited for so the copy
      // never piles up more unwritten data than that.
      if (copied - started >= kWriteBackStep) {
        (void)file_system().write_back(out.get(), started, copied - started, false);
        // Worked through with 8 MiB reads: at 8 MiB writeback of 0–8 starts; at 16 MiB, 8–16
        // starts; at 24 MiB, 16–24 starts and the 0–8 range is waited on.
        if (started >= 2 * kWriteBackStep) {
          (void)file_system().write_back(out.get(), started - 2 * kWriteBackStep, kWriteBackStep, true);
        }
        started = copied;
      }
    }
    // A source that changed length while it was read is caught here or by the length check below.
    FileStat after;
    // If fstat fails, this check is skipped and only the final length check remains.
    if (file_system().fstat(in.get(), after) == 0 && after.size != expected) {
      // The output is closed before the temp is removed.
      out.reset();
      (void)remove_path_nofollow(temp);
      return finish(app_error("VERIFY_FAILED", "目标校验失败，临时文件已清理，原件保持不变。", true));
    }
    // Carry scope copies the source's mode and times onto the copy before the fsync, so they are
    // synced as well.
    if (scope == CopyScope::Carry) {
      file_system().set_mode(out.get(), st.mode);
      file_system().set_times(out.get(), st.atime, st.mtime);
    }
    if (const int err = file_system().fsync(out.get()); err) {
      return finish(temp_error("同步目标临时文件失败。", err));
    }
    FileStat written;
    // The length is read before the close; a failed fstat reads as 0.
    const std::uint64_t length = file_system().fstat(out.get(), written) == 0 ? written.size : 0;
    // Both descriptors are closed before the verdict; an error from close_now counts as a sync
    // failure.
    in.reset();
    if (const int err = out.close_now(); err) return finish(temp_error("同步目标临时文件失败。", err));
    // On success the verified temp stays in place for the caller to commit.
    if (length == expected) return {};
    (void)remove_path_nofollow(temp);
    return finish(app_error("VERIFY_FAILED", "目标校验失败，临时文件已清理，原件保持不变。", true));
  }

  // Static so that check_free_space builds the same error, with requiredBytes and availableBytes
  // in its details.
  static AppError check_free_space_error(std::uint64_t required, std::uint64_t available) {
    nlohmann::json details = nlohmann::json::object();
    details["requiredBytes"] = required;
    details["availableBytes"] = available;
    return set_error_details(
        app_error("DISK_SPACE_INSUFFICIENT", "目标磁盘空间不足，未创建临时文件，原件保持不变。", false), std::move(details));
  }
};

// A folder made in the temp tree, paired with its source folder's stat for the final metadata and
// sync pass.
struct CreatedFolder {
  fs::path path;
  FileStat source;
};

Status copy_tree(const fs::path& source, const fs::path& temp, const fs::path& space_folder,
                 const SkipOptions& options, CopyScope scope) {
  // 1. Size walk (and, when the source will be removed, the check for entries that cannot travel).
  std::uint64_t total = 0;
  // Set when the size walk meets a pipe, socket or device.
  bool special = false;
  walk_tree(source, [&](const WalkEntry& e) {
    if (e.error) return WalkStep::Continue;
    if (e.stat.kind == EntryKind::File) total = saturating_add(total, e.stat.size);
    if (e.stat.kind == EntryKind::Other) special = true;
    return WalkStep::Continue;
  });
  // In carry scope a special entry seen by the size walk means check_carry_safe is called, and it
  // answers with the refusal.
  if (scope == CopyScope::Carry && special) return check_carry_safe(source);
  // The total of all regular file sizes plus one margin must be free before anything is created.
  if (auto space = space_for(space_folder, saturating_add(total, kSpaceMargin)); !space) return space;

  // 2. The temporary folder itself, created new.
  FileStat source_stat;
  // The result of this stat is not checked.
  file_system().stat(source, source_stat, true);
  // A temp folder that already exists is an error, not reused.
  if (const int err = file_system().make_directory(temp, 0777); err) {
    return fail(temp_error("无法创建目标临时文件夹，源文件夹保持不变。", err));
  }
  // The root is recorded first, so the reverse pass at the end reaches it last.
  std::vector<CreatedFolder> folders{{temp, source_stat}};

  // 3-4. Copy walk.
  std::set<std::string> skipped;
  std::optional<AppError> failure;
  bool remove_temp = false;
  const bool carry = scope == CopyScope::Carry;
  walk_tree(source, [&](const WalkEntry& e) {
    // An unreadable entry can be skipped by the policy; otherwise the walk stops and the temp tree
    // is removed.
    if (e.error) {
      const fs::path named = e.path.empty() ? source : fs::path(e.path);
      AppError err = file_in_use_error("PERMISSION_DENIED", "读取源文件夹时遇到不可访问内容。", named, std::nullopt);
      if (apply_blocked_policy(options, named, err)) {
        skipped.insert(path_compare_key(named));
        return WalkStep::Continue;
      }
      failure = std::move(err);
      remove_temp = true;
      return WalkStep::Stop;
    }
    // Transient names are skipped only outside carry scope, skip keys in both; each skipped entry
    // is recorded so that the verify walk leaves it out.
    if ((!carry && is_transient_file_name(e.path)) || matches_skip_key(options, e.path)) {
      skipped.insert(path_compare_key(e.path));
      return WalkStep::Continue;
    }
    const fs::path dest = temp / fs::path(e.relative);
    switch (e.stat.kind) {
      case EntryKind::Directory: {
        if (const int err = make_directories(dest); err) {
          failure = temp_error("创建目标临时子目录失败。", err);
          return WalkStep::Stop;
        }
        folders.push_back({dest, e.stat});
        return WalkStep::Continue;
      }
      case EntryKind::Symlink: {
        // Outside carry scope links are dropped; in carry scope each is recreated with the same
        // target text.
        if (!carry) return WalkStep::Continue;
        std::string target;
        int err = file_system().read_link(e.path, target);
        if (!err) err = make_directories(dest.parent_path());
        if (!err) err = file_system().make_symlink(target, dest);
        if (err) {
          failure = temp_error("创建目标临时目录结构失败。", err);
          return WalkStep::Stop;
        }
        return WalkStep::Continue;
      }
      // Pipes, sockets and devices are not copied.
      case EntryKind::Other:
        return WalkStep::Continue;
      case EntryKind::File:
        break;
    }
    if (const int err = make_directories(dest.parent_path()); err) {
      failure = temp_error("创建目标临时目录结构失败。", err);
      return WalkStep::Stop;
    }
    // A file that was absent before the copy and is still absent after it was skipped by the
    // blocked policy.
    const bool existed = path_exists_nofollow(dest);
    const fs::path entry_path(e.path);
    // inside_walk is true, so the walk's entry is never opened through a link.
    FileCopy copy{entry_path, dest, space_folder, options, scope, true};
    if (auto r = copy.run(); !r) {
      failure = r.error();
      return WalkStep::Stop;
    }
    if (!existed && !path_exists_nofollow(dest)) skipped.insert(path_compare_key(e.path));
    return WalkStep::Continue;
  });
  if (failure) {
    if (remove_temp) (void)remove_path_nofollow(temp);
    return fail(std::move(*failure));
  }

  // 5. Verify walk.
  walk_tree(source, [&](const WalkEntry& e) {
    if (e.error) return WalkStep::Continue;
    if ((!carry && is_transient_file_name(e.path)) || skipped.contains(path_compare_key(e.path))) {
      return WalkStep::Continue;
    }
    const fs::path dest = temp / fs::path(e.relative);
    FileStat d;
    // The copy is stat'ed without following links, so a link in the copy is seen as a link.
    const bool have = file_system().stat(dest, d, false) == 0;
    switch (e.stat.kind) {
      case EntryKind::Directory:
        if (!have || d.kind != EntryKind::Directory) {
          failure = app_error("VERIFY_FAILED", "目标文件夹目录结构不完整。", true);
          return WalkStep::Stop;
        }
        return WalkStep::Continue;
      case EntryKind::Symlink: {
        if (!carry) return WalkStep::Continue;
        std::string want, got;
        if (!have || d.kind != EntryKind::Symlink || file_system().read_link(e.path, want) != 0 ||
            file_system().read_link(dest, got) != 0 || want != got) {
          failure = app_error("VERIFY_FAILED", "目标文件夹中的文件校验失败。", true);
          return WalkStep::Stop;
        }
        return WalkStep::Continue;
      }
      case EntryKind::Other:
        return WalkStep::Continue;
      case EntryKind::File:
        break;
    }
    FileStat s;
    // The source is stat'ed again; a failed stat yields UINT64_MAX, which no copy length can
    // match.
    const std::uint64_t source_len = file_system().stat(e.path, s, false) == 0 ? s.size : UINT64_MAX;
    const std::uint64_t dest_len = have ? d.size : 0;
    // Only kind and length are compared, not content.
    if (!have || d.kind != EntryKind::File || source_len != dest_len) {
      failure = app_error("VERIFY_FAILED", "目标文件夹中的文件校验失败。", true);
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (failure) {
    (void)remove_path_nofollow(temp);
    return fail(std::move(*failure));
  }

  // Folder entries reach the disk before the commit; carried folders keep their metadata.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (carry) carry_folder_metadata(it->path, it->source);
    (void)sync_directory(it->path);
  }
  return {};
}

}  // namespace

// Creates the path and its missing parents, like mkdir -p: 0 when the path already exists as a
// directory, EEXIST when something else is there; an EEXIST from make_directory itself counts as
// success.
int make_directories(const fs::path& path) {
  FileStat st;
  if (file_system().stat(path, st, true) == 0) return st.kind == EntryKind::Directory ? 0 : EEXIST;
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (const int err = make_directories(parent); err) return err;
  }
  const int err = file_system().make_directory(path, 0777);
  return err == EEXIST ? 0 : err;
}

// Temp names are ".qv-tmp-" followed by a fresh id.
std::string new_temp_name() { return ".qv-tmp-" + new_id(); }

fs::path temp_path_in(const fs::path& folder) { return folder / new_temp_name(); }

Status check_free_space(const fs::path& folder, std::uint64_t required) {
  std::uint64_t available = 0;
  if (const int err = file_system().free_space(folder, available); err) {
    return fail(app_error_from_errno("DISK_SPACE_INSUFFICIENT", "无法确认目标磁盘可用空间，未开始操作。", err, true));
  }
  if (available < required) return fail(FileCopy::check_free_space_error(required, available));
  return {};
}

AppError file_in_use_error(std::string_view code, std::string_view message, const fs::path& path,
                           std::optional<int> os_error) {
  nlohmann::json details = nlohmann::json::object();
  details["blockedPath"] = normalize_path_text(path);
  details["blockedName"] = final_name_text(path);
  details["canSkip"] = true;
  if (os_error) {
    const IoError io = IoError::from_errno(*os_error);
    details["osCode"] = *os_error;
    details["kind"] = io.kind;
  }
  return set_error_details(app_error(code, message, true), std::move(details));
}

AppError blocked_error(const fs::path& path, int os_error) {
  // Linux has no sharing violation; a busy file is its closest kin.
  if (os_error == EBUSY || os_error == ETXTBSY) {
    return file_in_use_error("FILE_IN_USE", "文件可能正在被其他程序使用。", path, os_error);
  }
  // Permission errors become PERMISSION_DENIED, and every other errno falls back to FILE_IN_USE,
  // so the policy can skip any such read failure.
  if (io_kind_for_errno(os_error) == "PermissionDenied") {
    return file_in_use_error("PERMISSION_DENIED", "当前无法读取该文件。", path, os_error);
  }
  return file_in_use_error("FILE_IN_USE", "文件可能正在被其他程序使用。", path, os_error);
}

// Only the two blocked codes can be skipped, through skip_all or a key match for the path; a
// success here means the entry is skipped.
Status apply_blocked_policy(const SkipOptions& options, const fs::path& path, const AppError& error) {
  if (error.code != "FILE_IN_USE" && error.code != "PERMISSION_DENIED") return fail(error);
  if (options.skip_all) return {};
  if (matches_skip_key(options, path)) return {};
  return fail(error);
}

Status copy_file_verified(const fs::path& source, const fs::path& temp, const fs::path& space_folder,
                          const SkipOptions& options, CopyScope scope) {
  // As a standalone source, inside_walk is false, so a link given as the source is followed.
  return FileCopy{source, temp, space_folder, options, scope, false}.run();
}

Status copy_folder_verified(const fs::path& source, const fs::path& temp, const fs::path& space_folder,
                            const SkipOptions& options, CopyScope scope) {
  FileStat st;
  if (file_system().stat(source, st, true) != 0 || st.kind != EntryKind::Directory) {
    // A source that is not a directory, or cannot be stat'ed, goes through the single-file copy.
    return copy_file_verified(source, temp, space_folder, options, scope);
  }
  return copy_tree(source, temp, space_folder, options, scope);
}

Status check_import_source_readable(const fs::path& source) {
  FileStat st;
  if (const int err = file_system().stat(source, st, true); err) {
    return fail(app_error_from_errno("FILE_NOT_FOUND", "导入源文件不存在或无法读取。", err, true));
  }
  int fd = -1;
  int err = 0;
  if (st.kind == EntryKind::Directory) {
    err = file_system().open(source, O_RDONLY | O_DIRECTORY, 0, fd);
    if (!err) {
      FdGuard guard(fd);
      std::vector<DirEntry> names;
      // A folder counts as readable only if it can be opened and listed.
      err = file_system().list_directory(fd, names);
    }
  } else {
    // A pipe would block the open; only regular files are read as sources.
    err = st.kind == EntryKind::File ? file_system().open(source, O_RDONLY, 0, fd) : EINVAL;
    // The descriptor is closed at once, because only whether it opens is checked.
    if (!err) file_system().close(fd);
  }
  if (err) return fail(blocked_error(source, err));
  return {};
}

Status check_carry_safe(const fs::path& source) {
  FileStat top;
  // A source that cannot be stat'ed is not refused here.
  if (file_system().stat(source, top, true) != 0) return {};
  bool special = top.kind == EntryKind::Other;
  if (top.kind == EntryKind::Directory) {
    walk_tree(source, [&](const WalkEntry& e) {
      if (!e.error && e.stat.kind == EntryKind::Other) {
        special = true;
        // The walk stops at the first special entry.
        return WalkStep::Stop;
      }
      return WalkStep::Continue;
    });
  }
  if (special) {
    return fail(app_error("FILE_UNSUPPORTED", "文件夹中含有管道、套接字或设备文件，无法安全移动，未执行操作。", false));
  }
  return {};
}

int remove_path_if_exists(const fs::path& path) { return remove_path_nofollow(path); }

// rename_noreplace fails rather than overwrite an existing final path; after the rename the parent
// folder is synced.
int commit_rename(const fs::path& temp, const fs::path& final_path) {
  if (const int err = file_system().rename_noreplace(temp, final_path); err) return err;
  (void)sync_directory(final_path.parent_path());
  return 0;
}

// For example, source /a/b.txt with tag "x" gives /a/.qv-tmp-x.
fs::path discard_path_for(const fs::path& source, std::string_view tag) {
  return source.parent_path() / (".qv-tmp-" + std::string(tag));
}

// The source is first renamed aside in its own folder and then removed there; a name clash is
// retried once with a fresh id. When the rename fails with EXDEV, EBUSY or EINVAL, the source is
// removed in place.
int discard_source(const fs::path& source, std::string_view tag) {
  std::string name(tag.empty() ? new_id() : std::string(tag));
  fs::path aside = discard_path_for(source, name);
  int err = file_system().rename_noreplace(source, aside);
  if (err == EEXIST) {
    aside = discard_path_for(source, new_id());
    err = file_system().rename_noreplace(source, aside);
  }
  if (err == EXDEV || err == EBUSY || err == EINVAL) return remove_path_nofollow(source);
  if (err) return err;
  const fs::path parent = source.parent_path();
  (void)sync_directory(parent);
  (void)remove_path_nofollow(aside);
  (void)sync_directory(parent);
  return 0;
}

Status commit_temp_target(const fs::path& source, const fs::path& destination, const fs::path& temp,
                          std::string_view tag) {
  // Refused because copying the source would then include its own copy.
  if (is_same_or_descendant(temp, source) || is_same_or_descendant(destination, source)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "目标位于源文件夹之内，未执行操作。", false));
  }
  // Carry scope with no skips; free space is checked on the folder that holds the temp.
  if (auto copied = copy_folder_verified(source, temp, temp.parent_path(), SkipOptions{}, CopyScope::Carry);
      !copied) {
    return copied;
  }
  file_system().checkpoint("commit.copied");
  if (const int err = commit_rename(temp, destination); err) {
    (void)remove_path_nofollow(temp);
    return fail(temp_error("目标已校验但无法提交正式路径，原件保持不变。", err));
  }
  file_system().checkpoint("commit.renamed");
  // The destination already exists at this point, so a discard failure leaves two copies and is
  // reported as SOURCE_DELETE_FAILED.
  if (const int err = discard_source(source, tag); err) {
    return fail(app_error_from_errno("SOURCE_DELETE_FAILED", "目标已完整生成，但源内容无法删除，形成两份内容。", err,
                                     true));
  }
  file_system().checkpoint("commit.discarded");
  return {};
}

}  // namespace qv::workspace
