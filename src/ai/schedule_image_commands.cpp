#include "ai/schedule_image_commands.hpp"

#include <memory>

#include "ai/schedule_image.hpp"
#include "commands/command_table.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "workspace/file_records.hpp"
#include "workspace/grants.hpp"
#include "workspace/open_roots.hpp"

namespace qv::ai {

namespace {

namespace fs = std::filesystem;
using commands::CommandCall;

// A photo the teacher picked (a grant) or one inside the open workspace or a bound
// folder; recognition itself needs no open workspace.
Status authorize_photo(app::AppState& state, const fs::path& path) {
  auto roots = workspace::roots_of_open_workspace(&state);
  if (!roots) return fail(roots.error());
  auto canonical = workspace::authorize_path(*roots, path);
  if (!canonical) return fail(canonical.error());
  return {};
}

// Runs on a worker of the task pool; the command entry answers an abnormal end.
Result<JsonText> cmd_ai_parse_schedule_image(CommandCall& call) {
  const std::shared_ptr<app::AppState> state = call.app().managed_state();
  if (!state) {
    return fail(set_error_details(app_error("AI_SERVICE_UNAVAILABLE", "识别课表照片时任务中断。", true),
                                  Json{{"cause", "state not managed"}}));
  }
  // Both handles are fixed once the state is built; a missing service is no DeepSeek adapter.
  const std::shared_ptr<AiServiceState> ai = state->ai ? state->ai : std::make_shared<AiServiceState>();
  auto table = parse_schedule_image(*ai, call.text("filePath"),
                                    [&](const fs::path& path) { return authorize_photo(*state, path); });
  if (!table) return fail(table.error());
  return write_schedule_image_table(*table);
}

}  // namespace

void bind_schedule_image_commands() {
  commands::bind_command("ai_parse_schedule_image", &cmd_ai_parse_schedule_image);
}

}  // namespace qv::ai
