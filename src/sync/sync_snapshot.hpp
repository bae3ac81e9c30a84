#pragma once
// What a paired phone reads in one go (GET /api/v1/snapshot), and the registration of
// the phone's read-only routes: snapshot, attachment downloads and resource library.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/records.hpp"
#include "sync/record_operations.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

// The soonest custom countdown dated `today` (YYYY-MM-DD) or later, if any.
std::optional<CountdownEntry> current_custom_countdown(const Json& list_document, const Json& single_document,
                                                       std::string_view today);
// The custom countdowns shown as a list.
std::vector<CountdownEntry> custom_countdown_list(const Json& list_document, const Json& single_document);

std::string with_teacher_suffix(std::string_view text);
Json active_class_schedule(const Json& homeroom);
Json notification_attachment_item(const storage::FileRecord& record);
Json default_work_records_document();

// `today` overrides the local calendar date (tests).
Result<Json> build_sync_snapshot(const std::shared_ptr<MobileSyncState>& state,
                                 std::optional<std::string> today = std::nullopt);

void register_sync_snapshot_routes();

}  // namespace qv::sync
