/*
 * Keeps an in-memory list of granted canonical paths behind a shared mutex, and checks paths
 * against that list and a given set of authorised roots. Grant, revoke and clear take the lock
 * exclusively, while readers share it. A path that does not exist yet is reduced to its canonical
 * parent joined with its final name, so grants and checks of save targets compare in the same
 * form.
 */
#include "workspace/grants.hpp"

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "workspace/file_system.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace {

// One process-wide instance, built on first use by the function-local static in registry().
struct Registry {
  std::shared_mutex mutex;
  std::vector<fs::path> paths;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The canonical form of a path that may not exist yet: the canonical folder joined
// with the final name.
Result<fs::path> canonical_or_new(const fs::path& path) {
  auto canonical = canonicalize_path(path);
  if (canonical) return canonical;
  // Only a missing path gets the parent fallback; any other canonicalisation error is returned as
  // it is.
  if (canonical.error().code != "FILE_NOT_FOUND") return canonical;
  const std::string name = path.filename().native();
  // An empty, "." or ".." final name does not name one new entry, so the original error stands.
  if (name.empty() || name == "." || name == "..") return canonical;
  // A dangling link under the name would be followed by the write: not a new path.
  if (path_exists_nofollow(path)) return canonical;
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = canonicalize_path(parent);
  if (!folder) return fail(folder.error());
  return *folder / name;
}

// The roots are checked first without any lock; is_granted then takes the shared lock for the
// grant list.
bool covered(const fs::path& canonical, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    if (is_same_or_descendant(canonical, root)) return true;
  }
  return is_granted(canonical);
}

}  // namespace

Status grant_path(const fs::path& path) {
  auto canonical = canonical_or_new(path);
  if (!canonical) return fail(canonical.error());
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // An equal path is skipped, so each canonical path is stored once. A path below an already
  // granted folder is still added.
  for (const auto& p : r.paths) {
    if (p == *canonical) return {};
  }
  r.paths.push_back(std::move(*canonical));
  return {};
}

void revoke_grant(const fs::path& path) {
  auto canonical = canonical_or_new(path);
  // When canonicalisation fails, the raw path is the key, so only an entry stored in exactly that
  // form is removed.
  const fs::path key = canonical ? *canonical : path;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  std::erase(r.paths, key);
}

void clear_grants() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.paths.clear();
}

std::vector<fs::path> granted_paths() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.paths;
}

bool is_granted(const fs::path& canonical) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (const auto& p : r.paths) {
    if (is_same_or_descendant(canonical, p)) return true;
  }
  return false;
}

Result<fs::path> authorize_path(const std::vector<fs::path>& roots, const fs::path& path) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  if (covered(*canonical, roots)) return canonical;
  return fail(outside_roots_error(*canonical, roots));
}

Result<fs::path> authorize_new_path(const std::vector<fs::path>& roots, const fs::path& path) {
  auto canonical = canonical_or_new(path);
  if (!canonical) return fail(canonical.error());
  if (covered(*canonical, roots)) return canonical;
  return fail(outside_roots_error(*canonical, roots));
}

}  // namespace qv::workspace
