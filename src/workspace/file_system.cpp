/*
 * Wraps Linux system calls (statx, openat, renameat2, sync_file_range, statvfs and others) so that
 * each operation returns 0 or an errno value instead of throwing. A process-wide atomic pointer
 * selects the FileSystem that file_system() hands out; it starts at real_fs, and ScopedFileSystem
 * swaps in a replacement for its own lifetime, then restores the previous one. FdGuard,
 * path_exists_nofollow and sync_directory all go through file_system(), so a replacement also sees
 * their calls. The last part formats timestamps as fixed-width UTC text with millisecond
 * precision, and compares stored text against that form.
 */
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
// ScopedFileSystem exchanges with acq_rel and restores with release, while file_system() loads
// with acquire. A replacement installed on one thread is therefore seen fully built by readers on
// other threads.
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
  // Only the permission, setuid, setgid and sticky bits are kept here; the file type bits are
  // carried by kind instead.
  out.mode = sx.stx_mode & 07777;
  out.mtime = timespec{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  out.atime = timespec{static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  // When the filesystem reports no birth time, btime falls back to mtime, so the field is always
  // set.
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
  // An empty path is reported as ENOENT rather than passed on to statx.
  if (path.empty()) return ENOENT;
  return do_statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, out);
}

int FileSystem::stat_at(int dir_fd, const char* name, FileStat& out) {
  // Never follows a final symlink, so a link found during a walk is described as Symlink and not
  // as its target.
  return do_statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, out);
}

// AT_EMPTY_PATH with an empty name makes statx describe the descriptor itself.
int FileSystem::fstat(int fd, FileStat& out) { return do_statx(fd, "", AT_EMPTY_PATH, out); }

int FileSystem::open(const fs::path& path, int flags, mode_t mode, int& fd) {
  if (path.empty()) return ENOENT;
  // Retried while interrupted by a signal; O_CLOEXEC is always added to the caller's flags.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int FileSystem::open_directory(int dir_fd, const char* name, int& fd) {
  // O_NOFOLLOW makes the call fail when name is a symlink, so a walk never descends through a
  // link.
  fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int FileSystem::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int FileSystem::read(int fd, void* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    // A single read, which may return fewer bytes than asked; got is 0 at end of file.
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
    // A zero-byte write would otherwise loop forever, so it is reported as EIO; partial writes
    // advance p and repeat.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int FileSystem::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int FileSystem::write_back(int fd, std::uint64_t offset, std::uint64_t length, bool wait) {
  // With wait, the call waits for earlier writeback, starts writing and waits for completion, and
  // only then drops the cached pages; the fadvise result is ignored.
  const unsigned flags = wait ? SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER
                              : SYNC_FILE_RANGE_WRITE;
  if (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags) != 0) return errno;
  if (wait) (void)::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
  return 0;
}

void FileSystem::advise_sequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int FileSystem::list_directory(int fd, std::vector<DirEntry>& out) {
  out.clear();
  // Works on a duplicate because closedir closes the descriptor that fdopendir took, which leaves
  // the caller's fd open. The duplicate shares the file offset, hence the rewinddir.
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
    // Cleared so that readdir's null at end of stream (errno unchanged, err 0) can be told apart
    // from a real failure. On failure, out keeps the entries read so far.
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
  // Fails with EEXIST instead of overwriting an existing target.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int FileSystem::remove_at(int dir_fd, const char* name, bool directory) {
  return ::unlinkat(dir_fd, name, directory ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
}

int FileSystem::read_link(const fs::path& path, std::string& target) {
  // readlink neither terminates the text nor reports truncation, so a result that fills the buffer
  // is retried at double size. For example, a 300-byte target returns 256 and is retried at 512,
  // which returns 300.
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
  // Computed in 128 bits and clamped, so f_bavail times f_frsize cannot overflow 64 bits.
  const unsigned __int128 product = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
  bytes = product > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(product);
  return 0;
}

// Does nothing in the base class.
void FileSystem::checkpoint(std::string_view) {}

FileSystem& file_system() { return *current_fs.load(std::memory_order_acquire); }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current_fs.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current_fs.store(previous_, std::memory_order_release); }

int FdGuard::close_now() {
  // Unlike reset, returns the close error; either way fd_ becomes -1, so the descriptor is never
  // closed twice.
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

// Fsyncing the folder makes its entry changes durable. On an fsync error the guard still closes
// the descriptor, and a close error is reported too.
int sync_directory(const fs::path& folder) {
  int fd = -1;
  if (const int err = file_system().open(folder, O_RDONLY | O_DIRECTORY, 0, fd); err) return err;
  FdGuard guard(fd);
  if (const int err = file_system().fsync(fd); err) return err;
  return guard.close_now();
}

}  // namespace qv::workspace

namespace qv::workspace {
namespace {
// Writes the 24 characters of the common case into `out`; false for years outside 0-9999.
bool format_file_time(const timespec& t, char* out, std::string* odd) {
  // Floor to whole milliseconds, also before 1970; the civil date from the day count
  // (H. Hinnant's algorithm), without gmtime's locking: a tree walk formats two per entry.
  long long ms_total = static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  // tv_nsec is never negative, so the division above already floors. For t = -1 s: ms_total is
  // -1000, which gives ms_of_day 86399000 and days -1, that is 1969-12-31T23:59:59.000Z.
  long long days = ms_total / 86400000;
  long long ms_of_day = ms_total % 86400000;
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    days -= 1;
  }
  // The day count is shifted to start on 0000-03-01, so the leap day ends each shifted year;
  // 146097 is the number of days in a 400-year era.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so values 10 and 11 are January and February, which belong to the
  // next civil year.
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const long long h = ms_of_day / 3600000, mi = ms_of_day / 60000 % 60, sec = ms_of_day / 1000 % 60,
                  ms = ms_of_day % 1000;
  // Such years do not fit four digits; the snprintf text is handed back through odd and out is
  // left unwritten.
  if (year < 0 || year > 9999) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, month, day, h, mi, sec,
                  ms);
    if (odd) *odd = buf;
    return false;
  }
  const auto two = [&](int at, long long v) {
    out[at] = static_cast<char>('0' + v / 10);
    out[at + 1] = static_cast<char>('0' + v % 10);
  };
  // For example, 2024-03-05 13:07:09.045 fills out as 2024-03-05T13:07:09.045Z. With ms 45,
  // out[20] is '0' and two(21, 45) writes "45".
  two(0, year / 100);
  two(2, year % 100);
  out[4] = '-';
  two(5, month);
  out[7] = '-';
  two(8, day);
  out[10] = 'T';
  two(11, h);
  out[13] = ':';
  two(14, mi);
  out[16] = ':';
  two(17, sec);
  out[19] = '.';
  out[20] = static_cast<char>('0' + ms / 100);
  two(21, ms % 100);
  out[23] = 'Z';
  return true;
}
}  // namespace

std::string file_time_text(const timespec& t) {
  char out[24];
  std::string odd;
  // out carries no terminator, so the string is built with an explicit length of 24.
  if (!format_file_time(t, out, &odd)) return odd;
  return std::string(out, 24);
}

bool file_time_equals(const std::optional<std::string>& text, const timespec& t) {
  // An absent text never equals any time. An out-of-range year is compared against the longer
  // snprintf form instead.
  if (!text) return false;
  char out[24];
  if (!format_file_time(t, out, nullptr)) return *text == file_time_text(t);
  return std::string_view(*text) == std::string_view(out, 24);
}
}  // namespace qv::workspace
