/*
 * Stores files that a paired phone uploads. handle_file_upload reads the target from the query and
 * checks the owner fields. A resend of an owner-bound upload that the device store already records
 * is answered from that record; any other upload has its bytes written. Owner-bound bytes go to a
 * staging file under .quorvane and are then copied into the owner's attachment folder by the
 * workspace copy routine, which indexes them. Free bytes go to a temporary file in the transfer
 * folder, or in a per-phone sub-folder, and are renamed to a free name. The store's uploaded-file
 * list is shared, guarded by config_lock, trimmed and saved after each change.
 */
#include "sync/phone_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "core/text.hpp"
#include "storage/open_workspace.hpp"
#include "sync/pairing.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/names.hpp"

namespace qv::sync {

namespace fs = std::filesystem;

namespace {

// The staging file made here is removed right after the copy, whether or not the copy succeeded.
constexpr std::string_view kStagingFolder = "mobile-sync-temp";

// Only these three types bind an upload to a record; any type other than these and "free" is
// rejected by owner_is_valid.
bool is_owner_type(std::string_view type) {
  return type == "notification" || type == "homeroomEvent" || type == "meetingResearch";
}

bool owner_is_valid(std::string_view type, std::string_view owner_id, std::string_view file_id,
                    std::string_view folder_id, std::string_view folder_name) {
  // A free upload passes with no folder at all, or with a folder id of at least 8 bytes plus a
  // non-empty name of at most 180 bytes. Sending only one of the two fails, and so does folderId
  // "abc" with any name.
  if (type == "free")
    return (folder_id.empty() && folder_name.empty()) ||
           (folder_id.size() >= 8 && !folder_name.empty() && folder_name.size() <= 180);
  if (!is_owner_type(type)) return false;
  // The owner id becomes a path component of the attachment folder, so separators and ':' are
  // refused there; the file id only enters the record key.
  return owner_id.size() >= 8 && file_id.size() >= 8 && owner_id.find_first_of("\\/:") == std::string_view::npos;
}

IoStatus reply_error(int connection, std::uint16_t status, std::string_view message) {
  // Error replies carry "ok": false next to the message.
  return write_json_response(connection, status, Json{{"error", std::string(message)}, {"ok", false}});
}

std::string system_text(int error) { return std::system_category().message(error); }

// Something is there, a link that leads nowhere included: a name is only ever taken
// when nothing at all occupies it, so that no write goes through a link.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link still counts as present; a path
  // whose status cannot be read at all reports as free.
  return fs::exists(fs::symlink_status(path, ec));
}

void trim_uploaded_files(SyncConfig& config) {
  while (config.uploaded_files.size() > kMaxUploadedFiles) config.uploaded_files.pop_front();
}

// The first recorded entry of that key whose path still holds what the check wants.
template <typename Check>
std::optional<UploadedFile> recorded_entry(const SyncConfig& config, std::string_view key, Check still_there) {
  // Scans in recording order. Entries whose path fails the check are skipped but kept, so a
  // deleted attachment is written again on its next upload.
  for (const auto& entry : config.uploaded_files)
    if (entry.key == key && still_there(fs::path(entry.path))) return entry;
  return std::nullopt;
}

// Writes the bytes to a new file at path (which must not exist); 0 or the errno.
int write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail with EEXIST when anything, a link included, sits at the path, so an
  // existing file is never opened. Mode 0644 is still reduced by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  // fsync before close, so the bytes are on disk before the file is renamed into place or copied.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  // Any failure unlinks the partial file, so callers only clean up after success.
  if (error) ::unlink(path.c_str());
  return error;
}

// Commits a written temporary file under target without replacing anything there;
// EEXIST when the name was taken meanwhile.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the check and the rename one step, so a name taken after
  // unique_upload_path probed it yields EEXIST instead of being overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  // Only EINVAL and ENOSYS, meaning the flag is not supported, fall back; any other error is
  // returned as is.
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the no-replace rename: a hard link fails on a taken name too.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  // Once the link exists, the temporary name is dropped and success is reported.
  return 0;
}

// Stores a free upload in the folder: through a temporary file renamed to the first free
// name, or over a missing-file note of that name. The stored path, or the system's text.
std::expected<fs::path, std::string> store_free_bytes(const fs::path& folder, const std::string& name,
                                                      std::string_view body) {
  // The temporary name begins with a dot. Sanitised upload names have their leading dots stripped,
  // so they never share this prefix.
  const fs::path temp = folder / (".qv-tmp-" + new_id());
  if (int error = write_new_file(temp, body)) return std::unexpected(system_text(error));
  const fs::path note = folder / name;
  // This is the one case where a free upload replaces a file: the upload bears the note's name and
  // the existing file holds exactly the note text. A plain rename swaps it in atomically.
  if (name == kMissingFileNoteName && is_missing_file_note(note)) {
    if (::rename(temp.c_str(), note.c_str()) == 0) return note;
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(system_text(error));
  }
  // Each EEXIST means another writer took the probed name before the rename, so a fresh name is
  // probed. After the attempt numbered 64, that is the 65th try, the error is returned and the
  // temporary file removed.
  for (int attempt = 0;; ++attempt) {
    const fs::path target = unique_upload_path(folder, name);
    const int error = rename_without_replacing(temp, target);
    if (error == 0) return target;
    if (error != EEXIST || attempt >= 64) {
      ::unlink(temp.c_str());
      return std::unexpected(system_text(error));
    }
  }
}

struct UploadQuery {
  std::string file_name;
  std::string owner_type;
  std::string owner_id;
  std::string file_id;
  std::string folder_id;
  std::string folder_name;
};

UploadQuery read_upload_query(std::string_view query) {
  UploadQuery q;
  // A missing filename falls back to the default, and every name is sanitised. A missing ownerType
  // means "free", so a bare upload lands in the transfer folder root.
  q.file_name = phone_upload_file_name(query_param(query, "filename").value_or(std::string(kDefaultUploadName)));
  q.owner_type = query_param(query, "ownerType").value_or("free");
  q.owner_id = query_param(query, "ownerId").value_or("");
  q.file_id = query_param(query, "fileId").value_or("");
  q.folder_id = query_param(query, "folderId").value_or("");
  q.folder_name = query_param(query, "folderName").value_or("");
  return q;
}

}  // namespace

fs::path phone_transfer_folder(const fs::path& root) { return root / "资源" / "手机文件传输"; }

std::string safe_upload_file_name(std::string_view raw, std::string_view fallback) {
  std::string_view rest = raw;
  // The drive prefix is dropped only when the first byte is an ASCII letter: "C:photo.jpg" becomes
  // "photo.jpg".
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')))
    rest.remove_prefix(2);
  std::string_view last;
  // The bound is start <= size, so the piece after the last separator is visited too. Empty and
  // "." pieces never replace last. Tracing "a/b/../" gives a, b, "..", then an empty piece, so
  // last is ".." and the fallback is returned.
  for (std::size_t start = 0; start <= rest.size();) {
    auto end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::string(fallback);
  const std::string sanitised = workspace::sanitize_upload_file_name(text::lossy_utf8(last));
  std::string_view name = text::trim(sanitised);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return std::string(fallback);
  // The cut counts characters, not bytes, so a multi-byte name is never split inside a character.
  return std::string(text::take_scalars(name, 180));
}

std::string phone_upload_file_name(std::string_view raw) { return safe_upload_file_name(raw, kDefaultUploadName); }

fs::path unique_upload_path(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / std::string(name);
  if (!exists_at(first)) return first;
  const auto parts = workspace::split_name(name);
  const std::string stem = parts.stem.empty() ? std::string(kDefaultUploadStem) : parts.stem;
  const std::string ext = parts.extension ? "." + *parts.extension : "";
  // Up to 9999 numbered names are probed, for example "photo (1).jpg", then "photo (2).jpg". After
  // that, a fresh id is used without probing.
  for (int n = 1; n <= 9999; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_at(candidate)) return candidate;
  }
  return folder / (stem + "-" + new_id() + ext);
}

bool is_missing_file_note(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buffer[32];
  // Reads 32-byte chunks and stops once more bytes than the note text have arrived, so a large
  // file is never read whole; the gcount test keeps the last short chunk.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMissingFileNoteContent.size()) return false;
  }
  // Reaching the end sets eof and fail, not bad, so only a real read error rejects here.
  return !in.bad() && bytes == kMissingFileNoteContent;
}

Result<fs::path> store_free_folder_file(MobileSyncState& state, const fs::path& root, std::string_view device_id,
                                        std::string_view folder_id, std::string_view folder_name) {
  const fs::path transfer = phone_transfer_folder(root);
  std::error_code ec;
  fs::create_directories(transfer, ec);
  if (ec) return fail(app_error("FILE_WRITE_FAILED", ec.message(), true));
  // With no folder, files go straight into the transfer folder and nothing is recorded.
  if (folder_id.empty() || folder_name.empty()) return transfer;

  // The lock is held to the end of the function, so two uploads naming the same folder id cannot
  // both create and record a sub-folder.
  auto guard = state.config_lock.lock();
  if (!guard) return fail(sync_state_invalid_error());
  // The key carries the device id, so two phones using the same folder id get separate folders.
  const std::string key = std::string(device_id) + ":free-folder:" + std::string(folder_id);
  // A recorded folder is reused only while it is still a directory; otherwise a new one is chosen
  // and another entry appended.
  if (auto known = recorded_entry(state.config, key, [](const fs::path& p) {
        std::error_code e;
        return fs::is_directory(p, e);
      }))
    return fs::path(known->path);

  const std::string name = phone_upload_file_name(folder_name);
  const fs::path candidate = transfer / name;
  fs::path folder;
  // An existing directory of that name is taken over only when it holds a missing-file note. Any
  // other occupant pushes the search to numbered names.
  if (fs::is_directory(candidate, ec) && is_missing_file_note(candidate / std::string(kMissingFileNoteName))) {
    folder = candidate;
  } else if (!exists_at(candidate)) {
    folder = candidate;
  } else {
    for (int n = 1; n <= 9999 && folder.empty(); ++n) {
      // Folder numbers have no space before the parenthesis, for example "Trip(1)", unlike file
      // names.
      fs::path numbered = transfer / (name + "(" + std::to_string(n) + ")");
      if (!exists_at(numbered)) folder = std::move(numbered);
    }
    if (folder.empty()) folder = transfer / (name + "-" + new_id());
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return fail(app_error("FILE_WRITE_FAILED", ec.message(), true));

  // The id slot holds the folder id, with size 0 and an empty digest, since this entry records a
  // folder, not a file.
  state.config.uploaded_files.push_back(
      UploadedFile{key, std::string(folder_id), folder.filename().string(), folder.string(), 0, ""});
  trim_uploaded_files(state.config);
  // A failed save is reported although the folder already exists and the entry stays in memory.
  if (auto saved = save_sync_config(state.config_path, state.config); !saved) return fail(saved.error());
  return folder;
}

Json uploaded_file_to_json(const UploadedFile& file) {
  return Json{{"id", file.id},     {"key", file.key},       {"name", file.name},
              {"path", file.path}, {"sha256", file.sha256}, {"size", file.size}};
}

IoStatus handle_file_upload(int connection, const std::shared_ptr<MobileSyncState>& state, std::string_view device_id,
                            std::string_view query, std::string_view body) {
  // An empty body is refused before anything is created.
  if (body.empty()) return reply_error(connection, 400, "文件不能为空");
  const UploadQuery q = read_upload_query(query);
  if (!owner_is_valid(q.owner_type, q.owner_id, q.file_id, q.folder_id, q.folder_name))
    return reply_error(connection, 400, "文件归属信息无效");
  const bool owner_bound = q.owner_type != "free";
  // Example key: "dev1:notification:abcd1234:efgh5678". Free uploads build a key too, but it is
  // only returned in the reply, never looked up.
  const std::string key = std::string(device_id) + ":" + q.owner_type + ":" + q.owner_id + ":" + q.file_id;

  if (owner_bound) {
    // If the lock cannot be taken, known stays empty and the file is simply written again.
    std::optional<UploadedFile> known;
    if (auto guard = state->config_lock.lock())
      known = recorded_entry(state->config, key, [](const fs::path& p) {
        std::error_code e;
        return fs::is_regular_file(p, e);
      });
    // A resend gets 200 with the earlier record, and its body is not stored.
    if (known) return write_json_response(connection, 200, Json{{"data", uploaded_file_to_json(*known)}, {"ok", true}});
  }

  std::shared_ptr<storage::OpenWorkspace> workspace;
  {
    // The pointer is copied under the lock, which is released before any disk work; the shared_ptr
    // keeps this workspace alive even if the state swaps it.
    auto guard = state->workspace_lock.lock();
    if (!guard || !state->workspace) return reply_error(connection, 500, "工作区状态异常");
    workspace = state->workspace;
  }
  const fs::path root(storage::clone_workspace_record(*workspace).root_path);

  fs::path target;
  if (owner_bound) {
    target = root / ".quorvane" / "attachments" / q.owner_type / q.owner_id;
  } else {
    auto folder = store_free_folder_file(*state, root, device_id, q.folder_id, q.folder_name);
    if (!folder) return reply_error(connection, 500, folder.error().message);
    target = std::move(*folder);
  }
  std::error_code ec;
  // This also creates the owner's attachment folder; for a free upload the folder already exists.
  fs::create_directories(target, ec);
  if (ec) return reply_error(connection, 500, ec.message());

  // The digest comes from the request body, not from the stored file.
  const std::string digest = sha256_hex(body);
  fs::path stored;
  if (!owner_bound) {
    auto written = store_free_bytes(target, q.file_name, body);
    if (!written) return reply_error(connection, 500, written.error());
    stored = std::move(*written);
  } else {
    const fs::path staging_folder = root / ".quorvane" / std::string(kStagingFolder);
    fs::create_directories(staging_folder, ec);
    if (ec) return reply_error(connection, 500, ec.message());
    // The fresh id prefix keeps concurrent uploads of the same name from meeting in the staging
    // folder.
    const fs::path staging = staging_folder / (new_id() + "-" + q.file_name);
    if (int error = write_new_file(staging, body)) return reply_error(connection, 500, system_text(error));
    // The copy may store the file under another name, so the record's indexed path is used, not
    // target.
    auto copied = workspace::copy_path_without_skips(*workspace, staging, target, workspace::ConflictPolicy::AutoRename,
                                                     q.owner_type, q.owner_id);
    // The staging file goes before the result is checked, so it never lingers after a failed copy.
    fs::remove(staging, ec);
    if (!copied) return reply_error(connection, 500, copied.error().message);
    if (copied->record.absolute_path.empty()) return reply_error(connection, 500, "文件已写入但索引记录缺失");
    stored = fs::path(copied->record.absolute_path);
  }

  // The id is the phone's file id, else a fresh one, as for most free uploads.
  UploadedFile record{key,
                      q.file_id.empty() ? new_id() : q.file_id,
                      stored.filename().string(),
                      stored.string(),
                      static_cast<std::uint64_t>(body.size()),
                      digest};
  // Only owner-bound uploads are recorded. If the lock fails or the save fails, the reply is still
  // success, but a resend will be written again.
  if (owner_bound)
    if (auto guard = state->config_lock.lock()) {
      state->config.uploaded_files.push_back(record);
      trim_uploaded_files(state->config);
      (void)save_sync_config(state->config_path, state->config);
    }
  // Both kinds emit the "file" change event.
  state->emit_changed("file");
  return write_json_response(connection, 200, Json{{"data", uploaded_file_to_json(record)}, {"ok", true}});
}

void register_phone_file_routes() {
  register_sync_route("POST", "/api/v1/files", [](RouteContext& ctx) {
    // The device id comes from the route context, not from the query.
    return handle_file_upload(ctx.connection, ctx.state, ctx.device_id, ctx.request.query, ctx.request.body);
  });
}

}  // namespace qv::sync
