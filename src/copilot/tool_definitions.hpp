#pragma once
// The function-calling tools the copilot offers the model, in the order they are sent.
#include "core/json.hpp"

namespace qv::copilot {

// The eight definitions {"type":"function","function":{name,description,parameters}}.
Json platform_tool_definitions();

}  // namespace qv::copilot
