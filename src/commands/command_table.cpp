/*
 * Holds the fixed, name-sorted table that describes every command: its payload keys and kinds,
 * which context (state, app) it receives, the reply's type text, sync or async mode and reply
 * shape. Beside it sits a parallel array of atomic function slots. Every lookup goes through
 * index_of, a binary search by name. bind_command writes a slot at start-up and bound_function
 * reads it for each call, with two names sent to their twins' slots. CommandCall maps a payload
 * key back to its decoded value by the key's position among the payload parameters.
 */
#include "commands/command_table.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace qv::commands {

namespace {

// Builds a payload parameter, which takes a slot among the call's decoded values, unlike the
// context parameters below. The overloads attach a record schema (used by Record and RecordList
// keys) or an enum schema (used by Enum keys) and leave the other pointer null.
ParamSpec arg(std::string_view key, ArgKind kind) { return ParamSpec{ParamSpec::Role::Payload, key, kind}; }
ParamSpec arg(std::string_view key, ArgKind kind, const RecordSchema* rec) {
  return ParamSpec{ParamSpec::Role::Payload, key, kind, rec, nullptr};
}
ParamSpec arg(std::string_view key, ArgKind kind, const EnumSchema* en) {
  return ParamSpec{ParamSpec::Role::Payload, key, kind, nullptr, en};
}
// Context parameters name what the call is handed besides its payload: the state or the app
// handle. at() skips them, so they never shift payload indices, and their order within a
// descriptor does not matter to lookup; mobile_sync_pairing_start lists app before state.
ParamSpec ctx_state() { return ParamSpec{ParamSpec::Role::State, "state"}; }
ParamSpec ctx_app() { return ParamSpec{ParamSpec::Role::App, "app"}; }

// Entries must stay in ascending byte order of name, because index_of binary-searches them; an
// entry out of place can make itself and its neighbours unfindable. Names must also stay 9 to 39
// characters long, or index_of's bound must change. The reply type text is more than display:
// replies_byte_array accepts only Envelope replies whose text contains "byte values", which here
// means homeroom_read_file_bytes. Only the pet window commands and pet_open_main reply BareNull,
// and ai_agent_send, ai_module_install and ai_parse_schedule_image run Async.
const std::vector<CommandDescriptor>& table() {
  static const std::vector<CommandDescriptor> t = {
    {"ai_agent_send", {arg("request", ArgKind::Record, &rec_AiAgentRequest), ctx_app()}, "AiAgentReply", Mode::Async, Reply::Envelope},
    {"ai_agent_status", {}, "AiAgentStatus", Mode::Sync, Reply::Envelope},
    {"ai_check_deepseek_connection", {arg("apiKey", ArgKind::OptText), ctx_state()}, "DeepSeekConnectionStatus", Mode::Sync, Reply::Envelope},
    {"ai_configuration", {ctx_state()}, "AiConfigurationView", Mode::Sync, Reply::Envelope},
    {"ai_configure_deepseek", {arg("apiKey", ArgKind::Text), ctx_state()}, "AiConfigurationView", Mode::Sync, Reply::Envelope},
    {"ai_conversation_autosave", {arg("id", ArgKind::OptText), arg("title", ArgKind::Text), arg("attachedFileName", ArgKind::OptText), arg("specialistId", ArgKind::OptText), arg("messages", ArgKind::TextPairs), ctx_state()}, "AiSavedConversation", Mode::Sync, Reply::Envelope},
    {"ai_conversation_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"ai_conversation_list", {arg("query", ArgKind::OptText), ctx_state()}, "list of AiSavedConversation", Mode::Sync, Reply::Envelope},
    {"ai_conversation_messages", {arg("id", ArgKind::Text), ctx_state()}, "list of AiSavedMessage", Mode::Sync, Reply::Envelope},
    {"ai_conversation_rename", {arg("id", ArgKind::Text), arg("title", ArgKind::Text), ctx_state()}, "AiSavedConversation", Mode::Sync, Reply::Envelope},
    {"ai_conversation_save", {arg("title", ArgKind::Text), arg("attachedFileName", ArgKind::OptText), arg("specialistId", ArgKind::OptText), arg("messages", ArgKind::TextPairs), ctx_state()}, "AiSavedConversation", Mode::Sync, Reply::Envelope},
    {"ai_extract_file", {arg("filePath", ArgKind::Text), ctx_state()}, "ExtractedFileText", Mode::Sync, Reply::Envelope},
    {"ai_format_word_document", {arg("request", ArgKind::Record, &rec_AiWordFormatRequest), ctx_state()}, "AiAgentReply", Mode::Sync, Reply::Envelope},
    {"ai_module_install", {ctx_app()}, "AiModuleStatus", Mode::Async, Reply::Envelope},
    {"ai_module_set_enabled", {arg("enabled", ArgKind::Boolean), ctx_app()}, "AiModuleStatus", Mode::Sync, Reply::Envelope},
    {"ai_module_set_install_choice", {arg("install", ArgKind::Boolean), ctx_app()}, "AiModuleStatus", Mode::Sync, Reply::Envelope},
    {"ai_module_status", {ctx_app()}, "AiModuleStatus", Mode::Sync, Reply::Envelope},
    {"ai_module_uninstall", {ctx_app()}, "AiModuleStatus", Mode::Sync, Reply::Envelope},
    {"ai_parse_schedule_image", {arg("filePath", ArgKind::Text), ctx_app()}, "ScheduleRecognitionReply", Mode::Async, Reply::Envelope},
    {"ai_privacy_consent", {arg("version", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"ai_privacy_has_consent", {ctx_state()}, "boolean", Mode::Sync, Reply::Envelope},
    {"ai_prototype_send", {arg("request", ArgKind::Record, &rec_AiPrototypeRequest), ctx_state()}, "AiPrototypeReply", Mode::Sync, Reply::Envelope},
    {"ai_save_result_as_word", {arg("resultText", ArgKind::Text), arg("targetDirectory", ArgKind::Text), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"ai_select_model", {arg("model", ArgKind::Text), ctx_state()}, "AiConfigurationView", Mode::Sync, Reply::Envelope},
    {"annotation_create", {arg("targetType", ArgKind::Text), arg("targetId", ArgKind::Text), arg("content", ArgKind::Text), arg("occurredAt", ArgKind::OptText), ctx_state()}, "AnnotationRecord", Mode::Sync, Reply::Envelope},
    {"annotation_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"annotation_list", {arg("targetType", ArgKind::Text), arg("targetId", ArgKind::Text), ctx_state()}, "list of AnnotationRecord", Mode::Sync, Reply::Envelope},
    {"annotation_update", {arg("id", ArgKind::Text), arg("content", ArgKind::Text), arg("occurredAt", ArgKind::Text), ctx_state()}, "AnnotationRecord", Mode::Sync, Reply::Envelope},
    {"attachment_add", {arg("sourcePath", ArgKind::Text), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::Text), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"attachment_delete", {arg("recordId", ArgKind::Text), ctx_state()}, "RecycleEntry", Mode::Sync, Reply::Envelope},
    {"attachment_list", {arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::Text), ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"backup_create", {arg("backupDirectory", ArgKind::Text), arg("backupType", ArgKind::Text), ctx_state()}, "BackupRecord", Mode::Sync, Reply::Envelope},
    {"backup_list", {ctx_state()}, "list of BackupRecord", Mode::Sync, Reply::Envelope},
    {"backup_restore", {arg("backupPath", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"bound_directory_add", {arg("rootPath", ArgKind::Text), ctx_state(), ctx_app()}, "BoundDirectoryRecord", Mode::Sync, Reply::Envelope},
    {"bound_directory_list", {ctx_state()}, "list of BoundDirectoryRecord", Mode::Sync, Reply::Envelope},
    {"bound_directory_remove", {arg("directoryId", ArgKind::Text), ctx_state(), ctx_app()}, "null", Mode::Sync, Reply::Envelope},
    {"create_blank_office_file", {arg("targetDirectory", ArgKind::Text), arg("kind", ArgKind::Enum, &enum_OfficeKind), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"diagnostics_clear", {ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"diagnostics_export", {arg("targetDirectory", ArgKind::Text), ctx_state()}, "text", Mode::Sync, Reply::Envelope},
    {"directory_create", {arg("targetDirectory", ArgKind::Text), arg("name", ArgKind::Text), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"file_copy", {arg("sourcePath", ArgKind::Text), arg("targetDirectory", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_create_blank", {arg("targetDirectory", ArgKind::Text), arg("kind", ArgKind::Enum, &enum_OfficeKind), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::OptText), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_create_text", {arg("targetDirectory", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::OptText), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_delete", {arg("recordId", ArgKind::Text), ctx_state()}, "RecycleEntry", Mode::Sync, Reply::Envelope},
    {"file_import", {arg("request", ArgKind::Record, &rec_ImportRequest), ctx_state()}, "any JSON value", Mode::Sync, Reply::Envelope},
    {"file_import_copy", {arg("sourcePath", ArgKind::Text), arg("targetDirectory", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::OptText), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_import_move", {arg("sourcePath", ArgKind::Text), arg("targetDirectory", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::OptText), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_link", {arg("sourcePath", ArgKind::Text), arg("ownerType", ArgKind::Text), arg("ownerId", ArgKind::OptText), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"file_list", {ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"file_list_children", {arg("directory", ArgKind::Text), ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"file_move", {arg("sourcePath", ArgKind::Text), arg("targetDirectory", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), ctx_state()}, "FileOperationOutcome", Mode::Sync, Reply::Envelope},
    {"file_preview", {arg("filePath", ArgKind::Text), ctx_state()}, "FilePreview", Mode::Sync, Reply::Envelope},
    {"file_relocate", {arg("recordId", ArgKind::Text), arg("replacementPath", ArgKind::Text), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"file_rename", {arg("recordId", ArgKind::Text), arg("newName", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"file_restore", {arg("entryId", ArgKind::Text), arg("conflict", ArgKind::Enum, &enum_ConflictPolicy), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"get_preferred_app_for_extension", {arg("extension", ArgKind::Text), ctx_state()}, "FileTypePreference", Mode::Sync, Reply::Envelope},
    {"greeting_favorite", {arg("quoteId", ArgKind::Text), arg("favorite", ArgKind::Boolean), ctx_state()}, "GreetingQuote", Mode::Sync, Reply::Envelope},
    {"greeting_get", {ctx_state()}, "GreetingQuote", Mode::Sync, Reply::Envelope},
    {"greeting_next", {ctx_state()}, "GreetingQuote", Mode::Sync, Reply::Envelope},
    {"greeting_pin", {arg("quoteId", ArgKind::OptText), ctx_state()}, "GreetingQuote", Mode::Sync, Reply::Envelope},
    {"homeroom_export_file", {arg("filePath", ArgKind::Text), arg("bytes", ArgKind::Bytes)}, "text", Mode::Sync, Reply::Envelope},
    {"homeroom_import_table", {arg("filePath", ArgKind::Text)}, "list of lists of text (table rows, one text per cell)", Mode::Sync, Reply::Envelope},
    {"homeroom_read_file_bytes", {arg("filePath", ArgKind::Text), ctx_state()}, "list of byte values (0 to 255)", Mode::Sync, Reply::Envelope},
    {"list_available_office_apps", {arg("simulation", ArgKind::Enum, &enum_EnvironmentSimulation)}, "OfficeEnvironment", Mode::Sync, Reply::Envelope},
    {"list_file_type_preferences", {ctx_state()}, "list of FileTypePreference", Mode::Sync, Reply::Envelope},
    {"meeting_research_attachment_import_path", {arg("recordId", ArgKind::Text), arg("kind", ArgKind::Text), arg("sourcePath", ArgKind::Text), arg("duration", ArgKind::OptNumber), ctx_state()}, "MeetingResearchAttachment", Mode::Sync, Reply::Envelope},
    {"meeting_research_attachment_remove", {arg("recordId", ArgKind::Text), arg("attachmentPath", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"meeting_research_attachment_upload", {arg("recordId", ArgKind::Text), arg("kind", ArgKind::Text), arg("fileName", ArgKind::Text), arg("bytes", ArgKind::Bytes), arg("duration", ArgKind::OptNumber), ctx_state()}, "MeetingResearchAttachment", Mode::Sync, Reply::Envelope},
    {"meeting_research_delete", {arg("id", ArgKind::Text), ctx_state()}, "RecycleEntry", Mode::Sync, Reply::Envelope},
    {"meeting_research_get", {arg("id", ArgKind::Text), ctx_state()}, "MeetingResearchRecord", Mode::Sync, Reply::Envelope},
    {"meeting_research_list", {ctx_state()}, "list of MeetingResearchRecord", Mode::Sync, Reply::Envelope},
    {"meeting_research_save", {arg("id", ArgKind::Text), arg("recordType", ArgKind::Text), arg("title", ArgKind::Text), arg("content", ArgKind::Text), arg("images", ArgKind::RecordList, &rec_MeetingResearchAttachment), arg("audios", ArgKind::RecordList, &rec_MeetingResearchAttachment), ctx_state()}, "MeetingResearchRecord", Mode::Sync, Reply::Envelope},
    {"mobile_sync_device_remove", {arg("deviceId", ArgKind::Text), ctx_state()}, "MobileSyncStatus", Mode::Sync, Reply::Envelope},
    {"mobile_sync_pairing_cancel", {ctx_state()}, "MobileSyncStatus", Mode::Sync, Reply::Envelope},
    {"mobile_sync_pairing_confirm", {arg("deviceId", ArgKind::Text), ctx_state()}, "MobileSyncStatus", Mode::Sync, Reply::Envelope},
    {"mobile_sync_pairing_start", {ctx_app(), ctx_state()}, "MobileSyncStatus", Mode::Sync, Reply::Envelope},
    {"mobile_sync_status", {ctx_state()}, "MobileSyncStatus", Mode::Sync, Reply::Envelope},
    {"mobile_upload_list_received", {ctx_state()}, "list of received files", Mode::Sync, Reply::Envelope},
    {"mobile_upload_start", {ctx_state()}, "MobileUploadStatus", Mode::Sync, Reply::Envelope},
    {"mobile_upload_status", {ctx_state()}, "MobileUploadStatus", Mode::Sync, Reply::Envelope},
    {"mobile_upload_stop", {ctx_state()}, "MobileUploadStatus", Mode::Sync, Reply::Envelope},
    {"non_teaching_record_create", {arg("title", ArgKind::Text), arg("category", ArgKind::Text), arg("durationMinutes", ArgKind::Integer), arg("recordDate", ArgKind::Text), arg("note", ArgKind::OptText), ctx_state()}, "NonTeachingRecord", Mode::Sync, Reply::Envelope},
    {"non_teaching_record_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"non_teaching_record_list", {arg("month", ArgKind::Text), ctx_state()}, "list of NonTeachingRecord", Mode::Sync, Reply::Envelope},
    {"non_teaching_record_update", {arg("id", ArgKind::Text), arg("title", ArgKind::Text), arg("category", ArgKind::Text), arg("durationMinutes", ArgKind::Integer), arg("recordDate", ArgKind::Text), arg("note", ArgKind::OptText), ctx_state()}, "NonTeachingRecord", Mode::Sync, Reply::Envelope},
    {"notification_create", {arg("title", ArgKind::Text), arg("notificationType", ArgKind::Text), arg("body", ArgKind::OptText), ctx_state()}, "NotificationRecord", Mode::Sync, Reply::Envelope},
    {"notification_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"notification_list", {arg("notificationType", ArgKind::OptText), ctx_state()}, "list of NotificationRecord", Mode::Sync, Reply::Envelope},
    {"notification_update", {arg("id", ArgKind::Text), arg("title", ArgKind::Text), arg("notificationType", ArgKind::Text), arg("body", ArgKind::OptText), ctx_state()}, "NotificationRecord", Mode::Sync, Reply::Envelope},
    {"office_file_list", {ctx_state()}, "list of managed Office files with their health assessment", Mode::Sync, Reply::Envelope},
    {"open_agent_output", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"open_external_url", {arg("url", ArgKind::Text)}, "null", Mode::Sync, Reply::Envelope},
    {"open_managed_file_with_system_default", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"open_media_with_system_default", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"open_with_selected_app", {arg("filePath", ArgKind::Text), arg("appId", ArgKind::Text), arg("simulateLaunchFailure", ArgKind::Boolean), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"open_with_system_default", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"open_with_windows_dialog", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"personal_material_initialize", {ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"pet_catalog_current", {ctx_app()}, "the current pet", Mode::Sync, Reply::Envelope},
    {"pet_catalog_delete_custom", {arg("id", ArgKind::Text), ctx_app()}, "null", Mode::Sync, Reply::Envelope},
    {"pet_catalog_import", {arg("archivePath", ArgKind::Text), ctx_app()}, "one pet entry", Mode::Sync, Reply::Envelope},
    {"pet_catalog_list", {ctx_app()}, "list of pet entries", Mode::Sync, Reply::Envelope},
    {"pet_catalog_select", {arg("id", ArgKind::Text), ctx_app()}, "null", Mode::Sync, Reply::Envelope},
    {"pet_open_main", {arg("section", ArgKind::Text), arg("targetId", ArgKind::OptText), ctx_app()}, "null without envelope", Mode::Sync, Reply::BareNull},
    {"pet_window_hide", {ctx_app()}, "null without envelope", Mode::Sync, Reply::BareNull},
    {"pet_window_reset_position", {ctx_app()}, "null without envelope", Mode::Sync, Reply::BareNull},
    {"pet_window_set_layout", {arg("layout", ArgKind::Text), ctx_app()}, "null without envelope", Mode::Sync, Reply::BareNull},
    {"pet_window_show", {ctx_app()}, "null without envelope", Mode::Sync, Reply::BareNull},
    {"probe_file_lock", {arg("filePath", ArgKind::Text), ctx_state()}, "FileAccessAssessment", Mode::Sync, Reply::Envelope},
    {"profile_get", {ctx_state()}, "PersonalProfileData", Mode::Sync, Reply::Envelope},
    {"profile_material_package_export", {arg("targetPath", ArgKind::Text), arg("summaryText", ArgKind::Text), arg("entries", ArgKind::RecordList, &rec_MaterialPackageExportEntry), ctx_state()}, "text", Mode::Sync, Reply::Envelope},
    {"profile_save", {arg("profile", ArgKind::Record, &rec_PersonalProfileData), ctx_state()}, "PersonalProfileData", Mode::Sync, Reply::Envelope},
    {"recovery_run", {ctx_state()}, "RecoveryReport", Mode::Sync, Reply::Envelope},
    {"recycle_list", {ctx_state()}, "list of RecycleEntry", Mode::Sync, Reply::Envelope},
    {"recycle_permanent_delete", {arg("entryId", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"recycle_restore_object", {arg("entryId", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"recycle_unified_list", {ctx_state()}, "list of RecycleEntry", Mode::Sync, Reply::Envelope},
    {"reminder_cancel", {arg("targetType", ArgKind::Text), arg("targetId", ArgKind::Text), ctx_state()}, "unsigned integer (a count)", Mode::Sync, Reply::Envelope},
    {"reminder_claim_due", {ctx_state()}, "list of Reminder", Mode::Sync, Reply::Envelope},
    {"reminder_list", {ctx_state()}, "list of Reminder", Mode::Sync, Reply::Envelope},
    {"reminder_schedule", {arg("targetType", ArgKind::Text), arg("targetId", ArgKind::Text), arg("scheduledAt", ArgKind::Text), ctx_state()}, "Reminder", Mode::Sync, Reply::Envelope},
    {"reminder_snooze", {arg("id", ArgKind::Text), arg("scheduledAt", ArgKind::Text), ctx_state()}, "Reminder", Mode::Sync, Reply::Envelope},
    {"resource_categories_ensure", {ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"resource_category_ensure", {arg("name", ArgKind::Text), ctx_state()}, "FileRecord", Mode::Sync, Reply::Envelope},
    {"resource_scan_folder", {arg("rootPath", ArgKind::Text), arg("maxFiles", ArgKind::OptCount), arg("maxDepth", ArgKind::OptCount)}, "list of scanned folder entries", Mode::Sync, Reply::Envelope},
    {"retry_blocked_file_operation", {arg("request", ArgKind::Record, &rec_RetryBlockedOperationRequest), ctx_state()}, "RetryOperationResult", Mode::Sync, Reply::Envelope},
    {"reveal_file_in_explorer", {arg("filePath", ArgKind::Text), ctx_state()}, "ExternalLaunchResult", Mode::Sync, Reply::Envelope},
    {"schedule_get", {ctx_state()}, "ScheduleModel or null", Mode::Sync, Reply::Envelope},
    {"schedule_save", {arg("schedule", ArgKind::Record, &rec_ScheduleModel), ctx_state()}, "ScheduleModel", Mode::Sync, Reply::Envelope},
    {"search_global", {arg("query", ArgKind::Text), arg("entityType", ArgKind::OptText), arg("limit", ArgKind::Count), ctx_state()}, "list of SearchHit", Mode::Sync, Reply::Envelope},
    {"set_preferred_app_for_extension", {arg("extension", ArgKind::Text), arg("appId", ArgKind::OptText), ctx_state()}, "FileTypePreference", Mode::Sync, Reply::Envelope},
    {"setting_get", {arg("key", ArgKind::Text), ctx_state()}, "SettingEntry or null", Mode::Sync, Reply::Envelope},
    {"setting_set", {arg("key", ArgKind::Text), arg("value", ArgKind::AnyJson), ctx_state()}, "SettingEntry", Mode::Sync, Reply::Envelope},
    {"simulate_office_failure", {arg("failureType", ArgKind::Text)}, "null", Mode::Sync, Reply::Envelope},
    {"task_create", {arg("content", ArgKind::Text), arg("description", ArgKind::OptText), arg("dueAt", ArgKind::OptText), arg("sourceNotificationId", ArgKind::OptText), arg("isMaterialSubmission", ArgKind::Boolean), ctx_state()}, "TaskRecord", Mode::Sync, Reply::Envelope},
    {"task_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"task_list", {arg("status", ArgKind::Text), ctx_state()}, "list of TaskRecord", Mode::Sync, Reply::Envelope},
    {"task_material_add", {arg("taskId", ArgKind::Text), arg("name", ArgKind::Text), arg("note", ArgKind::OptText), ctx_state()}, "TaskMaterial", Mode::Sync, Reply::Envelope},
    {"task_material_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"task_material_list", {arg("taskId", ArgKind::Text), ctx_state()}, "list of TaskMaterial", Mode::Sync, Reply::Envelope},
    {"task_material_set_ready", {arg("id", ArgKind::Text), arg("isReady", ArgKind::Boolean), ctx_state()}, "TaskMaterial", Mode::Sync, Reply::Envelope},
    {"task_material_update", {arg("id", ArgKind::Text), arg("name", ArgKind::Text), arg("note", ArgKind::OptText), ctx_state()}, "TaskMaterial", Mode::Sync, Reply::Envelope},
    {"task_set_status", {arg("id", ArgKind::Text), arg("status", ArgKind::Text), ctx_state()}, "TaskRecord", Mode::Sync, Reply::Envelope},
    {"task_subitem_add", {arg("taskId", ArgKind::Text), arg("content", ArgKind::Text), ctx_state()}, "TaskSubitem", Mode::Sync, Reply::Envelope},
    {"task_subitem_delete", {arg("id", ArgKind::Text), ctx_state()}, "null", Mode::Sync, Reply::Envelope},
    {"task_subitem_list", {arg("taskId", ArgKind::Text), ctx_state()}, "list of TaskSubitem", Mode::Sync, Reply::Envelope},
    {"task_subitem_set_done", {arg("id", ArgKind::Text), arg("isDone", ArgKind::Boolean), ctx_state()}, "TaskSubitem", Mode::Sync, Reply::Envelope},
    {"task_update", {arg("id", ArgKind::Text), arg("content", ArgKind::Text), arg("description", ArgKind::OptText), arg("dueAt", ArgKind::OptText), arg("isMaterialSubmission", ArgKind::Boolean), ctx_state()}, "TaskRecord", Mode::Sync, Reply::Envelope},
    {"teaching_metadata_get", {arg("fileId", ArgKind::Text), ctx_state()}, "TeachingMetadata", Mode::Sync, Reply::Envelope},
    {"teaching_metadata_update", {arg("metadata", ArgKind::Record, &rec_TeachingMetadata), ctx_state()}, "TeachingMetadata", Mode::Sync, Reply::Envelope},
    {"toolbox_export_package", {arg("toolId", ArgKind::Text), arg("destinationPath", ArgKind::Text)}, "text", Mode::Sync, Reply::Envelope},
    {"toolbox_install_package", {arg("toolId", ArgKind::Text), arg("destinationRoot", ArgKind::Text)}, "text", Mode::Sync, Reply::Envelope},
    {"workspace_get", {ctx_state()}, "WorkspaceRecord", Mode::Sync, Reply::Envelope},
    {"workspace_index_path", {arg("path", ArgKind::Text), ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
    {"workspace_initialize", {arg("rootPath", ArgKind::Text), arg("reopenExisting", ArgKind::Boolean), ctx_state(), ctx_app()}, "WorkspaceRecord", Mode::Sync, Reply::Envelope},
    {"workspace_rescan", {ctx_state()}, "list of FileRecord", Mode::Sync, Reply::Envelope},
  };
  // The table is built once on first use (static initialisation is thread-safe) and never changes,
  // so pointers from find_command and the span from command_table stay valid for the whole run.
  return t;
}

// Function slots, parallel to the table.
std::vector<std::atomic<CommandFn>>& slots() {
  // Holds one atomic slot per table entry, at the same index. Value-initialisation leaves each
  // slot null until it is bound. The vector is sized once and never resized, which it could not be
  // anyway, since atomics cannot be moved. Atomic store and load let start-up binding and calls on
  // other threads touch a slot without a lock.
  static std::vector<std::atomic<CommandFn>> s(table().size());
  return s;
}

// Returns the entry's index, or -1 when no entry has exactly this name. For example, "file_lisz"
// passes the length check; lower_bound passes "file_list" and "file_list_children", which both
// sort before it, and stops at "file_move", which differs, so the result is -1.
std::ptrdiff_t index_of(std::string_view name) {
  // Names are 9 to 39 characters long; anything else is refused without comparing.
  if (name.size() < 9 || name.size() > 39) return -1;
  // The bound fits the table: "file_list" has 9 characters and
  // "meeting_research_attachment_import_path" has 39. A name outside it, such as an empty one, is
  // refused without a search.
  const auto& t = table();
  // The comparator takes (entry, name), the order in which lower_bound passes them, and compares
  // byte by byte, the same order the table is written in.
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const CommandDescriptor& d, std::string_view n) { return d.name < n; });
  // lower_bound only finds the first entry not less than the name, so exact equality is checked
  // separately; running off the end and a mismatch both give -1.
  if (it == t.end() || it->name != name) return -1;
  return it - t.begin();
}

}  // namespace

// A read-only view over the whole table, for callers that list or check every command.
std::span<const CommandDescriptor> command_table() { return table(); }

// Gives nullptr for an unknown name, otherwise a pointer into the static table. No alias mapping
// happens here, so attachment_delete finds its own descriptor.
const CommandDescriptor* find_command(std::string_view name) {
  const auto i = index_of(name);
  // The cast cannot wrap, because a non-negative index from index_of is always below the table
  // size.
  return i < 0 ? nullptr : &table()[static_cast<std::size_t>(i)];
}

// Replaces whatever the slot held, so binding a name twice keeps the later function. An unknown
// name is refused with false and binds nothing. Binding attachment_delete or
// open_managed_file_with_system_default directly stores into a slot that bound_function never
// reads for that name.
bool bind_command(std::string_view name, CommandFn fn) {
  const auto i = index_of(name);
  if (i < 0) return false;
  slots()[static_cast<std::size_t>(i)].store(fn);
  return true;
}

// Returns the function for a call, or nullptr when the name is unknown or its slot is still
// unbound.
CommandFn bound_function(std::string_view name) {
  // Two pairs of commands run one and the same function.
  if (name == "attachment_delete") name = "file_delete";
  else if (name == "open_managed_file_with_system_default") name = "open_media_with_system_default";
  // Each alias and its target declare the same payload (recordId or filePath), the same context
  // and the same reply type, so the shared function reads the same keys and gives a matching
  // reply.
  const auto i = index_of(name);
  // The atomic load means a call racing start-up sees either null or a fully stored function
  // pointer.
  return i < 0 ? nullptr : slots()[static_cast<std::size_t>(i)].load();
}

// ---- CommandCall accessors ------------------------------------------------

const ArgValue& CommandCall::at(std::string_view key) const {
  // values_ holds one decoded value per payload parameter, in declaration order, so a key's index
  // is its rank among the payload parameters. For example, in ai_conversation_autosave the keys
  // id, title, attachedFileName, specialistId and messages map to values_[0] through values_[4],
  // and state takes no slot.
  std::size_t i = 0;
  for (const auto& p : descriptor_.params) {
    if (p.role != ParamSpec::Role::Payload) continue;
    if (p.key == key) return values_[i];
    // Only payload parameters advance the index. If a key were listed twice, the first match would
    // win.
    ++i;
  }
  // A key the descriptor does not list gets one shared default-constructed value. std::get on it
  // then throws std::bad_variant_access unless the requested type is ArgValue's first alternative.
  static const ArgValue none;
  return none;
}

// std::get throws std::bad_variant_access when the stored value holds another alternative, so
// text() fits only keys that are always decoded as strings.
const std::string& CommandCall::text(std::string_view key) const { return std::get<std::string>(at(key)); }

// Gives nothing unless the value holds a string; a held string is returned as a copy.
std::optional<std::string> CommandCall::opt_text(std::string_view key) const {
  const auto& v = at(key);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

// integer() and count() read different alternatives, std::int64_t and std::uint64_t, so a value
// stored as one throws when read with the other, even for the same number, such as 5.
bool CommandCall::boolean(std::string_view key) const { return std::get<bool>(at(key)); }
std::int64_t CommandCall::integer(std::string_view key) const { return std::get<std::int64_t>(at(key)); }
std::uint64_t CommandCall::count(std::string_view key) const { return std::get<std::uint64_t>(at(key)); }

// Gives nothing unless a std::uint64_t is held, so a number stored as a signed integer or a double
// also gives nothing here.
std::optional<std::uint64_t> CommandCall::opt_count(std::string_view key) const {
  const auto& v = at(key);
  if (auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  return std::nullopt;
}

// Reads only a double: an integral number stored in an integer alternative gives nothing rather
// than being converted.
std::optional<double> CommandCall::opt_number(std::string_view key) const {
  const auto& v = at(key);
  if (auto* n = std::get_if<double>(&v)) return *n;
  return std::nullopt;
}

// Returns a reference into the call's stored values, so it lives only as long as this CommandCall.
const Json& CommandCall::json(std::string_view key) const { return std::get<Json>(at(key)); }

// Non-const so that a command can move the decoded buffer out, or change it in place, instead of
// copying it. Later reads of the same key then see the moved-from or changed vector.
std::vector<std::uint8_t>& CommandCall::bytes(std::string_view key) {
  return const_cast<std::vector<std::uint8_t>&>(std::get<std::vector<std::uint8_t>>(at(key)));
}

// Returned by reference, so a long list of pairs is read without copying; a mismatched alternative
// throws like the other getters.
const TextPairs& CommandCall::text_pairs(std::string_view key) const { return std::get<TextPairs>(at(key)); }

}  // namespace qv::commands
