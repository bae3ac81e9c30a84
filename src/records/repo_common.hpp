#pragma once
// What every record repository shares: the database types and the error shapes.
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "storage/database.hpp"

namespace qv::records {

using storage::Connection;
using storage::Database;
using storage::Row;

inline AppError invalid_argument(std::string_view message) { return app_error("INVALID_ARGUMENT", message, false); }
inline AppError not_found(std::string_view message) { return app_error("FILE_NOT_FOUND", message, false); }

}  // namespace qv::records
