#pragma once
// Reading a FileRecord back from its JSON text (the copy a recycle entry keeps).
#include <expected>
#include <string>
#include <string_view>

#include "storage/records.hpp"

namespace qv::workspace {

// One whole JSON text: an object (keys in any order, unknown keys skipped, a repeated
// key refused, the nine required keys present) or an array of the eighteen fields in
// order. The error is a reader's message naming the key concerned.
std::expected<storage::FileRecord, std::string> parse_file_record(std::string_view text);

}  // namespace qv::workspace
