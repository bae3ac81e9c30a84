#pragma once
// Phone downloads of the files attached to homeroom student events and notifications,
// and the one media-type table of the sync server.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/records.hpp"
#include "sync/sync_server.hpp"

namespace qv::sync {

// The media type of a path by the extension of its last component (ASCII letters
// lower-cased); anything unknown is "application/octet-stream".
std::string_view mime_type_for_extension(const std::filesystem::path& path);

// The first active, non-folder record with that id owned by that notification.
std::optional<storage::FileRecord> find_notification_attachment(const std::vector<storage::FileRecord>& records,
                                                                std::string_view attachment_id,
                                                                std::string_view notification_id);

// GET /api/v1/event-attachments?classId=&eventId=&attachmentId=
IoStatus download_event_attachment(RouteContext& ctx);
// GET /api/v1/notification-attachments?notificationId=&attachmentId=
IoStatus download_notification_attachment(RouteContext& ctx);

// The error envelope {"error":message,"ok":false} with that status.
IoStatus write_sync_error(int connection, std::uint16_t status, std::string_view message);
// The whole file, or the errno of the failed read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace qv::sync
