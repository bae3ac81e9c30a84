/*
 * Copies outside files into per-owner attachment folders under the workspace data directory and
 * answers the file record the copy produced. Both public entry points check the owner type against
 * their own fixed list and check the owner id as a single folder name. They then share
 * copy_as_attachment, which creates the folder and copies the file, renaming it automatically on a
 * name conflict.
 */
#include "workspace/attachment_ops.hpp"

#include <array>
#include <span>

#include "workspace/copy_engine.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using storage::FileRecord;

namespace {

// A linear scan; each list passed here holds four names.
bool one_of(std::string_view value, std::span<const std::string_view> accepted) {
  for (const auto a : accepted) {
    if (value == a) return true;
  }
  return false;
}

Result<FileRecord> copy_as_attachment(const storage::OpenWorkspace& ws, const fs::path& source,
                                      std::string_view owner_type, const std::string& owner_id,
                                      std::string_view no_record_message) {
  const fs::path folder = attachment_folder(ws, owner_type, owner_id);
  // make_directories returns 0 when the folder already exists as a directory, so repeated
  // attachments reuse it.
  if (const int err = make_directories(folder); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建附件目录。", err, true));
  }
  auto copied = copy_path(ws, source, folder, ConflictPolicy::AutoRename, owner_type, owner_id, SkipOptions{});
  if (!copied) return fail(copied.error());
  // A copy that succeeded but left an empty record id is treated as a failed database write and
  // carries the caller's message.
  if (copied->record.id.empty()) return fail(app_error("DATABASE_WRITE_FAILED", no_record_message, true));
  return std::move(copied->record);
}

}  // namespace

fs::path attachment_folder(const storage::OpenWorkspace& ws, std::string_view owner_type, std::string_view owner_id) {
  // For example, owner type "task" with id "t1" gives data_dir/attachments/task/t1.
  return ws.data_dir() / "attachments" / std::string(owner_type) / std::string(owner_id);
}

Result<FileRecord> add_attachment(const storage::OpenWorkspace& ws, const fs::path& source, std::string_view owner_type,
                                  std::string_view owner_id) {
  // This list differs from the one in link_file_as_attachment: it has "homeroom_memory" where that
  // one has "note".
  static constexpr std::array<std::string_view, 4> kOwners{"task", "notification", "material", "homeroom_memory"};
  if (!one_of(owner_type, kOwners)) return fail(app_error("INVALID_ARGUMENT", "附件归属类型无效。", false));
  // The owner id becomes exactly one folder name inside "attachments".
  if (auto valid = validate_item_name(owner_id); !valid) return fail(valid.error());
  return copy_as_attachment(ws, source, owner_type, std::string(owner_id), "附件复制成功但记录未建立。");
}

Result<FileRecord> link_file_as_attachment(const storage::OpenWorkspace& ws, const fs::path& source,
                                           std::string_view owner_type, const std::optional<std::string>& owner_id) {
  static constexpr std::array<std::string_view, 4> kOwners{"task", "note", "material", "notification"};
  if (!one_of(owner_type, kOwners)) {
    // An owner type outside this list is reported as the removed import mode, not as a bad
    // argument.
    return fail(app_error("IMPORT_MODE_REMOVED", "rs1 起不再新增外部文件关联，请使用复制或移动导入。", false));
  }
  if (!owner_id) return fail(app_error("INVALID_ARGUMENT", "附件缺少归属对象。", false));
  // The name check's own error is replaced here by a message about the owner object.
  if (!validate_item_name(*owner_id)) {
    return fail(app_error("INVALID_ARGUMENT", "附件归属对象不是有效的文件夹名称。", false));
  }
  return copy_as_attachment(ws, source, owner_type, *owner_id, "附件记录未建立。");
}

}  // namespace qv::workspace
