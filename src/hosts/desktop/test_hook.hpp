#pragma once
// A control socket for the program's own end-to-end tests and benchmarks: it reads the
// windows' state, drives the tray's actions, runs script in a page, drops files, answers
// the next dialog and takes screenshots. It exists only when QV_DESKTOP_TEST_HOOK names
// its socket path, accepts only this user's processes and lives in a private folder.
#include <filesystem>
#include <memory>

namespace qv::desktop {

class DesktopApp;

class TestHook {
 public:
  static std::unique_ptr<TestHook> start_from_environment(DesktopApp& app);
  ~TestHook();

 private:
  TestHook(DesktopApp& app, int fd, std::filesystem::path path);
  void serve();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::desktop
