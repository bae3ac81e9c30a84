/*
 * Exports chosen file records plus a summary text as a ZIP at a user-chosen path. The target is
 * checked, authorised and resolved to a canonical path first. The archive is then streamed into a
 * new temporary file in the same folder, synced, and renamed over the target. Any failure before
 * the rename unlinks the temporary file.
 */
#include "profile/material_package.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/text.hpp"
#include "profile/zip_stream.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"

namespace qv::profile {

namespace {

namespace fs = std::filesystem;
using workspace::EntryKind;
using workspace::FdGuard;
using workspace::FileStat;
using workspace::file_system;

constexpr std::size_t kCopyBuffer = 65'536;
constexpr std::string_view kWriteFailed = "写入材料包失败。";

AppError create_error(int err) {
  return app_error_from_errno("PERMISSION_DENIED", "无法创建材料包，请检查文件是否被占用。", err, true);
}
AppError write_error(int err) { return app_error_from_errno("FILE_WRITE_FAILED", kWriteFailed, err, true); }
AppError zip_error(const ZipStream& zip) {
  return set_error_details(app_error("FILE_WRITE_FAILED", kWriteFailed, true),
                           nlohmann::json{{"zipError", zip.zip_error()}});
}

// Case-insensitive for ASCII only. "a.ZIP" passes, while ".zip" (dot at position 0) and "zip"
// fail.
bool has_zip_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "zip";
}

// "/" between segments; none empty, ".", ".." or holding ':'.
std::optional<std::string> normalize_archive_path(std::string_view raw) {
  // Backslashes become slashes first, so "a\..\b" is checked as "a/../b" and refused. "a//b" and a
  // trailing slash fail on an empty segment.
  std::string path(raw);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment.empty() || segment == "." || segment == ".." || segment.find(':') != std::string_view::npos) {
      return std::nullopt;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

// The archive written on the open temporary file; the first failure is the result.
Status write_archive(int fd, const std::string& summary, const std::vector<MaterialPackageExportEntry>& entries,
                     const std::vector<storage::FileRecord>& records) {
  ZipStream zip(fd);
  // The summary is always the first entry, written before any material file is opened.
  if (!zip.start_entry(kSummaryEntryName)) return fail(zip_error(zip));
  auto summary_error = [](int err) {
    return app_error_from_errno("FILE_WRITE_FAILED", "无法写入材料包文字清单。", err, true);
  };
  if (const int err = zip.write(summary.data(), summary.size()); err) return fail(summary_error(err));
  if (const int err = zip.end_entry(); err) return fail(summary_error(err));

  std::vector<unsigned char> buffer(kCopyBuffer);
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    auto name = normalize_archive_path(entry.archive_path);
    if (!name) return fail(app_error("INVALID_ARGUMENT", "材料包内文件路径无效。", false));
    const storage::FileRecord* record = nullptr;
    for (const auto& r : records) {
      // Linear search by id; a folder record with the id counts as not found.
      if (r.id == entry.record_id && !r.is_directory) {
        record = &r;
        break;
      }
    }
    if (!record) return fail(app_error("FILE_NOT_FOUND", "所选材料已不存在，请刷新后重试。", false));
    FileStat st;
    if (const int err = file_system().stat(record->absolute_path, st, true); err) {
      return fail(app_error_from_errno("FILE_NOT_FOUND", "所选材料无法读取。", err, false));
    }
    // Saturating add, so a huge size reaches UINT64_MAX and fails the limit instead of wrapping to
    // a small total. The sizes come from stat, checked before each entry is started.
    total = st.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                        : total + st.size;
    if (total > kPackageByteLimit) return fail(app_error("FILE_TOO_LARGE", "材料包总大小不能超过 1 GB。", false));
    if (!zip.start_entry(*name)) return fail(zip_error(zip));

    int in = -1;
    if (const int err = file_system().open(record->absolute_path, O_RDONLY | O_CLOEXEC, 0, in); err) {
      return fail(app_error_from_errno("FILE_NOT_FOUND", "所选材料无法打开。", err, false));
    }
    FdGuard guard(in);
    for (;;) {
      std::size_t got = 0;
      if (const int err = file_system().read(in, buffer.data(), buffer.size(), got); err) {
        return fail(app_error_from_errno("FILE_READ_FAILED", "读取材料文件失败。", err, true));
      }
      // A read of zero bytes is end of file and ends this entry.
      if (got == 0) break;
      if (const int err = zip.write(buffer.data(), got); err) return fail(write_error(err));
    }
    if (const int err = zip.end_entry(); err) return fail(write_error(err));
  }
  if (!zip.finish()) return fail(zip_error(zip));
  return {};
}

}  // namespace

Result<std::string> export_material_package(const std::string& target_path, const std::string& summary_text,
                                            const std::vector<MaterialPackageExportEntry>& entries,
                                            const WorkspaceSource& source) {
  const fs::path target(target_path);
  // Only an absolute path ending in ".zip" is accepted.
  if (target_path.empty() || target_path.front() != '/' || !has_zip_extension(target)) {
    return fail(app_error("INVALID_ARGUMENT", "材料包必须导出为本机 ZIP 文件。", false));
  }
  const fs::path parent = target.parent_path();
  if (parent.empty() || parent == target) return fail(app_error("PERMISSION_DENIED", "材料包导出目录无效。", false));
  FileStat folder;
  // The parent must exist; its kind is not checked here.
  if (file_system().stat(parent, folder, true) != 0) {
    return fail(app_error("FILE_NOT_FOUND", "材料包导出目录不存在，请重新选择位置。", false));
  }
  if (text::is_blank(summary_text) || summary_text.size() > kSummaryByteLimit || entries.size() > kExportEntryLimit) {
    return fail(app_error("INVALID_ARGUMENT", "材料包文字清单为空或内容过多。", false));
  }

  auto ws = source();
  if (!ws) return fail(ws.error());
  auto records = storage::list_file_records(*(*ws)->database);
  if (!records) return fail(records.error());

  // Only where the teacher chose (a save dialog's grant) or inside an authorised root.
  auto roots = workspace::load_authorized_roots(**ws);
  if (!roots) return fail(roots.error());
  // The returned canonical path is used for every later file operation.
  auto canonical = workspace::authorize_new_path(*roots, target);
  if (!canonical) return fail(canonical.error());

  FileStat existing;
  // Not following links, so a link at the target counts as an existing entry of its own kind. Only
  // a regular file passes its mode on.
  const bool replaces = file_system().stat(*canonical, existing, false) == 0;
  if (replaces && existing.kind == EntryKind::Directory) return fail(create_error(EISDIR));

  const fs::path folder_path = canonical->parent_path();
  // Same folder as the target, so the final rename stays within one filesystem.
  const fs::path temp = workspace::temp_path_in(folder_path);
  int fd = -1;
  // O_EXCL and O_NOFOLLOW refuse any existing file or link at the temporary name.
  if (const int err = file_system().open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, fd); err) {
    return fail(create_error(err));
  }
  FdGuard guard(fd);
  // Closes the descriptor before unlinking, so both happen on every early return after the open.
  auto discard = [&](AppError e) -> Result<std::string> {
    guard.reset();
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };
  // The replacement keeps the permissions of the file it replaces.
  if (replaces && existing.kind == EntryKind::File) {
    if (const int err = file_system().set_mode(fd, existing.mode & 07777); err) return discard(create_error(err));
  }
  if (auto written = write_archive(fd, summary_text, entries, *records); !written) return discard(written.error());
  // Syncing before the rename means the target name appears only with the full contents on disk.
  if (const int err = file_system().fsync(fd); err) return discard(write_error(err));
  if (const int err = guard.close_now(); err) return discard(write_error(err));
  // The rename replaces any existing file in one step.
  if (::rename(temp.c_str(), canonical->c_str()) != 0) return discard(write_error(errno));
  // A failed folder sync comes too late to undo: the archive is already in place.
  (void)workspace::sync_directory(folder_path);
  // Returns the caller's path as given, not the canonical one.
  return target_path;
}

}  // namespace qv::profile
