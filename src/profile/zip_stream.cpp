/*
 * Writes a ZIP archive front to back without seeking. Each entry is a local header with zero CRC
 * and sizes, then a raw deflate stream, then a data descriptor carrying the real CRC and sizes.
 * finish appends the central directory and its end record. One z_stream is set up on the first
 * entry and reset for each later one. entries_ keeps the name, CRC, sizes and header offset of
 * each entry for the directory, and written_ counts every byte put so offsets stay exact. Calls go
 * start_entry, any number of writes, optionally end_entry, then finish.
 */
#include "profile/zip_stream.hpp"

#include <cerrno>
#include <cstring>

#include "workspace/file_system.hpp"

namespace qv::profile {

namespace {

constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kMadeByUnix = (3u << 8) | kVersion;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
// Size of the deflate output buffer; pump hands it to the file each time deflate fills it.
constexpr std::size_t kOutChunk = 1u << 16;
// Largest value a 32-bit ZIP field holds; offsets and sizes past it are refused.
constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;

// ZIP fields are little-endian: low byte first.
void le16(std::string& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& b, std::uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// The descriptor flag is always set. The UTF-8 name flag is added when any byte is 0x80 or above,
// so a pure ASCII name carries only the descriptor flag.
std::uint16_t flags_for(std::string_view name) {
  std::uint16_t flags = kFlagDescriptor;
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) return flags | kFlagUtf8;
  return flags;
}

}  // namespace

ZipStream::~ZipStream() {
  if (z_ready_) deflateEnd(&z_);
}

// Returns false so callers can return it directly; err stays 0 when no OS error is involved.
bool ZipStream::refuse(std::string text, int err) {
  zip_error_ = std::move(text);
  os_error_ = err;
  return false;
}

// written_ grows only after a successful write, since it supplies every entry offset and the
// directory offset.
int ZipStream::put(const void* data, std::size_t size) {
  if (size == 0) return 0;
  if (const int err = workspace::file_system().write(fd_, data, size); err) return err;
  written_ += size;
  return 0;
}

// Runs deflate over the pending input and writes what it produced.
int ZipStream::pump(int flush) {
  Entry& e = entries_.back();
  for (;;) {
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    const int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return EIO;
    // What deflate filled in this round, e.g. avail_out left at 1000 of 65536 means 64536 bytes go
    // out.
    const std::size_t produced = out_.size() - z_.avail_out;
    if (const int err = put(out_.data(), produced); err) return err;
    e.compressed += produced;
    // Z_FINISH loops until deflate reports the stream end. Otherwise the round is over once all
    // input is taken and the buffer was not filled, since a full buffer may hold back more output.
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return 0;
    } else if (z_.avail_in == 0 && z_.avail_out != 0) {
      return 0;
    }
  }
}

bool ZipStream::start_entry(std::string_view name) {
  if (open_) {
    if (const int err = end_entry(); err) return refuse(std::strerror(err), err);
  }
  // names_ has a transparent comparator, so the view is looked up without building a string.
  if (names_.contains(name)) return refuse("duplicate file name: " + std::string(name));
  if (name.size() > 0xFFFF) return refuse("file name too long");
  // The new header's offset goes into a 32-bit field, so it must not pass the limit.
  if (written_ > kZip32Limit) return refuse("archive too large for a ZIP file without ZIP64");
  if (!z_ready_) {
    // Negative window bits give a raw deflate stream with no zlib wrapper, which is what method 8
    // entries hold.
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return refuse("deflate could not start");
    }
    z_ready_ = true;
    out_.resize(kOutChunk);
  } else if (deflateReset(&z_) != Z_OK) {
    return refuse("deflate could not restart");
  }
  Entry e;
  e.name = std::string(name);
  e.offset = written_;
  std::string h;
  le32(h, 0x04034b50);
  le16(h, kVersion);
  le16(h, flags_for(name));
  le16(h, kDeflated);
  le16(h, kDosTime);
  le16(h, kDosDate);
  le32(h, 0);  // CRC and sizes follow the data in its descriptor
  le32(h, 0);
  le32(h, 0);
  le16(h, static_cast<std::uint32_t>(name.size()));
  le16(h, 0);
  h.append(name);
  // The entry is recorded only after its header is written, so a failed header leaves nothing for
  // the directory.
  if (const int err = put(h.data(), h.size()); err) return refuse(std::strerror(err), err);
  names_.insert(e.name);
  entries_.push_back(std::move(e));
  open_ = true;
  return true;
}

int ZipStream::write(const void* data, std::size_t size) {
  // With no open entry the bytes are dropped and 0 is returned.
  if (!open_ || size == 0) return 0;
  Entry& e = entries_.back();
  // CRC and uncompressed size run over the raw input; crc starts at 0, the initial value crc32_z
  // takes.
  e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, static_cast<const Bytef*>(data), size));
  e.size += size;
  z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z_.avail_in = static_cast<uInt>(size);
  return pump(Z_NO_FLUSH);
}

int ZipStream::end_entry() {
  if (!open_) return 0;
  // Cleared first, so a failure below does not leave the entry for start_entry or finish to end
  // again.
  open_ = false;
  z_.next_in = nullptr;
  z_.avail_in = 0;
  if (const int err = pump(Z_FINISH); err) return err;
  const Entry& e = entries_.back();
  // Checked after the finish, since only then is the compressed size known; a too-large entry
  // gives EFBIG and no descriptor.
  if (e.size > kZip32Limit || e.compressed > kZip32Limit) return EFBIG;
  std::string d;
  le32(d, 0x08074b50);
  le32(d, e.crc);
  le32(d, static_cast<std::uint32_t>(e.compressed));
  le32(d, static_cast<std::uint32_t>(e.size));
  return put(d.data(), d.size());
}

bool ZipStream::finish() {
  if (open_) {
    if (const int err = end_entry(); err) return refuse(std::strerror(err), err);
  }
  const std::uint64_t directory_offset = written_;
  if (directory_offset > kZip32Limit) return refuse("archive too large for a ZIP file without ZIP64");
  std::string c;
  for (const auto& e : entries_) {
    le32(c, 0x02014b50);
    le16(c, kMadeByUnix);
    le16(c, kVersion);
    le16(c, flags_for(e.name));
    le16(c, kDeflated);
    le16(c, kDosTime);
    le16(c, kDosDate);
    le32(c, e.crc);
    le32(c, static_cast<std::uint32_t>(e.compressed));
    le32(c, static_cast<std::uint32_t>(e.size));
    le16(c, static_cast<std::uint32_t>(e.name.size()));
    le16(c, 0);  // extra field
    le16(c, 0);  // comment
    le16(c, 0);  // disk
    le16(c, 0);  // internal attributes
    le32(c, kFileAttributes);
    le32(c, static_cast<std::uint32_t>(e.offset));
    c.append(e.name);
  }
  // Measured before the end record is appended, because the end record gives the size of the
  // directory entries alone.
  const std::uint64_t directory_size = c.size();
  le32(c, 0x06054b50);
  le16(c, 0);
  le16(c, 0);
  le16(c, static_cast<std::uint32_t>(entries_.size()));
  le16(c, static_cast<std::uint32_t>(entries_.size()));
  le32(c, static_cast<std::uint32_t>(directory_size));
  le32(c, static_cast<std::uint32_t>(directory_offset));
  le16(c, 0);
  if (const int err = put(c.data(), c.size()); err) return refuse(std::strerror(err), err);
  return true;
}

}  // namespace qv::profile
