/*
 * Builds the diagnostic JSON stage objects of a file import, and appends each one, wrapped with a
 * timestamp, as one line to the workspace's import log. The stage builders only return text.
 * append_import_diagnostic does the single file access and drops the line on any error.
 */
#include "workspace/import_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

std::filesystem::path import_log_path(const std::filesystem::path& root) {
  return root / ".quorvane" / "logs" / "import-diagnostic.log";
}

void append_import_diagnostic(const std::filesystem::path& root, std::string_view payload_json) {
  const auto path = import_log_path(root);
  // O_APPEND places every write at the current end even with several writers, and O_NOFOLLOW
  // refuses a link at the log's name. Any open failure, such as a missing logs folder, drops the
  // line.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string line;
  {
    // The writer lives in its own block, so end() has run and the object is complete before the
    // newline is appended.
    json::ObjectWriter w(line);
    w.str("at", now_timestamp()).boolean("temporary", true).raw("payload", payload_json);
    w.end();
  }
  line.push_back('\n');
  // One write per line, so concurrent writers do not interleave within a line.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // An interrupted write is retried. A failed or zero-byte write ends the loop, and the rest of
    // the line is not written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string received_stage(std::string_view ui_mode, std::string_view mode, std::string_view source_raw,
                           std::string_view target_raw, std::string_view workspace_raw) {
  std::string out;
  json::ObjectWriter w(out);
  // backendParameterContract is the same fixed text on every line, naming the argument order of
  // file_import.
  w.str("stage", "backend_received")
      .str("frontEndSelectedMode", ui_mode)
      .str("modeParameter", mode)
      .str("sourceRaw", source_raw)
      .str("targetRaw", target_raw)
      .str("workspaceRaw", workspace_raw)
      .str("backendParameterContract",
           "file_import(uiMode, mode, sourcePath, targetDirectory, conflict, ownerType, ownerId)");
  w.end();
  return out;
}

std::string validation_stage(std::string_view mode, const std::filesystem::path& source,
                             const std::filesystem::path& target, const std::filesystem::path& root,
                             bool target_accepted) {
  std::string out;
  json::ObjectWriter w(out);
  // Any mode other than "move" is labelled as copy validation.
  w.str("stage", mode == "move" ? "move_path_validation" : "copy_path_validation")
      .str("mode", mode)
      .str("sourceNormalized", normalize_path_text(source))
      .str("targetNormalized", normalize_path_text(target))
      .str("workspaceNormalized", normalize_path_text(root))
      .str("sourceDecisionCondition", "source_exists_and_is_readable")
      .str("targetDecisionCondition", "target_is_same_as_or_descendant_of_authorized_root")
      .boolean("sourceAcceptedWithoutWorkspaceMembership", true)
      .boolean("targetAccepted", target_accepted);
  w.end();
  return out;
}

std::string completed_stage(std::string_view ui_mode, std::string_view mode) {
  std::string out;
  json::ObjectWriter w(out);
  w.str("stage", "completed").str("frontEndSelectedMode", ui_mode).str("modeParameter", mode).str("result", "success");
  w.end();
  return out;
}

std::string rejected_stage(std::string_view ui_mode, std::string_view mode, std::string_view source_raw,
                           std::string_view target_raw, const AppError& error) {
  std::string out;
  json::ObjectWriter w(out);
  w.str("stage", "rejected")
      .str("frontEndSelectedMode", ui_mode)
      .str("modeParameter", mode)
      .str("sourceRaw", source_raw)
      .str("targetRaw", target_raw)
      .str("errorCode", error.code)
      .str("errorMessage", error.message);
  // Without details, the key is still written, holding JSON null.
  if (error.details) w.free("finalRejectedCondition", *error.details);
  else w.null("finalRejectedCondition");
  w.end();
  return out;
}

// Exact matches only; any other owner type, the empty one included, is not private.
bool is_private_owner_type(std::string_view owner_type) {
  return owner_type == "personal_avatar" || owner_type == "identity_material";
}

}  // namespace qv::workspace
