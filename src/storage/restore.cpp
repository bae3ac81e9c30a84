/*
 * Restores a workspace from a backup archive in two phases. stage_backup_archive checks the
 * archive file and unpacks each entry into a new restore- folder under .quorvane/temp. The main
 * thread validates names, sizes and folders in entry order while worker threads inflate the file
 * data. It then checks the manifest against what was unpacked. restore_backup takes a pre-restore
 * safety backup, sets the current workspace aside and swaps the staged files and database in,
 * rolling back if the swap fails. Bad archive content is reported as DATABASE_CORRUPTED; failures
 * to create or write files are reported mostly as BACKUP_FAILED.
 */
#include "storage/restore.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::storage {

namespace {

AppError corrupted(std::string_view message) { return app_error("DATABASE_CORRUPTED", message, false); }
AppError corrupted_io(std::string_view message, int err) {
  return app_error_from_errno("DATABASE_CORRUPTED", message, err, false);
}
AppError failed_io(std::string_view message, int err) { return app_error_from_errno("BACKUP_FAILED", message, err, true); }

// A manifest larger than this is not read into memory.
constexpr std::uint64_t manifest_limit = 128ull << 20;

// A request of 0 means choose: the hardware thread count, clamped to 1..8 because
// hardware_concurrency may report 0. A nonzero request is used as given.
unsigned worker_count(unsigned wanted) {
  if (wanted) return wanted;
  return std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
}

// The failure with the lowest entry index wins, as if the entries ran one by one.
class FirstFailure {
 public:
  // Only the error with the smallest index is kept, so the result does not depend on which worker
  // finished first. Example: record(7) is kept, record(3) then replaces it, and record(5) is
  // ignored.
  void record(std::size_t index, AppError error) {
    std::lock_guard lock(mutex_);
    if (index < lowest_) {
      lowest_ = index;
      error_ = std::move(error);
      lowest_seen_ = index;
    }
  }
  // This is a lock-free read for the loops that poll it. lowest_seen_ is written under the mutex
  // and only ever holds an index that was recorded, so it may lag but never names an entry that
  // did not fail.
  std::size_t lowest() const { return lowest_seen_.load(); }
  std::optional<AppError> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t lowest_ = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> lowest_seen_{std::numeric_limits<std::size_t>::max()};
  std::optional<AppError> error_;
};

// The job owns out_fd, and the worker closes it whether or not extraction succeeds. entry points
// into the caller's entry vector, which must outlive the Extractor.
struct ExtractJob {
  std::size_t index = 0;
  const ArchiveEntry* entry = nullptr;
  std::uint64_t data_offset = 0;
  int out_fd = -1;
};

// Inflates file entries on worker threads into files the caller created in order.
class Extractor {
 public:
  // slots_ bounds queued plus running jobs to 2*threads+2, so submit blocks instead of piling up
  // open output files. The workers start at once, and the count must stay within the semaphore's
  // 1024 maximum.
  Extractor(int archive_fd, unsigned threads, std::vector<std::string>& digests, FirstFailure& failures)
      : archive_fd_(archive_fd), digests_(digests), failures_(failures), slots_(2 * threads + 2) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  // The destructor waits for every job and joins the workers. A second wait after an explicit one
  // finds pending_ at 0 and no thread left joinable.
  ~Extractor() { wait(); }

  // acquire blocks until a worker frees a slot. pending_ is raised under the lock before
  // notifying, so wait() cannot see zero while this job is still queued.
  void submit(ExtractJob job) {
    slots_.acquire();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
      ++pending_;
    }
    wake_.notify_one();
  }

  // Waits until every submitted job has finished, then sets stopping_ so that idle workers leave
  // their loop. No submit may follow, because the workers exit once the queue is empty and
  // stopping_ is set.
  void wait() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return pending_ == 0; });
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

 private:
  void run() {
    for (;;) {
      ExtractJob job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // The loop only gets here with stopping_ set or a job queued. An empty queue therefore
        // means stop, and queued jobs are still drained first.
        if (jobs_.empty()) return;
        job = jobs_.front();
        jobs_.pop_front();
      }
      extract(job);
      ::close(job.out_fd);
      // The slot is freed only after the output descriptor is closed, which lets a blocked submit
      // proceed.
      slots_.release();
      {
        std::lock_guard lock(mutex_);
        // pending_ drops only after the file is closed and the digest is stored. When wait()
        // returns, all output is written and closed.
        --pending_;
      }
      idle_.notify_all();
    }
  }

  void extract(const ExtractJob& job) {
    // An earlier entry already failed: the rest is never looked at.
    if (failures_.lowest() < job.index) return;
    Sha256 sha;
    // extract_entry writes the entry's data into out_fd and feeds the same bytes to sha, returning
    // 0 or an errno value. EBADMSG is singled out as a corrupt deflate stream.
    int err = extract_entry(archive_fd_, *job.entry, job.data_offset, job.out_fd, sha);
    if (err == EBADMSG) {
      failures_.record(job.index, app_error_from_io("BACKUP_FAILED", "无法解压备份。",
                                                    IoError::made("InvalidData", "corrupt deflate stream"), true));
    } else if (err != 0) {
      failures_.record(job.index, failed_io("无法解压备份。", err));
    } else {
      // Each job writes its own index of the presized vector, so no lock is needed. A failed or
      // skipped entry keeps an empty digest.
      digests_[job.index] = sha.hex_digest();
    }
  }

  int archive_fd_;
  std::vector<std::string>& digests_;
  FirstFailure& failures_;
  std::counting_semaphore<1024> slots_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<ExtractJob> jobs_;
  std::size_t pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Creates the folders of `components` (relative to the staging folder) that are not
// there yet. An existing entry must be a real folder.
int make_staged_folders(const fs::path& staging, const std::vector<std::string_view>& components, std::size_t count,
                        std::unordered_set<std::string>& made) {
  // Builds the relative path one component at a time. Example: components a, b, c with count 2
  // create a and then a/b. made remembers folders already created or checked across entries, so
  // each is handled once per unpack.
  std::string rel;
  for (std::size_t i = 0; i < count; ++i) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(components[i]);
    if (made.contains(rel)) continue;
    const fs::path at = staging / rel;
    // EEXIST is accepted only after lstat shows a real directory. A symlink or a file in that
    // place gives ENOTDIR, because lstat does not follow links.
    if (::mkdir(at.c_str(), 0755) != 0) {
      const int err = errno;
      if (err != EEXIST) return err;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) return errno;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    }
    made.insert(rel);
  }
  return 0;
}

// Lexically at or below `base` (both without "." or ".." parts).
bool lies_below(const fs::path& path, const fs::path& base) {
  // Compares components pairwise and skips empty components of base, such as a trailing slash.
  // Example: /w/x lies below /w, but /w2 does not. The check is purely lexical and resolves no
  // links.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// Streams the file into SHA-256 in 1 MiB reads, retrying on EINTR, and returns 0 or an errno
// value. digest is set only on success. O_NOFOLLOW makes a symlink in the file's place fail
// instead of being hashed.
int hash_file(const fs::path& path, std::string& digest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 20);
  int result = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result == 0) digest = sha.hex_digest();
  return result;
}

// Returns 0 with too_large set when the file is over limit, whether by its fstat size or because
// it grew while being read. In that case out is unchanged or partial. Errors are returned as errno
// values.
int read_small_file(const fs::path& path, std::uint64_t limit, std::string& out, bool& too_large) {
  too_large = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // The size is checked before reading, so an oversized file is never loaded.
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    too_large = true;
    ::close(fd);
    return 0;
  }
  out.clear();
  char buffer[65536];
  int result = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      too_large = true;
      break;
    }
  }
  ::close(fd);
  return result;
}

// lstat is used, not stat, so a symlink counts as neither a folder nor a file.
bool is_staged_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_staged_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the staging folder on every path that does not hand it on.
struct StagingGuard {
  fs::path path;
  bool keep = false;
  ~StagingGuard() {
    if (!keep && !path.empty()) remove_tree_nofollow(path);
  }
};

// The central directory, then one pass that checks and unpacks each entry in order.
struct UnpackResult {
  // These are normalize_entry_name results, the form the manifest check compares against.
  std::unordered_set<std::string> names;                // normalised entry names
  // Only file entries whose output was opened appear here. The manifest check uses this map to
  // find a worker's digest before it rehashes a file.
  std::unordered_map<std::string, std::size_t> files;  // staged path -> entry index (file entries)
  // Workers fill this in; it stays empty for folders and for failed or skipped entries.
  std::vector<std::string> digests;                     // by entry index
};

// Entries are checked in archive order. Each failed check records a failure at that index and
// stops the loop, and each file entry is opened here and handed to the Extractor. The Extractor's
// block ends only after wait(), so every worker is done before the failure is read.
Status unpack_archive(int fd, std::uint64_t size, const fs::path& staging, const RestoreOptions& options,
                      UnpackResult& out) {
  const ArchiveLimits& limits = options.limits;
  auto dir = read_archive_directory(fd, size);
  if (!dir) return fail(corrupted("备份包格式无效。"));
  // The count is checked twice: first the count the directory header claims, before the directory
  // is read, then the number of entries actually read.
  if (dir->entry_count > limits.entry_count) return fail(corrupted("备份条目数量超过安全上限。"));
  auto entries = read_central_directory(fd, *dir);
  if (!entries) return fail(corrupted("备份包格式无效。"));
  if (entries->size() > limits.entry_count) return fail(corrupted("备份条目数量超过安全上限。"));

  out.digests.assign(entries->size(), {});
  FirstFailure failures;
  std::unordered_set<std::string> staged_paths, made_folders;
  std::uint64_t total = 0;
  {
    Extractor extractor(fd, worker_count(options.threads), out.digests, failures);
    for (std::size_t i = 0; i < entries->size(); ++i) {
      // A worker has already failed on an earlier entry. Queueing stops, since only the lowest
      // failure is reported.
      if (failures.lowest() < i) break;
      const ArchiveEntry& e = (*entries)[i];
      auto refuse = [&](AppError error) { failures.record(i, std::move(error)); };

      auto data = entry_data_offset(fd, *dir, e);
      if (!data) {
        refuse(corrupted("备份包条目无效。"));
        break;
      }
      // Nothing is joined to the staging folder before the raw name is known to be safe.
      if (is_unsafe_entry_name(e.name)) {
        refuse(corrupted("备份包含不安全路径。"));
        break;
      }
      std::string normalized = normalize_entry_name(e.name);
      // Only three kinds of entry are allowed: the database, the manifest and anything under
      // files/.
      if (normalized != "database/app.db" && normalized != "manifest.json" && !normalized.starts_with("files/")) {
        refuse(corrupted("备份包含清单之外的条目。"));
        break;
      }
      // staged joins the raw name's components with '/'. The path used on disk is therefore
      // independent of how the name spelled its separators.
      const std::vector<std::string_view> components = name_components(e.name);
      std::string staged;
      for (const auto part : components) {
        if (!staged.empty()) staged.push_back('/');
        staged.append(part);
      }
      // Two names that land on one staged path ("a/./b", "a//b") count as the same entry.
      if (out.names.contains(normalized) || staged_paths.contains(staged)) {
        refuse(corrupted("备份包含重复条目。"));
        break;
      }
      out.names.insert(std::move(normalized));
      staged_paths.insert(staged);
      if (e.is_symlink()) {
        refuse(corrupted("备份不能包含符号链接。"));
        break;
      }
      const bool database = staged == "database/app.db";
      // These are the sizes the directory declares. The database has its own cap as well, and the
      // running total caps all entries together.
      if (e.size > limits.entry_bytes || (database && e.size > limits.database_bytes)) {
        refuse(corrupted("备份中的单个文件超过安全上限。"));
        break;
      }
      total += e.size;
      if (total > limits.total_bytes) {
        refuse(corrupted("备份解压后超过 8 GB 安全上限。"));
        break;
      }

      const fs::path target = staging / staged;
      // A second check on the joined path refuses an empty path, or one that leaves staging,
      // before anything is created.
      if (staged.empty() || !lies_below(target, staging)) {
        refuse(corrupted("备份包含不安全路径。"));
        break;
      }
      if (e.is_directory()) {
        // A folder entry creates all of its components; a file entry creates only its parents.
        if (const int err = make_staged_folders(staging, components, components.size(), made_folders); err != 0) {
          refuse(failed_io("无法创建恢复目录。", err));
          break;
        }
        continue;
      }
      if (const int err = make_staged_folders(staging, components, components.size() - 1, made_folders); err != 0) {
        refuse(failed_io("无法创建恢复目录。", err));
        break;
      }
      // O_NOFOLLOW refuses a symlink at the final component, while the parents were already
      // checked as real folders.
      const int out_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (out_fd < 0) {
        refuse(failed_io("无法写入恢复暂存文件。", errno));
        break;
      }
      // The entry is recorded before submit, so the manifest check can find the digest by staged
      // path.
      out.files.emplace(staged, i);
      // From here the Extractor owns out_fd and closes it.
      extractor.submit(ExtractJob{i, &e, *data, out_fd});
    }
    // The wait also runs after a break, so no worker is still writing into staging when the guard
    // removes it.
    extractor.wait();
  }
  // Returns the error of the lowest failing entry, whether the main loop or a worker found it.
  if (auto e = failures.error()) return fail(*e);
  return {};
}

// The manifest against the staged entries.
Result<bool> check_manifest(const fs::path& staging, const UnpackResult& unpacked) {
  // Both must be regular files in staging; a folder or link with either name is refused.
  const fs::path database = staging / "database" / "app.db";
  const fs::path manifest_path = staging / "manifest.json";
  if (!is_staged_file(database) || !is_staged_file(manifest_path)) {
    return fail(corrupted("备份缺少数据库或清单。"));
  }
  std::string text;
  bool too_large = false;
  if (const int err = read_small_file(manifest_path, manifest_limit, text, too_large); err != 0) {
    return fail(corrupted_io("无法读取备份清单。", err));
  }
  // An over-limit manifest is reported as a format error, not as an I/O error.
  if (too_large) return fail(corrupted("备份清单格式无效。"));
  auto parsed = json::parse(text);
  if (!parsed) return fail(corrupted("备份清单格式无效。"));
  const Json& manifest = *parsed;

  // True only when the manifest is an object and key holds an integer in [low, high]. Unsigned
  // values are compared as unsigned first, so a huge value is not wrapped negative. Example:
  // formatVersion 2 fails the 1..1 range.
  auto integer_in = [&](const char* key, std::int64_t low, std::int64_t high) {
    if (!manifest.is_object() || !manifest.contains(key)) return false;
    const Json& v = manifest[key];
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
                                       static_cast<std::int64_t>(v.get<std::uint64_t>()) >= low;
    const auto n = v.get<std::int64_t>();
    return n >= low && n <= high;
  };
  // A schemaVersion above backup_schema_version is refused.
  if (!integer_in("formatVersion", 1, 1) || !integer_in("schemaVersion", 1, backup_schema_version)) {
    return fail(corrupted("备份版本无效或高于当前应用支持的版本。"));
  }

  // Uses the digest the worker computed while inflating when there is one; otherwise it hashes the
  // staged file on disk.
  auto entry_digest = [&](const std::string& staged, std::string& digest) -> int {
    if (auto it = unpacked.files.find(staged); it != unpacked.files.end() && !unpacked.digests[it->second].empty()) {
      digest = unpacked.digests[it->second];
      return 0;
    }
    return hash_file(staging / staged, digest);
  };

  std::string database_digest;
  if (const int err = entry_digest("database/app.db", database_digest); err != 0) {
    return fail(corrupted_io("无法校验备份数据库。", err));
  }
  const auto db_sha = manifest.find("databaseSha256");
  // This is an exact string comparison against the computed hex digest.
  if (db_sha == manifest.end() || !db_sha->is_string() || db_sha->get<std::string>() != database_digest) {
    return fail(corrupted("备份数据库校验和不匹配。"));
  }

  const auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_array()) return fail(corrupted("备份文件清单缺失。"));
  // This set collects every entry name the archive may hold: the two fixed entries plus each
  // listed folder and file, in normalised form.
  std::unordered_set<std::string> expected{"manifest.json", "database/app.db"};

  // directories is optional. When present, each listed folder must exist as a real staged folder,
  // and its expected entry name ends in a slash.
  if (const auto dirs = manifest.find("directories"); dirs != manifest.end() && dirs->is_array()) {
    for (const Json& d : *dirs) {
      if (!d.is_string()) return fail(corrupted("备份目录路径无效。"));
      auto rel = validate_manifest_path(d.get<std::string>());
      if (!rel) return fail(rel.error());
      expected.insert("files/" + normalize_entry_name(*rel) + "/");
      if (!is_staged_folder(staging / joined_components("files/" + *rel))) {
        return fail(corrupted("备份中的工作区目录缺失。"));
      }
    }
  }
  // Each file item needs a valid path and a sha256 string. A file the manifest lists but the
  // archive lacks fails at the hash step.
  for (const Json& f : *files) {
    const Json* path = f.is_object() && f.contains("path") ? &f["path"] : nullptr;
    if (!path || !path->is_string()) return fail(corrupted("备份文件路径无效。"));
    auto rel = validate_manifest_path(path->get<std::string>());
    if (!rel) return fail(rel.error());
    expected.insert("files/" + normalize_entry_name(*rel));
    const Json* sha = f.contains("sha256") ? &f["sha256"] : nullptr;
    if (!sha || !sha->is_string()) return fail(corrupted("备份文件校验和缺失。"));
    std::string digest;
    if (const int err = entry_digest(joined_components("files/" + *rel), digest); err != 0) {
      return fail(corrupted_io("备份受管文件缺失。", err));
    }
    if (digest != sha->get<std::string>()) return fail(corrupted("备份受管文件校验和不匹配。"));
  }

  // Equal sizes plus every unpacked name being expected make the two sets equal. No archive entry
  // is unlisted, and no listed item is missing.
  bool same = expected.size() == unpacked.names.size();
  for (const auto& name : unpacked.names) {
    if (!same) break;
    same = expected.contains(name);
  }
  if (!same) return fail(corrupted("备份内容与清单不一致。"));

  // A missing or non-boolean includesAttachments reads as false.
  const auto attachments = manifest.find("includesAttachments");
  return attachments != manifest.end() && attachments->is_boolean() && attachments->get<bool>();
}

// Backups are never stored in backups, so an archive kept in a folder of the workspace
// is not in the restored items: it is brought back from the set-aside items instead of
// being deleted with them. Only archives the register names are kept, and only where
// the restored items hold nothing under that name.
void keep_registered_archives(const RestoreLayout& layout, const std::vector<BackupRecord>& rows) {
  // Example: a registered archive at root/exports/a.zip, set aside to rollback/exports/a.zip, is
  // moved back to root/exports/a.zip. Archives inside .quorvane or outside root are skipped.
  const fs::path data = layout.root / ".quorvane";
  for (const BackupRecord& row : rows) {
    const fs::path archive(row.file_path);
    if (!lies_below(archive, layout.root) || lies_below(archive, data)) continue;
    const fs::path rel = archive.lexically_relative(layout.root);
    // Skips a relative path that still climbs out of root.
    if (rel.empty() || *rel.begin() == "..") continue;
    const fs::path set_aside = layout.rollback() / rel;
    if (!is_staged_file(set_aside)) continue;
    std::error_code ec;
    fs::create_directories((layout.root / rel).parent_path(), ec);
    // RENAME_NOREPLACE leaves in place anything the restore already put at that path.
    if (!ec) ::renameat2(AT_FDCWD, set_aside.c_str(), AT_FDCWD, (layout.root / rel).c_str(), RENAME_NOREPLACE);
  }
}

}  // namespace

// Returns the staging folder only after the unpack and manifest checks pass; on any earlier return
// the guard deletes it. The archive's size is checked on the path and again on the opened
// descriptor.
Result<StagedBackup> stage_backup_archive(const fs::path& root, const fs::path& backup_path,
                                          const RestoreOptions& options) {
  struct stat st {};
  if (::stat(backup_path.c_str(), &st) != 0) return fail(app_error("FILE_NOT_FOUND", "所选备份文件不存在。", false));
  if (::stat(backup_path.c_str(), &st) != 0) return fail(failed_io("无法读取备份文件信息。", errno));
  // Example: a 0-byte file is refused as empty. A size above limits.archive_bytes is refused
  // before any folder is made.
  auto check_size = [&](std::uint64_t size) -> Status {
    if (size == 0) return fail(corrupted("备份文件为空。"));
    if (size > options.limits.archive_bytes) return fail(corrupted("备份文件超过 2 GB 安全上限。"));
    return {};
  };
  if (auto s = check_size(static_cast<std::uint64_t>(st.st_size)); !s) return fail(s.error());

  const fs::path temp = root / ".quorvane" / "temp";
  // The new id gives each restore its own folder. mkdir fails if that name already exists, and
  // 0700 keeps it private.
  StagingGuard guard{temp / ("restore-" + new_id())};
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec || ::mkdir(guard.path.c_str(), 0700) != 0) {
    const int err = ec ? ec.value() : errno;
    // The path is cleared so the guard does not remove a folder this call did not create.
    guard.path.clear();
    return fail(failed_io("无法创建恢复暂存目录。", err));
  }

  const int fd = ::open(backup_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(app_error_from_errno("BACKUP_FAILED", "无法打开备份包。", errno, false));
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_archive{fd};
  // Everything below reads this descriptor: the file that was checked is the file read.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(failed_io("无法读取备份文件信息。", errno));
  // fstat on the opened descriptor refuses a pipe, device or folder, whatever the first stat saw.
  if (!S_ISREG(opened.st_mode)) return fail(corrupted("备份包格式无效。"));
  if (auto s = check_size(static_cast<std::uint64_t>(opened.st_size)); !s) return fail(s.error());

  UnpackResult unpacked;
  if (auto u = unpack_archive(fd, static_cast<std::uint64_t>(opened.st_size), guard.path, options, unpacked); !u) {
    return fail(u.error());
  }
  auto attachments = check_manifest(guard.path, unpacked);
  if (!attachments) return fail(attachments.error());
  guard.keep = true;
  return StagedBackup{guard.path, *attachments};
}

// The steps run in order: stage and verify, flush the staged files, make a safety backup, read the
// register, set the workspace aside, swap, then flush the folders and reattach archives. A failure
// before stage_current_workspace leaves the workspace as it was. A failed swap is rolled back
// through the SwapRecord filled while swapping.
Status restore_backup(const fs::path& root, Database& db, const fs::path& backup_path, const RestoreHooks& hooks,
                      const RestoreOptions& options) {
  auto staged = stage_backup_archive(root, backup_path, options);
  if (!staged) return fail(staged.error());
  // This second guard covers the same folder. Until keep is set below, any return removes the
  // staged files.
  StagingGuard guard{staged->staging};
  // The staged files become the workspace's files: they reach the disk before anything
  // of the workspace is set aside.
  if (const int sfd = ::open(staged->staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); sfd >= 0) {
    ::syncfs(sfd);
    ::close(sfd);
  }

  BackupOptions safety_options;
  safety_options.limits = options.limits;
  // The safety backup is written to .quorvane/backups under pre_restore before anything is moved.
  auto safety = create_backup(root, db, root / ".quorvane" / "backups", "pre_restore", safety_options);
  if (!safety) return fail(safety.error());
  // Every archive the register lists (the safety backup's included) still exists after
  // the restore, so the restored register keeps listing it.
  auto register_rows = list_backups(db);
  if (!register_rows) return fail(register_rows.error());

  RestoreLayout layout{root, staged->staging, staged->includes_attachments};
  // mkdir fails if a rollback folder already exists, so set-aside items never mix with an older
  // set.
  if (::mkdir(layout.rollback().c_str(), 0700) != 0) return fail(failed_io("无法创建恢复回滚目录。", errno));

  // From here on a failure leaves the staging folder: it may hold set-aside items.
  guard.keep = true;
  // A caller can supply its own file operations through the options; otherwise the real ones are
  // used.
  SwapFileOps& ops = options.file_ops ? *options.file_ops : real_swap_file_ops();
  if (hooks.before_swap) hooks.before_swap();
  // As a local's destructor, after_swap runs on every return from here on, whether the restore
  // succeeds or fails.
  struct AfterSwap {
    const RestoreHooks& hooks;
    ~AfterSwap() {
      if (hooks.after_swap) hooks.after_swap();
    }
  } after_swap{hooks};

  if (auto s = stage_current_workspace(layout, ops); !s) return fail(s.error());

  // The workspace root as UTF-8 text and the register rows read before the swap are handed to
  // restore_database_copy.
  DatabaseRestoreExtras extras{text::lossy_utf8(root.native()), std::move(*register_rows)};
  std::optional<WorkspaceRecord> reactivated;
  SwapRecord record;
  // The callback runs inside swap_restored_files. An override replaces the database copy and
  // leaves reactivated empty.
  auto swapped = swap_restored_files(layout, record, ops, [&]() -> Status {
    if (options.copy_database_override) return options.copy_database_override();
    auto r = restore_database_copy(db, layout.staged_database(), extras);
    if (!r) return fail(r.error());
    reactivated = std::move(*r);
    return {};
  });
  if (!swapped) {
    // If the rollback fails, its error is returned instead of the swap error.
    if (auto back = roll_back_restore(layout, record, ops); !back) return fail(back.error());
    return fail(swapped.error());
  }
  // fsync on the root and .quorvane folders makes the renamed entries durable. A folder that fails
  // to open is skipped.
  for (const fs::path& folder : {layout.root, layout.root / ".quorvane"}) {
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  keep_registered_archives(layout, extras.backup_records);
  // This runs only when the real database copy ran and returned a workspace record.
  if (reactivated && hooks.reactivated) hooks.reactivated(*reactivated);
  // The staging folder is removed only here, on success. guard.keep stays true, so after a failure
  // the folder and any set-aside items remain.
  remove_tree_nofollow(layout.staging);
  return {};
}

}  // namespace qv::storage
