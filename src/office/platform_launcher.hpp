#pragma once
// Handing files, folders and links to other programs: the seam between the opening
// commands and the computer. The system launcher starts programs with an argument
// vector (never through a shell); tests put a recording launcher in its place.
#include <memory>
#include <string>

namespace qv::office {

// What the computer made of a hand-over. A failure carries a code in the shell's
// numbering: 2 or 3 not found, 5 access denied, 31 no program for it, anything
// else a failure of its own.
struct ShellOutcome {
  bool ok = false;
  int code = 0;

  static ShellOutcome success() { return {true, 42}; }
  static ShellOutcome failure(int code) { return {false, code}; }
};

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // A file, folder or web link to the program the desktop opens it with.
  virtual ShellOutcome open_default(const std::string& target) = 0;
  // The desktop's chooser of programs for a file.
  virtual ShellOutcome open_with_chooser(const std::string& file) = 0;
  // The file manager showing where a file lies.
  virtual ShellOutcome reveal_file(const std::string& file) = 0;
  // Starts `executable` with `argument` as its only argument and does not wait for
  // it; false when the process could not be created.
  virtual bool start_program(const std::string& executable, const std::string& argument) = 0;
};

// The launcher in use: the computer's unless a test put another in place.
std::shared_ptr<ProgramLauncher> program_launcher();
// Replaces it (nullptr restores the computer's); returns the previous one.
std::shared_ptr<ProgramLauncher> set_program_launcher(std::shared_ptr<ProgramLauncher> launcher);

// The computer's launcher: `opener` (by default "xdg-open", looked up on PATH) opens
// files, folders and links; it is waited for at most `opener_wait_ms`, after which
// the hand-over counts as done and the opener is left to finish on its own.
std::shared_ptr<ProgramLauncher> make_system_launcher(std::string opener = "xdg-open", int opener_wait_ms = 5000);

}  // namespace qv::office
