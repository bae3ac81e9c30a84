/*
 * Binds the AI module commands. Each one resolves the module folder from the app handle, runs one
 * operation that reads or changes the module's state there, and replies with the resulting module
 * status as JSON.
 */
#include "ai/ai_module_commands.hpp"

#include "ai/ai_module_install.hpp"
#include "ai/ai_module_state.hpp"
#include "commands/command_table.hpp"

namespace qv::ai {

namespace {

using commands::CommandCall;
namespace fs = std::filesystem;

Result<JsonText> status_reply(const Result<AiModuleStatus>& status) {
  if (!status) return fail(status.error());
  JsonText out;
  write_ai_module_status(out.text, *status);
  return out;
}

// A folder that cannot be resolved fails the command before fn runs, and a failure from fn itself
// passes through status_reply.
template <class Fn>
Result<JsonText> in_module_folder(CommandCall& call, Fn&& fn) {
  auto folder = ai_module_directory(call.app());
  if (!folder) return fail(folder.error());
  return status_reply(fn(*folder));
}

Result<JsonText> cmd_ai_module_status(CommandCall& call) {
  return in_module_folder(call, [](const fs::path& f) -> Result<AiModuleStatus> { return compute_ai_module_status(f); });
}

Result<JsonText> cmd_ai_module_set_enabled(CommandCall& call) {
  // The flag is read before the folder lookup and captured by value in the lambda.
  const bool on = call.boolean("enabled");
  return in_module_folder(call, [on](const fs::path& f) { return set_ai_module_enabled(f, on); });
}

Result<JsonText> cmd_ai_module_set_install_choice(CommandCall& call) {
  const bool install = call.boolean("install");
  return in_module_folder(call, [install](const fs::path& f) { return set_ai_install_choice(f, install); });
}

Result<JsonText> cmd_ai_module_uninstall(CommandCall& call) {
  return in_module_folder(call, [](const fs::path& f) { return uninstall_ai_module(f); });
}

// Runs on a worker of the command entry's task pool, never on the command path.
Result<JsonText> cmd_ai_module_install(CommandCall& call) {
  // The app handle is handed to the installer as the sink for its progress events.
  return in_module_folder(call, [&call](const fs::path& f) { return install_ai_module(f, call.app()); });
}

}  // namespace

void bind_ai_module_commands() {
  using commands::bind_command;
  bind_command("ai_module_status", &cmd_ai_module_status);
  bind_command("ai_module_set_enabled", &cmd_ai_module_set_enabled);
  bind_command("ai_module_set_install_choice", &cmd_ai_module_set_install_choice);
  bind_command("ai_module_uninstall", &cmd_ai_module_uninstall);
  bind_command("ai_module_install", &cmd_ai_module_install);
}

}  // namespace qv::ai
