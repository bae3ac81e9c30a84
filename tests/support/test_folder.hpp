#pragma once
// A fresh folder below the system's temporary folder, removed with its tree at the end,
// and whole-file reads and writes for fixtures.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qv::testing {

// Below `base` when given (a tmpfs, for tests that make many workspaces). The path is
// canonical, so it compares equal to the paths the back end reports.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = {}) {
    std::string pattern = ((base.empty() ? std::filesystem::temp_directory_path() : base) / "qv-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    // A thread the test started may still be writing into the tree; try again until
    // nothing new appears. A folder the test made unreadable is opened up first.
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
      if (!std::filesystem::exists(path_, ec)) return;
      restore_owner_access();
      ::usleep(20 * 1000);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  // Gives the owner every right on the folder and the folders below it (links are not
  // followed), so that the tree can go.
  void restore_owner_access() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code status_ec;
      if (fs::is_directory(it->symlink_status(status_ec)))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                        status_ec);
    }
  }

  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qv::testing
