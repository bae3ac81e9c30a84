/*
 * Applies a batch of changed paths reported for the workspace to the record store. Paths that
 * exist are canonicalised, authorised and gathered for one upsert. Vanished paths are resolved
 * through their nearest readable ancestor, and their active records are gathered for marking as
 * missing. Any refused path ends the batch before anything is written. The result lists the stored
 * and marked records together with the missing path texts.
 */
#include "workspace/rescan.hpp"

#include <unordered_set>

#include "core/json.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace {

bool readable(const fs::path& p) {
  FileStat st;
  // Links are followed, so a dangling link counts as gone.
  return file_system().stat(p, st, true) == 0;
}

}  // namespace

void write_file_system_change(std::string& out, const FileSystemChange& c) {
  json::ObjectWriter w(out);
  w.str("mode", c.mode);
  json::append_list(w.value("records"), c.records,
                    [](std::string& o, const storage::FileRecord& r) { storage::write_file_record(o, r); });
  w.str_list("missingPaths", c.missing_paths);
  w.end();
}

Result<std::vector<storage::FileRecord>> rescan_workspace(const storage::OpenWorkspace& ws) {
  return rescan_catalog(ws);
}

Result<FileSystemChange> apply_changed_paths(const storage::OpenWorkspace& ws,
                                             const std::vector<std::filesystem::path>& paths) {
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  const fs::path data_folder = ws.data_dir();
  // The result is marked "patch" and holds only the changes of this batch.
  FileSystemChange change{"patch", {}, {}};
  std::unordered_set<std::string> seen;
  // The writes of a batch are gathered and committed together: a burst of thousands
  // of changes must not cost a commit (and its fsync) per path.
  std::vector<fs::path> to_store;
  std::vector<std::string> to_mark_missing;

  for (const auto& path : paths) {
    if (is_transient_file_name(path)) continue;
    // The data folder is checked once on the raw path and again after canonicalisation, so a path
    // leading into the data folder through a link is skipped too.
    if (is_same_or_descendant(path, data_folder)) continue;
    if (readable(path)) {
      auto canonical = canonicalize_path(path);
      if (!canonical) return fail(canonical.error());
      if (is_same_or_descendant(*canonical, data_folder)) continue;
      const std::string text = normalize_path_text(*canonical);
      // Paths are deduplicated on their normalised canonical text, and this set is shared with the
      // vanished paths, so two spellings of one file are handled once.
      if (!seen.insert(text).second) continue;
      if (auto ok = authorize_source_path(*canonical, *roots); !ok) return fail(ok.error());
      to_store.push_back(std::move(*canonical));
      continue;
    }
    fs::path ancestor = path.parent_path();
    // Example: /w/a/b/c.txt, reported after /w/a/b was removed, climbs to /w/a, the first readable
    // ancestor, and below then becomes "b/c.txt".
    while (!ancestor.empty() && !readable(ancestor)) {
      const fs::path up = ancestor.parent_path();
      // The parent_path of "/" is "/" itself. Reaching "/" unreadable, or running out of parents
      // on a relative path, leaves no ancestor, and the batch fails.
      if (up == ancestor) {
        ancestor.clear();
        break;
      }
      ancestor = up;
    }
    if (ancestor.empty()) {
      return fail(app_error("PATH_NOT_AUTHORIZED", "文件变化路径无法关联到已授权目录。", false));
    }
    auto canonical_ancestor = canonicalize_path(ancestor);
    if (!canonical_ancestor) return fail(canonical_ancestor.error());
    if (auto ok = authorize_source_path(*canonical_ancestor, *roots); !ok) return fail(ok.error());
    auto below = relative_path_under_root(path, ancestor);
    if (!below) return fail(app_error("PATH_NOT_AUTHORIZED", "文件变化路径无法规范化。", false));
    // The missing path is rebuilt under the canonical ancestor, so it matches the canonical texts
    // stored in records.
    const fs::path vanished = below->empty() ? *canonical_ancestor : *canonical_ancestor / *below;
    if (is_same_or_descendant(vanished, data_folder)) continue;
    const std::string text = normalize_path_text(vanished);
    if (!seen.insert(text).second) continue;
    // The path is listed as missing even when no active record exists for it.
    change.missing_paths.push_back(text);
    auto record = storage::find_active_file_record_by_path(*ws.database, text);
    if (!record) return fail(record.error());
    if (!*record) continue;
    to_mark_missing.push_back((*record)->id);
  }
  auto stored = upsert_file_records(ws, to_store);
  if (!stored) return fail(stored.error());
  // Stored records come first in the result, followed by the records marked missing.
  auto missing = mark_records_missing(ws, to_mark_missing);
  if (!missing) return fail(missing.error());
  change.records = std::move(*stored);
  for (auto& r : *missing) change.records.push_back(std::move(r));
  return change;
}

}  // namespace qv::workspace
