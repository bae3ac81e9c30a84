/*
 * Maps the interface's file-operation commands onto the workspace operations. Each handler takes
 * the current workspace from the app state, reads its arguments from the call, and runs one
 * operation. It serialises the outcome or record as JSON and passes any failure through unchanged.
 * bind_file_operation_commands registers the handlers under their command names; the handlers are
 * local to this file, so that table is how they are reached.
 */
#include "workspace/file_operation_commands.hpp"

#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "state/app_state.hpp"
#include "storage/records.hpp"
#include "workspace/attachment_ops.hpp"
#include "workspace/bound_directory_ops.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/folder_ops.hpp"
#include "workspace/move_ops.hpp"
#include "workspace/rename_ops.hpp"
#include "workspace/retry_ops.hpp"
#include "workspace/workspace_commands.hpp"

namespace qv::workspace {

namespace {

using commands::CommandCall;
using storage::FileRecord;
using WorkspacePtr = std::shared_ptr<storage::OpenWorkspace>;

// Needs a `call` in scope and returns the failure when no workspace is open. The reference points
// through var_held, which stays in scope until the handler returns.
#define QV_TAKE_WORKSPACE(var)                          \
  auto var##_held = app::current_workspace(call.state()); \
  if (!var##_held) return fail(var##_held.error());      \
  const storage::OpenWorkspace& var = **var##_held

// An unrecognised text such as "Replace" or "" falls back to Cancel rather than failing the
// command.
ConflictPolicy conflict_of(const std::string& text) {
  return parse_conflict_policy(text).value_or(ConflictPolicy::Cancel);
}

ConflictPolicy conflict_arg(const CommandCall& call) { return conflict_of(call.enumeration("conflict")); }

// Dereferences without a check; it is reached only with a success.
JsonText outcome_json(const Result<FileOperationOutcome>& outcome) {
  std::string out;
  write_file_operation_outcome(out, *outcome);
  return JsonText{std::move(out)};
}

// Both answer overloads pass a failure through untouched and serialise only a success. Which
// overload runs follows from what the operation returns: an outcome or a bare record.
Result<JsonText> answer(Result<FileOperationOutcome> outcome) {
  if (!outcome) return fail(outcome.error());
  return outcome_json(outcome);
}

Result<JsonText> answer(Result<FileRecord> record) {
  if (!record) return fail(record.error());
  std::string out;
  storage::write_file_record(out, *record);
  return JsonText{std::move(out)};
}

// JSON null and any other non-string value both give nullopt.
std::optional<std::string> opt_text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// The plain copy has no owner ("none", no id) and skips nothing. file_import_copy differs only in
// taking the owner from the call, and the move handlers pair up the same way.
Result<JsonText> file_copy(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(copy_path(ws, call.text("sourcePath"), call.text("targetDirectory"), conflict_arg(call), "none",
                          std::nullopt, SkipOptions{}));
}

Result<JsonText> file_move(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(move_path(ws, call.text("sourcePath"), call.text("targetDirectory"), conflict_arg(call), "none",
                          std::nullopt));
}

Result<JsonText> file_import_copy(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(copy_path(ws, call.text("sourcePath"), call.text("targetDirectory"), conflict_arg(call),
                          call.text("ownerType"), call.opt_text("ownerId"), SkipOptions{}));
}

Result<JsonText> file_import_move(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(move_path(ws, call.text("sourcePath"), call.text("targetDirectory"), conflict_arg(call),
                          call.text("ownerType"), call.opt_text("ownerId")));
}

Result<JsonText> file_import(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  // The command entry has read the request: an object holding every field.
  const Json& r = call.json("request");
  ImportRequest request;
  // uiMode and mode are read separately, so import_path can refuse a request whose two modes
  // disagree.
  request.ui_mode = r.at("uiMode").get<std::string>();
  request.mode = r.at("mode").get<std::string>();
  request.source_path = r.at("sourcePath").get<std::string>();
  request.target_directory = r.at("targetDirectory").get<std::string>();
  request.conflict = conflict_of(r.at("conflict").get<std::string>());
  request.owner_type = r.at("ownerType").get<std::string>();
  request.owner_id = opt_text_of(r.at("ownerId"));
  // Any value other than the exact string "skip_all", including a non-string, gives Ask.
  request.blocked_policy = r.at("blockedPolicy") == "skip_all" ? BlockedPolicy::SkipAll : BlockedPolicy::Ask;
  // The skip paths are passed on as given; import_path turns each into match keys.
  for (const auto& p : r.at("skipPaths")) request.skip_paths.push_back(p.get<std::string>());
  return answer(import_path(ws, request));
}

Result<JsonText> file_create_text(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(create_blank_text(ws, call.text("targetDirectory"), conflict_arg(call), call.text("ownerType"),
                                  call.opt_text("ownerId")));
}

// An unrecognised kind falls back to a document.
office::OfficeKind kind_arg(const CommandCall& call) {
  return office::parse_office_kind(call.enumeration("kind")).value_or(office::OfficeKind::document);
}

Result<JsonText> file_create_blank(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(create_blank_office(ws, call.text("targetDirectory"), kind_arg(call), conflict_arg(call),
                                    call.text("ownerType"), call.opt_text("ownerId")));
}

// The same operation as file_create_blank, with the conflict policy fixed to AutoRename and no
// owner.
Result<JsonText> create_blank_office_file(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(create_blank_office(ws, call.text("targetDirectory"), kind_arg(call), ConflictPolicy::AutoRename,
                                    "none", std::nullopt));
}

Result<JsonText> ai_save_result_as_word(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  // Always AutoRename; this command takes no conflict choice.
  return answer(write_ai_result_word(ws, call.text("targetDirectory"), call.text("resultText"),
                                     ConflictPolicy::AutoRename));
}

Result<JsonText> directory_create(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(create_directory_in_root(ws, call.text("targetDirectory"), call.text("name")));
}

Result<JsonText> file_rename(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(rename_managed_file(ws, call.text("recordId"), call.text("newName"), conflict_arg(call)));
}

Result<JsonText> file_relocate(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(relocate_record(ws, call.text("recordId"), call.text("replacementPath")));
}

Result<JsonText> file_link(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(link_file_as_attachment(ws, call.text("sourcePath"), call.text("ownerType"), call.opt_text("ownerId")));
}

Result<JsonText> attachment_add(CommandCall& call) {
  QV_TAKE_WORKSPACE(ws);
  return answer(add_attachment(ws, call.text("sourcePath"), call.text("ownerType"), call.text("ownerId")));
}

Result<JsonText> bound_directory_add(CommandCall& call) {
  // Takes the workspace without the macro because the held value itself, not only the reference,
  // is passed on to replace_directory_watcher.
  auto held = app::current_workspace(call.state());
  if (!held) return fail(held.error());
  auto bound = bind_external_directory(**held, call.text("rootPath"));
  if (!bound) return fail(bound.error());
  // The running watcher only knows the roots it started with; the binding stays even
  // when the new watcher cannot start.
  if (auto s = replace_directory_watcher(call.state(), *held, call.app()); !s) return fail(s.error());
  std::string out;
  storage::write_bound_directory_record(out, *bound);
  return JsonText{std::move(out)};
}

// Any text but "move", "delete" or "replace" counts as a rename.
BlockedOperationKind operation_of(const std::string& text) {
  if (text == "move") return BlockedOperationKind::Move;
  if (text == "delete") return BlockedOperationKind::Delete;
  if (text == "replace") return BlockedOperationKind::Replace;
  return BlockedOperationKind::Rename;
}

// An unknown text means no simulated failure.
FailureSimulation simulation_of(const std::string& text) {
  if (text == "file_in_use") return FailureSimulation::FileInUse;
  if (text == "permission_denied") return FailureSimulation::PermissionDenied;
  if (text == "save_replacement") return FailureSimulation::SaveReplacement;
  return FailureSimulation::None;
}

// The workspace is not taken up front. retry_blocked_operation gets a function that reads the
// current workspace from the state, so when it is fetched is up to that call.
Result<JsonText> retry_blocked_file_operation(CommandCall& call) {
  const Json& r = call.json("request");
  RetryBlockedOperationRequest request;
  request.operation = operation_of(r.at("operation").get<std::string>());
  request.record_id = opt_text_of(r.at("recordId"));
  request.source_path = opt_text_of(r.at("sourcePath"));
  request.target_directory = opt_text_of(r.at("targetDirectory"));
  request.new_name = opt_text_of(r.at("newName"));
  request.conflict = conflict_of(r.at("conflict").get<std::string>());
  request.simulate_failure = simulation_of(r.at("simulateFailure").get<std::string>());
  app::AppState& state = call.state();
  auto result = retry_blocked_operation(request, [&state] { return app::current_workspace(state); });
  if (!result) return fail(result.error());
  std::string out;
  write_retry_operation_result(out, *result);
  return JsonText{std::move(out)};
}

}  // namespace

// Matches only these exact lower-case texts. conflict_of turns the nullopt for anything else into
// Cancel.
std::optional<ConflictPolicy> parse_conflict_policy(std::string_view text) {
  if (text == "auto_rename") return ConflictPolicy::AutoRename;
  if (text == "replace") return ConflictPolicy::Replace;
  if (text == "cancel") return ConflictPolicy::Cancel;
  return std::nullopt;
}

// Binds 16 commands under the names the interface sends. file_create_blank and
// create_blank_office_file both lead to create_blank_office.
void bind_file_operation_commands() {
  using commands::bind_command;
  bind_command("file_copy", &file_copy);
  bind_command("file_move", &file_move);
  bind_command("file_import_copy", &file_import_copy);
  bind_command("file_import_move", &file_import_move);
  bind_command("file_import", &file_import);
  bind_command("file_create_text", &file_create_text);
  bind_command("file_create_blank", &file_create_blank);
  bind_command("create_blank_office_file", &create_blank_office_file);
  bind_command("directory_create", &directory_create);
  bind_command("file_rename", &file_rename);
  bind_command("file_relocate", &file_relocate);
  bind_command("file_link", &file_link);
  bind_command("attachment_add", &attachment_add);
  bind_command("bound_directory_add", &bound_directory_add);
  bind_command("retry_blocked_file_operation", &retry_blocked_file_operation);
  bind_command("ai_save_result_as_word", &ai_save_result_as_word);
}

}  // namespace qv::workspace
