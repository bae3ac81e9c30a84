#include "app/startup.hpp"

#include "ai/ai_service_state.hpp"
#include "app/locator.hpp"
#include "app/register_commands.hpp"

namespace qv::app {

std::shared_ptr<AppState> build_app_state(const std::filesystem::path& locator_path, AppHandle& app) {
  (void)app;
  auto state = std::make_shared<AppState>(locator_path);
  // Reopening the remembered workspace is wired in once the workspace engine is built.
  (void)read_locator(locator_path);
  state->ai = ai::deepseek_config_from_env();
  return state;
}

Status setup_app(AppHandle& app, const HostSetup& host) {
  register_all_commands();
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  auto state = build_app_state(*dir / "workspace-locator.json", app);
  app.manage_state(std::move(state));
  if (host.create_pet_window) {
    if (auto r = host.create_pet_window(); !r) return r;
  }
  if (host.create_tray) {
    if (auto r = host.create_tray(); !r) return r;
  }
  return {};
}

}  // namespace qv::app
