/*
 * Builds a ZIP archive in memory with libzip. Entries go into a growable buffer source, zip_close
 * writes the archive into it, and the source is then reopened and read back into a byte vector.
 */
#include "zip_fixture.hpp"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace qv::desktop::testing {

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Kept so the source survives zip_close, which would otherwise free it along with the archive.
  zip_source_keep(target);
  zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) throw std::runtime_error("zip add");
    // The Unix mode goes into the high 16 bits of the external attributes.
    zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(e.mode) << 16);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  zip_source_open(target);
  zip_source_seek(target, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  zip_source_read(target, out.data(), zip_uint64_t(size));
  zip_source_close(target);
  zip_source_free(target);
  return out;
}

}  // namespace qv::desktop::testing
