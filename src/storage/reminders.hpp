#pragma once
// Reminders: one prompt about one target (type and id) at one time. At most one active
// ("scheduled" or "snoozed") reminder per target; rows are never deleted. The back end
// runs no timer: the interface claims the due reminders every few seconds.
//
// Times are UTC texts of the form "YYYY-MM-DDTHH:MM:SS.mmmZ" (the form of now_timestamp)
// and are compared as text, which is time order only for that one form; other forms are
// refused before anything is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

struct Reminder {
  std::string id;
  std::string target_type;
  std::string target_id;
  std::string scheduled_at;
  std::string state;  // "scheduled", "snoozed", "triggered" or "cancelled"
  std::optional<std::string> last_triggered_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const Reminder&) const = default;
};

// {"id","targetType","targetId","scheduledAt","state","lastTriggeredAt","createdAt","updatedAt"}
void write_reminder(std::string& out, const Reminder& r);
void write_reminder_list(std::string& out, const std::vector<Reminder>& list);

// True for a real UTC time written as "YYYY-MM-DDTHH:MM:SS.mmmZ".
bool is_utc_millis_timestamp(std::string_view text);
// INVALID_ARGUMENT for any other form.
Status check_reminder_time(std::string_view text);

// Cancels the target's active reminder and inserts a new scheduled one, in one transaction.
Result<Reminder> schedule_reminder(Database& db, std::string_view target_type, std::string_view target_id,
                                   std::string_view scheduled_at);
// Moves any reminder to a new time as "snoozed". Unknown id: FILE_NOT_FOUND "提醒不存在。".
Result<Reminder> snooze_reminder(Database& db, std::string_view id, std::string_view scheduled_at);
// Cancels the target's active reminders; the number cancelled (0 is no error).
Result<std::uint64_t> cancel_reminders_of_target(Database& db, std::string_view target_type,
                                                 std::string_view target_id);
// Marks every active reminder due by now as triggered, in one transaction, and returns
// them as they were before (state still "scheduled" or "snoozed"), ordered by time.
// Each reminder is handed out by at most one claim.
Result<std::vector<Reminder>> claim_due_reminders(Database& db);
Result<Reminder> get_reminder(Database& db, std::string_view id);
// Every reminder, every state, ordered by scheduled time.
Result<std::vector<Reminder>> list_reminders(Database& db);

}  // namespace qv::storage
