#pragma once
// The ZIP container of workspace backups.
//
// Writing: every entry is deflated at zlib's default level, dated 1980-01-01 00:00:00,
// carries a Unix mode in its external attributes and never announces ZIP64 large-file
// use. Large files are compressed in pieces on worker threads (each piece primed with
// the 32 KiB before it, so the pieces form one deflate stream) while one thread writes
// them in order; the local header is patched with the CRC and sizes once an entry ends.
//
// Reading: an archive is untrusted. The end records and the central directory are
// bounds-checked against the file, and an entry's bytes are inflated only up to the
// size the archive declares: one byte more, a short stream or a CRC mismatch is an error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::storage {

// The hard limits of a restore. A backup checks the same ones while it writes, so it
// never reports "ready" for an archive the restore would refuse.
struct ArchiveLimits {
  std::uint64_t archive_bytes = 2147483648ULL;   // the whole archive file
  std::uint64_t entry_count = 100000;            // entries in the central directory
  std::uint64_t entry_bytes = 1073741824ULL;     // one entry, uncompressed
  std::uint64_t database_bytes = 536870912ULL;   // "database/app.db", uncompressed
  std::uint64_t total_bytes = 8589934592ULL;     // all entries, uncompressed
};

// SHA-256 as 64 lower-case hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex_digest();  // once

 private:
  void* ctx_;
};

// ---- entry names -----------------------------------------------------------------

// The name with every "\" replaced by "/".
std::string normalize_entry_name(std::string_view name);
// NUL, a leading "/" or "\", a drive prefix ("C:") or any ".." component (with "/" and
// "\" both taken as separators): such a name is never joined to a folder.
bool is_unsafe_entry_name(std::string_view name);
// The components of a relative name split at "/", empty and "." parts left out: where
// the name lands below the folder it is joined to.
std::vector<std::string_view> name_components(std::string_view name);
std::string joined_components(std::string_view name);
// A manifest path: after trimming white space not empty, relative, made of ordinary
// names and "." parts with "/" or "\" as separators, no drive or network prefix, no
// ".." part and no NUL. Result: the path unchanged. Else DATABASE_CORRUPTED
// "备份文件路径越出了受管目录。".
Result<std::string> validate_manifest_path(std::string_view path);

// ---- writing ---------------------------------------------------------------------

// A buffer of file bytes handed to the writer (it recycles them).
using ArchiveChunk = std::vector<std::uint8_t>;

class ArchiveWriter {
 public:
  // `fd`: an empty file open for writing, owned by the caller. `max_bytes`: the archive
  // may not grow past it (the error `limit_error`). `threads`: compression workers.
  ArchiveWriter(int fd, std::uint64_t max_bytes, AppError limit_error, unsigned threads);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  static constexpr std::size_t chunk_size = 1 << 20;

  // A folder entry ("name/"), no data.
  Status add_directory(std::string_view name);
  // A file entry: begin_file, then the bytes in order through feed(), then end_file().
  // `write_error` is the message of a failed write of this entry's bytes.
  Status begin_file(std::string_view name, std::string_view write_error);
  // An empty buffer with room for chunk_size bytes.
  ArchiveChunk take_chunk();
  // The first `size` bytes of `chunk` are the entry's next bytes.
  Status feed(ArchiveChunk chunk, std::size_t size);
  Status end_file();
  // Writes the central directory and the end records. Nothing may follow.
  Status finish();
  // The first failure of the writer thread, if any.
  std::optional<AppError> failure() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// ---- reading ---------------------------------------------------------------------

struct ArchiveEntry {
  std::string name;  // as stored (UTF-8; invalid bytes replaced by U+FFFD)
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint64_t local_offset = 0;
  std::uint32_t external_attributes = 0;

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  // Made on Unix with the link file type in its mode.
  bool is_symlink() const;
};

struct ArchiveDirectory {
  std::uint64_t entry_count = 0;
  std::uint64_t offset = 0;  // of the central directory
  std::uint64_t size = 0;
};

// The end records of an archive of `file_size` bytes; none when they are missing or
// point outside the file.
std::optional<ArchiveDirectory> read_archive_directory(int fd, std::uint64_t file_size);
// The central directory's entries; none when a record is malformed or out of bounds.
std::optional<std::vector<ArchiveEntry>> read_central_directory(int fd, const ArchiveDirectory& dir);
// The offset of an entry's data after its local header, none when the entry cannot be
// read: a bad header, data past the central directory, encryption, or a method other
// than stored and deflate.
std::optional<std::uint64_t> entry_data_offset(int fd, const ArchiveDirectory& dir, const ArchiveEntry& entry);

// Inflates an entry into `out_fd` (when >= 0), feeding `digest`. Fails with the errno
// of a read or write, or a data error (EBADMSG) when the stream is broken, yields one
// byte more or less than declared, or its CRC differs.
int extract_entry(int archive_fd, const ArchiveEntry& entry, std::uint64_t data_offset, int out_fd,
                  Sha256& digest);

}  // namespace qv::storage
