/*
 * Prepares the command-line program's application before a command runs. parse_cli_option takes
 * --workspace and --grant from the argument list. cli_setup then registers commands, records each
 * grant, builds the app state from the remembered workspace locator and, when --workspace is
 * given, swaps in that workspace before handing the state to the app. Grants are checked first, so
 * one bad --grant stops setup before any workspace is opened.
 */
#include "app/cli_setup.hpp"

#include <cstdio>

#include "app/register_commands.hpp"
#include "app/startup.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "workspace/grants.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::app {

// Both options need a value, so an option given as the last argument is not consumed and false is
// returned. On success i is left on the value's index.
bool parse_cli_option(const std::vector<std::string>& args, std::size_t& i, CliOptions& options) {
  if (i + 1 >= args.size()) return false;
  if (args[i] == "--workspace") {
    options.workspace = args[++i];
    return true;
  }
  if (args[i] == "--grant") {
    options.grants.emplace_back(args[++i]);
    return true;
  }
  return false;
}

Status cli_setup(AppHandle& app, const CliOptions& options) {
  register_all_commands();
  connect_restore_to_watcher(app);
  for (const auto& g : options.grants) {
    if (auto granted = workspace::grant_path(g); !granted) {
      return fail(app_error_with_message(granted.error().code,
                                         "--grant " + g.string() + ": " + granted.error().message,
                                         granted.error().retryable));
    }
  }
  auto data = app.app_data_dir();
  if (!data) return fail(data.error());
  // Like the program: the remembered workspace is reopened, unless --workspace names one.
  auto state = build_app_state(*data / "workspace-locator.json", app, false);
  if (options.workspace) {
    const std::filesystem::path& dir = *options.workspace;
    std::vector<AppError> notices;
    std::error_code ec;
    // An error from exists counts as absent, so DIR is then created rather than reopened.
    const bool existing = std::filesystem::exists(storage::workspace_database_path(dir), ec);
    auto ws = existing ? workspace::reopen_workspace(dir, false, &notices)
                       : workspace::create_workspace_layout(dir, &notices);
    if (!ws) return fail(ws.error());
    for (const auto& n : notices) std::fprintf(stderr, "%s\n", n.message.c_str());
    // The root is copied before ws is moved into the state, then added to the allowed scope.
    const std::filesystem::path root = (*ws)->root;
    if (auto previous = replace_workspace(*state, std::move(*ws)); !previous) return fail(previous.error());
    app.allow_scope_directory(root, true);
  }
  app.manage_state(std::move(state));
  return {};
}

}  // namespace qv::app
