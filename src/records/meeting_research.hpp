#pragma once
// Meeting and teaching-research records: a subject, free text and two lists of image
// and audio items. Trashing writes one recycle entry of its own bundle.
#include <string>
#include <string_view>
#include <vector>

#include "records/meeting_types.hpp"
#include "records/repo_common.hpp"
#include "storage/records.hpp"

namespace qv::records {

Result<std::vector<MeetingResearchRecord>> list_meeting_research_records(Database& db);
Result<MeetingResearchRecord> get_meeting_research_record(Database& db, std::string_view id);
// Creates the record, or updates an active one of the same type.
Result<MeetingResearchRecord> save_meeting_research_record(Database& db, std::string_view id,
                                                           std::string_view record_type, std::string_view title,
                                                           std::string_view content,
                                                           const std::vector<MeetingResearchAttachment>& images,
                                                           const std::vector<MeetingResearchAttachment>& audios);
Result<storage::RecycleEntry> trash_meeting_research_record(Database& db, std::string_view id);

}  // namespace qv::records
