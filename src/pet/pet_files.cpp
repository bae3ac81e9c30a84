/*
 * Writes, replaces and reads whole files with POSIX calls. A replacement first writes and syncs a
 * temporary sibling through write_whole_file. It then renames that file over the target and syncs
 * the folder, so the rename itself reaches the disk.
 */
#include "pet/pet_files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/fd_io.hpp"

namespace qv::pet {

std::optional<IoError> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return IoError::from_errno(errno);
  if (const int err = write_all(fd, bytes)) {
    ::close(fd);
    return IoError::from_errno(err);
  }
  if (::fsync(fd) != 0) {
    // errno is saved before close, which may overwrite it, so the reported error is the fsync
    // error.
    const int err = errno;
    ::close(fd);
    return IoError::from_errno(err);
  }
  if (::close(fd) != 0) return IoError::from_errno(errno);
  return std::nullopt;
}

std::optional<IoError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  // For a target "selected.json" the temporary file is "selected.json.<hex>.tmp" in the same
  // folder, so the rename stays within one file system.
  temp += "." + random_hex(6) + ".tmp";
  if (auto err = write_whole_file(temp, bytes)) {
    ::unlink(temp.c_str());
    return err;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return IoError::from_errno(err);
  }
  sync_folder(path.parent_path());
  return std::nullopt;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // Directories and devices are refused, as is a path that cannot be opened at all.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried. Any other read error gives nullopt, never partial content.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace qv::pet
