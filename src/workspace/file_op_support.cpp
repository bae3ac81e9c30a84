/*
 * Helpers the file operations call around a change. probe_before_change turns a failed lock probe
 * into a blocked-item error that names the held file. refuse_structural_path keeps roots and the
 * data folder out of reach. put_back_replaced and retire_stale_record tidy the recycle bin and the
 * records around a commit.
 */
#include "workspace/file_op_support.hpp"

#include "core/text.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_system.hpp"
#include "workspace/journal.hpp"
#include "workspace/lock_probe.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

bool is_folder(const fs::path& path) {
  FileStat st;
  return file_system().stat(path, st, true) == 0 && st.kind == EntryKind::Directory;
}

// The first file below a folder that the probe refuses (the probe itself reports
// only the refusal, not which file it met).
std::optional<fs::path> first_held_file(const fs::path& folder) {
  std::optional<fs::path> held;
  // Entries the walk could not read, and anything that is not a regular file, are passed over.
  // When no file refuses, nothing is returned and the caller keeps the folder itself as the
  // blocked path.
  walk_tree(folder, [&](const WalkEntry& e) {
    if (e.error || e.stat.kind != EntryKind::File) return WalkStep::Continue;
    if (!probe_file_writable(e.path)) {
      held = e.path;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  return held;
}

}  // namespace

Status probe_before_change(const fs::path& path) {
  auto probed = probe_path_writable(path);
  if (probed) return {};
  AppError error = probed.error();
  fs::path blocked = path;
  if (is_folder(path)) {
    if (auto held = first_held_file(path)) blocked = *held;
  }
  // Details the probe already set are kept; the three keys are added or overwritten.
  nlohmann::json details = error.details.value_or(nlohmann::json::object());
  details["blockedPath"] = normalize_path_text(blocked);
  details["blockedName"] = final_name_text(blocked);
  details["canSkip"] = true;
  return fail(set_error_details(std::move(error), std::move(details)));
}

std::string source_name_text(const fs::path& canonical) {
  const std::string& raw = canonical.native();
  const auto slash = raw.rfind('/');
  // Splits on "/" in the native text. "/a/b.txt" gives "b.txt", while "/a/" and "/" leave an empty
  // last part and so an empty name.
  const std::string last = slash == std::string::npos ? raw : raw.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return text::lossy_utf8(last);
}

std::string comparable_extension(std::string_view name) { return record_extension(name).value_or(std::string()); }

Status refuse_structural_path(const storage::OpenWorkspace& ws, const fs::path& canonical,
                              const std::vector<fs::path>& roots, std::string_view message) {
  const auto refuse = [&] { return fail(app_error("PATH_NOT_AUTHORIZED", message, false)); };
  for (const auto& root : roots) {
    if (is_same_or_descendant(root, canonical)) return refuse();
  }
  const fs::path data = ws.data_dir();
  if (is_same_or_descendant(data, canonical)) return refuse();
  const fs::path attachments = data / "attachments";
  // Take data folder /w/d as an example. /w/d/x.db is refused, and so is /w/d/attachments itself,
  // but /w/d/attachments/a.pdf passes. A path holding /w/d, such as /w, was already refused by the
  // check above.
  if (is_same_or_descendant(canonical, data) &&
      !(is_same_or_descendant(canonical, attachments) && canonical != attachments)) {
    return refuse();
  }
  return {};
}

AppError put_back_replaced(const storage::OpenWorkspace& ws, const std::optional<storage::RecycleEntry>& replaced,
                           AppError error) {
  (void)restore_replaced_target(ws, replaced);
  return error;
}

Status retire_stale_record(const storage::OpenWorkspace& ws, const fs::path& path, std::string_view keep_id) {
  auto found = storage::find_active_file_record_by_path(*ws.database, normalize_path_text(path));
  if (!found) return fail(found.error());
  // No active record on the path, or only the one being kept, needs no change.
  if (!*found || (*found)->id == keep_id) return {};
  return storage::set_file_record_status(*ws.database, (*found)->id, "missing");
}

}  // namespace qv::workspace
