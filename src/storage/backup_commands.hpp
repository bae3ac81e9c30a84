#pragma once
// The commands backup_create, backup_list and backup_restore.
//
// The backup folder and the archive to restore come from the interface: each must lie
// at or below the workspace root, a bound folder or a path the user granted. A blank
// backup folder means the workspace's own ".quorvane/backups".
#include <functional>

namespace qv::app {
class AppState;
}

namespace qv::storage {

void bind_backup_commands();

// How a restore stops the folder watcher before it swaps the workspace's items and
// starts it again afterwards (after a rollback too). The application sets it once at
// start-up; until then a restore leaves the watcher alone.
struct WatcherControl {
  std::function<void(app::AppState&)> stop;
  std::function<void(app::AppState&)> start;
};
void set_restore_watcher_control(WatcherControl control);

}  // namespace qv::storage
