#pragma once
// The phone's operations on teaching records (tasks, notifications, meeting and research
// recordings, non-teaching records) and on the custom countdown documents.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"

namespace qv::sync {

// Registers the handlers of these operations in the operations table.
void register_record_operations();

// Restores a task or notification from the record recycle bin by its item type and id.
Status restore_recycled_record(storage::Database& db, std::string_view item_type, std::string_view item_id);

struct CountdownEntry {
  std::string name;
  std::string date;  // the first 10 bytes of the trimmed date
};
std::optional<CountdownEntry> read_countdown_entry(const Json& value);
// The entries of a list value (its entries when it is an array holding any, else the
// fallback read as one entry), written as {"date","name"} objects.
Json countdown_entries_of(const Json& list, const Json& fallback);
// The list after one countdown is set: the stored entries sorted by date and name, the
// current one removed, the new one appended.
Json replace_current_countdown(const Json& list, std::string_view name, std::string_view date, std::string_view today);
// The entry with the smallest date not before today (ties: smaller name), or none.
std::optional<Json> current_countdown(const Json& list, const Json& fallback, std::string_view today);
// Today's local calendar date, YYYY-MM-DD.
std::string local_today_text();

}  // namespace qv::sync
