/*
 * Provides whole-file reads and writes, sorted folder listings, shell quoting and a popen-based
 * command runner for the Office tests. zip_dump writes its embedded Python script into a TempDir
 * and runs python3 on it, with both paths quoted by shell_quote. It then parses the printed JSON.
 * unzip_test_passes runs unzip the same way. Both record a non-fatal test failure rather than
 * aborting, so the calling test can go on.
 */
#include "office/support/office_test_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv::office::testing {

namespace {

// Reads each entry's 30-byte local header at header_offset in the standard ZIP layout. Index 3 is
// the method, 4 the time, 5 the date and 10 the extra-field length. zip64 is flagged by searching
// the raw bytes for the zip64 end-record signatures.
constexpr const char* kZipDumpScript = R"PY(
import hashlib, json, struct, sys, zipfile
from xml.dom import minidom

path = sys.argv[1]
data = open(path, 'rb').read()
archive = zipfile.ZipFile(path)
out = {
    'comment': archive.comment.hex(),
    'zip64': b'PK\x06\x06' in data or b'PK\x06\x07' in data,
    'entries': [],
}
for info in archive.infolist():
    body = archive.read(info)
    try:
        minidom.parseString(body)
        well_formed = True
    except Exception:
        well_formed = False
    local = struct.unpack('<4sHHHHHIIIHH', data[info.header_offset:info.header_offset + 30])
    out['entries'].append({
        'name': info.filename,
        'method': info.compress_type,
        'date': list(info.date_time),
        'size': info.file_size,
        'sha256': hashlib.sha256(body).hexdigest(),
        'extra': info.extra.hex(),
        'externalAttr': info.external_attr,
        'flags': info.flag_bits,
        'isDir': info.is_dir(),
        'text': body.decode('utf-8', errors='replace'),
        'wellFormed': well_formed,
        'localMethod': local[3],
        'localTime': local[4],
        'localDate': local[5],
        'localExtraLength': local[10],
    })
print(json.dumps(out))
)PY";

}  // namespace

// A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file. Parent folders must already exist.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sorting makes the result independent of directory iteration order, so it can be compared to a
// fixed vector.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Wraps the path in single quotes and turns each embedded quote into '\'' . For example, a'b
// becomes 'a'\''b'.
std::string shell_quote(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out += "'";
  return out;
}

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  // Appending 2>&1 puts stderr into output, so failure messages reach the test log. If popen
  // fails, status stays -1 and output is empty.
  FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A command killed by a signal reports -1 rather than an exit status.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

nlohmann::json zip_dump(const fs::path& archive) {
  TempDir scratch;
  const fs::path script = scratch / "zip_dump.py";
  write_file(script, kZipDumpScript);
  // The script file lives in scratch, which is removed when the function returns.
  const CommandResult r = run_command("python3 " + shell_quote(script) + " " + shell_quote(archive));
  // ADD_FAILURE keeps the test running, and the null result lets the caller skip its checks.
  if (r.status != 0) {
    ADD_FAILURE() << "python3 zipfile could not read " << archive << ": " << r.output;
    return nullptr;
  }
  return nlohmann::json::parse(r.output);
}

// Logs unzip's output as a test failure when the integrity check fails, and returns whether it
// passed.
bool unzip_test_passes(const fs::path& archive) {
  const CommandResult r = run_command("unzip -t -q " + shell_quote(archive));
  if (r.status != 0) ADD_FAILURE() << "unzip -t: " << r.output;
  return r.status == 0;
}

}  // namespace qv::office::testing
