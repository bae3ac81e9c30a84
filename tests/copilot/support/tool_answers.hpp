#pragma once
// Reading a platform tool's answer in a test: the outcome it must give, or the refusal
// text it must give; the other kind fails the test.
#include <gtest/gtest.h>

#include <string>

#include "copilot/platform_tools.hpp"

namespace qv::copilot::testing {

inline PlatformToolOutcome ok(PlatformToolAnswer answer) {
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? *answer : PlatformToolOutcome{};
}

inline std::string refusal(PlatformToolAnswer answer) {
  EXPECT_FALSE(answer.has_value());
  return answer ? std::string() : answer.error();
}

}  // namespace qv::copilot::testing
