/*
 * Lists the entries below a folder for the resource library views. scan_resource_folder checks
 * that the folder exists and is authorized, then walks its canonical path with walk_tree. Each
 * entry becomes a ResourceScanEntry, except walk errors and anything on a path through a skipped
 * folder name. append_resource_scan_entry writes one entry as a JSON object.
 */
#include "workspace/resource_scan.hpp"

#include <algorithm>
#include <ctime>

#include "core/json.hpp"
#include "core/text.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

bool is_skipped_component(std::string_view c) {
  // Exact, case-sensitive matches against a single path component.
  return c == "System Volume Information" || c == "$RECYCLE.BIN" || c == "node_modules" || c == ".git";
}

bool has_skipped_component(std::string_view path) {
  for (const auto c : path_components(path)) {
    if (is_skipped_component(c)) return true;
  }
  return false;
}

// UTC to the second with an explicit +00:00 offset; for example, tv_sec 0 gives
// "1970-01-01T00:00:00+00:00". Negative times and years past 9999 give no text.
std::optional<std::string> seconds_text(const timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  const time_t s = t.tv_sec;
  std::tm tm{};
  if (!gmtime_r(&s, &tm) || tm.tm_year + 1900 > 9999) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

}  // namespace

void append_resource_scan_entry(std::string& out, const ResourceScanEntry& e) {
  json::ObjectWriter w(out);
  w.str("name", e.name).str("path", e.path).u64("sizeBytes", e.size_bytes).boolean("isDirectory", e.is_directory);
  w.opt_str("modifiedAt", e.modified_at);
  w.end();
}

Result<std::vector<ResourceScanEntry>> scan_resource_folder(const std::string& root_path,
                                                            std::optional<std::uint32_t> max_files,
                                                            std::optional<std::uint32_t> max_depth,
                                                            const std::vector<std::filesystem::path>& roots) {
  const std::filesystem::path root(root_path);
  FileStat st;
  if (root_path.find('\0') != std::string::npos || file_system().stat(root, st, true) != 0 ||
      st.kind != EntryKind::Directory) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "请选择一个存在的文件夹。", false));
  }
  auto canonical = authorize_path(roots, root);
  if (!canonical) return fail(canonical.error());

  // For example, maxFiles 7000 gives 5000, and maxFiles 0 returns the empty list before any walk.
  // Without maxDepth, depth stays 0, which walk_tree takes as no limit.
  const std::uint32_t limit = max_files ? std::min<std::uint32_t>(*max_files, 5000) : 2000;
  unsigned depth = 0;
  if (max_depth) depth = std::clamp<std::uint32_t>(*max_depth, 1, 64);

  std::vector<ResourceScanEntry> out;
  if (limit == 0) return out;
  // Tested on the text as given: a root inside a skipped folder yields no entries.
  const bool root_skipped = has_skipped_component(root_path);
  walk_tree(
      *canonical,
      [&](const WalkEntry& e) {
        if (out.size() >= limit) return WalkStep::Stop;
        if (e.error) return WalkStep::Continue;
        // Skipped folders are still descended into, since the visitor never returns SkipChildren;
        // the relative-path test drops everything below them.
        if (root_skipped || is_skipped_component(e.name) || has_skipped_component(e.relative)) {
          return WalkStep::Continue;
        }
        ResourceScanEntry entry;
        entry.name = e.name.empty() ? "file" : text::lossy_utf8(e.name);
        // Built from the root as the caller spelled it, not from the canonical path that is
        // walked.
        entry.path = text::lossy_utf8((root / fs::path(e.relative)).native());
        entry.is_directory = e.stat.kind == EntryKind::Directory;
        entry.size_bytes = entry.is_directory ? 0 : e.stat.size;
        entry.modified_at = seconds_text(e.stat.mtime);
        out.push_back(std::move(entry));
        return WalkStep::Continue;
      },
      depth);
  return out;
}

}  // namespace qv::workspace
