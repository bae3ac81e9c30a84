/*
 * Inserts one ai_usage_events row per call under the database lock, adding a new id and the
 * current time; the unsigned quota units are widened to a signed 64-bit value for binding.
 */
#include "storage/ai_usage.hpp"

#include <string>

#include "core/clock.hpp"

namespace qv::storage {

Status record_ai_usage_event(Database& db, std::string_view request_status, std::uint32_t quota_units,
                             std::string_view provider, const std::optional<std::string>& error_code) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  auto r = c->run(
      "INSERT INTO ai_usage_events(id,request_status,quota_units,provider,occurred_at,error_code)\n"
      "             VALUES(?1,?2,?3,?4,?5,?6)",
      new_id(), request_status, static_cast<std::int64_t>(quota_units), provider, now_timestamp(), error_code);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace qv::storage
