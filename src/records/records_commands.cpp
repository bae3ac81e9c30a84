/*
 * Registers the records commands: each handler looks up the current workspace, calls one record
 * repository function with fields read from the call, and turns the result into JSON text. Most
 * handlers go through with_db, which replies with the workspace lookup's error before any database
 * work. The attachment and permanent-delete handlers take the workspace itself, because they need
 * its root folder or the whole workspace. Replies take four shapes: one object, a list, JSON null,
 * or the literal true. Any repository error is passed through unchanged, and bind_records_commands
 * must run before the command table can dispatch these names.
 */
#include "records/records_commands.hpp"

#include <memory>

#include "commands/command_table.hpp"
#include "records/annotations.hpp"
#include "records/meeting_attachments.hpp"
#include "records/meeting_research.hpp"
#include "records/non_teaching.hpp"
#include "records/notifications.hpp"
#include "records/recycle_bin.hpp"
#include "records/search.hpp"
#include "records/task_items.hpp"
#include "records/tasks.hpp"
#include "records/teaching_metadata.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/file_records.hpp"

namespace qv::records {

namespace {

using commands::CommandCall;
using Workspace = std::shared_ptr<storage::OpenWorkspace>;

// The workspace is looked up from the call's app state on every call and never cached here. When
// no workspace is open, app::current_workspace's error becomes the reply.
Result<Workspace> workspace_of(CommandCall& call) { return app::current_workspace(call.state()); }

// When the result holds an error, that error is the reply and write is never called. Otherwise
// write appends the value's JSON to a fresh JsonText; for example, a failing create_task yields
// its own error, not an empty object.
template <class T, class Write>
Result<JsonText> one(const Result<T>& value, Write write) {
  if (!value) return fail(value.error());
  JsonText out;
  write(out.text, *value);
  return out;
}

// The list form of one: json::append_list writes each element of the vector with the given writer.
template <class T, class Write>
Result<JsonText> many(const Result<std::vector<T>>& values, Write write) {
  if (!values) return fail(values.error());
  JsonText out;
  json::append_list(out.text, *values, write);
  return out;
}

// Status-only operations reply JSON null on success; callers tell success from failure by the
// error, not by the value.
Result<JsonText> null_reply(const Status& s) {
  if (!s) return fail(s.error());
  return JsonText::null();
}

// Some commands (non-teaching delete, recycle restore and permanent delete) reply true instead of
// null. The shape is fixed per command, so switching a command between the two changes its reply
// contract.
Result<JsonText> true_reply(const Status& s) {
  if (!s) return fail(s.error());
  return JsonText{"true"};
}

// Runs fn(Database&) on the open workspace's database; no workspace is the reply.
template <class Fn>
Result<JsonText> with_db(CommandCall& call, Fn&& fn) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // Both dereferences assume that a workspace returned without error always carries a database.
  return fn(*(*ws)->database);
}

// ---- tasks ---------------------------------------------------------------------

Result<JsonText> cmd_task_list(CommandCall& call) {
  // list_tasks_json already returns JSON text, so no one or many wrapper is used. The status text
  // is handed over unchecked.
  return with_db(call, [&](Database& db) -> Result<JsonText> { return list_tasks_json(db, call.text("status")); });
}

Result<JsonText> cmd_task_create(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // sourceNotificationId links the task to a notification. The recycle bin uses this link to
    // restore or unlink the notification's tasks together with it.
    return one(create_task(db, call.text("content"), call.opt_text("description"), call.opt_text("dueAt"),
                           call.opt_text("sourceNotificationId"), call.boolean("isMaterialSubmission")),
               write_task);
  });
}

Result<JsonText> cmd_task_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // Update takes no sourceNotificationId, so the link set at creation cannot be changed through
    // this command.
    return one(update_task(db, call.text("id"), call.text("content"), call.opt_text("description"),
                           call.opt_text("dueAt"), call.boolean("isMaterialSubmission")),
               write_task);
  });
}

Result<JsonText> cmd_task_set_status(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // The status arrives as free text, so which values are accepted is decided by set_task_status.
    return one(set_task_status(db, call.text("id"), call.text("status")), write_task);
  });
}

Result<JsonText> cmd_task_delete(CommandCall& call) {
  // Tasks go through trash_task rather than a delete, so recycle_restore_object can bring them
  // back; the reply is null.
  return with_db(call, [&](Database& db) -> Result<JsonText> { return null_reply(trash_task(db, call.text("id"))); });
}

// ---- sub-items and materials ----------------------------------------------------

Result<JsonText> cmd_task_subitem_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return many(list_task_subitems(db, call.text("taskId")), write_subitem);
  });
}

Result<JsonText> cmd_task_subitem_add(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(add_task_subitem(db, call.text("taskId"), call.text("content")), write_subitem);
  });
}

Result<JsonText> cmd_task_subitem_set_done(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(set_task_subitem_done(db, call.text("id"), call.boolean("isDone")), write_subitem);
  });
}

Result<JsonText> cmd_task_subitem_delete(CommandCall& call) {
  // Sub-items and materials go through delete_ functions rather than trash_, unlike tasks and
  // notifications.
  return with_db(
      call, [&](Database& db) -> Result<JsonText> { return null_reply(delete_task_subitem(db, call.text("id"))); });
}

Result<JsonText> cmd_task_material_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return many(list_task_materials(db, call.text("taskId")), write_material);
  });
}

Result<JsonText> cmd_task_material_add(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(add_task_material(db, call.text("taskId"), call.text("name"), call.opt_text("note")), write_material);
  });
}

Result<JsonText> cmd_task_material_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(update_task_material(db, call.text("id"), call.text("name"), call.opt_text("note")), write_material);
  });
}

Result<JsonText> cmd_task_material_set_ready(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(set_task_material_ready(db, call.text("id"), call.boolean("isReady")), write_material);
  });
}

Result<JsonText> cmd_task_material_delete(CommandCall& call) {
  return with_db(
      call, [&](Database& db) -> Result<JsonText> { return null_reply(delete_task_material(db, call.text("id"))); });
}

// ---- notifications and annotations ----------------------------------------------

Result<JsonText> cmd_notification_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // notificationType is optional here but required on create and update. An absent value is
    // passed through as an empty optional.
    return many(list_notifications(db, call.opt_text("notificationType")), write_notification);
  });
}

Result<JsonText> cmd_notification_create(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(create_notification(db, call.text("title"), call.text("notificationType"), call.opt_text("body")),
               write_notification);
  });
}

Result<JsonText> cmd_notification_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(update_notification(db, call.text("id"), call.text("title"), call.text("notificationType"),
                                   call.opt_text("body")),
               write_notification);
  });
}

Result<JsonText> cmd_notification_delete(CommandCall& call) {
  // Trashing goes through trash_notification; restoring the notification from the recycle bin also
  // brings back the trashed tasks made from it.
  return with_db(call,
                 [&](Database& db) -> Result<JsonText> { return null_reply(trash_notification(db, call.text("id"))); });
}

Result<JsonText> cmd_annotation_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // The pair of targetType and targetId addresses the annotated object; neither is checked here.
    return many(list_annotations(db, call.text("targetType"), call.text("targetId")), write_annotation);
  });
}

Result<JsonText> cmd_annotation_create(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(create_annotation(db, call.text("targetType"), call.text("targetId"), call.text("content"),
                                 call.opt_text("occurredAt")),
               write_annotation);
  });
}

Result<JsonText> cmd_annotation_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // occurredAt is required on update although create takes it as optional.
    return one(update_annotation(db, call.text("id"), call.text("content"), call.text("occurredAt")), write_annotation);
  });
}

Result<JsonText> cmd_annotation_delete(CommandCall& call) {
  return with_db(call,
                 [&](Database& db) -> Result<JsonText> { return null_reply(delete_annotation(db, call.text("id"))); });
}

Result<JsonText> cmd_teaching_metadata_get(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(get_teaching_metadata(db, call.text("fileId")), write_teaching_metadata);
  });
}

Result<JsonText> cmd_teaching_metadata_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // The whole metadata object is parsed from the call's JSON and upserted, and the stored result
    // is written back.
    return one(upsert_teaching_metadata(db, teaching_metadata_from_json(call.json("metadata"))),
               write_teaching_metadata);
  });
}

// ---- meeting and research records ----------------------------------------------

Result<JsonText> cmd_meeting_research_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return many(list_meeting_research_records(db), write_meeting_record);
  });
}

Result<JsonText> cmd_meeting_research_get(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(get_meeting_research_record(db, call.text("id")), write_meeting_record);
  });
}

Result<JsonText> cmd_meeting_research_save(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // The command layer has checked both lists against the item record already.
    auto images = attachments_from_json(call.json("images"));
    auto audios = attachments_from_json(call.json("audios"));
    // The parser's own error is replaced by one invalid-argument error, so the reply does not say
    // which list was bad.
    if (!images || !audios) return fail(invalid_argument("附件数据无效。"));
    return one(save_meeting_research_record(db, call.text("id"), call.text("recordType"), call.text("title"),
                                            call.text("content"), *images, *audios),
               write_meeting_record);
  });
}

Result<JsonText> cmd_meeting_research_delete(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // Unlike the task and notification deletes, this reply is the recycle entry that was written,
    // not null.
    return one(trash_meeting_research_record(db, call.text("id")), storage::write_recycle_entry);
  });
}

Result<JsonText> cmd_meeting_research_attachment_upload(CommandCall& call) {
  // The attachment handlers skip with_db because they work on files below the workspace root
  // folder.
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // Binding with auto& keeps the uploaded buffer from being copied into the handler.
  auto& bytes = call.bytes("bytes");
  // duration is optional and passed through as is.
  return one(upload_meeting_research_attachment((*ws)->root, call.text("recordId"), call.text("kind"),
                                                call.text("fileName"), bytes, call.opt_number("duration")),
             write_attachment);
}

Result<JsonText> cmd_meeting_research_attachment_import_path(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // The authorized roots are loaded on every call. A load failure ends the reply before any import
  // is attempted, and the roots go to the import along with sourcePath.
  auto roots = workspace::load_authorized_roots(**ws);
  if (!roots) return fail(roots.error());
  return one(import_meeting_research_attachment((*ws)->root, *roots, call.text("recordId"), call.text("kind"),
                                                call.text("sourcePath"), call.opt_number("duration")),
             write_attachment);
}

Result<JsonText> cmd_meeting_research_attachment_remove(CommandCall& call) {
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // The attachment is named by its path, not by an id, and the reply is null on success.
  return null_reply(
      remove_meeting_research_attachment((*ws)->root, call.text("recordId"), call.text("attachmentPath")));
}

// ---- non-teaching records --------------------------------------------------------

Result<JsonText> cmd_non_teaching_record_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // The month is passed as text; its format is left to the repository.
    return many(list_non_teaching_records_by_month(db, call.text("month")), write_non_teaching_record);
  });
}

Result<JsonText> cmd_non_teaching_record_create(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // durationMinutes is read as an integer; its range is not checked here.
    return one(
        create_non_teaching_record(db, call.text("title"), call.text("category"), call.integer("durationMinutes"),
                                   call.text("recordDate"), call.opt_text("note")),
        write_non_teaching_record);
  });
}

Result<JsonText> cmd_non_teaching_record_update(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return one(
        update_non_teaching_record(db, call.text("id"), call.text("title"), call.text("category"),
                                   call.integer("durationMinutes"), call.text("recordDate"), call.opt_text("note")),
        write_non_teaching_record);
  });
}

Result<JsonText> cmd_non_teaching_record_delete(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return true_reply(delete_non_teaching_record(db, call.text("id")));
  });
}

// ---- recycle bin and search --------------------------------------------------------

Result<JsonText> cmd_recycle_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // This command and recycle_unified_list return the same list, because
    // list_unified_recycle_entries just forwards to storage::list_recycle_entries.
    return many(storage::list_recycle_entries(db), storage::write_recycle_entry);
  });
}

Result<JsonText> cmd_recycle_unified_list(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    return many(list_unified_recycle_entries(db), storage::write_recycle_entry);
  });
}

Result<JsonText> cmd_recycle_restore_object(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // Restoring brings back every record of the entry's bundle and removes the bundle's entries.
    // File entries are refused with an invalid-argument error.
    return true_reply(restore_recycle_object(db, call.text("entryId")));
  });
}

Result<JsonText> cmd_recycle_permanent_delete(CommandCall& call) {
  // Permanent delete takes the whole workspace rather than only its database: file entries send
  // real files to the system trash, and the recycle folder must be checked against the workspace
  // root.
  auto ws = workspace_of(call);
  if (!ws) return fail(ws.error());
  // For a task, notification or meeting record that is no longer trashed, the record is kept. The
  // entry is still removed and the reply is true.
  return true_reply(purge_recycle_entry(**ws, call.text("entryId")));
}

Result<JsonText> cmd_search_global(CommandCall& call) {
  return with_db(call, [&](Database& db) -> Result<JsonText> {
    // search_records rejects a blank query and caps limit at kMaxSearchHits. A limit of 10000 is
    // therefore cut to that cap, while a smaller limit is used as given.
    return many(search_records(db, call.text("query"), call.opt_text("entityType"), call.count("limit")),
                write_search_hit);
  });
}

}  // namespace

void bind_records_commands() {
  // One row of the table: the command name a caller sends and the handler that answers it.
  struct Binding {
    const char* name;
    commands::CommandFn fn;
  };
  // A handler is reachable only once it has a row here; the names are the exact command strings
  // callers use.
  static const Binding bindings[] = {
      {"task_list", cmd_task_list},
      {"task_create", cmd_task_create},
      {"task_update", cmd_task_update},
      {"task_set_status", cmd_task_set_status},
      {"task_delete", cmd_task_delete},
      {"task_subitem_list", cmd_task_subitem_list},
      {"task_subitem_add", cmd_task_subitem_add},
      {"task_subitem_set_done", cmd_task_subitem_set_done},
      {"task_subitem_delete", cmd_task_subitem_delete},
      {"task_material_list", cmd_task_material_list},
      {"task_material_add", cmd_task_material_add},
      {"task_material_update", cmd_task_material_update},
      {"task_material_set_ready", cmd_task_material_set_ready},
      {"task_material_delete", cmd_task_material_delete},
      {"notification_list", cmd_notification_list},
      {"notification_create", cmd_notification_create},
      {"notification_update", cmd_notification_update},
      {"notification_delete", cmd_notification_delete},
      {"annotation_list", cmd_annotation_list},
      {"annotation_create", cmd_annotation_create},
      {"annotation_update", cmd_annotation_update},
      {"annotation_delete", cmd_annotation_delete},
      {"teaching_metadata_get", cmd_teaching_metadata_get},
      {"teaching_metadata_update", cmd_teaching_metadata_update},
      {"meeting_research_list", cmd_meeting_research_list},
      {"meeting_research_get", cmd_meeting_research_get},
      {"meeting_research_save", cmd_meeting_research_save},
      {"meeting_research_delete", cmd_meeting_research_delete},
      {"meeting_research_attachment_upload", cmd_meeting_research_attachment_upload},
      {"meeting_research_attachment_import_path", cmd_meeting_research_attachment_import_path},
      {"meeting_research_attachment_remove", cmd_meeting_research_attachment_remove},
      {"non_teaching_record_list", cmd_non_teaching_record_list},
      {"non_teaching_record_create", cmd_non_teaching_record_create},
      {"non_teaching_record_update", cmd_non_teaching_record_update},
      {"non_teaching_record_delete", cmd_non_teaching_record_delete},
      {"recycle_list", cmd_recycle_list},
      {"recycle_unified_list", cmd_recycle_unified_list},
      {"recycle_restore_object", cmd_recycle_restore_object},
      {"recycle_permanent_delete", cmd_recycle_permanent_delete},
      {"search_global", cmd_search_global},
  };
  // Each row is handed to commands::bind_command in table order.
  for (const auto& b : bindings) commands::bind_command(b.name, b.fn);
}

}  // namespace qv::records
