#pragma once
// Small helpers of the configuration and host tests: a temporary folder and the digest
// the openssl command line prints.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_folder.hpp"

namespace qv::test {

// The shared temporary folder, with a write of a file below it.
class TempDir : public ::qv::testing::TempDir {
 public:
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
    const auto p = path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// `openssl dgst -sha256 -binary FILE | base64`, as a script-src source.
inline std::string openssl_csp_hash(const std::string& bytes) {
  TempDir dir;
  const auto file = dir.write("input", bytes);
  const std::string cmd = "openssl dgst -sha256 -binary '" + file.string() + "' | base64";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return "'sha256-" + out + "'";
}

}  // namespace qv::test
