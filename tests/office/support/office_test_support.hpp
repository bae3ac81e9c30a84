#pragma once
// Helpers of the Office tests: temporary folders, whole-file reads and writes, and a
// read-back of ZIP archives by Python's zipfile module, so that the archives are
// checked by a reader that shares no code with the writer.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/test_folder.hpp"

namespace qv::office::testing {

namespace fs = std::filesystem;

using ::qv::testing::TempDir;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
// Names in the folder, sorted.
std::vector<std::string> folder_names(const fs::path& folder);

// Runs a shell command line; its exit status (or -1) and what it printed.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_command(const std::string& command_line);
std::string shell_quote(const fs::path& path);

// The archive as Python's zipfile reads it:
// {"comment": hex, "zip64": bool, "entries": [{"name", "method", "date": [y,m,d,H,M,S],
//   "size", "sha256", "extra": hex, "externalAttr", "flags", "isDir", "text",
//   "wellFormed", "localMethod", "localDate", "localTime", "localExtraLength"}]}.
// Fails the current test (and answers null) when Python cannot read it.
nlohmann::json zip_dump(const fs::path& archive);

// `unzip -t -q` of the archive succeeded.
bool unzip_test_passes(const fs::path& archive);

}  // namespace qv::office::testing
