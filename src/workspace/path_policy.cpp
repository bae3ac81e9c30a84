/*
 * Turns paths into canonical form and text keys, splits them into components for a purely lexical
 * containment test, and uses that test to authorise a source path or a target folder against a
 * list of roots. Refusals come back as PATH_NOT_AUTHORIZED, with the normalised path texts in the
 * details. Only canonicalize_path and the folder check of authorize_target_directory consult the
 * file system. Containment compares paths exactly as given, component by component, so callers
 * canonicalise first when links or ".." matter.
 */
#include "workspace/path_policy.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/text.hpp"

namespace qv::workspace {

namespace {

constexpr std::string_view kUnreachable = "路径不存在、不可访问或未获得授权。";

}  // namespace

AppError canonicalize_error(int err) {
  // Any errno other than not-found and permission-denied keeps the default PATH_NOT_AUTHORIZED;
  // all three codes are marked retryable.
  const IoError io = IoError::from_errno(err);
  std::string_view code = "PATH_NOT_AUTHORIZED";
  if (io.kind == "NotFound") code = "FILE_NOT_FOUND";
  else if (io.kind == "PermissionDenied") code = "PERMISSION_DENIED";
  return app_error_from_io(code, kUnreachable, io, true);
}

Result<fs::path> canonicalize_path(const fs::path& path) {
  const std::string& raw = path.native();
  // A NUL would cut the path short at the system call: refuse it instead.
  if (raw.find('\0') != std::string::npos) return fail(canonicalize_error(EINVAL));
  // An empty path is reported as not found rather than being passed to realpath.
  if (raw.empty()) return fail(canonicalize_error(ENOENT));
  // With a null buffer, realpath allocates the result itself, which is why it is copied into a
  // path and then released with free.
  char* resolved = ::realpath(raw.c_str(), nullptr);
  if (!resolved) return fail(canonicalize_error(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

fs::path strip_verbatim_prefix(const fs::path& path) { return path; }

std::string normalize_path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

std::string path_compare_key(const fs::path& path) {
  std::string key = normalize_path_text(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::vector<std::string> path_match_keys(const fs::path& path) {
  std::vector<std::string> keys{path_compare_key(path)};
  // If canonicalisation fails, for example because the path no longer exists, only the lexical key
  // is returned. For a path through a link, the resolved key is added as a second entry.
  if (auto canonical = canonicalize_path(path)) {
    std::string second = path_compare_key(*canonical);
    if (second != keys.front()) keys.push_back(std::move(second));
  }
  return keys;
}

std::vector<std::string_view> path_components(std::string_view s) {
  std::vector<std::string_view> out;
  // Example: "/a//./b/../c/" gives "/", "a", "b", "..", "c". The leading "/" becomes its own
  // component, so an absolute path never matches a relative one; "." is dropped and ".." is kept
  // unresolved.
  std::size_t i = 0;
  if (!s.empty() && s.front() == '/') {
    out.push_back(s.substr(0, 1));
    while (i < s.size() && s[i] == '/') ++i;
  }
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    const std::string_view part = s.substr(i, j - i);
    // A "." is kept only when it is the first component, so "./x" still yields "." and "x".
    if (part != "." || out.empty()) out.push_back(part);
    i = j;
    while (i < s.size() && s[i] == '/') ++i;
  }
  return out;
}

bool is_same_or_descendant(const fs::path& path, const fs::path& root) {
  const auto p = path_components(path.native());
  const auto r = path_components(root.native());
  // Whole components are compared, so "/w/ab" is not below "/w/a" even though its text starts with
  // it.
  if (p.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  return true;
}

std::optional<fs::path> relative_path_under_root(const fs::path& path, const fs::path& root) {
  if (!is_same_or_descendant(path, root)) return std::nullopt;
  const auto p = path_components(path.native());
  // Example: path "/w/a/b" under root "/w" skips the two root components ("/" and "w") and joins
  // "a" and "b" into "a/b"; the root itself gives an empty path.
  const auto skip = path_components(root.native()).size();
  std::string out;
  for (std::size_t i = skip; i < p.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(p[i]);
  }
  return fs::path(out);
}

nlohmann::json root_texts(const std::vector<fs::path>& roots) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : roots) list.push_back(normalize_path_text(r));
  return list;
}

AppError outside_roots_error(const fs::path& canonical, const std::vector<fs::path>& roots) {
  nlohmann::json details = nlohmann::json::object();
  details["rejectedBecause"] = "path_is_not_same_as_or_descendant_of_any_authorized_root";
  details["pathNormalized"] = normalize_path_text(canonical);
  details["authorizedRootsNormalized"] = root_texts(roots);
  return set_error_details(
      app_error("PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。", false), std::move(details));
}

Status authorize_source_path(const fs::path& path, const std::vector<fs::path>& roots) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  // The first root that contains the canonical path is enough; an empty root list always ends in
  // the outside-roots error.
  for (const auto& root : roots) {
    if (is_same_or_descendant(*canonical, root)) return {};
  }
  return fail(outside_roots_error(*canonical, roots));
}

Result<fs::path> authorize_target_directory(const fs::path& path, const std::vector<fs::path>& roots) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  std::error_code ec;
  // The error code is taken so that a failing check counts as not a folder instead of throwing.
  // The folder test comes before the root test, so a non-folder gets the plain message without
  // details even when it lies inside a root.
  if (!fs::is_directory(*canonical, ec)) {
    return fail(app_error("PATH_NOT_AUTHORIZED", "目标必须是已存在的授权文件夹。", false));
  }
  for (const auto& root : roots) {
    if (is_same_or_descendant(*canonical, root)) return *canonical;
  }
  nlohmann::json details = nlohmann::json::object();
  details["rejectedBecause"] = "target_is_not_same_as_or_descendant_of_any_authorized_root";
  details["targetNormalized"] = normalize_path_text(*canonical);
  details["authorizedRootsNormalized"] = root_texts(roots);
  return fail(set_error_details(app_error("PATH_NOT_AUTHORIZED", "目标文件夹不在主工作区或已绑定目录中。", false),
                                std::move(details)));
}

Status validate_item_name(std::string_view raw) {
  // The checks run on the converted UTF-8 text, byte by byte. Every byte of a multi-byte character
  // is 0x80 or above, so such bytes never match the ASCII characters refused below.
  const std::string name = text::lossy_utf8(raw);
  const auto refuse = [] { return fail(app_error("PATH_NOT_AUTHORIZED", "名称为空或包含系统不允许的字符。", false)); };
  if (text::is_blank(name)) return refuse();
  if (name == "." || name == "..") return refuse();
  for (const char c : name) {
    switch (c) {
      case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '/': case '\\': case '\0':
        return refuse();
      default:
        break;
    }
  }
  return {};
}

}  // namespace qv::workspace
