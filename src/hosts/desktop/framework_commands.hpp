#pragma once
// The framework commands ("plugin:<group>|<command>") that only the desktop host can
// carry out, for a window whose permission table allowed the call: window operations
// on the calling window, the native open and save dialogs, restart and updates. Events,
// the application's identity and path arithmetic are answered by the bridge itself.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge.hpp"
#include "commands/entry.hpp"
#include "core/task_pool.hpp"
#include "hosts/desktop/updater.hpp"

namespace qv::desktop {

class DesktopApp;

class FrameworkCommands {
 public:
  explicit FrameworkCommands(DesktopApp& app);
  ~FrameworkCommands();

  // On the GUI thread; `respond` is called once, now or later from another thread.
  void handle(const std::shared_ptr<app::PageSession>& page, std::string_view group, std::string_view command,
              const Json& args, const commands::Responder& respond);

 private:
  struct PendingUpdate {
    UpdateInfo info;
    std::optional<std::vector<std::uint8_t>> archive;
  };
  void window_command(const std::string& label, const std::string& command, const Json& args,
                      const commands::Responder& respond);
  void dialog_command(const std::string& label, const std::string& command, const Json& args,
                      const commands::Responder& respond);
  void updater_command(const std::shared_ptr<app::PageSession>& page, const std::string& command, const Json& args,
                       const commands::Responder& respond);
  std::shared_ptr<PendingUpdate> pending(const Json& args);

  DesktopApp& app_;
  std::mutex mutex_;
  int next_rid_ = 1;
  std::map<int, std::shared_ptr<PendingUpdate>> updates_;
  TaskPool pool_{2};
};

}  // namespace qv::desktop
