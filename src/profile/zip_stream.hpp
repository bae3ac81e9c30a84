#pragma once
// A ZIP archive written front to back on one file descriptor: deflated entries with
// data descriptors, no ZIP64, every entry dated 1980-01-01 00:00, then the central
// directory. Writes go through the workspace file-system seam.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace qv::profile {

class ZipStream {
 public:
  explicit ZipStream(int fd) : fd_(fd) {}
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // Starts an entry. False with `zip_error()` set when the name is taken, too long,
  // or the header cannot be written (`os_error()` then holds its errno).
  bool start_entry(std::string_view name);
  // Deflates bytes into the open entry; an errno on a failed write, else 0.
  int write(const void* data, std::size_t size);
  // Ends the open entry (the rest of its deflate stream and its descriptor): an errno
  // on a failed write, else 0. start_entry and finish end an entry still open.
  int end_entry();
  // Writes the central directory; false as start_entry.
  bool finish();

  const std::string& zip_error() const { return zip_error_; }
  int os_error() const { return os_error_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  int put(const void* data, std::size_t size);
  int pump(int flush);
  bool refuse(std::string text, int err = 0);

  int fd_;
  std::uint64_t written_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> names_;
  bool open_ = false;
  z_stream z_{};
  bool z_ready_ = false;
  std::vector<unsigned char> out_;
  std::string zip_error_;
  int os_error_ = 0;
};

}  // namespace qv::profile
