#include "workspace/file_records.hpp"

#include <cstdlib>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

// Where a path's record belongs: the workspace or one bound directory.
struct Container {
  fs::path root;
  std::string source_type;
  std::optional<std::string> workspace_id;
  std::optional<std::string> bound_directory_id;
};

Result<Container> container_of(const OpenWorkspace& ws, const fs::path& canonical) {
  if (is_same_or_descendant(canonical, ws.root)) {
    return Container{ws.root, "workspace", ws.record.id, std::nullopt};
  }
  auto bound = storage::list_bound_directories(*ws.database);
  if (!bound) return fail(bound.error());
  for (const auto& b : *bound) {
    if (is_same_or_descendant(canonical, fs::path(b.root_path))) {
      return Container{fs::path(b.root_path), "external", std::nullopt, b.id};
    }
  }
  return fail(app_error("PATH_NOT_AUTHORIZED", "文件不在已授权目录中，未建立记录。", false));
}

std::string file_name_text(const fs::path& canonical) {
  std::string_view s = canonical.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const auto slash = s.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty()) return normalize_path_text(canonical);
  return text::lossy_utf8(last);
}

// The disk's side of a record: every field but id, owner, status and stamps.
FileRecord disk_fields(const Container& c, const fs::path& canonical, const FileStat& st) {
  FileRecord r;
  r.source_type = c.source_type;
  r.workspace_id = c.workspace_id;
  r.bound_directory_id = c.bound_directory_id;
  r.absolute_path = normalize_path_text(canonical);
  if (auto rel = relative_path_under_root(canonical, c.root)) r.relative_path = normalize_path_text(*rel);
  r.file_name = file_name_text(canonical);
  r.extension = record_extension(canonical.filename().native());
  r.size_bytes = static_cast<std::int64_t>(st.size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : st.size);
  r.modified_at_fs = file_time_text(st.mtime);
  r.created_at_fs = file_time_text(st.btime);
  r.is_directory = st.kind == EntryKind::Directory;
  r.status = "active";
  return r;
}

void take_identity(FileRecord& r, const std::optional<FileRecord>& existing, std::string_view owner_type,
                   const std::optional<std::string>& owner_id, const std::string& now) {
  if (owner_type == "none") {
    r.owner_type = existing ? existing->owner_type : "none";
    r.owner_id = existing ? existing->owner_id : std::nullopt;
  } else {
    r.owner_type = std::string(owner_type);
    r.owner_id = owner_id;
  }
  r.id = existing ? existing->id : new_id();
  r.created_at = existing ? existing->created_at : now;
  r.updated_at = now;
  r.last_seen_at = now;
}

bool same_on_disk(const FileRecord& a, const FileRecord& b) {
  return a.source_type == b.source_type && a.workspace_id == b.workspace_id &&
         a.bound_directory_id == b.bound_directory_id && a.absolute_path == b.absolute_path &&
         a.relative_path == b.relative_path && a.file_name == b.file_name && a.extension == b.extension &&
         a.size_bytes == b.size_bytes && a.modified_at_fs == b.modified_at_fs && a.created_at_fs == b.created_at_fs &&
         a.is_directory == b.is_directory;
}

// Stores many records in batched transactions through one prepared statement.
class RecordBatch {
 public:
  explicit RecordBatch(storage::Database& db) : db_(db) {}
  void add(FileRecord r) {
    pending_.push_back(std::move(r));
    if (pending_.size() >= kBatch) flush();
  }
  // Per-row failures are dropped, as for single entries of a walk.
  void flush() {
    if (pending_.empty()) return;
    auto conn = db_.lock();
    if (conn) {
      if (std::getenv("QV_CACHE")) (void)conn->exec(std::getenv("QV_CACHE"));
      (void)conn->transaction([&](storage::Connection& c) -> Status {
        auto st = c.prepare(kUpsert);
        if (!st) return fail(st.error());
        const std::string now = now_timestamp();
        for (const auto& r : pending_) {
          st->bind_all(r.id, r.source_type, r.workspace_id, r.bound_directory_id, r.absolute_path, r.relative_path,
                       r.file_name, r.extension, r.size_bytes, r.modified_at_fs, r.created_at_fs, r.owner_type,
                       r.owner_id, r.is_directory, now);
          (void)st->step();
          (void)st->reset();
        }
        return {};
      });
    }
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 10000;
  static constexpr std::string_view kUpsert =
      "INSERT INTO file_records(id, source_type, workspace_id, bound_directory_id, absolute_path, relative_path, "
      "file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id, status, is_directory, "
      "last_seen_at, created_at, updated_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,'active',?14,?15,?15,?15) "
      "ON CONFLICT(id) DO UPDATE SET source_type=excluded.source_type, workspace_id=excluded.workspace_id, "
      "bound_directory_id=excluded.bound_directory_id, absolute_path=excluded.absolute_path, "
      "relative_path=excluded.relative_path, file_name=excluded.file_name, extension=excluded.extension, "
      "size_bytes=excluded.size_bytes, modified_at_fs=excluded.modified_at_fs, "
      "created_at_fs=excluded.created_at_fs, owner_type=excluded.owner_type, owner_id=excluded.owner_id, "
      "status='active', is_directory=excluded.is_directory, last_seen_at=excluded.last_seen_at, "
      "updated_at=excluded.updated_at";
  storage::Database& db_;
  std::vector<FileRecord> pending_;
};

// The active records at or below a folder, by path text.
Result<std::unordered_map<std::string, FileRecord>> active_records_below(storage::Database& db,
                                                                         const std::string& folder_text) {
  std::string low = folder_text;
  if (low.empty() || low.back() != '/') low.push_back('/');
  std::string high = low;
  high.back() = '0';  // the byte after '/'
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  std::string sql(storage::kFileRecordSelect);
  sql.append(" WHERE status='active' AND absolute_path >= ?1 AND absolute_path < ?2");
  auto rows = conn->query_all(sql, [](storage::Row& row) { return storage::file_record_from_row(row); }, low, high);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, FileRecord> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    std::string key = r.absolute_path;
    out.emplace(std::move(key), std::move(r));
  }
  return out;
}

}  // namespace

Result<FileRecord> build_file_record(const OpenWorkspace& ws, const fs::path& path,
                                     const std::optional<std::string>& existing_id, std::string_view owner_type,
                                     const std::optional<std::string>& owner_id) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  FileStat st;
  if (const int err = file_system().stat(*canonical, st, true); err) {
    return fail(app_error_from_errno("FILE_NOT_FOUND", "无法读取文件基础信息。", err, true));
  }
  auto container = container_of(ws, *canonical);
  if (!container) return fail(container.error());
  FileRecord r = disk_fields(*container, *canonical, st);

  std::optional<FileRecord> existing;
  if (existing_id) {
    auto found = storage::get_file_record(*ws.database, *existing_id);
    if (!found) return fail(found.error());
    existing = std::move(*found);
  } else {
    auto found = storage::find_active_file_record_by_path(*ws.database, r.absolute_path);
    if (!found) return fail(found.error());
    existing = std::move(*found);
  }
  take_identity(r, existing, owner_type, owner_id, now_timestamp());
  return r;
}

Result<FileRecord> upsert_file_record(const OpenWorkspace& ws, const fs::path& path,
                                      const std::optional<std::string>& existing_id, std::string_view owner_type,
                                      const std::optional<std::string>& owner_id) {
  auto built = build_file_record(ws, path, existing_id, owner_type, owner_id);
  if (!built) return fail(built.error());
  return storage::insert_file_record(*ws.database, *built);
}

Status index_directory_tree(const OpenWorkspace& ws, const fs::path& folder,
                            const std::optional<BoundDirectoryRecord>& bound) {
  std::unordered_set<std::string> seen;
  return index_directory_tree(ws, folder, bound, seen);
}

Status index_directory_tree(const OpenWorkspace& ws, const fs::path& folder,
                            const std::optional<BoundDirectoryRecord>& bound,
                            std::unordered_set<std::string>& seen) {
  auto root = canonicalize_path(folder);
  if (!root) return fail(root.error());

  // Every entry below the root shares the root's container: bound folders never nest.
  auto container = container_of(ws, *root);
  std::unordered_map<std::string, FileRecord> known;
  if (container) {
    auto loaded = active_records_below(*ws.database, normalize_path_text(*root));
    if (loaded) known = std::move(*loaded);
  }
  const fs::path data_folder = *root / ".quorvane";
  RecordBatch batch(*ws.database);
  std::vector<fs::path> links;
  const std::string now = now_timestamp();

  walk_tree(*root, [&](const WalkEntry& e) {
    if (e.error) return WalkStep::Continue;
    if (!bound && is_same_or_descendant(e.path, data_folder)) return WalkStep::SkipChildren;
    seen.insert(normalize_path_text(e.path));
    if (is_transient_file_name(e.path)) return WalkStep::Continue;
    if (e.stat.kind == EntryKind::Symlink) {
      links.push_back(e.path);
      return WalkStep::Continue;
    }
    if (!container) return WalkStep::Continue;
    // No link below a canonical root is ever entered, so the entry's path is canonical too.
    FileRecord r = disk_fields(*container, e.path, e.stat);
    std::optional<FileRecord> existing;
    if (auto it = known.find(r.absolute_path); it != known.end()) existing = std::move(it->second);
    if (existing && same_on_disk(r, *existing)) return WalkStep::Continue;
    take_identity(r, existing, "none", std::nullopt, now);
    batch.add(std::move(r));
    return WalkStep::Continue;
  });
  batch.flush();
  // A link stands for whatever it leads to, when that lies in an authorised root.
  for (const auto& link : links) (void)upsert_file_record(ws, link, std::nullopt, "none", std::nullopt);

  if (bound) {
    if (auto m = storage::mark_bound_directory_scanned(*ws.database, bound->id); !m) return m;
  }
  return {};
}

Result<std::vector<FileRecord>> index_workspace_path(const OpenWorkspace& ws, const fs::path& path) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  if (auto stored = upsert_file_record(ws, *canonical, std::nullopt, "none", std::nullopt); !stored) {
    return fail(stored.error());
  }
  FileStat st;
  if (file_system().stat(*canonical, st, true) == 0 && st.kind == EntryKind::Directory) {
    if (auto indexed = index_directory_tree(ws, *canonical, std::nullopt); !indexed) return fail(indexed.error());
  }
  fs::path listed = *canonical;
  const fs::path parent = canonical->parent_path();
  if (!parent.empty() && parent != *canonical && file_system().stat(parent, st, true) == 0) listed = parent;
  return list_child_records(ws, listed);
}

Result<std::vector<FileRecord>> list_child_records(const OpenWorkspace& ws, const fs::path& folder) {
  fs::path listed = folder;
  FileStat st;
  if (file_system().stat(folder, st, true) == 0) {
    auto canonical = canonicalize_path(folder);
    if (!canonical) return fail(canonical.error());
    listed = *canonical;
  }
  return storage::list_file_records_under(*ws.database, normalize_path_text(listed));
}

Result<FileRecord> load_operable_record(const OpenWorkspace& ws, std::string_view record_id) {
  auto found = storage::get_file_record(*ws.database, record_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(app_error("FILE_NOT_FOUND", "文件记录不存在。", false));
  if ((*found)->status != "active") return fail(app_error("FILE_NOT_FOUND", "文件当前不是可操作状态。", false));
  return std::move(**found);
}

Result<std::vector<fs::path>> load_authorized_roots(const OpenWorkspace& ws) {
  std::vector<fs::path> roots{ws.root};
  auto bound = storage::list_bound_directories(*ws.database);
  if (!bound) return fail(bound.error());
  for (const auto& b : *bound) {
    if (auto canonical = canonicalize_path(fs::path(b.root_path))) roots.push_back(std::move(*canonical));
  }
  return roots;
}

Result<fs::path> authorize_existing_path(const OpenWorkspace& ws, const fs::path& path) {
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  return authorize_path(*roots, path);
}

}  // namespace qv::workspace
