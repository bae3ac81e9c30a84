/*
 * Serves files to the phone for two kinds of attachment. An event attachment is found by walking
 * classes, studentEvents and attachments in the stored homeroom settings document. A notification
 * attachment is found by filtering the workspace's file records. Both routes copy the served
 * workspace pointer under its lock and pass the stored path to one sender, which canonicalises it,
 * refuses anything outside the workspace root or not a regular file, reads it whole and writes it
 * with a media type from the extension table. Failures use one JSON envelope: 400 for missing ids,
 * 404 for missing records, 403 for unreadable paths, 500 otherwise.
 */
#include "sync/attachment_download.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "core/text.hpp"
#include "storage/database.hpp"
#include "storage/file_record_store.hpp"
#include "storage/open_workspace.hpp"
#include "storage/settings.hpp"

namespace qv::sync {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<storage::OpenWorkspace> served_workspace(MobileSyncState& state, bool& poisoned) {
  // A failed lock marks it poisoned; the flag tells that apart from an unset workspace, though
  // both routes answer 500.
  auto guard = state.workspace_lock.lock();
  if (!guard) {
    poisoned = true;
    return nullptr;
  }
  // The returned shared pointer keeps the workspace alive after the guard is released.
  return state.workspace;
}

std::string query_value(const RouteContext& ctx, std::string_view name) {
  // A missing parameter reads as empty text, so callers reject absent and empty ids alike.
  return query_param(ctx.request.query, name).value_or(std::string{});
}

// A Json array element that is an object whose "id" is the string `id`.
const Json* find_by_id(const Json& parent, std::string_view key, std::string_view id) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  if (it == parent.end() || !it->is_array()) return nullptr;
  // Non-object elements are skipped and the first match wins; a missing key or a non-array value
  // yields null just like no match.
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    auto found = element.find("id");
    if (found != element.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &element;
  }
  return nullptr;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Compares whole path components, not characters: with root /w/a, the file /w/ab/x fails at ab
  // versus a, where a text prefix test would pass it.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Sends the regular file at `raw` when it resolves inside the workspace root.
IoStatus send_workspace_file(int connection, const storage::OpenWorkspace& workspace, const fs::path& raw,
                             std::string_view unreadable) {
  std::error_code ec;
  // Both sides are canonical, so symbolic links and dot-dot parts are resolved before the
  // containment test; a relative stored path resolves against the process's current directory.
  const fs::path root = fs::canonical(fs::path(storage::clone_workspace_record(workspace).root_path), ec);
  if (ec) return write_sync_error(connection, 500, ec.message());
  // A file that does not exist fails canonicalisation and gets the 403 message, the same as one
  // outside the root.
  const fs::path file = fs::canonical(raw, ec);
  if (ec || !inside(file, root) || !fs::is_regular_file(file, ec) || ec)
    return write_sync_error(connection, 403, unreadable);
  auto bytes = read_whole_file(file);
  if (!bytes) return write_sync_error(connection, 500, std::strerror(bytes.error()));
  return write_download_head(connection, mime_type_for_extension(file), *bytes);
}

}  // namespace

std::string_view mime_type_for_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name without a dot, or whose only dot leads it as in .png, has no extension.
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return "application/octet-stream";
  // Only ASCII letters are lowered, so Report.PDF maps to application/pdf, while archive.tar.gz
  // looks up gz and falls to the default.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Row table[] = {
      {"md", "text/plain; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  for (const auto& row : table)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

std::optional<storage::FileRecord> find_notification_attachment(const std::vector<storage::FileRecord>& records,
                                                                std::string_view attachment_id,
                                                                std::string_view notification_id) {
  for (const auto& r : records) {
    if (r.id == attachment_id && r.owner_type == "notification" && r.owner_id && *r.owner_id == notification_id &&
        r.status == "active" && !r.is_directory)
      return r;
  }
  return std::nullopt;
}

IoStatus write_sync_error(int connection, std::uint16_t status, std::string_view message) {
  return write_json_response(connection, status, Json{{"error", std::string(message)}, {"ok", false}});
}

std::expected<std::string, int> read_whole_file(const fs::path& path) {
  // Cleared first so a stale errno from earlier calls is not reported; EIO is used when the stream
  // fails without setting one.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno ? errno : EIO);
  // The whole file is held in memory before anything is written to the connection.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(errno ? errno : EIO);
  return bytes;
}

IoStatus download_event_attachment(RouteContext& ctx) {
  const std::string class_id = query_value(ctx, "classId");
  const std::string event_id = query_value(ctx, "eventId");
  const std::string attachment_id = query_value(ctx, "attachmentId");
  if (class_id.empty() || event_id.empty() || attachment_id.empty())
    return write_sync_error(ctx.connection, 400, "材料归属信息不完整。");
  bool poisoned = false;
  auto workspace = served_workspace(*ctx.state, poisoned);
  if (poisoned || !workspace) return write_sync_error(ctx.connection, 500, "工作区状态异常。");

  auto setting = storage::get_setting(*workspace->database, "homeroom.workspace.v1");
  if (!setting) return write_sync_error(ctx.connection, 500, setting.error().message);
  if (!*setting) return write_sync_error(ctx.connection, 404, "班务数据不存在。");
  // The attachment must sit under the named class and the named event, not just anywhere in the
  // document with that id.
  const Json& document = (*setting)->value;
  const Json* cls = find_by_id(document, "classes", class_id);
  const Json* event = cls ? find_by_id(*cls, "studentEvents", event_id) : nullptr;
  const Json* attachment = event ? find_by_id(*event, "attachments", attachment_id) : nullptr;
  if (!attachment) return write_sync_error(ctx.connection, 404, "该事件材料不存在或已被移除。");

  auto path = attachment->find("absolutePath");
  // The path key is tried only when absolutePath is absent entirely.
  if (path == attachment->end()) path = attachment->find("path");
  if (path == attachment->end() || !path->is_string())
    return write_sync_error(ctx.connection, 404, "该材料没有可读取的电脑文件。");
  return send_workspace_file(ctx.connection, *workspace, fs::path(path->get<std::string>()), "材料文件不可读取。");
}

IoStatus download_notification_attachment(RouteContext& ctx) {
  const std::string notification_id = query_value(ctx, "notificationId");
  const std::string attachment_id = query_value(ctx, "attachmentId");
  if (notification_id.empty() || attachment_id.empty())
    return write_sync_error(ctx.connection, 400, "通知附件归属信息不完整。");
  bool poisoned = false;
  auto workspace = served_workspace(*ctx.state, poisoned);
  if (poisoned || !workspace) return write_sync_error(ctx.connection, 500, "工作区状态异常。");

  auto records = storage::list_file_records(*workspace->database);
  if (!records) return write_sync_error(ctx.connection, 500, records.error().message);
  auto record = find_notification_attachment(*records, attachment_id, notification_id);
  if (!record) return write_sync_error(ctx.connection, 404, "该通知附件不存在或已被移除。");
  return send_workspace_file(ctx.connection, *workspace, fs::path(record->absolute_path), "通知附件文件不可读取。");
}

}  // namespace qv::sync
