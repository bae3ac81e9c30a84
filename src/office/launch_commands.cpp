/*
 * Binds the interface commands that open files with the system default, a chosen program or the
 * system chooser, and those that reveal paths, open links and simulate failures. The file commands
 * first authorise the given path against the current workspace, then apply any type check, then
 * launch. They reply with the launch result as JSON and return any failure along the way as the
 * error. Revealing uses resolve_output_path_for_open instead, which also accepts paths at or below
 * the workspace root.
 */
#include "office/launch_commands.hpp"

#include <algorithm>
#include <memory>

#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "office/office_apps.hpp"
#include "office/office_package.hpp"
#include "office/open_with.hpp"
#include "state/app_state.hpp"
#include "workspace/file_records.hpp"
#include "workspace/path_policy.hpp"

namespace qv::office {

namespace fs = std::filesystem;

namespace {

using commands::CommandCall;

// An error passes through unchanged; a success is serialised as the reply body.
Result<JsonText> launch_reply(const Result<ExternalLaunchResult>& r) {
  if (!r) return fail(r.error());
  JsonText out;
  write_external_launch_result(out.text, *r);
  return out;
}

// The authorised canonical path of an existing file from the interface.
Result<fs::path> authorized_file(CommandCall& call) {
  // Fails when no workspace is open.
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  return workspace::authorize_existing_path(**ws, fs::path(call.text("filePath")));
}

// The extension as text: none, an empty one or one that is not UTF-8 is refused.
Result<std::string> extension_text(const fs::path& path) {
  // extension() keeps the dot, so "a.docx" gives "docx". "README", "file." and ".bashrc" give an
  // empty or one-character extension and are refused.
  const std::string ext = path.extension().native();
  if (ext.size() <= 1 || !text::is_valid_utf8(ext)) {
    return fail(app_error("FILE_UNSUPPORTED", "文件没有可识别的扩展名。", false));
  }
  return ext.substr(1);
}

Result<JsonText> cmd_open_with_system_default(CommandCall& call) {
  auto path = authorized_file(call);
  if (!path) return fail(path.error());
  auto ext = extension_text(*path);
  if (!ext) return fail(ext.error());
  // The legacy-pptx repair runs on every authorised file that has an extension. Its failure stops
  // the launch before the type is checked.
  if (auto repaired = repair_legacy_pptx(*path); !repaired) return fail(repaired.error());
  if (auto normalized = normalize_office_extension(*ext); !normalized) return fail(normalized.error());
  return launch_reply(open_with_default_program(*path));
}

// Serves open_managed_file_with_system_default as well: any authorised file.
Result<JsonText> cmd_open_media_with_system_default(CommandCall& call) {
  auto path = authorized_file(call);
  if (!path) return fail(path.error());
  // There is no extension or type check here: only authorisation and the repair step gate the
  // launch.
  if (auto repaired = repair_legacy_pptx(*path); !repaired) return fail(repaired.error());
  return launch_reply(open_with_default_program(*path));
}

Result<JsonText> cmd_open_with_selected_app(CommandCall& call) {
  auto path = authorized_file(call);
  if (!path) return fail(path.error());
  auto ext = extension_text(*path);
  if (!ext) return fail(ext.error());
  auto normalized = normalize_office_extension(*ext);
  if (!normalized) return fail(normalized.error());
  // Discovery runs afresh. chosen points into env.applications, which lives until the function
  // returns.
  const OfficeEnvironment env = discover_office_environment();
  const std::string& app_id = call.text("appId");
  const OfficeApplication* chosen = nullptr;
  for (const auto& app : env.applications) {
    if (app.id == app_id) {
      chosen = &app;
      break;
    }
  }
  if (!chosen) return fail(preferred_app_unavailable_error());
  const auto& exts = chosen->supported_extensions;
  // A program found by its id must also declare the file's normalised extension.
  if (std::find(exts.begin(), exts.end(), *normalized) == exts.end()) {
    return fail(app_error("FILE_UNSUPPORTED", "所选程序未声明支持该文件类型。", false));
  }
  return launch_reply(launch_selected_application(*chosen, *path, call.boolean("simulateLaunchFailure")));
}

Result<JsonText> cmd_open_with_windows_dialog(CommandCall& call) {
  auto path = authorized_file(call);
  if (!path) return fail(path.error());
  return launch_reply(open_with_program_chooser(*path));
}

Result<JsonText> cmd_reveal_file_in_explorer(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // Reveal goes through the relaxed resolution rather than authorized_file, so a path that does
  // not exist can still reveal its folder.
  auto path = resolve_output_path_for_open(**ws, call.text("filePath"));
  if (!path) return fail(path.error());
  return launch_reply(reveal_in_explorer(*path));
}

Result<JsonText> cmd_open_external_url(CommandCall& call) {
  if (auto s = open_external_url(call.text("url")); !s) return fail(s.error());
  // Success replies with JSON null.
  return JsonText::null();
}

Result<JsonText> cmd_simulate_office_failure(CommandCall& call) {
  // Always fails, with whatever error simulated_office_failure builds from failureType.
  return fail(simulated_office_failure(call.text("failureType")));
}

}  // namespace

Result<fs::path> resolve_output_path_for_open(const storage::OpenWorkspace& workspace, std::string_view path_text) {
  const fs::path path(std::string(text::trim(path_text)));
  const fs::path target = open_target_of(path);
  auto authorized = workspace::authorize_existing_path(workspace, target);
  // An authorised path is returned exactly as the policy gives it.
  if (authorized) return authorized;
  const fs::path root(storage::clone_workspace_record(workspace).root_path);
  auto canonical = workspace::canonicalize_path(target);
  // ".." is resolved before the containment test, so that it cannot climb out of the root.
  const fs::path candidate = canonical ? *canonical : target.lexically_normal();
  // Example: root /w and target /w/a/../../etc normalise to /etc, which lies outside /w. The path
  // is then refused with the original authorisation error.
  if (workspace::is_same_or_descendant(candidate, root)) return candidate;
  return fail(authorized.error());
}

void bind_launch_commands() {
  commands::bind_command("open_with_system_default", cmd_open_with_system_default);
  commands::bind_command("open_media_with_system_default", cmd_open_media_with_system_default);
  commands::bind_command("open_with_selected_app", cmd_open_with_selected_app);
  commands::bind_command("open_with_windows_dialog", cmd_open_with_windows_dialog);
  commands::bind_command("reveal_file_in_explorer", cmd_reveal_file_in_explorer);
  commands::bind_command("open_external_url", cmd_open_external_url);
  commands::bind_command("simulate_office_failure", cmd_simulate_office_failure);
}

}  // namespace qv::office
