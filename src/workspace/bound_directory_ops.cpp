/*
 * Binds a user-picked outside folder to the workspace. The path is canonicalised, checked to be an
 * existing directory, checked against every authorised root for nesting in either direction and
 * checked against the user's grants. Only then is it recorded, after which its tree is indexed
 * under the new record.
 */
#include "workspace/bound_directory_ops.hpp"

#include "core/text.hpp"
#include "storage/bound_directory_store.hpp"
#include "workspace/file_op_support.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

namespace {

// Takes the last component after '/', or a fixed fallback label when that part is empty, not valid
// UTF-8 or only blank; e.g. "/home/u/Docs" gives "Docs", and "/" gives the fallback.
std::string display_name_of(const fs::path& canonical) {
  const std::string& raw = canonical.native();
  const auto slash = raw.rfind('/');
  const std::string last = slash == std::string::npos ? raw : raw.substr(slash + 1);
  if (last.empty() || !text::is_valid_utf8(last) || text::is_blank(last)) return "外部目录";
  return last;
}

}  // namespace

Result<storage::BoundDirectoryRecord> bind_external_directory(const storage::OpenWorkspace& ws, const fs::path& path) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  FileStat st;
  if (file_system().stat(*canonical, st, true) != 0 || st.kind != EntryKind::Directory) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "只能绑定真实存在的文件夹。", false));
  }
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  for (const auto& root : *roots) {
    // Both directions are refused: a folder inside a root (root /w, path /w/sub) and a folder that
    // contains a root (path /w, root /w/ws).
    if (is_same_or_descendant(*canonical, root) || is_same_or_descendant(root, *canonical)) {
      return fail(app_error("PATH_NOT_AUTHORIZED", "外部目录不能与主工作区或其他绑定目录相互嵌套。", false));
    }
  }
  // Binding hands the program a folder outside the workspace: only one the user picked.
  if (!is_granted(*canonical)) return fail(outside_roots_error(*canonical, *roots));

  // Indexing needs the inserted record, so the insert comes first; an indexing error becomes the
  // result of the whole call.
  auto bound = storage::insert_bound_directory(*ws.database, normalize_path_text(*canonical), display_name_of(*canonical));
  if (!bound) return fail(bound.error());
  if (auto indexed = index_directory_tree(ws, *canonical, *bound); !indexed) return fail(indexed.error());
  return bound;
}

}  // namespace qv::workspace
