/*
 * Implements the FileOpsTest helpers and HeldFile. The helpers work on the fixture's workspace
 * database directly: through the storage functions, a raw query of file_operations, or temporary
 * triggers created and dropped by name. HeldFile forks a child that opens and locks a file and
 * reports through one pipe whether it got the lock. The child then blocks on a second pipe until
 * the destructor releases it.
 */
#include "workspace/support/fileops_support.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "storage/file_record_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/grants.hpp"

namespace qv::workspace::testing {

// Runs the workspace setup first and stops if it failed, then creates and grants the outside
// folder, so tests have a granted location that lies in no workspace root.
void FileOpsTest::SetUp() {
  WorkspaceTest::SetUp();
  if (HasFatalFailure()) return;
  outside = dir / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(grant_path(outside));
}

// When the upsert fails the expectation fails and an empty record is returned, so the test goes on
// with blank fields.
storage::FileRecord FileOpsTest::add(const fs::path& path, std::string_view content, std::string_view owner,
                                     std::optional<std::string> owner_id) {
  write_file(path, content);
  auto r = upsert_file_record(*ws, path, std::nullopt, owner, owner_id);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : storage::FileRecord{};
}

storage::FileRecord FileOpsTest::record(const std::string& id) {
  auto r = storage::get_file_record(*ws->database, id);
  EXPECT_TRUE(r && *r) << id;
  return r && *r ? **r : storage::FileRecord{};
}

std::optional<storage::FileRecord> FileOpsTest::active_at(const fs::path& path) {
  auto r = storage::find_active_file_record_by_path(*ws->database, path.string());
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

// Rows come in started_at order, with rowid breaking ties between rows started in the same
// instant; closed is true when completed_at is set.
std::vector<JournalRow> FileOpsTest::journal() {
  auto c = ws->database->lock();
  EXPECT_TRUE(c);
  auto rows = c->query_all(
      "SELECT id, operation_type, state, error_code, source_path_ref, target_path_ref, temp_path, completed_at "
      "FROM file_operations ORDER BY started_at, rowid",
      [](storage::Row& r) {
        return JournalRow{r.text(0),      r.text(1),      r.text(2),      r.opt_text(3),
                          r.opt_text(4),  r.opt_text(5),  r.opt_text(6),  r.opt_text(7).has_value()};
      });
  EXPECT_TRUE(rows);
  return rows ? *rows : std::vector<JournalRow>{};
}

std::size_t FileOpsTest::recycle_entries() {
  auto e = storage::list_recycle_entries(*ws->database);
  EXPECT_TRUE(e);
  return e ? e->size() : 0;
}

// The TEMP trigger aborts each matching statement before it runs. It exists only on this
// connection, and allow drops it by the same name.
void FileOpsTest::refuse(std::string_view name, std::string_view sql_event) {
  auto c = ws->database->lock();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TEMP TRIGGER " + std::string(name) + " BEFORE " + std::string(sql_event) +
                      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
}

void FileOpsTest::allow(std::string_view name) {
  auto c = ws->database->lock();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("DROP TRIGGER " + std::string(name)));
}

// An error while walking stops the walk, and what was found so far is returned.
std::vector<std::string> FileOpsTest::temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().starts_with(".qv-tmp-")) out.push_back(it->path().string());
  }
  return out;
}

HeldFile::HeldFile(const fs::path& path, HoldKind kind) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // The child opens the file read-write and takes an exclusive lock: an open-file-description
  // write lock over the whole file, with l_len zeroed, or a flock. It writes 'y' or 'n', then
  // waits until the parent writes to or closes the release pipe.
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDWR);
    bool ok = fd >= 0;
    if (ok && kind == HoldKind::OfdWrite) {
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      ok = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    } else if (ok) {
      ok = ::flock(fd, LOCK_EX) == 0;
    }
    const char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    char done = 0;
    (void)!::read(release[0], &done, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // The parent keeps the write end of the release pipe for the destructor and blocks until the
  // child reports. A child that ends early makes the read return 0, so holding stays false.
  release_ = release[1];
  char c = 0;
  holding_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
}

// The byte wakes the child, which exits and drops its lock; waiting for it means the file is free
// when the destructor returns.
HeldFile::~HeldFile() {
  if (release_ >= 0) {
    const char c = 'x';
    (void)!::write(release_, &c, 1);
    ::close(release_);
  }
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace qv::workspace::testing
