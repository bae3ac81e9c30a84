/*
 * Unpacks a bundled tool package from memory with libzip into a new folder, or writes the same
 * bytes out as a .zip file. install_toolbox_package checks and authorizes the destination and
 * looks up the package bytes and display name. unpack_tool_package then extracts every entry
 * through write_entries and copy_entry into a hidden temporary folder, and renames that folder to
 * a free name from choose_tool_folder; finally the file manager is asked to show the result.
 * export_toolbox_package writes the bytes to a fresh temporary file beside the destination and
 * renames it into place. Files and folders are fsynced around each rename so the committed result
 * is on disk.
 */
#include "office/toolbox_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "core/text.hpp"
#include "office/platform_launcher.hpp"
#include "office/toolbox_packages.hpp"

namespace qv::office {

namespace {

constexpr std::string_view kSubfolderFailed = "无法创建工具子目录。";
constexpr std::string_view kEntryUnreadable = "工具包内容无法读取。";
constexpr std::string_view kWriteFailed = "工具文件写入失败。";

// Archive problems are reported as FILE_INVALID, with libzip's text in the "reason" detail.
AppError zip_error(std::string_view message, std::string reason) {
  return set_error_details(app_error("FILE_INVALID", message, false), nlohmann::json{{"reason", std::move(reason)}});
}

// File system failures map to PERMISSION_DENIED whatever the errno, with the errno or error_code
// carried in the error.
AppError io_error(std::string_view message, int err) { return app_error_from_errno("PERMISSION_DENIED", message, err, true); }

AppError io_error(std::string_view message, const std::error_code& ec) {
  return app_error_from_io("PERMISSION_DENIED", message, IoError::from_error_code(ec), true);
}

// Uses lstat, so a dangling symbolic link still counts as an existing name and is never chosen.
bool exists_nofollow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder passes; an empty path is refused before any call.
bool is_folder(const fs::path& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Errors from opening or syncing are ignored. The call only makes new entries, or a finished
// rename, durable.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The name's components below the archive's top, or nothing when the name is not a
// safe relative path. Both "/" and "\" separate components: the tools are Windows
// programs and their packages may come from Windows archivers.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // Refused: an embedded NUL, a leading separator and a drive prefix like "C:". Empty and "."
  // parts are dropped, and ".." removes the previous part, so "a/../b" gives {"b"} while "../b" or
  // "a/../../b" fails.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// The first free name: the display name, "{name} (n)" for n = 2 … 9999, then "{name} ({uuid})".
fs::path choose_tool_folder(const fs::path& root, std::string_view display_name) {
  const std::string base(display_name);
  fs::path candidate = root / base;
  if (!exists_nofollow(candidate)) return candidate;
  // These checks take no lock; a name taken after this check is caught by the no-replace rename in
  // unpack_tool_package.
  for (int n = 2; n <= 9999; ++n) {
    candidate = root / (base + " (" + std::to_string(n) + ")");
    if (!exists_nofollow(candidate)) return candidate;
  }
  return root / (base + " (" + new_id() + ")");
}

// zip_discard closes the read-only archive without writing anything back.
struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

struct ZipEntryFile {
  zip_file_t* file = nullptr;
  ~ZipEntryFile() {
    if (file) zip_fclose(file);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes explicitly so that a close error can be reported. fd is reset so the destructor does
  // not close it a second time.
  int close_now() {
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// Streams one entry into `out`, reading no more than the entry declares.
Status copy_entry(zip_t* archive, zip_uint64_t index, std::uint64_t declared, const fs::path& out) {
  ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
  if (!entry.file) return fail(zip_error(kEntryUnreadable, zip_strerror(archive)));

  // O_NOFOLLOW makes a link at the entry's name fail the open rather than be written through.
  // O_TRUNC empties a file left by an earlier entry of the same name. The 0666 mode is reduced by
  // the umask.
  Fd file{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail(io_error("无法写入工具文件，请关闭正在运行的同名工具后重试。", errno));

  std::vector<char> buffer(64 * 1024);
  std::uint64_t copied = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) return fail(zip_error(kEntryUnreadable, zip_file_strerror(entry.file)));
    if (got == 0) break;
    copied += static_cast<std::uint64_t>(got);
    // The running count is checked before writing, so an entry whose data exceeds its recorded
    // size stops within one 64 KiB buffer beyond it.
    if (copied > declared) return fail(zip_error(kEntryUnreadable, "Entry is larger than its recorded size"));
    if (const int err = write_all(file.fd, buffer.data(), static_cast<std::size_t>(got)))
      return fail(io_error(kWriteFailed, err));
  }
  if (::fsync(file.fd) != 0) return fail(io_error(kWriteFailed, errno));
  if (const int err = file.close_now(); err) return fail(io_error(kWriteFailed, err));
  return {};
}

Status write_entries(std::string_view package, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // freep is 0, so libzip reads the package bytes in place without taking ownership; `package`
  // must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  ZipArchive zip;
  if (source) {
    zip.archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // When zip_open_from_source fails, the source stays with the caller and is freed here; on
    // success the archive owns it.
    if (!zip.archive) zip_source_free(source);
  }
  if (!zip.archive) {
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(zip_error("工具包无法读取。", std::move(reason)));
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.archive, 0);
  // A negative count is libzip's error value and is refused like an oversized one.
  if (count < 0 || static_cast<std::uint64_t>(count) > kToolboxMaxEntries) {
    return fail(zip_error("工具包无法读取。", "Too many entries"));
  }
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE)) {
      return fail(zip_error(kEntryUnreadable, zip_strerror(zip.archive)));
    }
    // Recorded sizes are summed before this entry's data is read. Each step is checked, so the
    // total stays near 256 MiB and cannot overflow 64 bits.
    total += st.size;
    if (st.size > kToolboxMaxBytes || total > kToolboxMaxBytes) {
      return fail(zip_error(kEntryUnreadable, "Entries are larger than a tool package may be"));
    }

    const std::string_view name = st.name;
    auto parts = safe_components(name);
    if (!parts) return fail(app_error("FILE_INVALID", "工具包包含不安全的文件路径。", false));
    fs::path out = folder;
    for (const auto& p : *parts) out /= p;

    std::error_code ec;
    // A name ending in a separator is a folder entry, with no data to copy. A name like "a/.."
    // resolves to the tool folder itself, which already exists.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
      fs::create_directories(out, ec);
      if (ec) return fail(io_error(kSubfolderFailed, ec));
      continue;
    }
    // Parent folders are made here because a folder entry may be missing or may come later in the
    // archive.
    if (parts->size() > 1) {
      fs::create_directories(out.parent_path(), ec);
      if (ec) return fail(io_error(kSubfolderFailed, ec));
    }
    if (auto copied = copy_entry(zip.archive, index, st.size, out); !copied) return copied;
  }
  return {};
}

// The folder the desktop's file manager shows; its opener is looked up on PATH.
std::string file_manager_opener() {
  // PATH is split on ':' and empty elements are skipped. The first executable xdg-open found is
  // returned as a full path; otherwise the bare name is left to the launcher.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(std::string(dir)) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "xdg-open";
}

}  // namespace

Result<fs::path> unpack_tool_package(std::string_view display_name, std::string_view package, const fs::path& root) {
  const fs::path folder = choose_tool_folder(root, display_name);
  // The temporary folder sits in `root` itself, so the final rename stays on one file system. Its
  // leading '.' hides it, and new_id() keeps it apart from concurrent installs.
  const fs::path temp = root / ("." + std::string(display_name) + "-" + new_id() + ".part");
  // mkdir fails rather than reuse an existing folder of that name, so nothing is extracted into a
  // folder this call did not make.
  if (::mkdir(temp.c_str(), 0777) != 0) return fail(io_error("无法创建工具文件夹，请选择其他位置。", errno));

  // Every failure after mkdir goes through here, which removes the partial temporary folder.
  auto discard = [&](AppError e) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return fail(std::move(e));
  };
  if (auto written = write_entries(package, temp); !written) return discard(written.error());
  // The entries were fsynced one by one; syncing the folder makes their names durable before the
  // rename publishes it.
  sync_folder(temp);
  // Never onto a folder that appeared meanwhile (a second install of the same tool).
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // EINVAL and ENOSYS are what renameat2 gives when the flag or the call itself is unsupported.
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the flag: test, then rename.
      err = exists_nofollow(folder) ? EEXIST : (::rename(temp.c_str(), folder.c_str()) == 0 ? 0 : errno);
    }
    if (err != 0) return discard(io_error("无法提交工具文件夹。", err));
  }
  // Syncing root makes the rename itself durable.
  sync_folder(root);
  return folder;
}

Result<fs::path> install_toolbox_package(std::string_view tool_id, std::string_view destination_root,
                                         const ToolboxAuthorize& authorize) {
  const std::string id(text::trim(tool_id));
  const fs::path root(std::string(text::trim(destination_root)));
  // The root must be a folder before authorize is asked. The later steps use the canonical path
  // that authorize returns, not the text as given.
  if (!is_folder(root)) return fail(app_error("PERMISSION_DENIED", "选择的保存文件夹不存在。", false));
  auto canonical = authorize(root);
  if (!canonical) return fail(canonical.error());

  const auto package = toolbox_package_bytes(id);
  if (!package) return fail(app_error("FILE_NOT_FOUND", "未找到对应的工具，请更新 Quorvane 后重试。", false));
  const auto name = toolbox_tool_name(id);
  if (!name) return fail(app_error("FILE_NOT_FOUND", "未找到对应的工具目录。", false));

  auto folder = unpack_tool_package(*name, *package, *canonical);
  if (!folder) return folder;
  (void)program_launcher()->start_program(file_manager_opener(), folder->string());
  return folder;
}

Result<fs::path> export_toolbox_package(std::string_view tool_id, std::string_view destination_path,
                                        const ToolboxAuthorize& authorize) {
  const std::string id(text::trim(tool_id));
  const fs::path destination(std::string(text::trim(destination_path)));
  const auto package = toolbox_package_bytes(id);
  if (!package) return fail(app_error("FILE_NOT_FOUND", "未找到对应的工具包，请更新 Quorvane 后重试。", false));
  // Only the exact lowercase extension is accepted; "tool.ZIP" is refused.
  if (destination.extension() != ".zip") {
    return fail(app_error("FILE_UNSUPPORTED", "工具包必须保存为 ZIP 文件。", false));
  }
  const fs::path parent = destination.parent_path();
  // A path equal to its own parent (a root) has no file name to write. A bare "tool.zip" has an
  // empty parent, which is_folder refuses on the next line.
  if (parent == destination) return fail(app_error("PERMISSION_DENIED", "无法确定工具包保存位置。", false));
  if (!is_folder(parent)) return fail(app_error("PERMISSION_DENIED", "选择的保存文件夹不存在。", false));
  auto target = authorize(destination);
  if (!target) return fail(target.error());

  // The temporary file is made anew, so a leftover one (or a link put in its place)
  // is never written through.
  fs::path temp = *target;
  // The temporary name is derived from the authorized path, so it lies in the same folder and the
  // rename stays on one file system.
  temp += ".part";
  ::unlink(temp.c_str());
  auto discard = [&](AppError e) -> Result<fs::path> {
    ::unlink(temp.c_str());
    return fail(std::move(e));
  };
  constexpr std::string_view kWriteTempFailed = "无法写入工具包，请选择其他保存位置。";
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail(io_error(kWriteTempFailed, errno));
  if (const int err = write_all(file.fd, package->data(), package->size()))
    return discard(io_error(kWriteTempFailed, err));
  if (::fsync(file.fd) != 0) return discard(io_error(kWriteTempFailed, errno));
  if (const int err = file.close_now(); err) return discard(io_error(kWriteTempFailed, err));

  // A file at the destination is replaced by the rename itself, so a failed save
  // leaves it as it was; a folder there is never replaced.
  struct stat existing{};
  // lstat does not follow a link at the destination, so only a real folder blocks the save, and a
  // link there is replaced by the rename.
  if (::lstat(target->c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return discard(io_error("无法替换已有工具包，请关闭正在占用该文件的程序。", EISDIR));
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    return discard(io_error("工具包保存失败，请重新选择位置。", errno));
  }
  // Syncing the parent folder makes the rename durable.
  sync_folder(target->parent_path());
  return *target;
}

}  // namespace qv::office
