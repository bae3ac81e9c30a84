#pragma once
// School notifications. Trashing one trashes the tasks made from it too and cancels the
// active reminders of both, under one recycle entry that stands for them all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/repo_common.hpp"

namespace qv::records {

struct NotificationRecord {
  std::string id;
  std::string title;
  std::string notification_type;  // the effective category: COALESCE(category, type)
  std::optional<std::string> body;
  std::string saved_at;
  std::string created_at;
  std::string updated_at;
  std::string status;
};

void write_notification(std::string& out, const NotificationRecord& n);

Result<std::vector<NotificationRecord>> list_notifications(Database& db, const std::optional<std::string>& category);
Result<NotificationRecord> get_notification(Database& db, std::string_view id);
Result<NotificationRecord> create_notification(Database& db, std::string_view title, std::string_view category,
                                               const std::optional<std::string>& body);
Result<NotificationRecord> update_notification(Database& db, std::string_view id, std::string_view title,
                                               std::string_view category, const std::optional<std::string>& body);
Status trash_notification(Database& db, std::string_view id);
Result<bool> notification_exists(Database& db, std::string_view id);
// Creates a notification under a caller's id (phone sync, the copilot); an existing one
// of that id, in any status, is returned unchanged and nothing is written.
Result<NotificationRecord> insert_notification_with_id(Database& db, std::string_view id, std::string_view title,
                                                       std::string_view category,
                                                       const std::optional<std::string>& body);

}  // namespace qv::records
