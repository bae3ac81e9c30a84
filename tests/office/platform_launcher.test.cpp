/*
 * Runs the system launcher with small shell scripts as its opener and as started programs.
 * recording_script writes the argument count and the arguments to an .out file, and wait_for polls
 * until that file appears. The tests cover how exit statuses become shell codes, a missing or slow
 * opener, reveal, the absent chooser, and starting a program with a path full of shell
 * metacharacters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "office/platform_launcher.hpp"
#include "office/support/opening_fixture.hpp"

namespace qv::office {
namespace {

namespace fs = std::filesystem;
using opening_testing::ScratchDir;
using opening_testing::write_bytes;
using opening_testing::write_executable;

// Waits for a file that a started program writes; its text, or empty after 5 s.
std::string wait_for(const fs::path& file) {
  // 500 rounds of 10 ms bound the wait to about 5 s.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(file)) {
      // The short pause after the file appears gives the script time to finish before the file is
      // read.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A script that writes its argument count and arguments, one a line, then exits with `code`.
fs::path recording_script(const ScratchDir& dir, const std::string& name, int code) {
  const fs::path script = dir.path() / name;
  const fs::path out = dir.path() / (name + ".out");
  // printf writes $# and then each argument on its own line, so one argument "p" gives "1\np\n".
  // Writing to .tmp and then using mv means the .out file only appears once it is complete.
  write_executable(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() +
                               ".tmp' '" + out.string() + "'\nexit " + std::to_string(code) + "\n");
  return script;
}

TEST(SystemLauncher, TheOpenerGetsTheTargetAsOneArgumentAndItsExitStatusIsMapped) {
  ScratchDir dir;
  struct Case {
    int exit_code;
    bool ok;
    int shell_code;
  } cases[] = {{0, true, 42}, {2, false, 2}, {3, false, 31}, {4, false, 0}, {1, false, 0}};
  // The target holds a semicolon, $(touch pwned) and quotes. Any shell interpretation would create
  // a "pwned" file or split the argument.
  const std::string target = (dir.path() / "a file; $(touch pwned) 'q'.docx").string();
  // Exit 0 is success with code 42, exit 2 keeps 2, exit 3 becomes 31, and other statuses such as
  // 1 and 4 become 0.
  for (const auto& c : cases) {
    const std::string name = "opener" + std::to_string(c.exit_code);
    // One script per case gives each case its own .out file. The 5000 ms limit leaves time for
    // every script to exit.
    auto launcher = make_system_launcher(recording_script(dir, name, c.exit_code).string(), 5000);
    const ShellOutcome outcome = launcher->open_default(target);
    EXPECT_EQ(outcome.ok, c.ok) << c.exit_code;
    EXPECT_EQ(outcome.code, c.shell_code) << c.exit_code;
    EXPECT_EQ(wait_for(dir.path() / (name + ".out")), "1\n" + target + "\n");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(SystemLauncher, AMissingOpenerMeansNoProgramAndASlowOneIsNotWaitedFor) {
  ScratchDir dir;
  // An absent absolute path and a name not found on PATH both give code 31, the code the OpenWith
  // tests map to NO_DEFAULT_HANDLER.
  EXPECT_EQ(make_system_launcher((dir.path() / "no-opener").string())->open_default("/tmp").code, 31);
  EXPECT_EQ(make_system_launcher("qv-no-such-opener-on-path")->open_default("/tmp").code, 31);
  const fs::path slow = dir.path() / "slow";
  write_executable(slow, "#!/bin/sh\nsleep 3\n");
  const auto start = std::chrono::steady_clock::now();
  // The script sleeps 3 s but the launcher waits only 100 ms and still reports success, so the
  // elapsed time stays under 2 s.
  EXPECT_TRUE(make_system_launcher(slow.string(), 100)->open_default("/tmp").ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SystemLauncher, RevealOpensTheContainingFolderAndThereIsNoChooser) {
  ScratchDir dir;
  auto launcher = make_system_launcher(recording_script(dir, "opener", 0).string());
  write_bytes(dir.path() / "sub" / "x.docx", "x");
  EXPECT_TRUE(launcher->reveal_file((dir.path() / "sub" / "x.docx").string()).ok);
  // Reveal hands the opener the containing folder, not the file itself.
  EXPECT_EQ(wait_for(dir.path() / "opener.out"), "1\n" + (dir.path() / "sub").string() + "\n");
  // No chooser is available here, so the call fails with code 31.
  EXPECT_EQ(launcher->open_with_chooser((dir.path() / "sub" / "x.docx").string()).code, 31);
}

TEST(SystemLauncher, AProgramIsStartedWithThePathAsItsOnlyArgumentAndNeverThroughAShell) {
  ScratchDir dir;
  const fs::path program = recording_script(dir, "program", 0);
  auto launcher = make_system_launcher();
  const std::string path = (dir.path() / "课件 \"1\"; rm -rf x $(touch pwned).pptx").string();
  EXPECT_TRUE(launcher->start_program(program.string(), path));
  // The program sees exactly one argument, identical to the path, quotes and "$(...)" included.
  EXPECT_EQ(wait_for(dir.path() / "program.out"), "1\n" + path + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

  // Starting fails for a missing file and for a file that exists but was written without execute
  // permission.
  EXPECT_FALSE(launcher->start_program((dir.path() / "missing").string(), path));
  write_bytes(dir.path() / "not-executable", "#!/bin/sh\n");
  EXPECT_FALSE(launcher->start_program((dir.path() / "not-executable").string(), path));
}

}  // namespace
}  // namespace qv::office
