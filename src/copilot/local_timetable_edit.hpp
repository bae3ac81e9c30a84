#pragma once
// The copilot's fast path for the most common request, one cell of the personal
// timetable ("周三第三节改成初一（3）班"): the weekday, the period and the new text are
// read from the prompt and written by the timetable tool, without the model. Anything
// it cannot read with certainty is left to the model.
#include <optional>
#include <string>
#include <string_view>

#include "copilot/chat_turn.hpp"

namespace qv::copilot {

// A decimal 1 to 20 (optional leading "+") or one of the numerals 一 … 十二.
std::optional<int> parse_period_number(std::string_view text);

// The finished turn, or nothing when the prompt is not such an edit (or the tool refused it).
std::optional<CopilotTurnResult> try_local_timetable_edit(std::string_view prompt, PlatformSnapshot& snapshot,
                                                          const std::string& model);

}  // namespace qv::copilot
