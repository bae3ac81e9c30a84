#pragma once
// The file-system seam of the workspace engine. Every call the engine makes to the
// disk goes through `file_system()`, so tests can choose the free space, make one
// call fail with a chosen errno, or stop the process at a chosen step. Production
// code runs the real system calls (RealFileSystem).
//
// All calls return 0 or an errno value; nothing here throws.
#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::workspace {

namespace fs = std::filesystem;

enum class EntryKind { File, Directory, Symlink, Other };

struct FileStat {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  mode_t mode = 0;
  timespec mtime{};
  timespec atime{};
  timespec btime{};  // creation time when the file system keeps one, else mtime
  dev_t device = 0;
  ino_t inode = 0;
};

struct DirEntry {
  std::string name;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Metadata of a path (`follow` follows a final symbolic link) or of `name` inside an
  // open folder (never follows).
  virtual int stat(const fs::path& path, FileStat& out, bool follow);
  virtual int stat_at(int dir_fd, const char* name, FileStat& out);
  virtual int fstat(int fd, FileStat& out);

  virtual int open(const fs::path& path, int flags, mode_t mode, int& fd);
  // Opens a folder without following a final link: AT_FDCWD with a path, or a folder fd and a name.
  virtual int open_directory(int dir_fd, const char* name, int& fd);
  virtual int close(int fd);
  virtual int read(int fd, void* buffer, std::size_t size, std::size_t& got);
  // Writes all `size` bytes (short writes and EINTR are retried).
  virtual int write(int fd, const void* buffer, std::size_t size);
  virtual int fsync(int fd);
  // Starts writing a range of a file to the disk, so a long copy writes as it goes
  // instead of all at its flush. With `wait`, waits until the range is written and
  // lets the page cache drop it (the copy will not read it again).
  virtual int write_back(int fd, std::uint64_t offset, std::uint64_t length, bool wait);
  // The file will be read from start to end (a larger read-ahead).
  virtual void advise_sequential(int fd);
  // Entry names of an open folder, in the order the file system lists them ("." and ".." left out).
  virtual int list_directory(int fd, std::vector<DirEntry>& out);

  virtual int make_directory(const fs::path& path, mode_t mode);
  // Rename that refuses to replace (EEXIST when the target exists).
  virtual int rename_noreplace(const fs::path& from, const fs::path& to);
  virtual int remove_at(int dir_fd, const char* name, bool directory);
  virtual int read_link(const fs::path& path, std::string& target);
  virtual int make_symlink(const std::string& target, const fs::path& link);
  virtual int set_times(int fd, const timespec& atime, const timespec& mtime);
  virtual int set_mode(int fd, mode_t mode);
  // Bytes available to this user on the volume that holds `folder`.
  virtual int free_space(const fs::path& folder, std::uint64_t& bytes);

  // A named point of an operation (journal steps and the like); nothing happens here.
  virtual void checkpoint(std::string_view step);
};

// The real system calls.
class RealFileSystem : public FileSystem {};

// The seam in use: the real one unless a test installed another.
FileSystem& file_system();

// Installs `replacement` for the life of this object (tests only; not thread-safe
// against running operations).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// Closes its descriptor through the seam when it goes out of scope.
class FdGuard {
 public:
  FdGuard() = default;
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(FdGuard&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FdGuard& operator=(FdGuard&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~FdGuard() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the close's errno.
  int close_now();
  void reset();

 private:
  int fd_ = -1;
};

// True when something (a link included) exists under the path.
bool path_exists_nofollow(const fs::path& path);
// fsync of a folder (its entries), the step after a rename or a creation in it.
int sync_directory(const fs::path& folder);

}  // namespace qv::workspace

namespace qv::workspace {
// A file time in UTC as RFC 3339 with milliseconds (cut, not rounded) and "Z".
std::string file_time_text(const timespec& t);
// Whether a stored time text is that file time (no text is made in the common case).
bool file_time_equals(const std::optional<std::string>& text, const timespec& t);
}  // namespace qv::workspace
