#pragma once
// CSV roster reading: comma-separated, double-quoted fields with doubled quotes inside,
// records ending at CR, LF or CR LF, blank lines skipped, a leading UTF-8 byte-order
// mark dropped, records of any length. Only UTF-8 text is accepted.
#include <string_view>

#include "core/app_error.hpp"
#include "timetable/roster_table.hpp"

namespace qv::timetable {

// The header record and at most kRosterCsvDataRecords data records; nothing after them
// is looked at. Undecodable text is FILE_DAMAGED with details {"csvError"}.
Result<RosterTable> read_csv_table(std::string_view bytes);

}  // namespace qv::timetable
