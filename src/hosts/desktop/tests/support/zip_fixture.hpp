#pragma once
// Builds ZIP archives in memory for the update tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::desktop::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // a plain file; 0120777 for a link, a name ending in "/" for a folder
};

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries);

}  // namespace qv::desktop::testing
