/*
 * Lets a paired phone browse, search and download the workspace's resource library. Each request
 * takes the library root from the served workspace. The phone's slash-separated path is checked
 * segment by segment, canonicalised, and refused if it leaves the canonical root, so neither ".."
 * nor a link can reach outside. A listing reads one folder. With a query, it instead walks the
 * library breadth first to a depth limit, skipping links, keeps at most kLibraryListingLimit
 * entries and sorts them folders first. A download sends one regular file whole, up to
 * kLibraryDownloadLimit bytes.
 */
#include "sync/phone_resources.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "storage/open_workspace.hpp"
#include "sync/attachment_download.hpp"
#include "sync/pairing.hpp"

namespace qv::sync {

namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters, so "/w/lib2" is not under "/w/lib" although the
// strings share a prefix.
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// Joins with '/' whatever the platform separator, so the result has the form
// normalize_library_path accepts. "a", "b.pdf" gives "a/b.pdf"; an empty path gives "".
std::string join_components(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    if (!out.empty()) out += '/';
    out += text::lossy_utf8(part.string());
  }
  return out;
}

std::optional<std::string> modified_text(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto when = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(when);
  // Whole seconds since the epoch; an unreadable time, or one before 1970, yields null.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
  if (seconds < 0) return std::nullopt;
  return unix_time_text(seconds);
}

// Takes the last extension without its dot, ASCII-lowercased: "Report.PDF" gives "pdf", "a.tar.gz"
// gives "gz". No extension, or one that is not valid UTF-8, gives null.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  if (ext.empty()) return std::nullopt;
  std::string out = ext.substr(1);
  if (!text::is_valid_utf8(out)) return std::nullopt;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

IoStatus listing_error(int connection, const AppError& error) {
  // Only FILE_NOT_FOUND maps to 404; every other code, read failures included, answers 400.
  return write_sync_error(connection, error.code == "FILE_NOT_FOUND" ? 404 : 400, error.message);
}

Json listing_json(std::vector<ResourceLibraryEntry>& entries, std::string path, std::string query, bool truncated) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(resource_entry_json(e));
  return Json{{"entries", std::move(list)}, {"path", std::move(path)}, {"query", std::move(query)},
              {"truncated", truncated}};
}

IoStatus send_listing(int connection, Json data) {
  return write_json_response(connection, 200, Json{{"data", std::move(data)}, {"ok", true}});
}

}  // namespace

Json resource_entry_json(const ResourceLibraryEntry& e) {
  // Absent optionals become JSON null instead of being left out.
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"id", e.id},
              {"name", e.name},
              {"relativePath", e.relative_path},
              {"parentPath", e.parent_path},
              {"kind", e.kind},
              {"size", e.size},
              {"modifiedAt", opt(e.modified_at)},
              {"extension", opt(e.extension)},
              {"mimeType", opt(e.mime_type)}};
}

Result<fs::path> resource_library_root(MobileSyncState& state) {
  std::shared_ptr<storage::OpenWorkspace> workspace;
  {
    auto guard = state.workspace_lock.lock();
    if (!guard) return fail(sync_state_invalid_error());
    workspace = state.workspace;
  }
  // A slot without a workspace counts as invalid state, the same as a failed lock.
  if (!workspace) return fail(sync_state_invalid_error());
  return fs::path(storage::clone_workspace_record(*workspace).root_path) / "资源";
}

Result<std::string> normalize_library_path(std::string_view raw) {
  std::string text(text::trim(raw));
  // An empty path means the library root.
  if (text.empty()) return text;
  std::replace(text.begin(), text.end(), '\\', '/');
  std::size_t start = 0;
  while (true) {
    const auto slash = text.find('/', start);
    const std::string_view piece = std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos
                                                                                                  : slash - start);
    // Any empty, "." or ".." segment fails, so "a//b", "/a", "a/" and "../x" are refused while
    // "a/b" passes.
    if (piece.empty() || piece == "." || piece == "..")
      return fail(app_error("INVALID_ARGUMENT", "资源库路径无效。", false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return text;
}

Result<fs::path> resolve_library_path(const fs::path& root, std::string_view raw) {
  auto normalized = normalize_library_path(raw);
  if (!normalized) return fail(normalized.error());
  // The empty path returns root as given, not canonicalised.
  if (normalized->empty()) return root;
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return fail(app_error_with_message("FILE_NOT_FOUND", ec.message(), false));
  fs::path joined = canonical_root;
  std::size_t start = 0;
  // Appends one segment at a time; the loop ends once start passes the end.
  while (start <= normalized->size()) {
    auto slash = normalized->find('/', start);
    if (slash == std::string::npos) slash = normalized->size();
    joined /= normalized->substr(start, slash - start);
    start = slash + 1;
  }
  // canonical needs the path to exist and follows links. A missing path becomes FILE_NOT_FOUND,
  // and a link aiming outside resolves outside and fails the check below.
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec) return fail(app_error("FILE_NOT_FOUND", "资源文件不存在或已被移动。", false));
  if (!starts_with_components(resolved, canonical_root))
    return fail(app_error("INVALID_ARGUMENT", "资源路径超出工作区。", false));
  return resolved;
}

bool compare_entries_directories_first(const ResourceLibraryEntry& a, const ResourceLibraryEntry& b) {
  const bool a_dir = a.kind == "directory";
  const bool b_dir = b.kind == "directory";
  // Folders sort before files, then names compare case-insensitively; stable_sort keeps walk order
  // among equal names.
  if (a_dir != b_dir) return a_dir;
  return text::to_lower(a.name) < text::to_lower(b.name);
}

AppError library_read_error(const std::error_code& error) {
  return app_error_with_message("FILE_READ_FAILED", error.message(), true);
}

IoStatus list_resource_library(RouteContext& ctx) {
  const int conn = ctx.connection;
  const std::string raw_path = query_param(ctx.request.query, "path").value_or(std::string{});
  const std::string raw_query = query_param(ctx.request.query, "query").value_or(std::string{});
  auto root = resource_library_root(*ctx.state);
  if (!root) return listing_error(conn, root.error());
  const std::string query(text::trim(raw_query));

  std::error_code ec;
  (void)fs::status(*root, ec);
  if (ec) {
    std::vector<ResourceLibraryEntry> none;
    return send_listing(conn, listing_json(none, "", query, false));
  }
  const fs::path canonical_root = fs::canonical(*root, ec);
  if (ec) return listing_error(conn, library_read_error(ec));
  // The path is validated even while searching and is echoed back in the reply.
  auto normalized = normalize_library_path(raw_path);
  if (!normalized) return listing_error(conn, normalized.error());
  fs::path target = canonical_root;
  if (!normalized->empty()) {
    auto resolved = resolve_library_path(canonical_root, raw_path);
    if (!resolved) return listing_error(conn, resolved.error());
    target = std::move(*resolved);
  }
  // An error from is_directory counts as "not a folder".
  if (!fs::is_directory(target, ec))
    return listing_error(conn, app_error("INVALID_ARGUMENT", "资源库路径不是文件夹。", false));

  const std::string search = text::to_lower(query);
  const bool searching = !search.empty();
  std::deque<std::pair<fs::path, unsigned>> queue;
  // A search always starts at the library root; path only chooses the folder for a plain listing.
  queue.emplace_back(searching ? canonical_root : target, 0);
  std::vector<ResourceLibraryEntry> entries;
  bool truncated = false;

  while (!queue.empty() && !truncated) {
    const auto [folder, depth] = queue.front();
    queue.pop_front();
    fs::directory_iterator it(folder, ec);
    if (ec) return listing_error(conn, library_read_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return listing_error(conn, library_read_error(ec));
      const fs::directory_entry& entry = *it;
      std::error_code entry_ec;
      const bool link = entry.is_symlink(entry_ec);
      // Links are neither listed nor entered, and entries that cannot be typed are skipped
      // quietly. By contrast, an iteration error fails the whole request.
      if (entry_ec || link) continue;
      const bool directory = entry.is_directory(entry_ec);
      if (entry_ec) continue;
      // Folders are queued before the name filter, so a search enters folders whose names do not
      // match. The root is depth 0, so the deepest folders read sit one level past
      // kLibrarySearchDepth.
      if (searching && directory && depth <= kLibrarySearchDepth) queue.emplace_back(entry.path(), depth + 1);
      const std::string name = text::lossy_utf8(entry.path().filename().string());
      // Plain substring match on lowercased names; without a query every entry is kept.
      if (searching && text::to_lower(name).find(search) == std::string::npos) continue;

      const fs::file_status status = entry.status(entry_ec);
      if (entry_ec) return listing_error(conn, library_read_error(entry_ec));
      const bool is_dir = fs::is_directory(status);
      std::uint64_t size = 0;
      if (!is_dir) {
        size = entry.file_size(entry_ec);
        if (entry_ec) return listing_error(conn, library_read_error(entry_ec));
      }
      if (!starts_with_components(entry.path(), canonical_root))
        return listing_error(conn, app_error("INVALID_ARGUMENT", "资源路径超出工作区。", false));
      const fs::path relative = entry.path().lexically_relative(canonical_root);

      ResourceLibraryEntry item;
      item.relative_path = join_components(relative);
      item.parent_path = join_components(relative.parent_path());
      // The id hashes the relative path, so it stays stable while the entry stays put and changes
      // when it is moved or renamed.
      item.id = sha256_hex(item.relative_path);
      item.name = name;
      item.kind = is_dir ? "directory" : "file";
      item.size = size;
      item.modified_at = modified_text(entry);
      if (!is_dir) {
        item.extension = extension_of(entry.path());
        item.mime_type = std::string(mime_type_for_extension(entry.path()));
      }
      entries.push_back(std::move(item));
      // Truncation happens before sorting, so the kept entries follow walk order, not sorted
      // order.
      if (entries.size() >= kLibraryListingLimit) {
        truncated = true;
        break;
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(), compare_entries_directories_first);
  return send_listing(conn, listing_json(entries, *normalized, query, truncated));
}

IoStatus download_resource_file(RouteContext& ctx) {
  const int conn = ctx.connection;
  const std::string raw_path = query_param(ctx.request.query, "path").value_or(std::string{});
  auto root = resource_library_root(*ctx.state);
  if (!root) return write_sync_error(conn, 500, root.error().message);
  auto resolved = resolve_library_path(*root, raw_path);
  // Every resolution failure answers 404 here, an invalid path included.
  if (!resolved) return write_sync_error(conn, 404, resolved.error().message);
  std::error_code ec;
  // The path is already canonical, so a link inside the library that points at a file in the
  // library is served as that file.
  if (!fs::is_regular_file(*resolved, ec)) return write_sync_error(conn, 400, "只能下载资源库中的文件。");
  const auto size = fs::file_size(*resolved, ec);
  if (ec) return write_sync_error(conn, 500, ec.message());
  // Size is checked before reading, so an oversized file is never loaded.
  if (size > kLibraryDownloadLimit) return write_sync_error(conn, 413, "该资源超过 200MB，暂不支持下载到手机。");
  auto bytes = read_whole_file(*resolved);
  if (!bytes) return write_sync_error(conn, 500, std::error_code(bytes.error(), std::generic_category()).message());
  // The whole file is held in memory and sent in one reply.
  return write_download_head(conn, mime_type_for_extension(*resolved), *bytes);
}

}  // namespace qv::sync
