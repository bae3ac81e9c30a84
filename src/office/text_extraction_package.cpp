/*
 * Opens a ZIP file through a file descriptor with libzip and reads its entries whole. Every read
 * on one ZipPackage draws on a single running budget held in Impl. `read` finds an entry by its
 * exact name and decompresses it in 64 KiB chunks. It fails as soon as the part would pass the
 * smaller of the per-part limit and the budget still left. The budget is lowered only after a read
 * that succeeds.
 */
#include "office/text_extraction_package.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

namespace qv::office {

struct ZipPackage::Impl {
  zip_t* archive = nullptr;
  // Starts at the package limit and shrinks by the size of each part that is read successfully, so
  // the limit covers all reads on this package together.
  std::uint64_t budget = kMaxPackageBytes;
  ~Impl() {
    // The archive was opened read-only; zip_discard frees it without writing anything back.
    if (archive) zip_discard(archive);
  }
};

ZipPackage::ZipPackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipPackage::ZipPackage(ZipPackage&&) noexcept = default;
ZipPackage& ZipPackage::operator=(ZipPackage&&) noexcept = default;
ZipPackage::~ZipPackage() = default;

std::expected<ZipPackage, ZipReadError> ZipPackage::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Setting `io` to true marks a failure to open the file itself rather than a fault in the
    // archive; the text comes from the same errno.
    return std::unexpected(ZipReadError{true, IoError::from_errno(err), IoError::from_errno(err).text});
  }
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(ZipReadError{false, {}, std::move(text)});
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  return ZipPackage(std::move(impl));
}

std::expected<std::vector<std::string>, std::string> ZipPackage::entry_names() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), 0);
    if (!name) return std::unexpected(std::string(zip_strerror(impl_->archive)));
    names.emplace_back(name);
  }
  return names;
}

std::expected<std::string, std::string> ZipPackage::read(std::string_view name) {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(impl_->archive, key.c_str(), 0);
  if (index < 0) return std::unexpected("entry not found: " + key);
  zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(std::string(zip_strerror(impl_->archive)) + ": " + key);
  // With 200 MiB already read, 56 MiB of budget remain, so this part may grow to min(64 MiB, 56
  // MiB) = 56 MiB.
  const std::uint64_t limit = std::min(kMaxPartBytes, impl_->budget);
  std::string out;
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      std::string text = std::string(zip_file_strerror(file)) + ": " + key;
      zip_fclose(file);
      return std::unexpected(std::move(text));
    }
    if (n == 0) break;
    // The check comes before the append, so `out` never grows past `limit`, even for one chunk.
    if (out.size() + static_cast<std::uint64_t>(n) > limit) {
      zip_fclose(file);
      return std::unexpected("entry expands beyond the " + std::to_string(limit) + "-byte read limit: " + key);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // A nonzero close result rejects the whole part, and the budget is left as it was.
  if (zip_fclose(file) != 0) return std::unexpected("checksum or read error: " + key);
  // Cannot go below zero: `out.size()` is at most `limit`, which is at most `budget`.
  impl_->budget -= out.size();
  return out;
}

}  // namespace qv::office
