#pragma once
// Path policy: canonical paths, the three text forms of a path, the lexical
// containment test, authorisation against the authorised roots and the check of new
// item names. Paths are compared exactly, byte for byte and component by component;
// "/" is the only separator. Nothing here writes to disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;

// Absolute, every link resolved, must exist. Errors: FILE_NOT_FOUND (not found),
// PERMISSION_DENIED (access denied), PATH_NOT_AUTHORIZED (anything else), each with
// "路径不存在、不可访问或未获得授权。", retryable, details {osCode, kind}.
Result<fs::path> canonicalize_path(const fs::path& path);
// The error canonicalize_path gives for an errno value.
AppError canonicalize_error(int err);

// Kept for the shape of the path forms; Linux paths carry no verbatim prefix.
fs::path strip_verbatim_prefix(const fs::path& path);
// Path text as stored and shown: the path with invalid UTF-8 replaced by U+FFFD.
std::string normalize_path_text(const fs::path& path);
// Comparison key: the path text without trailing "/" (a lone "/" gives "").
std::string path_compare_key(const fs::path& path);
// The key of the path, then the key of its canonical form when that differs.
std::vector<std::string> path_match_keys(const fs::path& path);

// Components: "/" as the root component, repeated separators as one, "." dropped
// unless first, ".." kept.
std::vector<std::string_view> path_components(std::string_view path);
// Lexical: the path is the root or lies below it (whole components, exact bytes).
bool is_same_or_descendant(const fs::path& path, const fs::path& root);
// The components below the root joined with "/"; empty for the root itself.
std::optional<fs::path> relative_path_under_root(const fs::path& path, const fs::path& root);

// The path texts of a list of roots (for error details).
nlohmann::json root_texts(const std::vector<fs::path>& roots);

// Canonicalises the path and requires it to lie at or below one of the roots.
Status authorize_source_path(const fs::path& path, const std::vector<fs::path>& roots);
// Canonicalises a folder path; it must be a folder below one of the roots. Result: the canonical folder.
Result<fs::path> authorize_target_directory(const fs::path& path, const std::vector<fs::path>& roots);

// A name about to be created or renamed to: not blank, not "." or "..", none of
// < > : " | ? * / \ and no NUL. The name itself is used unchanged.
Status validate_item_name(std::string_view name);

// PATH_NOT_AUTHORIZED for a path outside every root (source form of the details).
AppError outside_roots_error(const fs::path& canonical, const std::vector<fs::path>& roots);

}  // namespace qv::workspace
