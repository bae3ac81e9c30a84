#pragma once
// The conflict policy and the operation journal.
//
// Every journalled file operation follows one protocol:
//   1. check its inputs;
//   2. pass the workspace's operation gate (`enter_file_operation`, operation_gate.hpp)
//      and hold it to the end, so a recovery pass never removes its temporary items;
//   3. settle its target with `resolve_target_conflict` (passing its own source, so
//      "replace" never sends the source itself to the recycle bin);
//   4. insert the journal row (`begin_file_operation`), naming its temporary path;
//   5. change the disk through the copy engine (temporary names in the target folder;
//      a source is set aside under `discard_path_for(source, operation id)` before it
//      is removed, and an undo copy is written to `undo_temp_path(folder, operation id)`);
//   6. store the records;
//   7. write the final state.
// A row left open by a crash is closed by `recover_interrupted_operations`, which
// removes the operation's temporary items and finishes a move, delete, restore or
// rename whose change on disk was complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"

namespace qv::workspace {

namespace fs = std::filesystem;
using storage::FileRecord;
using storage::OpenWorkspace;
using storage::RecycleEntry;

enum class ConflictPolicy { AutoRename, Replace, Cancel };

struct ConflictResolution {
  fs::path target_path;
  std::optional<RecycleEntry> replaced_entry;
};

struct FileOperationOutcome {
  std::string operation_id;
  FileRecord record;
  bool partial = false;
  std::string message;
};
void write_file_operation_outcome(std::string& out, const FileOperationOutcome& outcome);

struct RecoveryReport {
  std::uint64_t recovered_operations = 0;
  std::uint64_t removed_temp_files = 0;
  std::vector<std::string> unresolved_operation_ids;
};
void write_recovery_report(std::string& out, const RecoveryReport& report);

// The temporary path of an operation's undo copy in `folder`.
fs::path undo_temp_path(const fs::path& folder, std::string_view operation_id);

// Settles the name `name` in `folder` by the policy. `source`, when given, is the
// canonical path of what the operation is about to write there: "replace" refuses
// (TARGET_CONFLICT) a taken name that is the source itself, holds it, or lies inside it.
Result<ConflictResolution> resolve_target_conflict(const OpenWorkspace& workspace, const fs::path& folder,
                                                   std::string_view name, ConflictPolicy policy,
                                                   const std::optional<fs::path>& source = std::nullopt);
// Puts a replaced item back under its name (best effort: callers ignore the result).
Status restore_replaced_target(const OpenWorkspace& workspace, const std::optional<RecycleEntry>& entry);

// The journal calls, with the checkpoints that tests stop the process at.
Result<std::string> begin_file_operation(const OpenWorkspace& workspace, std::string_view operation_type,
                                         const std::optional<fs::path>& source, const std::optional<fs::path>& target,
                                         const std::optional<fs::path>& temp);
// A source path stored as it is (a record's absolutePath, an entry's recyclePath).
Result<std::string> begin_file_operation_as_stored(const OpenWorkspace& workspace, std::string_view operation_type,
                                                   const std::optional<std::string>& source,
                                                   const std::optional<std::string>& target,
                                                   const std::optional<std::string>& temp);
Status set_file_operation_state(const OpenWorkspace& workspace, std::string_view id, std::string_view state,
                                const std::optional<std::string>& error_code, bool completed);

// The last step of a copy or creation. With a record: the row becomes "completed".
// With an error: the temporary path is removed, the final target too when the caller
// committed it (`committed_target`; a name another program took meanwhile is never
// removed), a replaced item is put back, and the row becomes "failed".
Result<FileOperationOutcome> abort_file_operation(const OpenWorkspace& workspace, std::string_view id,
                                                  const std::optional<fs::path>& committed_target,
                                                  const fs::path& temp,
                                                  const std::optional<RecycleEntry>& replaced,
                                                  Result<FileRecord> outcome, std::string_view message);

// Closes every open journal row, oldest first, behind the workspace's gate.
Result<RecoveryReport> recover_interrupted_operations(const OpenWorkspace& workspace);

}  // namespace qv::workspace
