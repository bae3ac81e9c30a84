/*
 * Registers two commands: one installs a bundled tool into a folder, the other exports its package
 * as a zip file. Each passes the request's fields to the install module together with a callback
 * that checks the chosen path against the roots of the open workspace. The callback returns the
 * canonical path that the install module then uses, and the install module's result or error
 * becomes the command's JSON reply.
 */
#include "office/toolbox_commands.hpp"

#include <filesystem>
#include <vector>

#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "office/toolbox_install.hpp"
#include "state/app_state.hpp"
#include "workspace/file_records.hpp"
#include "workspace/grants.hpp"
#include "workspace/open_roots.hpp"

namespace qv::office {

namespace {

namespace fs = std::filesystem;
using commands::CommandCall;

// Neither command needs a workspace: without one only granted paths are accepted.
Result<std::vector<fs::path>> authorised_roots(CommandCall& call) {
  // Read afresh each time a callback runs, from the app's managed state at that moment.
  return workspace::roots_of_open_workspace(call.app().managed_state().get());
}

Result<JsonText> path_reply(const Result<fs::path>& path) {
  if (!path) return fail(path.error());
  // The reply is the path's native bytes passed through text::lossy_utf8 and quoted as a JSON
  // string. An error from the install module is passed on unchanged.
  return JsonText{json::string_text(text::lossy_utf8(path->native()))};
}

Result<JsonText> cmd_toolbox_install_package(CommandCall& call) {
  return path_reply(install_toolbox_package(call.text("toolId"), call.text("destinationRoot"),
                                            [&](const fs::path& root) -> Result<fs::path> {
                                              auto roots = authorised_roots(call);
                                              if (!roots) return fail(roots.error());
                                              // The destination root must already exist, so it
                                              // goes through authorize_path; export's target is a
                                              // file not yet written, which is why it uses
                                              // authorize_new_path instead.
                                              return workspace::authorize_path(*roots, root);
                                            }));
}

Result<JsonText> cmd_toolbox_export_package(CommandCall& call) {
  return path_reply(export_toolbox_package(call.text("toolId"), call.text("destinationPath"),
                                           [&](const fs::path& target) -> Result<fs::path> {
                                             auto roots = authorised_roots(call);
                                             if (!roots) return fail(roots.error());
                                             return workspace::authorize_new_path(*roots, target);
                                           }));
}

}  // namespace

void bind_toolbox_commands() {
  commands::bind_command("toolbox_install_package", cmd_toolbox_install_package);
  commands::bind_command("toolbox_export_package", cmd_toolbox_export_package);
}

}  // namespace qv::office
