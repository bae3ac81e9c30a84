/*
 * Serialises file operations against recovery for each workspace root, at two levels: inside the
 * process a shared_mutex per root, and across processes a flock on ".quorvane/operations.lock".
 * File operations take both shared, so any number run together; recovery takes both exclusive and
 * waits for them all. A thread-local count lets a thread that already holds a root's gate pass
 * again without locking, so nested calls do not block on their own lock. The State destructor
 * closes the lock file, then releases the mutex.
 */
#include "workspace/operation_gate.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "workspace/file_system.hpp"

namespace qv::workspace {

namespace {

struct Gate {
  std::shared_mutex mutex;
};

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Gate>>& registry() {
  // Gates are created on first use and kept for the process's life; the key is the root's path
  // text as given.
  static std::map<std::string, std::shared_ptr<Gate>> gates;
  return gates;
}

// Gates this thread holds, by root: nested passes are free.
thread_local std::map<std::string, int> held_here;

std::shared_ptr<Gate> gate_for(const std::string& key) {
  std::lock_guard lock(registry_mutex);
  auto& slot = registry()[key];
  if (!slot) slot = std::make_shared<Gate>();
  return slot;
}

int lock_file(const std::filesystem::path& root, bool exclusive) {
  const auto path = root / ".quorvane" / "operations.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  // Blocks until granted, retrying when a signal interrupts; any other failure returns -1, which
  // the destructor skips.
  while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

struct OperationGate::State {
  std::string key;
  std::shared_ptr<Gate> gate;
  bool exclusive = false;
  bool nested = false;
  int fd = -1;

  ~State() {
    // A nested entry locked nothing, so it releases nothing.
    if (nested) return;
    if (fd >= 0) ::close(fd);
    if (exclusive) gate->mutex.unlock();
    else gate->mutex.unlock_shared();
    if (auto it = held_here.find(key); it != held_here.end() && --it->second == 0) held_here.erase(it);
  }
};

OperationGate::OperationGate(OperationGate&&) noexcept = default;
OperationGate& OperationGate::operator=(OperationGate&&) noexcept = default;
OperationGate::~OperationGate() = default;

namespace {

std::unique_ptr<OperationGate::State> enter(const std::filesystem::path& root, bool exclusive) {
  auto state = std::make_unique<OperationGate::State>();
  state->key = root.native();
  state->exclusive = exclusive;
  // Checked before any lock is taken, so re-entry on the same thread never waits on the gate it
  // already holds.
  if (held_here.contains(state->key)) {
    state->nested = true;
    return state;
  }
  state->gate = gate_for(state->key);
  if (exclusive) state->gate->mutex.lock();
  else state->gate->mutex.lock_shared();
  state->fd = lock_file(root, exclusive);
  ++held_here[state->key];
  return state;
}

}  // namespace

OperationGate enter_file_operation(const std::filesystem::path& root) {
  OperationGate g;
  g.state_ = enter(root, false);
  return g;
}

OperationGate enter_recovery(const std::filesystem::path& root) {
  OperationGate g;
  g.state_ = enter(root, true);
  return g;
}

}  // namespace qv::workspace
