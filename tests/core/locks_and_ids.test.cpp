/*
 * Checks the poisoning locks and the clock helpers. A guard dropped while an exception unwinds
 * marks its lock poisoned, so later acquisitions yield an empty guard. Timestamps and ids have
 * fixed shapes.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>

#include "core/clock.hpp"
#include "core/poison_lock.hpp"

namespace qv {
namespace {

TEST(PoisonLock, HolderLeavingByExceptionPoisonsTheLock) {
  PoisonMutex m;
  // This guard is a temporary released at the end of the statement, so the lock inside the try
  // still succeeds.
  ASSERT_TRUE(m.lock());
  try {
    auto g = m.lock();
    ASSERT_TRUE(g);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // Once poisoned, lock() keeps returning a falsy guard.
  EXPECT_FALSE(m.lock());
}

TEST(PoisonLock, NormalReleaseDoesNotPoison) {
  PoisonSharedMutex m;
  { auto r = m.read(); ASSERT_TRUE(r); }
  { auto w = m.write(); ASSERT_TRUE(w); }
  EXPECT_FALSE(m.poisoned());
  // A guard taken while an exception is already in flight is not poisoned by it.
  try {
    throw 1;
  } catch (int) {
    auto w = m.write();
    ASSERT_TRUE(w);
  }
  EXPECT_FALSE(m.poisoned());
}

TEST(PoisonLock, GuardedValue) {
  Guarded<int> g(1);
  // with passes the value by reference and wraps the callable's result, so ++v leaves the stored
  // value at 2 and returns it.
  EXPECT_EQ(*g.with([](int& v) { return ++v; }), 2);
  try {
    (void)g.with([](int&) -> int { throw std::runtime_error("x"); });
  } catch (...) {
  }
  // The throw inside the earlier call poisoned the value, so the next with yields nothing.
  EXPECT_FALSE(g.with([](int& v) { return v; }));
}

TEST(Clock, TimestampAndIdShapes) {
  EXPECT_TRUE(std::regex_match(now_timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
  EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(1))),
            "1970-01-01T00:00:00.001Z");
  std::set<std::string> ids;
  // Version-4 UUID shape: lowercase hex, 4 as the version digit, and 8, 9, a or b as the variant
  // digit.
  const std::regex v4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  for (int i = 0; i < 200; ++i) {
    auto id = new_id();
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    ids.insert(id);
  }
  // 200 ids in a row are all distinct.
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
}  // namespace qv
