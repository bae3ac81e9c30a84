#pragma once
// One child process of the agent host: started without a shell (posix_spawnp, so a
// bare command name is looked up on PATH), fed one input through its standard
// input, and drained of standard output and standard error until it exits.
#include <expected>
#include <string>
#include <vector>

namespace qv::ai {

struct ChildRun {
  int exit_code = 0;  // the exit status; 128 + the signal number for a killed child
  std::string out;
  std::string err;
};

struct ChildFailure {
  enum class Stage { Start, NoInput, Write, Collect };
  Stage stage = Stage::Start;
  std::string cause;  // the operating system's error text
};

// `program` with `arguments` (argv[1..]); the environment is the program's own with
// `extra_environment` entries ("NAME=value") put in place of same-named ones. The
// input is written whole and standard input closed before the outputs are read.
// After a write failure the child is left to finish on its own (and reaped).
std::expected<ChildRun, ChildFailure> run_child_process(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::vector<std::string>& extra_environment,
                                                        const std::string& input);

}  // namespace qv::ai
