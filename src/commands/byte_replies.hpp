#pragma once
// Commands whose reply data is a byte array can also hand over their bytes as they are,
// for a host that carries bytes without writing them as a JSON number array. Such a
// function gets the same decoded call as the command's own function and gives the same
// errors; its bytes are exactly what the command's array holds. The command itself,
// its envelope and its texts stay as they are for every other caller.
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"

namespace qv::commands {

using BytesFn = Result<std::vector<std::uint8_t>> (*)(CommandCall& call);

// Bound by the module that binds the command, at start-up. False for a name that is not
// a command answering a byte array.
bool bind_byte_reply(std::string_view name, BytesFn fn);
// Nothing when the command has no byte-level producer.
BytesFn bound_byte_reply(std::string_view name);

// True when the command's reply data is a list of byte values.
bool replies_byte_array(const CommandDescriptor& d);

}  // namespace qv::commands
