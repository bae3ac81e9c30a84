/*
 * Checks the records command table. Each of the 40 listed commands is bound, and each refuses with
 * WORKSPACE_NOT_INITIALIZED while no workspace is open. Once the workspace is back, none reports
 * NOT_IMPLEMENTED. A second test shows that restoring from the recycle bin clears the whole bundle
 * of an entry, while a permanent delete removes only the chosen entry.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/command_table.hpp"
#include "records/support/records_fixture.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using RecordsCommands = testing::RecordsFixture;

// Every command of the teaching records with arguments its reader accepts.
struct CommandCase {
  const char* name;
  Json args;
};

std::vector<CommandCase> all_commands() {
  // Used as the single image entry of the meeting_research_save case.
  const Json item = {{"id", "i"}, {"name", "a.png"}, {"path", "/p/a.png"}, {"size", 1}};
  return {
      {"task_list", {{"status", "pending"}}},
      {"task_create", {{"content", "c"}, {"isMaterialSubmission", false}}},
      {"task_update", {{"id", "t"}, {"content", "c"}, {"isMaterialSubmission", false}}},
      {"task_set_status", {{"id", "t"}, {"status", "completed"}}},
      {"task_delete", {{"id", "t"}}},
      {"task_subitem_list", {{"taskId", "t"}}},
      {"task_subitem_add", {{"taskId", "t"}, {"content", "c"}}},
      {"task_subitem_set_done", {{"id", "s"}, {"isDone", true}}},
      {"task_subitem_delete", {{"id", "s"}}},
      {"task_material_list", {{"taskId", "t"}}},
      {"task_material_add", {{"taskId", "t"}, {"name", "n"}}},
      {"task_material_update", {{"id", "m"}, {"name", "n"}}},
      {"task_material_set_ready", {{"id", "m"}, {"isReady", true}}},
      {"task_material_delete", {{"id", "m"}}},
      {"notification_list", Json::object()},
      {"notification_create", {{"title", "t"}, {"notificationType", "normal"}}},
      {"notification_update", {{"id", "n"}, {"title", "t"}, {"notificationType", "normal"}}},
      {"notification_delete", {{"id", "n"}}},
      {"annotation_list", {{"targetType", "file"}, {"targetId", "f"}}},
      {"annotation_create", {{"targetType", "file"}, {"targetId", "f"}, {"content", "c"}}},
      {"annotation_update", {{"id", "a"}, {"content", "c"}, {"occurredAt", "x"}}},
      {"annotation_delete", {{"id", "a"}}},
      {"teaching_metadata_get", {{"fileId", "f"}}},
      {"teaching_metadata_update", {{"metadata", {{"fileId", "f"}, {"updatedAt", ""}}}}},
      {"meeting_research_list", Json::object()},
      {"meeting_research_get", {{"id", "m"}}},
      {"meeting_research_save",
       {{"id", "m"},
        {"recordType", "meeting"},
        {"title", "t"},
        {"content", ""},
        {"images", {item}},
        {"audios", Json::array()}}},
      {"meeting_research_delete", {{"id", "m"}}},
      {"meeting_research_attachment_upload",
       {{"recordId", "m"}, {"kind", "image"}, {"fileName", "a.png"}, {"bytes", {1, 2}}}},
      {"meeting_research_attachment_import_path", {{"recordId", "m"}, {"kind", "image"}, {"sourcePath", "/tmp/a.png"}}},
      {"meeting_research_attachment_remove", {{"recordId", "m"}, {"attachmentPath", "/tmp/a.png"}}},
      {"non_teaching_record_list", {{"month", "2024-01"}}},
      {"non_teaching_record_create",
       {{"title", "t"}, {"category", "other"}, {"durationMinutes", 5}, {"recordDate", "2024-01-01"}}},
      {"non_teaching_record_update",
       {{"id", "r"}, {"title", "t"}, {"category", "other"}, {"durationMinutes", 5}, {"recordDate", "2024-01-01"}}},
      {"non_teaching_record_delete", {{"id", "r"}}},
      {"recycle_list", Json::object()},
      {"recycle_unified_list", Json::object()},
      {"recycle_restore_object", {{"entryId", "e"}}},
      {"recycle_permanent_delete", {{"entryId", "e"}}},
      {"search_global", {{"query", "q"}, {"limit", 10}}},
  };
}

TEST_F(RecordsCommands, EveryCommandIsBoundAndNeedsTheWorkspace) {
  const auto cases = all_commands();
  std::set<std::string> names;
  for (const auto& c : cases) names.insert(c.name);
  // Collecting the names into a set makes any repeated name in the table lower the count below 40.
  EXPECT_EQ(names.size(), 40u);
  for (const auto& c : cases) EXPECT_NE(commands::bound_function(c.name), nullptr) << c.name;

  // The arguments are ones the readers accept, so with the workspace slot empty the only expected
  // failure is the missing workspace.
  ASSERT_TRUE(app::replace_workspace(*state_, nullptr));
  for (const auto& c : cases) {
    Json e = err(c.name, c.args);
    EXPECT_EQ(code_and_message(e), "WORKSPACE_NOT_INITIALIZED 请先选择或重新打开主工作区。") << c.name;
    EXPECT_EQ(e["retryable"], false) << c.name;
  }
  ASSERT_TRUE(app::replace_workspace(*state_, workspace_));
  // With the workspace back, none of them is left unimplemented.
  for (const auto& c : cases) {
    // Calls may still fail, for example on unknown ids. Only the two codes below are ruled out.
    Json reply = call(c.name, c.args);
    if (reply.value("ok", false)) continue;
    EXPECT_NE(reply["error"]["code"], "NOT_IMPLEMENTED") << c.name;
    EXPECT_NE(reply["error"]["code"], "WORKSPACE_NOT_INITIALIZED") << c.name;
  }
}

TEST_F(RecordsCommands, RestoreTakesTheWholeBundlePurgeOnlyTheEntry) {
  exec(
      "INSERT INTO personal_notes(id, content, created_at, updated_at, status) VALUES('n1', 'a', 'x', 'x', 'trashed')");
  exec(
      "INSERT INTO personal_notes(id, content, created_at, updated_at, status) VALUES('n2', 'b', 'x', 'x', 'trashed')");
  // Entries e1 and e2 share the bundle "shared", while e3 sits in "other" but also points at note
  // n2.
  exec("INSERT INTO recycle_bin_entries VALUES('e1', 'shared', 'note', 'n1', 'a', '', '', '2', '{}', NULL)");
  exec("INSERT INTO recycle_bin_entries VALUES('e2', 'shared', 'note', 'n2', 'b', '', '', '1', '{}', NULL)");
  exec("INSERT INTO recycle_bin_entries VALUES('e3', 'other', 'note', 'n2', 'b', '', '', '0', '{}', NULL)");
  // Restoring e1 removes both entries of its bundle, leaving only e3, and sets n1 back to active.
  EXPECT_EQ(ok("recycle_restore_object", {{"entryId", "e1"}}), true);
  Json left = ok("recycle_unified_list", Json::object());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], "e3");
  EXPECT_EQ(scalar("SELECT status FROM personal_notes WHERE id='n1'"), "active");

  exec("INSERT INTO recycle_bin_entries VALUES('e4', 'third', 'note', 'n1', 'a', '', '', '0', '{}', NULL)");
  exec("INSERT INTO recycle_bin_entries VALUES('e5', 'third', 'note', 'n2', 'b', '', '', '0', '{}', NULL)");
  // Purging e4 removes only that entry, so e5 stays in bundle "third".
  EXPECT_EQ(ok("recycle_permanent_delete", {{"entryId", "e4"}}), true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries WHERE bundle_id='third'"), 1);
}

}  // namespace
}  // namespace qv::records
