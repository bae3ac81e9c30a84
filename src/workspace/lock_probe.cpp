#include "workspace/lock_probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/json.hpp"
#include "office/lock_file_signal.hpp"
#include "workspace/file_system.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

constexpr std::string_view kInUse = "文件可能正在被其他程序使用。";
constexpr std::string_view kNotPermitted = "当前用户没有修改该文件的权限。";
constexpr std::string_view kWalkFailed = "无法检查文件夹内全部内容的占用状态。";
constexpr std::string_view kSafe = "系统当前允许安全操作。";
constexpr std::string_view kSafeWithLockFile =
    "检测到 Office 锁文件信号，但系统当前允许安全操作；锁文件不作为阻断依据。";

bool is_permission_errno(int err) { return err == EACCES || err == EPERM || err == EROFS; }

AppError open_failure(int err) {
  if (is_permission_errno(err)) return app_error_from_errno("PERMISSION_DENIED", kNotPermitted, err, true);
  // Anything else (the file vanished, a lease held by another program, a device
  // error) means it cannot be changed now either.
  return app_error_from_errno("FILE_IN_USE", kInUse, err, true);
}

// A lock of another open file on any byte of the file: a POSIX record lock of another
// process or an open-file-description lock, then a whole-file flock.
bool held_by_another(int fd) {
  struct flock query;
  std::memset(&query, 0, sizeof query);
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd, LOCK_UN);
  return false;
}

bool is_directory_following(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_following(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

AppError walk_failure(const fs::path& where, int err) {
  AppError e = app_error("PERMISSION_DENIED", kWalkFailed, true);
  e.details = Json::object({{"walkError", where.string() + ": " + std::strerror(err)}});
  return e;
}

}  // namespace

void append_file_access_assessment(std::string& out, const FileAccessAssessment& a) {
  json::ObjectWriter w(out);
  w.boolean("canModifyNow", a.can_modify_now)
      .boolean("osLockDetected", a.os_lock_detected)
      .boolean("permissionDenied", a.permission_denied)
      .boolean("officeLockFileSignal", a.office_lock_file_signal)
      .str("message", a.message);
  w.end();
}

std::string file_access_assessment_json(const FileAccessAssessment& assessment) {
  std::string out;
  append_file_access_assessment(out, assessment);
  return out;
}

Status probe_file_writable(const fs::path& path) {
  // O_NONBLOCK: a file under a lease answers EWOULDBLOCK instead of waiting for the
  // holder; no O_CREAT and no O_TRUNC, so nothing on disk changes.
  int fd = -1;
  if (const int err = file_system().open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0, fd); err) {
    return fail(open_failure(err));
  }
  FdGuard guard(fd);
  if (held_by_another(fd)) return fail(app_error_from_errno("FILE_IN_USE", kInUse, EWOULDBLOCK, true));
  return {};
}

Status probe_path_writable(const fs::path& path) {
  if (!is_directory_following(path)) return probe_file_writable(path);

  // A link to a folder counts as that folder; inside it links are never followed.
  std::error_code ec;
  fs::path root = fs::canonical(path, ec);
  if (ec) root = path;
  std::optional<AppError> failure;
  const int root_err = walk_tree(root, [&](const WalkEntry& entry) {
    if (entry.error) {
      // A file removed between the listing and its metadata is no longer involved.
      if (entry.error == ENOENT && !entry.name.empty()) return WalkStep::Continue;
      failure = walk_failure(entry.path, entry.error);
      return WalkStep::Stop;
    }
    if (entry.stat.kind != EntryKind::File) return WalkStep::Continue;
    if (auto s = probe_file_writable(entry.path); !s) {
      failure = s.error();
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (root_err) return fail(walk_failure(root, root_err));
  if (failure) return fail(std::move(*failure));
  return {};
}

FileAccessAssessment assess_file_lock(const fs::path& path) {
  FileAccessAssessment a;
  a.office_lock_file_signal = is_regular_following(path) && office::office_lock_file_signal(path);
  if (auto s = probe_path_writable(path); s) {
    a.can_modify_now = true;
    a.message = std::string(a.office_lock_file_signal ? kSafeWithLockFile : kSafe);
  } else {
    a.os_lock_detected = s.error().code == "FILE_IN_USE";
    a.permission_denied = s.error().code == "PERMISSION_DENIED";
    a.message = s.error().message;
  }
  return a;
}

}  // namespace qv::workspace
