/*
 * Implements the backup test helpers: file writes and reads, repeatable noise, and comparable
 * listings of a workspace tree and of a database dumped by the sqlite3 tool. External programs run
 * through the shell, with each argument single-quoted. BackupCommandTest binds the backup commands
 * once per process and fills the workspace through both real files and command calls.
 */
#include "storage/support/backup_fixture.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "storage/backup_archive.hpp"
#include "storage/backup_commands.hpp"

namespace qv::storage::testing {

void write_file(const fs::path& path, std::string_view bytes) {
  // Parent folders are created first, so deep paths need no setup. An ASSERT failure here ends
  // only this helper, not the calling test.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // Seeds of 0 and up give distinct non-zero states. Each byte is the low byte of one xorshift
  // step, so the same size and seed always repeat the same bytes.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

std::string sha256_of(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex_digest();
}

std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    const std::string text = rel.generic_string();
    // Of the hidden data folder, only paths starting with .quorvane/attachments are listed.
    // Skipped folders are also not descended into.
    if (text == ".quorvane" || (text.starts_with(".quorvane/") && !text.starts_with(".quorvane/attachments"))) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      // Symlinks are listed with their target. The iterator does not follow them by default, so
      // they are never entered.
      out.push_back("L " + text + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.push_back("D " + text);
    } else {
      out.push_back("F " + text + " " + sha256_of(read_file(it->path())));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot appear inside shell single quotes, so each one closes the quoting, adds an
    // escaped quote and reopens: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}
}  // namespace

std::vector<std::string> sqlite_dump(const fs::path& database, const std::vector<std::string>& skipped) {
  FILE* pipe = ::popen(("sqlite3 " + quote(database.string()) + " .dump").c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  std::string current;
  char buffer[65536];
  // fgets returns a line longer than the buffer in several pieces, so pieces are joined until one
  // ends in a newline.
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      bool skip = false;
      for (const auto& t : skipped) {
        // Both the bare and the double-quoted form of the table name are matched, whichever form
        // the dump writes.
        if (current.starts_with("INSERT INTO " + t + " ") || current.starts_with("INSERT INTO \"" + t + "\" ")) skip = true;
      }
      if (!skip) lines.push_back(current);
      current.clear();
    }
  }
  EXPECT_EQ(::pclose(pipe), 0);
  return lines;
}

int run_python(const fs::path& folder, const std::string& script, const std::vector<std::string>& args) {
  const fs::path file = folder / "qv_test_script.py";
  write_file(file, script);
  std::string command = "python3 " + quote(file.string());
  for (const auto& a : args) command += " " + quote(a);
  const int status = std::system(command.c_str());
  // Returns -1 when the shell did not exit normally, for example on a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BackupCommandTest::BackupCommandTest() {
  static std::once_flag bound;
  // Binding is process-wide, so call_once keeps repeated fixtures from binding twice.
  std::call_once(bound, [] { bind_backup_commands(); });
}

void BackupCommandTest::populate() {
  write_file(root() / "教学" / "一年级" / "语文" / "第一课 春天.docx", "春天来了，花开了。");
  write_file(root() / "教学" / "一年级" / "数学.txt", std::string(5000, 'x'));
  write_file(root() / "资源" / "图片" / "大图.bin", noise(3 * 1024 * 1024 + 17, 1));
  write_file(root() / "资源" / "空文件.txt", "");
  write_file(root() / "notes.md", "# notes\n");
  fs::create_directories(root() / "模板" / "空文件夹");
  write_file(root() / ".quorvane" / "attachments" / "task" / "附件.png", noise(4000, 2));
  write_file(root() / ".quorvane" / "logs" / "import-diagnostic.log", "not stored");
  // These rows come through the commands like ordinary data. The log file under .quorvane/logs is
  // left out of listing().
  call_ok("setting_set", R"({"key":"theme","value":"dark"})");
  call_ok("reminder_schedule", R"({"targetType":"task","targetId":"t1","scheduledAt":"2030-01-01T00:00:00.000Z"})");
}

std::vector<std::string> BackupCommandTest::temp_leftovers() {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload yields an empty list when the temp folder does not exist.
  for (const auto& e : fs::directory_iterator(root() / ".quorvane" / "temp", ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

Json BackupCommandTest::make_backup(const std::string& type) {
  return call_ok("backup_create", Json{{"backupDirectory", backups().string()}, {"backupType", type}}.dump());
}

}  // namespace qv::storage::testing
