/*
 * Moves a path into a freedesktop-style trash. data_home finds the home trash, and choose_trash
 * compares devices to pick either the home trash or a per-mount one under the mount top.
 * move_to_system_trash then claims a free name by creating the info file exclusively, and renames
 * the item under that same name into files/. Failures come back through io_failure as
 * PERMISSION_DENIED errors that carry the errno.
 */
#include "records/system_trash.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/fd_io.hpp"

namespace qv::records {

namespace fs = std::filesystem;

namespace {

// Candidate names run from name through name.10000. After that the move fails with EEXIST.
constexpr int kMaxNameTries = 10000;

std::unexpected<AppError> io_failure(int err, std::string_view what) {
  return fail(app_error_from_errno("PERMISSION_DENIED", what, err, true));
}

fs::path data_home() {
  // XDG_DATA_HOME counts only when it is an absolute path. An empty or relative value is ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    // A missing or relative HOME falls back to the passwd entry. If that also fails, "/" is used,
    // giving /.local/share.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return fs::path(home ? home : "/") / ".local" / "share";
}

// Creates every missing folder of `dir` (0700 for the ones made here) and checks that
// the last one is a real folder, not a link.
int ensure_private_dir(const fs::path& dir) {
  struct stat st {};
  // lstat does not follow a link, so a symlink standing at the path yields ENOTDIR instead of
  // being trusted as a folder.
  if (::lstat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (int e = ensure_private_dir(dir.parent_path())) return e;
  }
  // EEXIST is accepted because another process may create the folder between the lstat and the
  // mkdir. The lstat after it still checks the type.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (::lstat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Device of the nearest existing ancestor (the folder itself included).
std::optional<dev_t> device_of_nearest(fs::path p) {
  for (;;) {
    struct stat st {};
    // The home trash may not exist yet, so the walk climbs to the first ancestor that does and
    // takes its device.
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    p = p.parent_path();
  }
}

// The top folder of the mount that holds `path` (whose device is `dev`).
fs::path mount_top(const fs::path& path, dev_t dev) {
  fs::path top = path.parent_path();
  while (top.has_parent_path() && top.parent_path() != top) {
    struct stat st {};
    // Example: for /mnt/usb/docs/a.txt on a mount at /mnt/usb, top starts at /mnt/usb/docs, climbs
    // to /mnt/usb, and stops because /mnt lies on another device.
    if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
    top = top.parent_path();
  }
  return top;
}

struct TrashTarget {
  fs::path dir;
  fs::path top;  // empty for the home trash, whose info files hold absolute paths
};

Result<TrashTarget> choose_trash(const fs::path& path, dev_t item_dev) {
  fs::path home = data_home() / "Trash";
  auto home_dev = device_of_nearest(home);
  // The empty top tells the caller to record the absolute path.
  if (home_dev && *home_dev == item_dev) return TrashTarget{home, {}};

  fs::path top = mount_top(path, item_dev);
  const std::string uid = std::to_string(::getuid());
  // An administrator-made shared .Trash (a sticky folder, not a link) holds one folder per user.
  struct stat st {};
  fs::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    fs::path mine = shared / uid;
    // If the per-user folder inside .Trash cannot be made, the code falls through to .Trash-uid.
    if (ensure_private_dir(mine) == 0) return TrashTarget{mine, top};
  }
  fs::path own = top / (".Trash-" + uid);
  if (int e = ensure_private_dir(own)) return io_failure(e, "无法创建回收站目录。");
  // ensure_private_dir accepts a folder that already exists, so ownership is checked separately
  // here.
  if (::lstat(own.c_str(), &st) != 0 || st.st_uid != ::getuid())
    return io_failure(EACCES, "回收站目录不属于当前用户。");
  return TrashTarget{own, top};
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  // Local time is written with no zone offset.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

std::string candidate_name(const fs::path& name, int n) {
  // Example: report.pdf with n=3 gives report.3.pdf. A name with no extension, such as notes,
  // gives notes.3.
  if (n == 1) return name.string();
  std::string stem = name.stem().string();
  std::string ext = name.extension().string();
  return stem + "." + std::to_string(n) + ext;
}

// Errors are ignored here because the rename has already succeeded.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

fs::path home_trash_dir() { return data_home() / "Trash"; }

std::string trash_info_escape(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      // Each byte is encoded on its own, so a space becomes %20 and every byte of a multi-byte
      // UTF-8 character gets its own %XX.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

Result<TrashedItem> move_to_system_trash(const fs::path& path) {
  // A relative path, or one with no final name such as "/" or "/a/", is rejected before any
  // filesystem call.
  if (!path.is_absolute() || !path.has_filename()) return io_failure(EINVAL, "待删除路径无效。");
  struct stat item {};
  // lstat gives the device of a link itself, which matches how the rename moves the link and not
  // its target.
  if (::lstat(path.c_str(), &item) != 0) return io_failure(errno, "无法读取待删除文件。");

  auto target = choose_trash(path, item.st_dev);
  if (!target) return fail(target.error());
  const fs::path files = target->dir / "files";
  const fs::path info = target->dir / "info";
  if (int e = ensure_private_dir(files)) return io_failure(e, "无法创建回收站目录。");
  if (int e = ensure_private_dir(info)) return io_failure(e, "无法创建回收站目录。");

  // A per-mount trash records the path relative to its top, for example docs/a.txt.
  std::string recorded = target->top.empty() ? path.string() : path.lexically_relative(target->top).string();
  const std::string info_text =
      "[Trash Info]\nPath=" + trash_info_escape(recorded) + "\nDeletionDate=" + deletion_date() + "\n";

  const fs::path name = path.filename();
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string candidate = candidate_name(name, n);
    const fs::path info_path = info / (candidate + ".trashinfo");
    // The info file reserves the name: whoever creates it first owns it.
    int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return io_failure(errno, "无法写入回收站信息文件。");
    }
    int e = write_all(fd, info_text);
    // The fsync makes the info file durable before the item moves.
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      ::unlink(info_path.c_str());
      return io_failure(e, "无法写入回收站信息文件。");
    }
    const fs::path trashed = files / candidate;
    // RENAME_NOREPLACE refuses to overwrite an item already in files/. Because a rename cannot
    // cross devices, the trash chosen must share the item's device.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, trashed.c_str(), RENAME_NOREPLACE) != 0) {
      int err = errno;
      ::unlink(info_path.c_str());
      if (err == EEXIST) continue;  // a stray item without its info file holds the name
      return io_failure(err, "无法移动到回收站。");
    }
    // Both folders are synced so the removal from the source and the arrival in files/ are made
    // durable.
    sync_dir(files);
    sync_dir(path.parent_path());
    return TrashedItem{trashed, info_path};
  }
  return io_failure(EEXIST, "回收站中同名文件过多。");
}

}  // namespace qv::records
