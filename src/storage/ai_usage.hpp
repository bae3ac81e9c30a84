#pragma once
// One row per AI request in ai_usage_events; nothing in the program reads the table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "storage/database.hpp"

namespace qv::storage {

// request status "success" or "failed" as the caller passes it; quota units 0 for a failure.
Status record_ai_usage_event(Database& db, std::string_view request_status, std::uint32_t quota_units,
                             std::string_view provider, const std::optional<std::string>& error_code);

}  // namespace qv::storage
