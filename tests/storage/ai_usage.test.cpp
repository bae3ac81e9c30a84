/*
 * Checks record_ai_usage_event by reading the ai_usage_events rows back through a locked
 * connection. A success and a failure must be stored as given, with distinct 36-character ids and
 * UTC millisecond timestamps. A quota at the top of the unsigned 32-bit range must come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "storage/ai_usage.hpp"
#include "storage/reminders.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;

class AiUsageTest : public StorageTest {};

struct UsageRow {
  std::string id, status;
  std::int64_t units;
  std::string provider, occurred_at;
  std::optional<std::string> error_code;
};

TEST_F(AiUsageTest, SuccessAndFailureAreStoredAsGiven) {
  QV_ASSERT_OK(record_ai_usage_event(*db, "success", 1234, "deepseek", std::nullopt));
  QV_ASSERT_OK(record_ai_usage_event(*db, "failed", 0, "deepseek", std::string("AI_SERVICE_UNAVAILABLE")));
  auto c = lock();
  // Ordering by quota_units descending puts the 1234 success row first and the 0 failure row
  // second.
  auto rows = c.query_all(
      "SELECT id,request_status,quota_units,provider,occurred_at,error_code FROM ai_usage_events ORDER BY quota_units DESC",
      [](Row& r) {
        return UsageRow{r.text(0), r.text(1), r.i64(2), r.text(3), r.text(4), r.opt_text(5)};
      });
  QV_ASSERT_OK(rows);
  ASSERT_EQ(rows->size(), 2u);
  const auto& ok = (*rows)[0];
  EXPECT_EQ(ok.status, "success");
  EXPECT_EQ(ok.units, 1234);
  EXPECT_EQ(ok.provider, "deepseek");
  EXPECT_FALSE(ok.error_code.has_value());
  // The timestamp is filled in by the call, not passed by the caller.
  EXPECT_TRUE(is_utc_millis_timestamp(ok.occurred_at));
  EXPECT_EQ(ok.id.size(), 36u);
  const auto& failed = (*rows)[1];
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.units, 0);
  EXPECT_EQ(failed.error_code, "AI_SERVICE_UNAVAILABLE");
  EXPECT_NE(failed.id, ok.id);
}

TEST_F(AiUsageTest, TheFullUnsignedRangeIsKept) {
  // 4294967295 is 2^32 − 1. Reading it back as a 64-bit value and getting the same number shows it
  // was not stored as a negative.
  QV_ASSERT_OK(record_ai_usage_event(*db, "success", 4294967295u, "p", std::nullopt));
  auto c = lock();
  EXPECT_EQ(testing::count_rows(c, "SELECT quota_units FROM ai_usage_events"), 4294967295LL);
}

}  // namespace
}  // namespace qv::storage
