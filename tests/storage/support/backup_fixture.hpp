#pragma once
// Helpers of the backup and restore tests: a populated workspace driven through the
// command entry, plain listings of a workspace tree and of its database (`sqlite3
// .dump`), and python3 for building hostile archives.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/support/command_fixture.hpp"

namespace qv::storage::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);
// Deterministic bytes that deflate poorly.
std::string noise(std::size_t size, unsigned seed);

// One line per item below `root`, sorted: "D rel", "F rel <content digest>", "L rel -> target".
// Of the hidden data folder only its attachments are listed.
std::vector<std::string> tree_listing(const fs::path& root);
// The lines of `sqlite3 FILE .dump`, without the rows of `skipped` tables.
std::vector<std::string> sqlite_dump(const fs::path& database, const std::vector<std::string>& skipped = {});
// Runs python3 on the script text with the arguments; the exit status.
int run_python(const fs::path& folder, const std::string& script, const std::vector<std::string>& args);
std::string sha256_of(std::string_view bytes);

class BackupCommandTest : public StorageCommandTest {
 protected:
  BackupCommandTest();

  // Nested folders with Chinese names, an empty folder, an empty file, a file of several
  // compression pieces, attachments and a few database rows.
  void populate();
  fs::path backups() const { return root() / ".quorvane" / "backups"; }
  fs::path database_path() const { return root() / ".quorvane" / "app.db"; }
  // The database without the register rows and the workspace row a restore rewrites.
  std::vector<std::string> dump() { return sqlite_dump(database_path(), {"backup_records", "workspaces"}); }
  std::vector<std::string> listing() { return tree_listing(root()); }
  // Folders left in the data folder's temp folder.
  std::vector<std::string> temp_leftovers();
  // backup_create into the default folder; the record.
  Json make_backup(const std::string& type = "manual");
};

}  // namespace qv::storage::testing
