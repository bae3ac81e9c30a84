#pragma once
// The commands of the file operations: copies, moves, imports, creations, renames,
// relocations, attachments, bound folders, the retry of blocked operations and the
// Word document of an AI answer.
#include <optional>
#include <string_view>

#include "workspace/journal.hpp"

namespace qv::workspace {

void bind_file_operation_commands();

// The snake_case text of a conflict rule as the command entry decodes it.
std::optional<ConflictPolicy> parse_conflict_policy(std::string_view text);

}  // namespace qv::workspace
