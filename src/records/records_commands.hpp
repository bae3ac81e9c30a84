#pragma once
// The commands of the teaching records: tasks with sub-items and materials,
// notifications, annotations, teaching metadata, meeting records and their
// attachments, non-teaching records, the records recycle bin and the global search.

namespace qv::records {

void bind_records_commands();

}  // namespace qv::records
