/*
 * Keeps the JSON file that names the main workspace root. Reading turns every failure into no
 * value, so a damaged file acts like a missing one. Writing puts the text in a synced temporary
 * file, moves any existing file to a backup name and renames the temporary file into place. If
 * that rename fails it restores the backup; otherwise it syncs the folder and deletes the backup.
 */
#include "state/locator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::app {

namespace fs = std::filesystem;

std::optional<std::string> read_locator(const fs::path& locator_path) {
  std::ifstream in(locator_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // A read error gives no value rather than a cut-off text.
  if (in.bad()) return std::nullopt;
  const std::string text = ss.str();
  if (!text::is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("workspaceRoot");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

AppError denied(std::string_view message, int err) {
  return app_error_from_errno("PERMISSION_DENIED", message, err, true);
}

// Writes the whole text and flushes it to disk; errno on failure.
int write_file_synced(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  if (const int err = write_all(fd, bytes)) {
    ::close(fd);
    return err;
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// Best effort: open and fsync failures are ignored, since the rename has already happened.
void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status write_locator(const fs::path& locator_path, const std::string& workspace_root) {
  const fs::path folder = locator_path.parent_path();
  // A bare file name has no folder to create or sync, so it is refused.
  if (folder.empty()) {
    return fail(app_error("PERMISSION_DENIED", "无法确定应用配置目录，主工作区已初始化但不能自动记住。", true));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(app_error_from_io("PERMISSION_DENIED", "无法创建应用配置目录。", IoError::from_error_code(ec), true));

  const std::string text = "{\n  \"workspaceRoot\": " + json::string_text(workspace_root) + "\n}";
  fs::path tmp = locator_path;
  tmp.replace_extension(".tmp");
  fs::path bak = locator_path;
  bak.replace_extension(".bak");

  if (int err = write_file_synced(tmp, text)) return fail(denied("无法安全写入工作区定位信息。", err));

  bool had_old = false;
  // symlink_status looks at a link itself, so a dangling link at the path also counts as an old
  // file.
  if (fs::symlink_status(locator_path, ec).type() != fs::file_type::not_found && !ec) {
    had_old = true;
    ::unlink(bak.c_str());
    if (::rename(locator_path.c_str(), bak.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail(denied("无法暂存旧的工作区定位信息。", err));
    }
  }
  if (::rename(tmp.c_str(), locator_path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    // Moves the old file back so a failed commit leaves the previous locator in place.
    if (had_old) ::rename(bak.c_str(), locator_path.c_str());
    return fail(denied("无法提交工作区定位信息。", err));
  }
  sync_folder(folder);
  ::unlink(bak.c_str());
  return {};
}

}  // namespace qv::app
