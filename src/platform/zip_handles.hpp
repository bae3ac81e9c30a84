#pragma once
// Owners for libzip's archive and entry handles, and the library's error texts, for the
// readers of untrusted archives (pet packs, the AI runtime module).
#include <zip.h>

#include <string>

#include "core/app_error.hpp"

namespace qv::platform {

// libzip's text for one of its error codes.
inline std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// A libzip error as an I/O error: the system's code when there is one, else its text.
inline IoError zip_io_error(zip_error_t* e) {
  if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0)
    return IoError::from_errno(zip_error_code_system(e));
  return IoError::made("InvalidData", zip_error_strerror(e));
}

// An archive opened for reading, closed without writing anything.
struct ZipArchive {
  zip_t* za = nullptr;
  ZipArchive() = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

// One entry opened for reading.
struct ZipEntryFile {
  zip_file_t* zf = nullptr;
  ZipEntryFile() = default;
  ZipEntryFile(const ZipEntryFile&) = delete;
  ZipEntryFile& operator=(const ZipEntryFile&) = delete;
  ~ZipEntryFile() {
    if (zf) zip_fclose(zf);
  }
};

}  // namespace qv::platform
