/*
 * Registers the three agent commands. One reports the host's status. One passes a Word formatting
 * request to the host once its attachment has a managed copy in the current workspace. One opens
 * or reveals a path the host produced. Each handler reads its arguments from the CommandCall,
 * returns the error of the first step that fails, and writes its reply as JSON text. Both
 * workspace handlers fail at once when there is no current workspace.
 */
#include "ai/agent_commands.hpp"

#include <filesystem>

#include "ai/agent_host.hpp"
#include "ai/agent_host_protocol.hpp"
#include "ai/ai_requests.hpp"
#include "ai/word_format.hpp"
#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "office/launch_commands.hpp"
#include "office/office_package.hpp"
#include "office/open_with.hpp"
#include "office/preview_commands.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::ai {

namespace fs = std::filesystem;

namespace {

using commands::CommandCall;

Result<JsonText> cmd_ai_agent_status(CommandCall&) {
  JsonText out;
  write_agent_status(out.text, agent_host_status());
  return out;
}

Result<JsonText> cmd_ai_format_word_document(CommandCall& call) {
  AiWordFormatRequest request = ai_word_format_request_from(call.json("request"));
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  // An outside document is first copied into the workspace; the host only sees the copy.
  auto managed = office::ensure_ai_source_managed(**ws, fs::path(request.attachment_path));
  if (!managed) return fail(managed.error());
  // The request is rewritten to name the managed copy, its path converted to UTF-8 lossily, so the
  // host never receives the original location.
  request.attachment_path = text::lossy_utf8(managed->native());
  // The host runs with the workspace's root folder, taken from a copy of the workspace record.
  const fs::path root(storage::clone_workspace_record(**ws).root_path);
  auto outcome = run_agent_host_request(request, root);
  if (!outcome) return fail(outcome.error());
  JsonText out;
  write_word_format_reply(out.text, *outcome);
  return out;
}

Result<JsonText> launch_reply(const Result<office::ExternalLaunchResult>& r) {
  if (!r) return fail(r.error());
  JsonText out;
  office::write_external_launch_result(out.text, *r);
  return out;
}

Result<JsonText> cmd_open_agent_output(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  auto resolved = office::resolve_output_path_for_open(**ws, call.text("filePath"));
  if (!resolved) return fail(resolved.error());
  const fs::path& path = *resolved;
  std::error_code ec;
  // An existing regular file first goes through repair_legacy_pptx; its result is discarded, so a
  // failed repair never stops the open.
  if (fs::is_regular_file(path, ec)) (void)office::repair_legacy_pptx(path);

  const auto st = fs::status(path, ec);
  const bool found = !ec && st.type() != fs::file_type::not_found;
  const fs::path parent = path.parent_path();
  // The fallbacks run in this order. A missing path whose parent folder exists reveals that
  // parent. A folder is revealed itself. Anything else is opened with the default program, and if
  // that fails its parent is revealed, or the path itself when it has no parent. For example, a
  // missing "out/report.docx" with an existing "out" reveals "out".
  if (!found) {
    std::error_code parent_ec;
    if (!parent.empty() && fs::is_directory(parent, parent_ec)) return launch_reply(office::reveal_in_explorer(parent));
  }
  if (fs::is_directory(st)) return launch_reply(office::reveal_in_explorer(path));
  auto opened = office::open_with_default_program(path);
  if (opened) return launch_reply(opened);
  return launch_reply(office::reveal_in_explorer(parent.empty() ? path : parent));
}

}  // namespace

void bind_agent_commands() {
  commands::bind_command("ai_agent_status", &cmd_ai_agent_status);
  commands::bind_command("ai_format_word_document", &cmd_ai_format_word_document);
  commands::bind_command("open_agent_output", &cmd_open_agent_output);
}

}  // namespace qv::ai
