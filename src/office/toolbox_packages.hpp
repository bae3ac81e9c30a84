#pragma once
// The classroom tools the program carries: their ids, display names and the ZIP
// packages that the toolbox installs or exports. Ids are matched exactly (case
// sensitive); an id that is not in the catalogue has neither a name nor a package.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::office {

// One file of a tool package: its name inside the archive and its bytes.
struct ToolboxEntry {
  std::string_view name;
  std::string_view bytes;
};

// The ids of the catalogue in the order of the toolbox page.
std::span<const std::string_view> toolbox_tool_ids();
// The display name of a tool ("点名器" for "roll-call").
std::optional<std::string_view> toolbox_tool_name(std::string_view tool_id);
// The package of a tool; the bytes live as long as the program.
std::optional<std::string_view> toolbox_package_bytes(std::string_view tool_id);

// A package in the toolbox format: entries stored uncompressed in the given order,
// UTF-8 names (flag bit 11) with an Info-ZIP Unicode Path extra field, version made by
// 2.0 and needed 1.0, the modification time 2026-09-09 15:58:30 and no comment.
std::string build_toolbox_package(std::span<const ToolboxEntry> entries);

}  // namespace qv::office
