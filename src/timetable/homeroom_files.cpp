#include "timetable/homeroom_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"

namespace qv::timetable {

namespace {

using workspace::EntryKind;
using workspace::FdGuard;
using workspace::FileStat;
using workspace::file_system;

constexpr std::array<std::string_view, 7> kExportExtensions{"csv", "zip", "png", "pdf", "xlsx", "json", "docx"};

constexpr std::string_view kWriteFailed = "无法写入导出文件，请检查文件是否被占用。";

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

AppError write_error(int err) { return app_error_from_errno("PERMISSION_DENIED", kWriteFailed, err, true); }

// Writes the bytes to a new temporary file and syncs it; errno or 0.
int write_temporary(const fs::path& temp, const std::vector<std::uint8_t>& bytes, const FileStat* replaced) {
  int fd = -1;
  if (const int err = file_system().open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, fd);
      err) {
    return err;
  }
  FdGuard guard(fd);
  // The replacement keeps the permissions of the file it replaces.
  if (replaced) {
    if (const int err = file_system().set_mode(fd, replaced->mode & 07777); err) return err;
  }
  if (const int err = file_system().write(fd, bytes.data(), bytes.size()); err) return err;
  if (const int err = file_system().fsync(fd); err) return err;
  return guard.close_now();
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

bool homeroom_file_extension(std::string_view name, std::string& extension) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  extension.assign(name.substr(dot + 1));
  return true;
}

Result<std::string> homeroom_export_file(const std::string& file_path, const std::vector<std::uint8_t>& bytes,
                                         const RootsLoader& load_roots) {
  if (!is_absolute_path(file_path)) {
    return fail(app_error("PATH_OUTSIDE_ALLOWED_ROOTS", "导出路径必须是本机绝对路径。", false));
  }
  if (bytes.empty() || bytes.size() > kHomeroomFileLimit) {
    return fail(app_error("FILE_TOO_LARGE", "导出文件为空或超过 80 MB，已取消写入。", false));
  }
  const fs::path path(file_path);
  const std::string name = path.filename().native();
  std::string extension;
  bool allowed = false;
  if (homeroom_file_extension(name, extension)) {
    const std::string lower = ascii_lower(extension);
    for (auto e : kExportExtensions) allowed = allowed || lower == e;
  }
  if (!allowed) return fail(app_error("FILE_UNSUPPORTED", "仅允许导出班主任模块支持的文档格式。", false));

  const fs::path parent = path.parent_path();
  if (parent.empty() || parent == path) return fail(app_error("PERMISSION_DENIED", "导出目录无效。", false));
  FileStat folder;
  if (file_system().stat(parent, folder, true) != 0) {
    return fail(app_error("FILE_NOT_FOUND", "导出目录不存在，请重新选择位置。", false));
  }
  // A "folder" that is a file cannot take the new file: the write fails.
  if (folder.kind != EntryKind::Directory) return fail(write_error(ENOTDIR));

  // Only where the teacher chose (a dialog's grant) or an authorised root.
  auto roots = load_roots();
  if (!roots) return fail(roots.error());
  auto target = workspace::authorize_new_path(*roots, path);
  if (!target) return fail(target.error());

  FileStat existing;
  const bool replaces = file_system().stat(*target, existing, false) == 0;
  if (replaces && existing.kind == EntryKind::Directory) return fail(write_error(EISDIR));
  const bool keep_mode = replaces && existing.kind == EntryKind::File;

  const fs::path folder_path = target->parent_path();
  // A transient name in the target folder: the rename replaces the target in one step,
  // and the watcher and rescans pass the half-written file by.
  const fs::path temp = workspace::temp_path_in(folder_path);
  if (const int err = write_temporary(temp, bytes, keep_mode ? &existing : nullptr); err) {
    remove_quietly(temp);
    return fail(write_error(err));
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    const int err = errno;
    remove_quietly(temp);
    return fail(write_error(err));
  }
  // The new entry survives a crash once its folder is synced; a failure here is too late
  // to undo and the content is already in place.
  (void)workspace::sync_directory(folder_path);
  return file_path;
}

Result<std::vector<std::uint8_t>> homeroom_read_file_bytes(const storage::OpenWorkspace& ws,
                                                           const std::string& file_path) {
  if (!is_absolute_path(file_path)) {
    return fail(app_error("PATH_OUTSIDE_ALLOWED_ROOTS", "读取路径必须是本机绝对路径。", false));
  }
  auto canonical = workspace::authorize_existing_path(ws, fs::path(file_path));
  if (!canonical) return fail(canonical.error());

  FileStat st;
  if (file_system().stat(*canonical, st, true) != 0 || st.kind != EntryKind::File) {
    return fail(app_error("FILE_NOT_FOUND", "附件文件不存在或不是普通文件。", false));
  }
  if (const int err = file_system().stat(*canonical, st, true); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法读取附件元数据。", err, true));
  }
  if (st.size > kHomeroomFileLimit) {
    return fail(app_error("FILE_TOO_LARGE", "单个附件超过 80 MB，已跳过读取。", false));
  }

  auto read_error = [](int err) { return app_error_from_errno("PERMISSION_DENIED", "无法读取附件内容。", err, true); };
  int fd = -1;
  // The canonical path holds no links; one swapped in since is not followed.
  if (const int err = file_system().open(*canonical, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, fd); err) {
    return fail(read_error(err));
  }
  FdGuard guard(fd);
  std::vector<std::uint8_t> bytes;
  // Room for the first growth step too: the end-of-file check does not move the bytes.
  bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.size) + (1u << 16), kHomeroomFileLimit + 1));
  bytes.resize(static_cast<std::size_t>(st.size));
  std::size_t filled = 0;
  for (;;) {
    // One byte of room past the limit tells a file that grew meanwhile.
    if (filled == bytes.size()) {
      if (bytes.size() > kHomeroomFileLimit) break;
      bytes.resize(std::min<std::size_t>(bytes.size() + (1u << 16), kHomeroomFileLimit + 1));
    }
    std::size_t got = 0;
    if (const int err = file_system().read(fd, bytes.data() + filled, bytes.size() - filled, got); err) {
      return fail(read_error(err));
    }
    if (got == 0) break;
    filled += got;
  }
  if (filled > kHomeroomFileLimit) {
    return fail(app_error("FILE_TOO_LARGE", "单个附件超过 80 MB，已跳过读取。", false));
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace qv::timetable
