#pragma once
// Writing a whole buffer to a file descriptor, as the small stores need it.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace qv {

// Writes every byte (retrying short and interrupted writes); 0, or the errno that stopped it.
inline int write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

inline int write_all(int fd, std::string_view bytes) { return write_all(fd, bytes.data(), bytes.size()); }

}  // namespace qv
