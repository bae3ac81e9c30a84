/*
 * Stores, imports and removes the image and audio files of a record inside its attachment folder
 * under the root. Every new file first passes the kind, extension and size check. The writer then
 * builds the folder one level at a time, refusing links, writes the bytes exclusively to a
 * temporary name and renames it without replacement to a name with a random prefix. Import reads
 * an authorised source file into memory and hands it to the same writer. Folder and path checks
 * compare canonical paths with the folder built from the canonical root, which fails whenever a
 * link sits below the root.
 */
#include "records/meeting_attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "core/text.hpp"
#include "records/record_checks.hpp"
#include "workspace/grants.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"

namespace qv::records {

namespace fs = std::filesystem;

namespace {

// max_bytes decides the size check; max_mb is only the number shown in the error text.
struct KindRule {
  std::string_view label;
  std::uint64_t max_bytes;
  int max_mb;
  std::string_view extensions[4];
};

const KindRule kImage{"图片", kMaxImageBytes, 10, {"jpg", "jpeg", "png", "webp"}};
const KindRule kAudio{"语音", kMaxAudioBytes, 25, {"mp3", "wav", "m4a", "aac"}};

// Null for any kind other than "image" and "audio", which the check turns into INVALID_ARGUMENT.
const KindRule* rule_for(std::string_view kind) {
  if (kind == "image") return &kImage;
  if (kind == "audio") return &kAudio;
  return nullptr;
}

// After the last dot of the last component, A-Z lowered; none without a dot or when
// the only dot is the first character.
std::string extension_of(std::string_view name) {
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  // E.g. "a/Photo.JPG" gives "jpg", ".bashrc" gives none, and "photo." gives an empty text that
  // matches no extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Makes each folder below the existing root, refusing links and non-folders on the way.
int make_real_folders(const fs::path& root, std::initializer_list<std::string_view> names) {
  fs::path p = root;
  for (auto name : names) {
    p /= std::string(name);
    // EEXIST is accepted so existing folders are reused; the lstat that follows decides whether
    // what exists is usable.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    // lstat does not follow a final link, so a link standing in for a folder gives ENOTDIR.
    if (::lstat(p.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

int write_file_exclusive(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL fails when the name exists and O_NOFOLLOW refuses a link at it, so only a new file is
  // written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = write_all(fd, bytes.data(), bytes.size());
  // fsync before close, so the bytes reach the disk before the rename publishes the file; the
  // first error is the one kept.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

AppError io_error(std::string_view code, std::string_view message, int err, bool retryable) {
  return app_error_from_errno(code, message, err, retryable);
}

}  // namespace

fs::path meeting_attachment_folder(const fs::path& root, std::string_view record_id) {
  return root / ".quorvane" / "attachments" / "meetingResearch" / std::string(record_id);
}

std::optional<fs::path> canonical_meeting_attachment_folder(const fs::path& root, std::string_view record_id) {
  auto canonical_root = canonical_of(root);
  if (!canonical_root) return std::nullopt;
  auto folder = canonical_of(meeting_attachment_folder(root, record_id));
  if (!folder) return std::nullopt;
  // A link anywhere below the root would carry the folder (and its deletes) elsewhere.
  if (*folder != meeting_attachment_folder(*canonical_root, record_id)) return std::nullopt;
  return folder;
}

bool lies_in_meeting_attachment_folder(const fs::path& root, std::string_view record_id, const fs::path& path) {
  if (!is_plain_path_segment(record_id)) return false;
  auto folder = canonical_meeting_attachment_folder(root, record_id);
  if (!folder) return false;
  auto canonical = canonical_of(path);
  if (!canonical) return false;
  // The folder itself is excluded; only paths strictly inside it count.
  return *canonical != *folder && workspace::is_same_or_descendant(*canonical, *folder);
}

Status check_meeting_record_id(std::string_view record_id) {
  if (is_plain_path_segment(record_id)) return {};
  return fail(app_error("INVALID_ARGUMENT", "记录编号无效，不能用作附件目录名。", false));
}

Status check_meeting_research_attachment(std::string_view kind, std::string_view file_name, std::uint64_t size) {
  const KindRule* rule = rule_for(kind);
  if (!rule) return fail(app_error("INVALID_ARGUMENT", "附件类型无效。", false));
  const std::string ext = extension_of(file_name);
  bool known = false;
  // An empty extension never matches, and the comparison uses the lowered text.
  for (auto e : rule->extensions) known = known || (!ext.empty() && ext == e);
  const std::string label(rule->label);
  if (!known) {
    return fail(app_error_with_message(
        "UNSUPPORTED_FILE_TYPE",
        "不支持的" + label + "格式。图片仅支持 JPG、PNG、WEBP；语音仅支持 MP3、WAV、M4A、AAC。", false));
  }
  // Order of refusals: kind, extension, empty file, then size; e.g. an image of 10485761 bytes
  // fails and one of 10485760 passes.
  if (size == 0) return fail(app_error_with_message("EMPTY_FILE", label + "文件不能为空。", false));
  if (size > rule->max_bytes) {
    return fail(app_error_with_message("FILE_TOO_LARGE",
                                       "单个" + label + "不能超过 " + std::to_string(rule->max_mb) + " MB。", false));
  }
  return {};
}

Result<MeetingResearchAttachment> write_meeting_research_attachment(const fs::path& root, std::string_view record_id,
                                                                    std::string_view kind, std::string_view file_name,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::optional<double> duration) {
  if (auto ok = check_meeting_research_attachment(kind, file_name, bytes.size()); !ok) return fail(ok.error());
  // The cleaned name is used only in the stored file name; the returned item keeps the original.
  const std::string safe_name = workspace::sanitize_attachment_file_name(file_name);

  if (int e = make_real_folders(root, {".quorvane", "attachments", "meetingResearch", record_id})) {
    return fail(io_error("PERMISSION_DENIED", "无法创建记录附件目录。", e, true));
  }
  const fs::path folder = meeting_attachment_folder(root, record_id);

  // The bytes go to a temporary name first, so a failed write never leaves a partial
  // attachment; the final rename refuses to replace a file that already has the name.
  const fs::path temp = folder / (".qv-tmp-" + new_id());
  if (int e = write_file_exclusive(temp, bytes)) {
    ::unlink(temp.c_str());
    return fail(io_error("PERMISSION_DENIED", "附件保存失败。", e, true));
  }
  // Each try uses the first 8 characters of a fresh id as prefix. RENAME_NOREPLACE fails with
  // EEXIST on a clash, which leads to the next try; any other error ends at once. After 16 clashes
  // EEXIST is returned, and the temporary file is removed on every failure path.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string id = new_id();
    const fs::path target = folder / (id.substr(0, 8) + "-" + safe_name);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      MeetingResearchAttachment item;
      item.id = std::move(id);
      item.name = std::string(file_name);
      item.path = target.string();
      item.size = bytes.size();
      item.duration = duration;
      return item;
    }
    int e = errno;
    if (e != EEXIST) {
      ::unlink(temp.c_str());
      return fail(io_error("PERMISSION_DENIED", "附件保存失败。", e, true));
    }
  }
  ::unlink(temp.c_str());
  return fail(io_error("PERMISSION_DENIED", "附件保存失败。", EEXIST, true));
}

Result<MeetingResearchAttachment> upload_meeting_research_attachment(const fs::path& root, std::string_view record_id,
                                                                     std::string_view kind, std::string_view file_name,
                                                                     std::span<const std::uint8_t> bytes,
                                                                     std::optional<double> duration) {
  if (auto ok = check_meeting_record_id(record_id); !ok) return fail(ok.error());
  return write_meeting_research_attachment(root, record_id, kind, file_name, bytes, duration);
}

Result<MeetingResearchAttachment> import_meeting_research_attachment(const fs::path& root,
                                                                     const std::vector<fs::path>& roots,
                                                                     std::string_view record_id, std::string_view kind,
                                                                     const std::string& source_path,
                                                                     std::optional<double> duration) {
  if (auto ok = check_meeting_record_id(record_id); !ok) return fail(ok.error());
  const fs::path source(source_path);
  struct stat st {};
  // stat follows links, so a link to a regular file is judged by its target.
  if (::stat(source.c_str(), &st) != 0) {
    return fail(io_error("FILE_NOT_FOUND", "拖入的附件不存在或无法读取。", errno, true));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(app_error("FILE_UNSUPPORTED", "会议附件只能拖入文件，不能拖入文件夹。", false));
  }
  // Only files the teacher dropped or picked (granted) or that lie in an authorised root.
  auto canonical = workspace::authorize_path(roots, source);
  if (!canonical) return fail(canonical.error());

  // The name comes from the path as given, not from the canonical path, so a link's own name is
  // kept.
  const std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
    return fail(app_error("INVALID_ARGUMENT", "附件文件名无效。", false));
  }
  // The size from stat is checked first; the bytes read below are checked again by the writer.
  if (auto ok = check_meeting_research_attachment(kind, name, static_cast<std::uint64_t>(st.st_size)); !ok) {
    return fail(ok.error());
  }

  // The kind already passed the check, so anything other than "image" is audio.
  const std::uint64_t limit = kind == "image" ? kMaxImageBytes : kMaxAudioBytes;
  int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error("PERMISSION_DENIED", "无法读取拖入的附件。", errno, true));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  // Read at most one byte past the limit: a file that grew meanwhile is refused by the writer.
  std::uint8_t buffer[65536];
  int err = 0;
  // The loop stops at end of file or once the buffer exceeds the limit; EINTR repeats the read.
  while (bytes.size() <= limit) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  if (err) return fail(io_error("PERMISSION_DENIED", "无法读取拖入的附件。", err, true));
  return write_meeting_research_attachment(root, record_id, kind, name, bytes, duration);
}

Status remove_meeting_research_attachment(const fs::path& root, std::string_view record_id,
                                          const std::string& attachment_path) {
  if (auto ok = check_meeting_record_id(record_id); !ok) return fail(ok.error());
  // The folder must exist and the attachment must resolve, each with its own NOT_FOUND message,
  // before the containment check.
  auto folder = canonical_of(meeting_attachment_folder(root, record_id));
  if (!folder) return fail(app_error("NOT_FOUND", "附件目录不存在。", false));
  auto canonical = canonical_of(fs::path(attachment_path));
  if (!canonical) return fail(app_error("NOT_FOUND", "附件不存在。", false));
  auto real_folder = canonical_meeting_attachment_folder(root, record_id);
  // The attachment must lie inside the folder reached without links below the root, so a path
  // through a link elsewhere is refused.
  if (!real_folder || !workspace::is_same_or_descendant(*canonical, *real_folder)) {
    return fail(app_error("PERMISSION_DENIED", "不能删除记录目录之外的文件。", false));
  }
  // unlink removes the name for good; nothing is moved to a trash.
  if (::unlink(canonical->c_str()) != 0) {
    return fail(io_error("PERMISSION_DENIED", "附件删除失败。", errno, true));
  }
  return {};
}

}  // namespace qv::records
