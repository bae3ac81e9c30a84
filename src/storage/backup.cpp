/*
 * Packs a workspace into a .qvbackup archive and records it in backup_records. create_backup
 * copies the live database with SQLite's online backup into a temporary file. It then streams that
 * copy, the workspace's folders and regular files, and the attachments of the hidden data folder
 * through BackupBuilder into an ArchiveWriter, checking entry-count, per-file and total-size
 * limits as bytes are read. A manifest listing the folders and each file's SHA-256 and size is
 * written last. The closed archive is synced, read back for its own digest and size, and inserted
 * as a ready record; a failure before that deletes the archive and the copy.
 */
#include "storage/backup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::storage {

// Field order here is the key order of the JSON object, with camelCase keys.
void write_backup_record(std::string& out, const BackupRecord& r) {
  json::ObjectWriter w(out);
  w.str("id", r.id)
      .str("backupType", r.backup_type)
      .str("filePath", r.file_path)
      .str("createdAt", r.created_at)
      .i64("sizeBytes", r.size_bytes)
      .i64("schemaVersion", r.schema_version)
      .str("status", r.status)
      .str("checksum", r.checksum)
      .i64("managedFileCount", r.managed_file_count)
      .i64("externalReferenceCount", r.external_reference_count);
  w.end();
}

void write_backup_record_list(std::string& out, const std::vector<BackupRecord>& records) {
  json::append_list(out, records, write_backup_record);
}

namespace {

// For failed system calls, carrying their errno; limit_error is for refused contents and has none.
AppError backup_error(std::string_view message, int err) {
  return app_error_from_errno("BACKUP_FAILED", message, err, true);
}

// Details are attached only when they form an object, so the nullptr default adds none.
AppError limit_error(std::string_view message, Json details = nullptr) {
  AppError e = app_error("BACKUP_FAILED", message, false);
  if (details.is_object()) e = set_error_details(std::move(e), std::move(details));
  return e;
}

constexpr std::string_view entry_too_large = "工作区中有单个文件超过 1 GB 安全上限，无法备份。";
constexpr std::string_view database_too_large = "数据库超过 512 MB 安全上限，无法备份。";
constexpr std::string_view archive_too_large = "备份包超过 2 GB 安全上限，无法备份。";
constexpr std::string_view too_many_entries = "工作区条目数量超过 100000 个安全上限，无法备份。";
constexpr std::string_view total_too_large = "工作区文件总大小超过 8 GB 安全上限，无法备份。";
constexpr std::string_view unrestorable_name = "工作区中有无法安全恢复的文件名，无法备份。";

// An empty path leaves out the path key, as for limits on the archive as a whole.
Json size_details(std::string_view path, std::uint64_t size, std::uint64_t limit) {
  Json d = Json::object();
  if (!path.empty()) d["path"] = std::string(path);
  d["sizeBytes"] = size;
  d["limitBytes"] = limit;
  return d;
}

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Device and inode of a file, compared with each stat'ed entry to skip the backup folder, the
// archive and the database copy whatever their names; an unset identity matches nothing.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool set = false;
  bool matches(const struct stat& st) const { return set && st.st_dev == dev && st.st_ino == ino; }
};

Identity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return Identity{st.st_dev, st.st_ino, true};
}

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Retries reads cut short by a signal; got is 0 at end of file, and other failures return their
// errno.
int read_some(int fd, std::uint8_t* data, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// Everything the archive needs to know while the workspace is walked.
class BackupBuilder {
 public:
  BackupBuilder(ArchiveWriter& writer, const ArchiveLimits& limits) : writer_(writer), limits_(limits) {}

  // One more entry (with the manifest still to come) and its name as the restore will see it.
  Status admit(std::string_view entry_name, std::string_view rel) {
    // Two slots are checked: this entry and the manifest that add_bytes writes last. With a limit
    // of 100000 and 99999 entries admitted, 99999 + 2 exceeds it and the entry is refused.
    if (entries_ + 2 > limits_.entry_count) return fail(limit_error(too_many_entries));
    if (!rel.empty()) {
      if (is_unsafe_entry_name(entry_name) || !validate_manifest_path(rel)) {
        return fail(limit_error(unrestorable_name, Json{{"path", std::string(rel)}}));
      }
      // Names the restore compares with "\" read as "/" must stay distinct.
      if (!names_.insert(normalize_entry_name(entry_name)).second) {
        return fail(limit_error(unrestorable_name, Json{{"path", std::string(rel)}}));
      }
    }
    ++entries_;
    return {};
  }

  // Streams one file into the entry `name`; the digest and count of the bytes stored.
  Status add_file(std::string_view name, std::string_view rel, int fd, std::uint64_t entry_limit,
                  std::string_view limit_message, std::string_view read_error, std::string_view write_error,
                  std::string& digest_out, std::uint64_t& size_out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(backup_error(read_error, errno));
    const auto declared = static_cast<std::uint64_t>(st.st_size);
    if (declared > entry_limit) return fail(limit_error(limit_message, size_details(rel, declared, entry_limit)));
    // total_ holds finished files only, so this tests the sum with the whole file added.
    if (total_ + declared > limits_.total_bytes) {
      return fail(limit_error(total_too_large, size_details({}, total_ + declared, limits_.total_bytes)));
    }
    if (auto b = writer_.begin_file(name, write_error); !b) return fail(b.error());
    Sha256 sha;
    std::uint64_t count = 0;
    for (;;) {
      ArchiveChunk chunk = writer_.take_chunk();
      std::size_t got = 0;
      if (const int err = read_some(fd, chunk.data(), chunk.size(), got); err != 0) {
        return fail(backup_error(read_error, err));
      }
      if (got == 0) break;
      count += got;
      // The bytes read count, not the size the file claimed when it was opened.
      if (count > entry_limit) return fail(limit_error(limit_message, size_details(rel, count, entry_limit)));
      // Checked per chunk because a file can grow after the fstat; reading stops as soon as a
      // limit is passed.
      if (total_ + count > limits_.total_bytes) {
        return fail(limit_error(total_too_large, size_details({}, total_ + count, limits_.total_bytes)));
      }
      sha.update(chunk.data(), got);
      if (auto f = writer_.feed(std::move(chunk), got); !f) return fail(f.error());
    }
    if (auto e = writer_.end_file(); !e) return fail(e.error());
    total_ += count;
    digest_out = sha.hex_digest();
    size_out = count;
    return {};
  }

  // For the in-memory manifest: the same size checks as add_file, then copied into writer chunks.
  // It raises entries_ itself, using the slot that admit held back.
  Status add_bytes(std::string_view name, std::string_view bytes, std::string_view write_error) {
    if (bytes.size() > limits_.entry_bytes) {
      return fail(limit_error(entry_too_large, size_details(name, bytes.size(), limits_.entry_bytes)));
    }
    if (total_ + bytes.size() > limits_.total_bytes) {
      return fail(limit_error(total_too_large, size_details({}, total_ + bytes.size(), limits_.total_bytes)));
    }
    if (auto b = writer_.begin_file(name, write_error); !b) return fail(b.error());
    for (std::size_t at = 0; at < bytes.size();) {
      ArchiveChunk chunk = writer_.take_chunk();
      // The last chunk may be partly filled; with 4096-byte chunks, 5000 bytes go as 4096 then
      // 904.
      const std::size_t n = std::min(chunk.size(), bytes.size() - at);
      std::copy_n(bytes.data() + at, n, chunk.data());
      if (auto f = writer_.feed(std::move(chunk), n); !f) return fail(f.error());
      at += n;
    }
    if (auto e = writer_.end_file(); !e) return fail(e.error());
    total_ += bytes.size();
    ++entries_;
    return {};
  }

 private:
  ArchiveWriter& writer_;
  const ArchiveLimits& limits_;
  // entries_ counts admitted entries and the manifest, total_ the bytes of finished entries,
  // names_ the normalized names seen so far.
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
  std::unordered_set<std::string> names_;
};

// Shared by every level of the walk: the identities to skip and the lists that become the
// manifest.
struct WalkState {
  BackupBuilder& builder;
  ArchiveWriter& writer;
  const ArchiveLimits& limits;
  Identity backup_folder;
  Identity archive_file;
  Identity temp_file;
  std::vector<std::string> directories;
  struct FileItem {
    std::string path;
    std::string sha256;
    std::uint64_t size;
  };
  std::vector<FileItem> files;
};

enum class Area { Workspace, DataFolder };

constexpr std::string_view read_file_error = "无法读取受管文件。";
constexpr std::string_view write_file_error = "无法写入受管文件。";

// Depth first, each folder before its contents, entries in the order the folder lists
// them. Folders are opened below their parent without following links; links and
// other special files are passed over, and so is a folder or entry that cannot be read.
Status walk_folder(WalkState& w, int dir_fd, const std::string& prefix, Area area) {
  // fdopendir takes over the descriptor, which closedir later closes through Closer; if fdopendir
  // fails the descriptor is closed here and the folder skipped without error.
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return {};
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (!ent) break;
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    // Of the hidden data folder only the attachments are stored.
    if (area == Area::DataFolder && name != "attachments") continue;
    struct stat st {};
    // Entries that vanish or cannot be stat'ed after listing are passed over.
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a top-level .quorvane is the data folder; deeper folders of that name are stored like
    // any other.
    const bool is_data_folder = area == Area::Workspace && prefix.empty() && name == ".quorvane";

    if (S_ISDIR(st.st_mode)) {
      // Skips the backup folder when it lies inside the workspace, so earlier archives are not
      // packed into the new one.
      if (w.backup_folder.matches(st)) continue;
      // O_NOFOLLOW makes a link swapped in after the stat fail to open; a folder that cannot be
      // opened still gets its entry, only without contents.
      const int child = ::openat(fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The data folder gets no entry of its own; its attachments keep the .quorvane/ prefix in
      // their names.
      if (is_data_folder) {
        if (child >= 0) {
          if (auto r = walk_folder(w, child, prefix + text::lossy_utf8(name) + "/", Area::DataFolder); !r) return r;
        }
        continue;
      }
      const std::string rel = prefix + text::lossy_utf8(name);
      if (auto a = w.builder.admit("files/" + rel + "/", rel); !a) {
        if (child >= 0) ::close(child);
        return a;
      }
      if (auto d = w.writer.add_directory("files/" + rel + "/"); !d) {
        if (child >= 0) ::close(child);
        return d;
      }
      w.directories.push_back(rel);
      if (child >= 0) {
        if (auto r = walk_folder(w, child, rel + "/", Area::Workspace); !r) return r;
      }
      continue;
    }
    // A top-level regular file named .quorvane is skipped too, as are devices, sockets and pipes.
    if (!S_ISREG(st.st_mode) || is_data_folder) continue;
    // The archive and the database copy are recognised by identity, which matters when the backup
    // folder is the workspace root.
    if (w.archive_file.matches(st) || w.temp_file.matches(st)) continue;

    // O_NONBLOCK stops a FIFO swapped in after the stat from blocking the open; the fstat below
    // then drops anything not regular.
    const int file = ::openat(fd, ent->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
      const int err = errno;
      if (err == ENOENT || err == ELOOP) continue;  // gone, or replaced by a link
      return fail(backup_error(read_file_error, err));
    }
    Fd guard(file);
    struct stat opened {};
    if (::fstat(file, &opened) != 0) return fail(backup_error(read_file_error, errno));
    if (!S_ISREG(opened.st_mode)) continue;
    const std::string rel = prefix + text::lossy_utf8(name);
    const std::string entry = "files/" + rel;
    if (auto a = w.builder.admit(entry, rel); !a) return a;
    std::string digest;
    std::uint64_t size = 0;
    if (auto r = w.builder.add_file(entry, rel, file, w.limits.entry_bytes, entry_too_large, read_file_error,
                                    write_file_error, digest, size);
        !r) {
      return r;
    }
    // The manifest records the size actually read, which can differ from what stat reported.
    w.files.push_back({rel, std::move(digest), size});
  }
  return {};
}

// A JSON string array laid out to sit inside the manifest: one item per line at four spaces, the
// closing bracket at two.
void append_indented_string_list(std::string& out, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    ";
    json::append_string(out, items[i]);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

// Written by hand so the layout is fixed: two-space indents, keys in a set order, the counts taken
// from the walk's lists.
std::string manifest_text(const std::string& created_at, const std::string& database_sha256,
                          std::int64_t external_references, const WalkState& w) {
  std::string out = "{\n  \"formatVersion\": 1,\n  \"schemaVersion\": ";
  json::append_i64(out, backup_schema_version);
  out += ",\n  \"createdAt\": ";
  json::append_string(out, created_at);
  out += ",\n  \"databaseSha256\": ";
  json::append_string(out, database_sha256);
  out += ",\n  \"managedFileCount\": ";
  json::append_u64(out, w.files.size());
  out += ",\n  \"externalReferenceCount\": ";
  json::append_i64(out, external_references);
  out += ",\n  \"includesAttachments\": true,\n  \"directories\": ";
  append_indented_string_list(out, w.directories);
  out += ",\n  \"files\": ";
  if (w.files.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < w.files.size(); ++i) {
      out += "    {\n      \"path\": ";
      json::append_string(out, w.files[i].path);
      out += ",\n      \"sha256\": ";
      json::append_string(out, w.files[i].sha256);
      out += ",\n      \"sizeBytes\": ";
      json::append_u64(out, w.files[i].size);
      out += i + 1 < w.files.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

// Zero asks for a default: the hardware thread count, at least 1 and at most 8; 16 threads give 8,
// and an unknown count, reported as 0, gives 1.
unsigned worker_count(unsigned wanted) {
  if (wanted) return wanted;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, 8u);
}

int sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int r = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return r;
}

// The archive's digest and size, read back from the disk.
Status digest_file(const fs::path& path, std::string& digest, std::int64_t& size) {
  // O_NOFOLLOW makes the check fail if the archive path has become a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(backup_error("无法校验备份。", errno));
  Fd guard(fd);
  Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (const int err = read_some(fd, buffer.data(), buffer.size(), got); err != 0) {
      return fail(backup_error("无法校验备份。", err));
    }
    if (got == 0) break;
    sha.update(buffer.data(), got);
    total += static_cast<std::int64_t>(got);
  }
  digest = sha.hex_digest();
  size = total;
  return {};
}

// Column order must match the SELECT in list_backups; stored paths come back as valid UTF-8.
BackupRecord map_backup_row(Row& row) {
  BackupRecord r;
  r.id = row.text(0);
  r.backup_type = row.text(1);
  r.file_path = text::lossy_utf8(row.text(2));
  r.created_at = row.text(3);
  r.size_bytes = row.i64(4);
  r.schema_version = row.i64(5);
  r.status = row.text(6);
  r.checksum = row.text(7);
  r.managed_file_count = row.i64(8);
  r.external_reference_count = row.i64(9);
  return r;
}

}  // namespace

// Copies the live database while its connection lock is held, then runs a full checkpoint on the
// copy and closes it, so any write-ahead log of the copy is folded into the one file.
Status snapshot_database(Database& db, const fs::path& destination) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  sqlite3* dst = nullptr;
  const int opened = sqlite3_open_v2(destination.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto dst_error = [&](int rc) {
    // Prefers the copy's own message when its handle holds an error, else the generic text of the
    // result code.
    const char* text = dst && sqlite3_errcode(dst) != SQLITE_OK ? sqlite3_errmsg(dst) : sqlite3_errstr(rc);
    return database_write_error(text ? text : "unknown database error");
  };
  if (opened != SQLITE_OK) {
    AppError e = dst_error(opened);
    // sqlite3_open_v2 can return a handle even when it fails, and that handle still has to be
    // closed.
    sqlite3_close(dst);
    return fail(std::move(e));
  }
  sqlite3_backup* copy = sqlite3_backup_init(dst, "main", c->handle(), "main");
  if (!copy) {
    AppError e = dst_error(SQLITE_ERROR);
    sqlite3_close(dst);
    return fail(std::move(e));
  }
  int rc = SQLITE_OK;
  for (;;) {
    // Copies 128 pages per step; BUSY and LOCKED are retried after 10 ms, and any code other than
    // OK ends the loop as a failure.
    rc = sqlite3_backup_step(copy, 128);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // finish runs on every path to free the backup object, and its own result is checked too.
  const int finished = sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) {
    AppError e = dst_error(rc != SQLITE_DONE ? rc : finished);
    sqlite3_close(dst);
    return fail(std::move(e));
  }
  char* message = nullptr;
  if (sqlite3_exec(dst, "PRAGMA wal_checkpoint(FULL);", nullptr, nullptr, &message) != SQLITE_OK) {
    AppError e = database_write_error(message ? message : "checkpoint failed");
    sqlite3_free(message);
    sqlite3_close(dst);
    return fail(std::move(e));
  }
  if (sqlite3_close(dst) != SQLITE_OK) return fail(database_write_error("the database copy could not be closed"));
  return {};
}

Result<BackupRecord> create_backup(const fs::path& root, Database& db, const fs::path& backup_folder,
                                   std::string_view backup_type, const BackupOptions& options) {
  const ArchiveLimits& limits = options.limits;
  std::error_code ec;
  fs::create_directories(backup_folder, ec);
  if (ec) return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建备份目录。", ec.value(), true));
  char* resolved = ::realpath(backup_folder.c_str(), nullptr);
  if (!resolved) return fail(app_error_from_errno("PERMISSION_DENIED", "无法验证备份目录。", errno, true));
  const fs::path folder(resolved);
  std::free(resolved);

  const std::string id = new_id();
  const fs::path archive_path = folder / ("quorvane-" + id + ".qvbackup");
  const fs::path temp_path = folder / (".qv-backup-" + id + ".sqlite3");

  // A failed backup leaves neither a partial archive nor the database copy behind.
  bool succeeded = false;
  // It also removes the -wal and -shm side files SQLite may leave beside the copy.
  struct Cleanup {
    const fs::path& archive;
    const fs::path& temp;
    const bool& done;
    ~Cleanup() {
      if (done) return;
      ::unlink(archive.c_str());
      ::unlink(temp.c_str());
      ::unlink((temp.native() + "-wal").c_str());
      ::unlink((temp.native() + "-shm").c_str());
    }
  } cleanup{archive_path, temp_path, succeeded};

  if (auto s = snapshot_database(db, temp_path); !s) return fail(s.error());

  std::int64_t external_references = 0;
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // Only a count is taken here; it goes into the manifest and the record.
    auto n = c->query_one(
        "SELECT COUNT(*) FROM file_records WHERE source_type='external' AND status IN ('active','missing','offline')",
        [](Row& r) { return r.i64(0); });
    if (!n) return fail(n.error());
    external_references = *n;
  }

  // O_NOFOLLOW refuses to write through a link placed at the archive path.
  const int archive_fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (archive_fd < 0) return fail(backup_error("无法创建备份包。", errno));
  Fd archive_guard(archive_fd);

  std::string database_sha;
  std::int64_t managed_files = 0;
  // Everything that uses the writer runs in this lambda, so the writer and builder are gone before
  // the archive is synced and closed.
  Status written = [&]() -> Status {
    ArchiveWriter writer(archive_fd, limits.archive_bytes, app_error("BACKUP_FAILED", archive_too_large, false),
                         worker_count(options.threads));
    BackupBuilder builder(writer, limits);
    // The archive's identity is known now; the database copy's is set when it is opened, the
    // backup folder's just before the walk.
    WalkState w{builder, writer, limits, {}, identity_of(archive_fd), {}, {}, {}};

    {
      const int db_fd = ::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (db_fd < 0) return fail(backup_error("无法读取数据库安全副本。", errno));
      Fd db_guard(db_fd);
      w.temp_file = identity_of(db_fd);
      // The database goes first as database/app.db, held to database_bytes instead of the per-file
      // limit.
      if (auto a = builder.admit("database/app.db", {}); !a) return a;
      std::uint64_t size = 0;
      if (auto r = builder.add_file("database/app.db", {}, db_fd, limits.database_bytes, database_too_large,
                                    "无法读取数据库安全副本。", "无法写入数据库备份。", database_sha, size);
          !r) {
        return r;
      }
    }

    struct stat folder_stat {};
    if (::stat(folder.c_str(), &folder_stat) == 0) w.backup_folder = Identity{folder_stat.st_dev, folder_stat.st_ino, true};
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd >= 0) {
      struct stat root_stat {};
      // A backup folder that is the workspace root itself only hides this backup's own files.
      if (::fstat(root_fd, &root_stat) == 0 && w.backup_folder.matches(root_stat)) w.backup_folder = {};
      if (auto r = walk_folder(w, root_fd, {}, Area::Workspace); !r) return r;
    }

    const std::string manifest = manifest_text(now_timestamp(), database_sha, external_references, w);
    managed_files = static_cast<std::int64_t>(w.files.size());
    if (auto m = builder.add_bytes("manifest.json", manifest, "无法写入备份清单。"); !m) return m;
    return writer.finish();
  }();
  if (!written) return fail(written.error());
  // The archive is synced before closing; release hands the descriptor over so the guard does not
  // close it again.
  if (::fsync(archive_fd) != 0) return fail(backup_error("无法写入备份清单。", errno));
  if (::close(archive_guard.release()) != 0) return fail(backup_error("无法写入备份清单。", errno));
  sync_folder(folder);

  ::unlink(temp_path.c_str());

  BackupRecord record;
  // The checksum covers the archive as it lies on disk after the sync, read back from the file.
  if (auto d = digest_file(archive_path, record.checksum, record.size_bytes); !d) return fail(d.error());
  record.id = id;
  record.backup_type = std::string(backup_type);
  record.file_path = path_text(archive_path);
  record.created_at = now_timestamp();
  record.schema_version = backup_schema_version;
  record.status = "ready";
  record.managed_file_count = managed_files;
  record.external_reference_count = external_references;

  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    if (auto r = insert_backup_records(*c, {record}); !r) return fail(r.error());
  }
  // Set only after the row is stored, so a failed insert still deletes the archive.
  succeeded = true;
  return record;
}

// No transaction here: the first failing insert stops the loop with earlier rows kept, and a
// record whose id exists already is skipped while still counting as success.
Status insert_backup_records(Connection& c, const std::vector<BackupRecord>& records) {
  for (const BackupRecord& r : records) {
    auto done = c.run(
        "INSERT INTO backup_records(id,backup_type,file_path,created_at,size_bytes,schema_version,status,checksum,"
        "managed_file_count,external_reference_count) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) "
        "ON CONFLICT(id) DO NOTHING",
        r.id, r.backup_type, r.file_path, r.created_at, r.size_bytes, r.schema_version, r.status, r.checksum,
        r.managed_file_count, r.external_reference_count);
    if (!done) return fail(done.error());
  }
  return {};
}

Result<std::vector<BackupRecord>> list_backups(Connection& c) {
  return c.query_all(
      "SELECT id,backup_type,file_path,created_at,size_bytes,schema_version,status,checksum,managed_file_count,"
      "external_reference_count FROM backup_records ORDER BY created_at DESC",
      map_backup_row);
}

Result<std::vector<BackupRecord>> list_backups(Database& db) {
  return with_connection(db, [](Connection& c) { return list_backups(c); });
}

}  // namespace qv::storage
