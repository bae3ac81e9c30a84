#pragma once
// Read access to a ZIP package for the text readers and the previews. Every part is
// read whole and decompressed under a size bound: a small archive can claim to expand
// into gigabytes, so one part may yield at most `kMaxPartBytes` and one package at most
// `kMaxPackageBytes` in total before reading stops with an error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::office {

inline constexpr std::uint64_t kMaxPartBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// A reading failure of the ZIP layer: the open step (an IoError) or the archive.
struct ZipReadError {
  bool io = false;  // the file itself could not be opened
  IoError io_error;
  std::string text;  // the reader's description
};

class ZipPackage {
 public:
  static std::expected<ZipPackage, ZipReadError> open(const std::filesystem::path& path);
  ZipPackage(ZipPackage&&) noexcept;
  ZipPackage& operator=(ZipPackage&&) noexcept;
  ~ZipPackage();

  // The entry names in central-directory order; the text of the first entry that
  // cannot be read.
  std::expected<std::vector<std::string>, std::string> entry_names() const;
  // The decompressed bytes of the entry with exactly this name.
  std::expected<std::string, std::string> read(std::string_view name);

 private:
  struct Impl;
  explicit ZipPackage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::office
