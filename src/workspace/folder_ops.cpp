/*
 * Creates new items in an authorised folder. The three file creations share create_file: it holds
 * the operation gate, authorises the folder, settles a name conflict and opens a journal row. It
 * then checks free space, fills a temporary file through the Creation's write callback, renames it
 * onto the final path and stores the file record. abort_file_operation then either marks the row
 * completed or undoes the temporary, the committed file and any replaced entry. Folder creation
 * skips the journal and the temporary: it makes the directory directly and removes it again if its
 * record cannot be stored.
 */
#include "workspace/folder_ops.hpp"

#include <functional>

#include "core/text.hpp"
#include "office/ai_result_docx.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_op_support.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using storage::FileRecord;

namespace {

// Free space required before the empty text file is written; the office creation uses kSpaceMargin
// instead, and the AI document uses a size derived from its text.
constexpr std::uint64_t kBlankTextSpace = 4096;

// What tells one file creation from another.
struct Creation {
  std::string_view default_name;
  // Written to the journal row as its operation type.
  std::string_view operation_type;
  // Bytes that check_free_space requires in the target folder before write runs.
  std::uint64_t required_space;
  std::function<Status(const fs::path& temp)> write;  // fills the temporary file
  // Message of the TEMP_WRITE_FAILED error raised when the rename of the temporary onto the final
  // path fails.
  std::string_view commit_failed;
  // Message carried by the outcome on success.
  std::string_view completed;
};

Result<FileOperationOutcome> create_file(const storage::OpenWorkspace& ws, const fs::path& target_folder,
                                         ConflictPolicy policy, std::string_view owner_type,
                                         const std::optional<std::string>& owner_id, const Creation& creation) {
  // Held until return, so every step below runs inside the file-operation gate of this workspace
  // root, the final completion or undo included.
  const OperationGate gate = enter_file_operation(ws.root);
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  auto folder = authorize_target_directory(target_folder, *roots);
  if (!folder) return fail(folder.error());
  // Under Replace, a success here has already moved the occupant to the recycle bin. Every later
  // failure therefore carries resolution->replaced_entry, to put_back_replaced or to
  // abort_file_operation.
  auto resolution = resolve_target_conflict(ws, *folder, creation.default_name, policy);
  if (!resolution) return fail(resolution.error());
  const fs::path final_path = resolution->target_path;
  const fs::path temp = temp_path_in(*folder);
  // The row records both the final and the temporary path, so recover_interrupted_operations can
  // find and remove a leftover temporary after a crash.
  auto op = begin_file_operation(ws, creation.operation_type, std::nullopt, final_path, temp);
  if (!op) return fail(put_back_replaced(ws, resolution->replaced_entry, op.error()));

  // Set only after the rename succeeds. A failed record store then removes the committed file too,
  // while earlier failures remove only the temporary.
  std::optional<fs::path> committed;
  // Each step's failure becomes an error Result rather than an early return from create_file, so
  // every path ends in the single abort_file_operation call below.
  Result<FileRecord> created = [&]() -> Result<FileRecord> {
    if (auto s = check_free_space(*folder, creation.required_space); !s) return fail(s.error());
    if (auto s = creation.write(temp); !s) return fail(s.error());
    if (const int err = commit_rename(temp, final_path); err) {
      return fail(app_error_from_errno("TEMP_WRITE_FAILED", creation.commit_failed, err, true));
    }
    committed = final_path;
    // A named point between the rename and the record store, where a test seam can stop the
    // process.
    file_system().checkpoint("records.store");
    return upsert_file_record(ws, final_path, std::nullopt, owner_type, owner_id);
  }();
  // On success this marks the row completed. On failure it removes the temporary and any committed
  // file, restores the replaced entry and marks the row failed with the error's code.
  return abort_file_operation(ws, *op, committed, temp, resolution->replaced_entry, std::move(created),
                              creation.completed);
}

// Creates the temporary as a zero-byte file. O_EXCL with O_NOFOLLOW makes the open fail rather
// than reuse an existing name or follow a link placed there. The fsync and the checked close
// complete before the commit rename.
Status write_empty_file(const fs::path& temp) {
  constexpr std::string_view kFailed = "无法创建空白文本文件。";
  int fd = -1;
  if (const int err = file_system().open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666, fd); err) {
    return fail(app_error_from_errno("TEMP_WRITE_FAILED", kFailed, err, true));
  }
  // The guard closes the descriptor if fsync fails; on success, close_now closes it here and
  // reports the close's errno.
  FdGuard guard(fd);
  if (const int err = file_system().fsync(fd); err) return fail(app_error_from_errno("TEMP_WRITE_FAILED", kFailed, err, true));
  if (const int err = guard.close_now(); err) return fail(app_error_from_errno("TEMP_WRITE_FAILED", kFailed, err, true));
  return {};
}

}  // namespace

// Unlike the file creations, this uses no gate, journal row or conflict policy: any existing entry
// of the name, a link included, is a conflict.
Result<FileRecord> create_directory_in_root(const storage::OpenWorkspace& ws, const fs::path& target_folder,
                                            std::string_view name) {
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  auto folder = authorize_target_directory(target_folder, *roots);
  if (!folder) return fail(folder.error());
  if (auto valid = validate_item_name(name); !valid) return fail(valid.error());
  const fs::path created = *folder / std::string(name);
  if (path_exists_nofollow(created)) {
    return fail(app_error("TARGET_CONFLICT", "目标文件夹已存在，未执行创建。", false));
  }
  if (const int err = file_system().make_directory(created, 0777); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建文件夹，数据库未更新。", err, true));
  }
  (void)sync_directory(*folder);
  auto stored = upsert_file_record(ws, created, std::nullopt, "none", std::nullopt);
  if (!stored) {
    // Only the folder made here, and only while it is still empty.
    (void)file_system().remove_at(AT_FDCWD, created.c_str(), true);
    return fail(stored.error());
  }
  return stored;
}

Result<FileOperationOutcome> create_blank_text(const storage::OpenWorkspace& ws, const fs::path& folder,
                                               ConflictPolicy policy, std::string_view owner_type,
                                               const std::optional<std::string>& owner_id) {
  return create_file(ws, folder, policy, owner_type, owner_id,
                     Creation{"新建文本.txt", "create_blank_text", kBlankTextSpace, write_empty_file,
                              "文本文件已在临时区生成，但无法提交为正式文件。", "已创建空白文本文件。"});
}

Result<FileOperationOutcome> create_blank_office(const storage::OpenWorkspace& ws, const fs::path& folder,
                                                 office::OfficeKind kind, ConflictPolicy policy,
                                                 std::string_view owner_type,
                                                 const std::optional<std::string>& owner_id) {
  // The package is written and then verified before the commit, so a package that fails
  // verification never reaches the final name.
  const auto write = [kind](const fs::path& temp) -> Status {
    if (auto s = office::write_blank_office_package(temp, kind); !s) return s;
    return office::verify_office_package(temp, office::office_extension_tag(kind));
  };
  return create_file(ws, folder, policy, owner_type, owner_id,
                     Creation{office::office_default_file_name(kind), "create_blank", kSpaceMargin, write,
                              "Office 文件已在临时区生成，但无法提交为正式文件。", "已创建空白 Office 文件。"});
}

Result<FileOperationOutcome> write_ai_result_word(const storage::OpenWorkspace& ws, const fs::path& folder,
                                                  std::string_view text, ConflictPolicy policy) {
  // Refused before create_file, so no journal row is opened and no Replace occupant is moved to
  // the recycle bin.
  if (text::is_blank(text)) return fail(app_error("INVALID_ARGUMENT", "AI 结果为空，未创建 Word 文件。", false));
  const auto write = [text](const fs::path& temp) { return office::write_ai_result_docx(temp, text); };
  return create_file(ws, folder, policy, "none", std::nullopt,
                     Creation{"新建文档.docx", "ai_save_word", office::ai_result_required_space(text), write,
                              "AI Word 文件已生成，但无法提交为正式文件。", "AI 结果已保存为独立 Word 文件。"});
}

}  // namespace qv::workspace
