#include "workspace/file_system.hpp"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qv::workspace {

namespace {

RealFileSystem real_fs;
std::atomic<FileSystem*> current_fs{&real_fs};

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

void fill(const struct statx& sx, FileStat& out) {
  out.kind = kind_of(sx.stx_mode);
  out.size = sx.stx_size;
  out.mode = sx.stx_mode & 07777;
  out.mtime = timespec{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  out.atime = timespec{static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  if (sx.stx_mask & STATX_BTIME) {
    out.btime = timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
  } else {
    out.btime = out.mtime;
  }
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.inode = sx.stx_ino;
}

int do_statx(int dir_fd, const char* name, int flags, FileStat& out) {
  struct statx sx {};
  if (::statx(dir_fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  fill(sx, out);
  return 0;
}

}  // namespace

int FileSystem::stat(const fs::path& path, FileStat& out, bool follow) {
  if (path.empty()) return ENOENT;
  return do_statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

int FileSystem::stat_at(int dir_fd, const char* name, FileStat& out) {
  return do_statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, out);
}

int FileSystem::fstat(int fd, FileStat& out) { return do_statx(fd, "", AT_EMPTY_PATH, out); }

int FileSystem::open(const fs::path& path, int flags, mode_t mode, int& fd) {
  if (path.empty()) return ENOENT;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int FileSystem::open_directory(int dir_fd, const char* name, int& fd) {
  fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int FileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int FileSystem::read(int fd, void* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int FileSystem::write(int fd, const void* buffer, std::size_t size) {
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FileSystem::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int FileSystem::list_directory(int fd, std::vector<DirEntry>& out) {
  out.clear();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  ::rewinddir(dir);
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back(DirEntry{e->d_name});
  }
  ::closedir(dir);
  return err;
}

int FileSystem::make_directory(const fs::path& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

int FileSystem::rename_noreplace(const fs::path& from, const fs::path& to) {
  if (from.empty() || to.empty()) return ENOENT;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int FileSystem::remove_at(int dir_fd, const char* name, bool directory) {
  return ::unlinkat(dir_fd, name, directory ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int FileSystem::read_link(const fs::path& path, std::string& target) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      target = std::move(buf);
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

int FileSystem::make_symlink(const std::string& target, const fs::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

int FileSystem::set_times(int fd, const timespec& atime, const timespec& mtime) {
  const timespec times[2] = {atime, mtime};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

int FileSystem::set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int FileSystem::free_space(const fs::path& folder, std::uint64_t& bytes) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return errno;
  const unsigned __int128 product = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
  bytes = product > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(product);
  return 0;
}

void FileSystem::checkpoint(std::string_view) {}

FileSystem& file_system() { return *current_fs.load(std::memory_order_acquire); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current_fs.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current_fs.store(previous_, std::memory_order_release); }

int FdGuard::close_now() {
  if (fd_ < 0) return 0;
  const int err = file_system().close(fd_);
  fd_ = -1;
  return err;
}

void FdGuard::reset() {
  if (fd_ >= 0) {
    file_system().close(fd_);
    fd_ = -1;
  }
}

bool path_exists_nofollow(const fs::path& path) {
  FileStat st;
  return file_system().stat(path, st, false) == 0;
}

int sync_directory(const fs::path& folder) {
  int fd = -1;
  if (const int err = file_system().open(folder, O_RDONLY | O_DIRECTORY, 0, fd); err) return err;
  FdGuard guard(fd);
  if (const int err = file_system().fsync(fd); err) return err;
  return guard.close_now();
}

}  // namespace qv::workspace

namespace qv::workspace {
std::string file_time_text(const timespec& t) {
  // Floor to whole milliseconds, also before 1970.
  long long secs = t.tv_sec;
  long long ms = t.tv_nsec / 1000000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  const time_t s = static_cast<time_t>(secs);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}
}  // namespace qv::workspace
