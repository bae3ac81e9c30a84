/*
 * Implements the backup ZIP format: SHA-256 through OpenSSL's EVP interface, checks on entry names
 * and manifest paths, a multithreaded ZIP writer and a bounds-checked reader. The writer's caller
 * hands over an entry's bytes in chunks. Each chunk becomes a ChunkJob that goes both to a worker
 * queue, where pieces are deflated in any order, and to the writer thread's op queue, which waits
 * on each job's future so pieces reach the file in the order they were fed. Until finish() stops
 * the threads, only the writer thread appends bytes, patches each local header once its entry ends
 * and collects the CentralRecords that finish() then writes as the central directory and end
 * records. The reader finds the end record (and a ZIP64 one when present), parses the central
 * directory and inflates one entry at a time, checking every offset and size against the file.
 */
#include "storage/backup_archive.hpp"

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <semaphore>
#include <thread>

#include "core/fd_io.hpp"
#include "core/text.hpp"

namespace qv::storage {

// ---- SHA-256 ---------------------------------------------------------------------

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // The context is set up for SHA-256 once here; update() and hex_digest() then work on that one
  // stream of bytes.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t size) {
  // A zero-length update is skipped, so a null `data` with size 0 never reaches OpenSSL.
  if (size) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finalising ends the digest, which is why the header allows only one call.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    // Each byte gives two digits, high nibble first, so 0xa5 becomes "a5".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// ---- names -----------------------------------------------------------------------

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view s) {
  return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

// Any ".." component, with both separators.
bool has_parent_component(std::string_view s) {
  // Components are cut at both "/" and "\", so "a\..\b" and "a/../b" are caught, while "a..b" or
  // "..." is not a ".." component.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_separator(s[i])) {
      if (s.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::string normalize_entry_name(std::string_view name) {
  std::string out(name);
  // Only the separator changes; "." and ".." parts, leading separators and repeated separators
  // stay as they are.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_unsafe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && is_separator(name.front())) return true;
  if (has_drive_prefix(name)) return true;
  return has_parent_component(name);
}

std::vector<std::string_view> name_components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const auto part = name.substr(start, i - start);
      // Empty and "." parts are dropped, so "a//./b/" yields {"a", "b"}, while ".." is kept for
      // is_unsafe_entry_name to reject.
      if (!part.empty() && part != ".") out.push_back(part);
      start = i + 1;
    }
  }
  return out;
}

// The name rebuilt from its components with single "/" separators, e.g. "./a//b/" gives "a/b".
std::string joined_components(std::string_view name) {
  std::string out;
  for (const auto part : name_components(name)) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

Result<std::string> validate_manifest_path(std::string_view path) {
  // trim(path).empty() comes before path.front() in the `||` chain, so an empty path never reaches
  // front().
  const bool bad = path.find('\0') != std::string_view::npos || text::trim(path).empty() ||
                   is_separator(path.front()) || has_drive_prefix(path) || has_parent_component(path);
  if (bad) return fail(app_error("DATABASE_CORRUPTED", "备份文件路径越出了受管目录。", false));
  return std::string(path);
}

// ---- little-endian fields --------------------------------------------------------

namespace {

// The put and get helpers write and read ZIP fields in little-endian byte order, lowest byte
// first.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

// 20 stands for version 2.0, the version ZIP readers expect for deflate entries.
constexpr std::uint16_t version_needed = 20;
constexpr std::uint16_t version_made_by = (3 << 8) | 30;  // Unix, 3.0
constexpr std::uint16_t dos_time = 0;                      // 00:00:00
// In DOS date layout the year since 1980 sits in bits 9 and up, the month in bits 5–8 and the day
// in bits 0–4, so 0/1/1 is 1980-01-01.
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;
constexpr std::uint16_t flag_utf8 = 1 << 11;
// The Unix mode (type plus permissions) goes in the upper 16 bits of the external attributes: a
// regular file with 0644 here, a folder with 0755 below.
constexpr std::uint32_t file_attributes = 0100644u << 16;
constexpr std::uint32_t folder_attributes = 0040755u << 16;
constexpr std::size_t dictionary_size = 32768;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Short writes continue at the advanced offset and EINTR is retried. The result is 0 on success or
// the errno of the first failing pwrite.
int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Reading stops early at end of file without an error; `got` reports how many bytes arrived, and
// callers treat got < size as a short file.
int pread_all(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// The text a ZIP library would give for an I/O failure.
AppError zip_io_error(int err) {
  return app_error_with_message("BACKUP_FAILED", std::string("I/O error: ") + std::strerror(err), true);
}

// One piece of an entry. The producer fills input, size, dictionary and last; a worker fills
// output, crc and ok, then sets `done`, which the writer thread waits on before it touches output.
struct ChunkJob {
  ArchiveChunk input;
  std::size_t size = 0;
  std::vector<std::uint8_t> dictionary;
  bool last = false;
  std::vector<std::uint8_t> output;
  std::uint32_t crc = 0;
  bool ok = true;
  std::promise<void> done;
};

// One step for the writer thread. Ops run strictly in queue order, which is what keeps the
// compressed pieces of an entry in the order they were fed.
struct WriterOp {
  enum Kind { Directory, BeginFile, Chunk, EndFile, Stop } kind;
  std::string name;
  std::string write_error;
  std::shared_ptr<ChunkJob> job;
  std::shared_future<void> ready;
};

// Everything the central directory needs for one entry; `offset` is where its local header starts.
struct CentralRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t attributes = 0;
};

// Raw deflate of one piece: the stream's last piece finishes it, the others end on a
// byte boundary (sync flush) so the next piece can follow directly.
void compress_piece(z_stream& zs, ChunkJob& job) {
  // The CRC of this piece alone is computed on the worker; the writer thread chains the pieces'
  // CRCs together with crc32_combine.
  job.crc = static_cast<std::uint32_t>(crc32(0L, job.input.data(), static_cast<uInt>(job.size)));
  if (deflateReset(&zs) != Z_OK) {
    job.ok = false;
    return;
  }
  if (!job.dictionary.empty() &&
      deflateSetDictionary(&zs, job.dictionary.data(), static_cast<uInt>(job.dictionary.size())) != Z_OK) {
    job.ok = false;
    return;
  }
  // deflateBound plus some slack usually fits the whole output, including the sync-flush marker;
  // the loop below doubles the buffer if it does not.
  job.output.resize(deflateBound(&zs, static_cast<uLong>(job.size)) + 64);
  zs.next_in = job.input.data();
  zs.avail_in = static_cast<uInt>(job.size);
  std::size_t produced = 0;
  // Z_SYNC_FLUSH ends a piece on a byte boundary without closing the stream, so the next piece's
  // bytes can be written right after it. Only the last piece uses Z_FINISH.
  const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (produced == job.output.size()) job.output.resize(job.output.size() * 2);
    zs.next_out = job.output.data() + produced;
    zs.avail_out = static_cast<uInt>(job.output.size() - produced);
    const int r = deflate(&zs, flush);
    produced = job.output.size() - zs.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && r != Z_BUF_ERROR) {
      job.ok = false;
      return;
    }
    // A non-last piece is complete once all input is consumed and deflate left output space
    // unused, which means the sync flush was fully written out.
    if (!job.last && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  job.output.resize(produced);
}

}  // namespace

// ---- writer ----------------------------------------------------------------------

struct ArchiveWriter::State {
  // At most 2·threads+2 pieces are in flight: 8 threads allow 18 chunks of 1 MiB queued or being
  // compressed before the producer blocks.
  State(int f, std::uint64_t max, AppError limit, unsigned threads)
      : fd(f), max_bytes(max), limit_error(std::move(limit)), in_flight(2 * threads + 2) {}

  int fd;
  std::uint64_t max_bytes;
  AppError limit_error;

  // Compression workers.
  std::vector<std::thread> workers;
  std::mutex job_mutex;
  std::condition_variable job_wake;
  std::deque<std::shared_ptr<ChunkJob>> jobs;
  bool stopping = false;

  // The writing thread and its queue.
  std::thread writer;
  std::mutex op_mutex;
  std::condition_variable op_wake;
  std::deque<WriterOp> ops;
  // The semaphore's upper bound of 1024 is enough for the largest initial count, 2·64+2 = 130.
  std::counting_semaphore<1024> in_flight;

  std::mutex pool_mutex;
  std::vector<ArchiveChunk> pool;

  // Only the first failure is kept; `failed` mirrors it so threads can check it without taking the
  // lock.
  mutable std::mutex failure_mutex;
  std::optional<AppError> first_failure;
  std::atomic<bool> failed{false};

  // Written only by the writing thread (by finish() once it has ended).
  std::vector<std::uint8_t> buffer;
  std::uint64_t flushed = 0;
  std::vector<CentralRecord> central;
  CentralRecord current;
  std::string current_write_error;

  // Producer side.
  bool in_file = false;
  // The piece held back by feed(), used only on the producer's thread.
  std::optional<std::pair<ArchiveChunk, std::size_t>> held;
  // The last 32 KiB of the previous piece, used as the next piece's preset dictionary so
  // back-references can cross piece boundaries.
  std::vector<std::uint8_t> previous_tail;
  bool finished = false;

  void set_failure(AppError e) {
    std::lock_guard lock(failure_mutex);
    if (!first_failure) first_failure = std::move(e);
    failed = true;
  }
  std::optional<AppError> failure() const {
    std::lock_guard lock(failure_mutex);
    return first_failure;
  }

  // The archive offset of the next byte, counting both bytes already written and bytes still
  // buffered.
  std::uint64_t offset() const { return flushed + buffer.size(); }

  bool flush(const std::string& write_error) {
    if (buffer.empty()) return true;
    if (const int err = write_all(fd, buffer.data(), buffer.size()); err != 0) {
      // An empty `write_error` gives the generic I/O text; otherwise the entry's own message
      // carries the errno.
      set_failure(write_error.empty() ? zip_io_error(err)
                                      : app_error_from_errno("BACKUP_FAILED", write_error, err, true));
      return false;
    }
    flushed += buffer.size();
    buffer.clear();
    return true;
  }

  bool append(const std::uint8_t* data, std::size_t size, const std::string& write_error) {
    // The limit is checked before buffering, so with max_bytes 100 and 90 bytes written, a 20-byte
    // append fails with limit_error and nothing is added.
    if (offset() + size > max_bytes) {
      set_failure(limit_error);
      return false;
    }
    buffer.insert(buffer.end(), data, data + size);
    // The buffer is written out once it reaches 1 MiB, which bounds memory use while keeping
    // writes large.
    if (buffer.size() >= (1u << 20)) return flush(write_error);
    return true;
  }

  // Rewrites bytes already written at `at`, in the file or still in the buffer.
  bool patch(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint64_t pos = at + i;
      // Bytes at or past `flushed` are still in the buffer and are changed in place; earlier ones
      // are rewritten in the file one byte at a time.
      if (pos >= flushed) {
        buffer[pos - flushed] = bytes[i];
      } else if (const int err = pwrite_all(fd, &bytes[i], 1, pos); err != 0) {
        set_failure(app_error_from_errno("BACKUP_FAILED", current_write_error, err, true));
        return false;
      }
    }
    return true;
  }

  bool write_local_header(const CentralRecord& r) {
    std::vector<std::uint8_t> h;
    h.reserve(30 + r.name.size());
    put32(h, local_signature);
    put16(h, version_needed);
    put16(h, r.flags);
    put16(h, method_deflate);
    put16(h, dos_time);
    put16(h, dos_date);
    // CRC, compressed size and size start as zeros. They sit at byte 14 of the header
    // (4+2+2+2+2+2) and are patched when the entry ends.
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put16(h, static_cast<std::uint16_t>(r.name.size()));
    put16(h, 0);
    h.insert(h.end(), r.name.begin(), r.name.end());
    return append(h.data(), h.size(), {});
  }

  CentralRecord record_for(std::string_view name, std::uint32_t attributes) {
    CentralRecord r;
    r.name = std::string(name);
    // Bit 11 marks the name as UTF-8; it is set only when the name has a byte of 0x80 or above.
    r.flags = is_ascii(name) ? 0 : flag_utf8;
    // Because the writer thread appends sequentially, offset() at this moment is exactly where
    // this entry's local header will start.
    r.offset = offset();
    r.attributes = attributes;
    return r;
  }

  void run_writer() {
    for (;;) {
      WriterOp op;
      {
        std::unique_lock lock(op_mutex);
        op_wake.wait(lock, [&] { return !ops.empty(); });
        op = std::move(ops.front());
        ops.pop_front();
      }
      // Stop is queued behind every earlier op, so all of them have been handled before the thread
      // returns.
      if (op.kind == WriterOp::Stop) return;
      if (op.kind == WriterOp::Chunk) {
        // Waiting on this piece's future while later pieces keep compressing on other workers is
        // what keeps the output ordered.
        op.ready.wait();
        // After a failure, pieces are still drained: their buffers go back to the pool and the
        // semaphore is released, so a producer blocked in submit() can carry on.
        if (!failed) {
          if (!op.job->ok) {
            set_failure(app_error_with_message("BACKUP_FAILED", "deflate failed", true));
          } else {
            // current.crc starts at 0 from record_for, and crc32_combine appends the piece's CRC
            // over its `size` bytes to the running value.
            current.crc = static_cast<std::uint32_t>(
                crc32_combine(current.crc, op.job->crc, static_cast<z_off_t>(op.job->size)));
            current.compressed += op.job->output.size();
            current.size += op.job->size;
            // A failed append records its own failure, which `failed` then reflects for every
            // following op.
            append(op.job->output.data(), op.job->output.size(), current_write_error);
          }
        }
        recycle(std::move(op.job->input));
        op.job.reset();
        in_flight.release();
        continue;
      }
      // Once failed, Directory, BeginFile and EndFile ops are skipped, so no further headers or
      // central records are produced.
      if (failed) continue;
      switch (op.kind) {
        case WriterOp::Directory:
        case WriterOp::BeginFile:
          current = record_for(op.name, op.kind == WriterOp::Directory ? folder_attributes : file_attributes);
          current_write_error = op.write_error;
          write_local_header(current);
          break;
        case WriterOp::EndFile: {
          // The local and central headers have only 32-bit size fields and this writer adds no
          // ZIP64 extra field, so an entry past 4 GiB fails here.
          if (current.size > 0xFFFFFFFFull || current.compressed > 0xFFFFFFFFull) {
            set_failure(app_error("BACKUP_FAILED", "Large file option has not been set", true));
            break;
          }
          std::vector<std::uint8_t> fields;
          put32(fields, current.crc);
          put32(fields, static_cast<std::uint32_t>(current.compressed));
          put32(fields, static_cast<std::uint32_t>(current.size));
          // The central record is kept only if the patch and the flush both succeed, so finish()
          // never lists an entry whose header was not completed.
          if (patch(current.offset + 14, fields) && flush(current_write_error)) central.push_back(current);
          break;
        }
        default:
          break;
      }
    }
  }

  void run_worker() {
    z_stream zs{};
    // windowBits -15 selects raw deflate with no zlib header or trailer, as ZIP entries need. If
    // setup fails, every job this worker takes is marked failed.
    const bool ready = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      std::shared_ptr<ChunkJob> job;
      {
        std::unique_lock lock(job_mutex);
        job_wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        // The loop ends only when stopping is set and the queue is empty, so jobs already queued
        // are still completed.
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      if (ready && !failed) {
        compress_piece(zs, *job);
      } else {
        // A skipped job still fulfils its promise below, so the writer thread never waits forever;
        // ok = ready makes a failed setup show up as a deflate failure.
        job->ok = ready;
      }
      job->done.set_value();
    }
    if (ready) deflateEnd(&zs);
  }

  void push_op(WriterOp op) {
    {
      std::lock_guard lock(op_mutex);
      ops.push_back(std::move(op));
    }
    op_wake.notify_one();
  }

  void recycle(ArchiveChunk chunk) {
    std::lock_guard lock(pool_mutex);
    // At most 64 buffers are kept for reuse; any more are freed.
    if (pool.size() < 64) pool.push_back(std::move(chunk));
  }

  void submit(ArchiveChunk chunk, std::size_t size, bool last) {
    auto job = std::make_shared<ChunkJob>();
    job->size = size;
    job->last = last;
    job->dictionary = previous_tail;
    const std::size_t tail = std::min(size, dictionary_size);
    // The dictionary for the next piece is the last min(size, 32768) bytes, so after a 1 MiB piece
    // it holds the final 32 KiB.
    previous_tail.assign(chunk.begin() + static_cast<std::ptrdiff_t>(size - tail),
                         chunk.begin() + static_cast<std::ptrdiff_t>(size));
    job->input = std::move(chunk);
    WriterOp op{WriterOp::Chunk, {}, {}, job, job->done.get_future().share()};
    // The semaphore is taken before either queue sees the piece. The op is queued before the job
    // so the writer's order matches the order of feed() calls.
    in_flight.acquire();
    push_op(std::move(op));
    {
      std::lock_guard lock(job_mutex);
      jobs.push_back(std::move(job));
    }
    job_wake.notify_one();
  }

  void stop_threads() {
    // The writer is stopped first because it may still be waiting on pieces that only the running
    // workers can complete.
    if (writer.joinable()) {
      push_op(WriterOp{WriterOp::Stop});
      writer.join();
    }
    {
      std::lock_guard lock(job_mutex);
      stopping = true;
    }
    job_wake.notify_all();
    for (auto& w : workers) {
      if (w.joinable()) w.join();
    }
  }
};

// threads is clamped to 1–64 both for the semaphore count and for the number of workers, so 0
// starts one worker.
ArchiveWriter::ArchiveWriter(int fd, std::uint64_t max_bytes, AppError limit_error, unsigned threads)
    : state_(std::make_unique<State>(fd, max_bytes, std::move(limit_error), std::clamp(threads, 1u, 64u))) {
  const unsigned n = std::clamp(threads, 1u, 64u);
  for (unsigned i = 0; i < n; ++i) state_->workers.emplace_back([s = state_.get()] { s->run_worker(); });
  state_->writer = std::thread([s = state_.get()] { s->run_writer(); });
}

// stop_threads can run after finish() has already called it: a writer that was joined is not
// joinable, and workers that were joined are skipped.
ArchiveWriter::~ArchiveWriter() { state_->stop_threads(); }

std::optional<AppError> ArchiveWriter::failure() const { return state_->failure(); }

Status ArchiveWriter::add_directory(std::string_view name) {
  if (auto f = state_->failure()) return fail(*f);
  // No data, but still a finished (empty) deflate stream: readers inflate every entry.
  state_->held.reset();
  // Clearing the dictionary means a new entry never draws back-references from another entry's
  // bytes; begin_file does the same.
  state_->previous_tail.clear();
  state_->push_op(WriterOp{WriterOp::Directory, std::string(name)});
  return end_file();
}

Status ArchiveWriter::begin_file(std::string_view name, std::string_view write_error) {
  if (auto f = state_->failure()) return fail(*f);
  state_->in_file = true;
  state_->held.reset();
  state_->previous_tail.clear();
  state_->push_op(WriterOp{WriterOp::BeginFile, std::string(name), std::string(write_error)});
  return {};
}

ArchiveChunk ArchiveWriter::take_chunk() {
  ArchiveChunk chunk;
  {
    std::lock_guard lock(state_->pool_mutex);
    if (!state_->pool.empty()) {
      chunk = std::move(state_->pool.back());
      state_->pool.pop_back();
    }
  }
  // Reused buffers are resized too, so every chunk has exactly chunk_size bytes for the caller to
  // fill.
  chunk.resize(chunk_size);
  return chunk;
}

Status ArchiveWriter::feed(ArchiveChunk chunk, std::size_t size) {
  if (auto f = state_->failure()) return fail(*f);
  if (size == 0) {
    // A zero-length piece is not compressed; its buffer goes straight back to the pool.
    state_->recycle(std::move(chunk));
    return {};
  }
  // One piece is held back: only end_file() knows which piece is the last.
  if (state_->held) state_->submit(std::move(state_->held->first), state_->held->second, false);
  state_->held.emplace(std::move(chunk), size);
  return {};
}

Status ArchiveWriter::end_file() {
  State& s = *state_;
  s.in_file = false;
  if (s.held) {
    s.submit(std::move(s.held->first), s.held->second, true);
    s.held.reset();
  } else {
    s.submit(take_chunk(), 0, true);  // an empty file still gets a finished stream
  }
  s.push_op(WriterOp{WriterOp::EndFile});
  // Only failures the writer thread has already recorded show up here; later ones surface on the
  // next call or in finish().
  if (auto f = s.failure()) return fail(*f);
  return {};
}

Status ArchiveWriter::finish() {
  State& s = *state_;
  if (s.finished) return fail(app_error("BACKUP_FAILED", "archive already finished", true));
  s.finished = true;
  // Joining the threads drains every queued op and makes their writes visible here, so `central`
  // and the buffer can be read on this thread.
  s.stop_threads();
  if (auto f = s.failure()) return fail(*f);

  const std::uint64_t directory_offset = s.offset();
  std::vector<std::uint8_t> b;
  for (const CentralRecord& r : s.central) {
    b.clear();
    put32(b, central_signature);
    put16(b, version_made_by);
    put16(b, version_needed);
    put16(b, r.flags);
    put16(b, method_deflate);
    put16(b, dos_time);
    put16(b, dos_date);
    put32(b, r.crc);
    put32(b, static_cast<std::uint32_t>(r.compressed));
    put32(b, static_cast<std::uint32_t>(r.size));
    put16(b, static_cast<std::uint16_t>(r.name.size()));
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put32(b, r.attributes);
    // Offsets and sizes are written as 32-bit values, as in the local headers.
    put32(b, static_cast<std::uint32_t>(r.offset));
    b.insert(b.end(), r.name.begin(), r.name.end());
    if (!s.append(b.data(), b.size(), {})) return fail(*s.failure());
  }
  const std::uint64_t directory_size = s.offset() - directory_offset;
  const std::uint64_t count = s.central.size();
  b.clear();
  // More entries than the end record can count: the ZIP64 end records carry the count.
  if (count >= 0xFFFF) {
    const std::uint64_t zip64_offset = s.offset();
    put32(b, zip64_end_signature);
    // The size of the ZIP64 end record after its signature and this field: 56 − 12 = 44.
    put64(b, 44);
    put16(b, version_made_by);
    put16(b, 45);
    put32(b, 0);
    put32(b, 0);
    put64(b, count);
    put64(b, count);
    put64(b, directory_size);
    put64(b, directory_offset);
    put32(b, zip64_locator_signature);
    put32(b, 0);
    put64(b, zip64_offset);
    // The locator's total disk count: a single-file archive.
    put32(b, 1);
  }
  const std::uint16_t short_count = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
  put32(b, end_signature);
  put16(b, 0);
  put16(b, 0);
  put16(b, short_count);
  put16(b, short_count);
  put32(b, static_cast<std::uint32_t>(directory_size));
  put32(b, static_cast<std::uint32_t>(directory_offset));
  put16(b, 0);
  if (!s.append(b.data(), b.size(), {}) || !s.flush({})) return fail(*s.failure());
  return {};
}

// ---- reader ----------------------------------------------------------------------

bool ArchiveEntry::is_symlink() const {
  // The high byte of made_by is 3 for Unix; the mode's file type bits (mask 0170000) equal 0120000
  // for a symbolic link.
  return (made_by >> 8) == 3 && ((external_attributes >> 16) & 0170000u) == 0120000u;
}

std::optional<ArchiveDirectory> read_archive_directory(int fd, std::uint64_t file_size) {
  if (file_size < 22) return std::nullopt;
  // The end record is 22 bytes plus a comment of at most 65535 bytes, so its signature must lie
  // within that many bytes of the end of the file.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<std::uint8_t> tail(tail_size);
  std::size_t got = 0;
  if (pread_all(fd, tail.data(), tail.size(), tail_start, got) != 0 || got != tail.size()) return std::nullopt;

  // The search runs backwards from the last position where a 22-byte record fits, so the record
  // nearest the end of the file is tried first.
  for (std::size_t pos = tail.size() - 22 + 1; pos-- > 0;) {
    const std::uint8_t* p = tail.data() + pos;
    if (get32(p) != end_signature) continue;
    // A candidate whose stated comment length runs past the end of the file is taken as stray
    // bytes and skipped.
    if (pos + 22 + get16(p + 20) > tail.size()) continue;
    const std::uint64_t end_at = tail_start + pos;
    if (get16(p + 4) != 0 || get16(p + 6) != 0) return std::nullopt;  // multi-disk archives
    ArchiveDirectory dir;
    dir.entry_count = get16(p + 10);
    dir.size = get32(p + 12);
    dir.offset = get32(p + 16);
    std::uint64_t directory_limit = end_at;

    // A ZIP64 locator right before the end record points at the ZIP64 end record.
    if (end_at >= 20) {
      std::uint8_t loc[20];
      if (pread_all(fd, loc, sizeof loc, end_at - 20, got) != 0 || got != sizeof loc) return std::nullopt;
      if (get32(loc) == zip64_locator_signature) {
        const std::uint64_t record_at = get64(loc + 8);
        std::uint8_t rec[56];
        // The 56-byte ZIP64 record must lie wholly before the locator; otherwise there are no
        // results.
        if (record_at > end_at - 20 || end_at - 20 - record_at < sizeof rec) return std::nullopt;
        if (pread_all(fd, rec, sizeof rec, record_at, got) != 0 || got != sizeof rec) return std::nullopt;
        if (get32(rec) != zip64_end_signature) return std::nullopt;
        dir.entry_count = get64(rec + 32);
        dir.size = get64(rec + 40);
        dir.offset = get64(rec + 48);
        directory_limit = record_at;
      }
    }
    // The central directory must end at or before the end records; subtracting instead of adding
    // cannot overflow.
    if (dir.offset > directory_limit || dir.size > directory_limit - dir.offset) return std::nullopt;
    return dir;
  }
  return std::nullopt;
}

std::optional<std::vector<ArchiveEntry>> read_central_directory(int fd, const ArchiveDirectory& dir) {
  // Each central record is at least 46 bytes, so a 460-byte directory can hold at most 11 entries;
  // a larger count is refused before anything is allocated.
  if (dir.entry_count > dir.size / 46 + (dir.size == 0 ? 0 : 1)) return std::nullopt;
  std::vector<std::uint8_t> bytes(dir.size);
  std::size_t got = 0;
  if (pread_all(fd, bytes.data(), bytes.size(), dir.offset, got) != 0 || got != bytes.size()) return std::nullopt;
  std::vector<ArchiveEntry> out;
  out.reserve(dir.entry_count);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < dir.entry_count; ++i) {
    if (bytes.size() - at < 46) return std::nullopt;
    const std::uint8_t* p = bytes.data() + at;
    if (get32(p) != central_signature) return std::nullopt;
    const std::size_t name_len = get16(p + 28), extra_len = get16(p + 30), comment_len = get16(p + 32);
    // Checking bytes.size() − at − 46 only after the 46-byte check keeps the subtraction from
    // wrapping.
    if (bytes.size() - at - 46 < name_len + extra_len + comment_len) return std::nullopt;
    ArchiveEntry e;
    e.made_by = get16(p + 4);
    e.flags = get16(p + 8);
    e.method = get16(p + 10);
    e.crc32 = get32(p + 16);
    e.compressed_size = get32(p + 20);
    e.size = get32(p + 24);
    e.external_attributes = get32(p + 38);
    e.local_offset = get32(p + 42);
    const std::string_view raw(reinterpret_cast<const char*>(p + 46), name_len);
    e.name = text::is_valid_utf8(raw) ? std::string(raw) : text::lossy_utf8(raw);

    // ZIP64 extra field: the 64-bit values of the fields that hold 0xFFFFFFFF, in order.
    const std::uint8_t* x = p + 46 + name_len;
    std::size_t left = extra_len;
    while (left >= 4) {
      const std::uint16_t id = get16(x), len = get16(x + 2);
      if (len > left - 4) return std::nullopt;
      if (id == 0x0001) {
        const std::uint8_t* v = x + 4;
        std::size_t room = len;
        // Only fields stored as 0xFFFFFFFF are taken from the extra field, in ZIP64 order: size,
        // then compressed size, then local offset.
        auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFFull) return true;
          if (room < 8) return false;
          field = get64(v);
          v += 8;
          room -= 8;
          return true;
        };
        if (!take(e.size) || !take(e.compressed_size) || !take(e.local_offset)) return std::nullopt;
      }
      x += 4 + len;
      left -= 4 + len;
    }
    out.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

std::optional<std::uint64_t> entry_data_offset(int fd, const ArchiveDirectory& dir, const ArchiveEntry& e) {
  // Bit 0 marks encryption and bit 6 strong encryption; either one refuses the entry.
  if (e.flags & 0x41) return std::nullopt;  // encrypted
  if (e.method != method_stored && e.method != method_deflate) return std::nullopt;
  if (e.method == method_stored && e.compressed_size != e.size) return std::nullopt;
  // The 30-byte local header must lie wholly before the central directory.
  if (e.local_offset > dir.offset || dir.offset - e.local_offset < 30) return std::nullopt;
  std::uint8_t h[30];
  std::size_t got = 0;
  if (pread_all(fd, h, sizeof h, e.local_offset, got) != 0 || got != sizeof h) return std::nullopt;
  if (get32(h) != local_signature) return std::nullopt;
  // Data starts after the fixed header plus the local name and extra field, whose lengths may
  // differ from those in the central record.
  const std::uint64_t data = e.local_offset + 30 + get16(h + 26) + get16(h + 28);
  if (data > dir.offset || e.compressed_size > dir.offset - data) return std::nullopt;
  return data;
}

// With out_fd < 0 the entry is only checked: sizes, CRC and digest are computed and nothing is
// written.
int extract_entry(int archive_fd, const ArchiveEntry& e, std::uint64_t data_offset, int out_fd, Sha256& digest) {
  constexpr std::size_t piece = 256 * 1024;
  std::vector<std::uint8_t> in(piece), out(piece);
  std::uint64_t remaining = e.compressed_size, produced = 0;
  std::uint64_t at = data_offset;
  std::uint32_t crc = 0;

  auto emit = [&](const std::uint8_t* data, std::size_t size) -> int {
    produced += size;
    if (produced > e.size) return EBADMSG;
    crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
    digest.update(data, size);
    return out_fd >= 0 ? write_all(out_fd, data, size) : 0;
  };

  if (e.method == method_stored) {
    while (remaining) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece));
      if (const int err = pread_all(archive_fd, in.data(), want, at, got); err != 0) return err;
      // A stored entry that ends before its declared size counts as a data error, not as an I/O
      // error.
      if (got != want) return EBADMSG;
      if (const int err = emit(in.data(), got); err != 0) return err;
      remaining -= got;
      at += got;
    }
  } else {
    z_stream zs{};
    // Raw inflate to match the writer. The End guard releases the stream on every return path
    // below.
    if (inflateInit2(&zs, -15) != Z_OK) return ENOMEM;
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&zs};
    bool ended = false;
    while (!ended) {
      if (zs.avail_in == 0) {
        // The input is used up and the stream has not ended, so the data is shorter than the
        // deflate stream needs.
        if (remaining == 0) return EBADMSG;  // the stream stops short
        std::size_t got = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, piece));
        if (const int err = pread_all(archive_fd, in.data(), want, at, got); err != 0) return err;
        if (got != want) return EBADMSG;
        remaining -= got;
        at += got;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
      }
      // Never more than one byte past the declared size comes out.
      const std::uint64_t room = e.size - produced + 1;
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size(), room));
      const int r = inflate(&zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return EBADMSG;
      const std::size_t made = static_cast<std::size_t>(zs.next_out - out.data());
      if (const int err = emit(out.data(), made); err != 0) return err;
      if (r == Z_STREAM_END) ended = true;
      // Room for output is always at least one byte, so no progress while input remains means the
      // stream is stuck.
      if (r == Z_BUF_ERROR && made == 0 && zs.avail_in != 0) return EBADMSG;
    }
  }
  // This catches a stream that ends early, e.g. 8 bytes produced where 10 were declared, or whose
  // bytes do not match the stored CRC.
  if (produced != e.size || crc != e.crc32) return EBADMSG;
  return 0;
}

}  // namespace qv::storage
