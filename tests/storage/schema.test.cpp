/*
 * Checks the database that a fresh StorageTest connection creates: its tables, indexes and
 * triggers, its column order, its seed rows, its constraints and cascades, and how triggers keep
 * search_index in step with record rows. SchemaTest adds two readers. columns lists a table's
 * columns in declaration order. entry joins one search_index row into "title|body|metadata". Each
 * test locks a connection, writes rows with exec (several statements) or run (one statement, with
 * bound parameters), and reads the outcome back through these helpers or count_rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/text.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::count_rows;
using testing::object_names;

class SchemaTest : public testing::StorageTest {
 protected:
  std::vector<std::string> columns(Connection& c, const std::string& table) {
    auto rows = c.query_all("SELECT name FROM pragma_table_info(?1) ORDER BY cid", [](Row& r) { return r.text(0); },
                            table);
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  // The search entry of one record as "title|body|metadata", or "none".
  std::string entry(Connection& c, const std::string& type, const std::string& id) {
    // query_opt yields a result that may hold no row; the final line maps both a failed query and
    // a missing row to "none".
    auto e = c.query_opt(
        "SELECT title || '|' || body || '|' || metadata FROM search_index WHERE entity_type=?1 AND entity_id=?2",
        [](Row& r) { return r.text(0); }, type, id);
    EXPECT_TRUE(e.has_value());
    // Counts by id across all entity types, so an update trigger that inserts without deleting
    // shows up as a second entry.
    EXPECT_LE(count_rows(c, "SELECT count(*) FROM search_index WHERE entity_id='" + id + "'"), 1);
    return e && *e ? **e : "none";
  }
};

TEST_F(SchemaTest, NewDatabaseHoldsEveryTableIndexAndTrigger) {
  auto c = lock();
  EXPECT_EQ(object_names(c, "table"),
            (std::vector<std::string>{
                "ai_privacy_consent", "ai_saved_conversations", "ai_saved_messages", "ai_usage_events",
                "annotations", "app_settings", "backup_records", "bound_directories", "file_operations",
                "file_records", "file_type_preferences", "greeting_favorites", "greeting_preferences",
                "greeting_quotes", "local_log_events", "meeting_research_records", "non_teaching_task_records",
                "notifications", "personal_education_experiences", "personal_material_files", "personal_notes",
                "personal_profile", "personal_profile_subjects", "personal_work_experiences", "recent_items",
                "recycle_bin_entries", "reminder_events", "reminders", "schedule_state", "schema_migrations",
                "search_index", "task_materials", "task_subitems", "tasks", "teaching_metadata", "workspaces"}));
  EXPECT_EQ(object_names(c, "index"),
            (std::vector<std::string>{
                "idx_active_file_path", "idx_ai_conversations_updated", "idx_ai_messages_sequence",
                "idx_ai_usage_time", "idx_annotations_target_time", "idx_file_bound", "idx_file_extension",
                "idx_file_modified", "idx_file_name", "idx_file_operations_state", "idx_file_owner",
                "idx_file_status", "idx_local_log_time", "idx_meeting_research_status_updated",
                "idx_non_teaching_records_date", "idx_one_active_target_reminder", "idx_one_active_workspace",
                "idx_recycle_bundle", "idx_recycle_item_type", "idx_reminders_target", "idx_task_subitems_task",
                "idx_tasks_status_created"}));
  EXPECT_EQ(object_names(c, "trigger"),
            (std::vector<std::string>{
                "trg_search_annotation_delete", "trg_search_annotation_insert", "trg_search_annotation_update",
                "trg_search_file_delete", "trg_search_file_insert", "trg_search_file_update",
                "trg_search_meeting_research_delete", "trg_search_meeting_research_insert",
                "trg_search_meeting_research_update", "trg_search_note_insert", "trg_search_note_update",
                "trg_search_notification_insert", "trg_search_notification_update", "trg_search_task_insert",
                "trg_search_task_update"}));
  auto sql = c.query_one("SELECT sql FROM sqlite_master WHERE name='search_index'", [](Row& r) { return r.text(0); });
  QV_ASSERT_OK(sql);
  EXPECT_NE(sql->find("entity_id UNINDEXED"), std::string::npos);
  EXPECT_NE(sql->find("tokenize='unicode61'"), std::string::npos);
}

TEST_F(SchemaTest, ColumnsComeInTheirOrderWithAddedOnesLast) {
  auto c = lock();
  // Tables whose later columns come after the original ones; for example, personal_notes puts
  // title after status, and personal_profile puts the *_json columns after updated_at.
  const std::map<std::string, std::vector<std::string>> expected{
      {"file_records",
       {"id", "source_type", "workspace_id", "bound_directory_id", "absolute_path", "relative_path", "file_name",
        "extension", "size_bytes", "modified_at_fs", "created_at_fs", "owner_type", "owner_id", "status",
        "is_directory", "last_seen_at", "created_at", "updated_at"}},
      {"personal_profile",
       {"id", "nickname", "avatar_path", "created_at", "updated_at", "identity_notice_seen", "common_info_json",
        "honor_experiences_json", "teaching_experiences_json", "research_experiences_json",
        "material_packages_json", "student_experiences_json"}},
      {"personal_education_experiences",
       {"id", "profile_id", "school_name", "major", "education_level", "degree", "start_date", "end_date",
        "sort_order", "created_at", "updated_at", "title", "description", "ongoing"}},
      {"personal_work_experiences",
       {"id", "profile_id", "organization_name", "role_or_subject", "start_date", "end_date", "sort_order",
        "created_at", "updated_at", "title", "description", "ongoing"}},
      {"notifications", {"id", "title", "type", "body", "saved_at", "created_at", "updated_at", "status", "category"}},
      {"personal_notes", {"id", "content", "created_at", "updated_at", "status", "title"}},
      {"backup_records",
       {"id", "backup_type", "file_path", "created_at", "size_bytes", "schema_version", "status", "checksum",
        "managed_file_count", "external_reference_count"}},
      {"ai_saved_conversations",
       {"id", "title", "attached_file_name", "created_at", "updated_at", "status", "specialist_id"}},
      {"recycle_bin_entries",
       {"id", "bundle_id", "item_type", "item_id", "display_name", "original_path", "recycle_path", "deleted_at",
        "metadata_json", "size_bytes"}},
      {"search_index", {"entity_type", "entity_id", "title", "body", "metadata"}},
  };
  // Streaming the table name labels which table differed.
  for (const auto& [table, cols] : expected) EXPECT_EQ(columns(c, table), cols) << table;
}

TEST_F(SchemaTest, SeedsElevenSettingsAndTheHundredQuotes) {
  auto c = lock();
  // Ordered by key so the comparison does not depend on insertion order; value_json holds JSON
  // text, so string values keep their quotes ("\"ask\"") while numbers and booleans do not.
  auto settings = c.query_all("SELECT key, value_json FROM app_settings ORDER BY key",
                              [](Row& r) { return std::pair{r.text(0), r.text(1)}; });
  QV_ASSERT_OK(settings);
  EXPECT_EQ(*settings, (std::vector<std::pair<std::string, std::string>>{{"automaticBackup", "true"},
                                                                          {"closeBehavior", "\"ask\""},
                                                                          {"launchAtLogin", "false"},
                                                                          {"proxy", "{\"mode\":\"system\"}"},
                                                                          {"reducedMotion", "false"},
                                                                          {"teachingViewMode", "\"list\""},
                                                                          {"theme", "\"system\""},
                                                                          {"trayEnabled", "false"},
                                                                          {"uiScale", "100"},
                                                                          {"windowsNotifications", "false"},
                                                                          {"workspaceViewMode", "\"list\""}}));

  auto quotes = c.query_all("SELECT id, text, is_active FROM greeting_quotes",
                            [](Row& r) { return std::tuple{r.text(0), r.text(1), r.i64(2)}; });
  QV_ASSERT_OK(quotes);
  // Stops here if the count is wrong, so the loop below never runs over a partial set.
  ASSERT_EQ(quotes->size(), 100u);
  std::set<std::string> ids, texts;
  for (const auto& [id, text, active] : *quotes) {
    ids.insert(id);
    texts.insert(text);
    EXPECT_EQ(active, 1) << id;
    // Length is measured with text::scalar_length, not size(), because size() counts UTF-8 bytes;
    // each quote must measure 12 to 21 and end in the full-width stop.
    const auto n = text::scalar_length(text);
    EXPECT_GE(n, 12u) << id << " " << text;
    EXPECT_LE(n, 21u) << id << " " << text;
    EXPECT_TRUE(text.ends_with("。")) << id;
  }
  // With exactly 100 rows, 100 distinct texts rules out duplicates, and finding each builtin-1 to
  // builtin-100 shows the ids are exactly that range.
  EXPECT_EQ(texts.size(), 100u);
  for (int i = 1; i <= 100; ++i) EXPECT_TRUE(ids.count("builtin-" + std::to_string(i))) << i;
  // Spot-checks exact wording at both ends of the id range.
  const std::map<std::string, std::string> given{{"builtin-1", "把今天最重要的一件事，安稳地做好。"},
                                                 {"builtin-2", "每一份认真准备，都在课堂里开花。"},
                                                 {"builtin-3", "留一点从容，也留一点好奇。"},
                                                 {"builtin-100", "明日会来，而你已经准备好更从容一点。"}};
  for (const auto& [id, text] : given) {
    auto t = c.query_one("SELECT text FROM greeting_quotes WHERE id=?1", [](Row& r) { return r.text(0); }, id);
    EXPECT_EQ(t.value_or(""), text) << id;
  }
  // Tables that a fresh database leaves empty, including search_index, so no entries exist before
  // any record is written.
  for (const char* table : {"workspaces", "bound_directories", "file_records", "recycle_bin_entries",
                            "file_operations", "reminders", "greeting_preferences", "greeting_favorites",
                            "backup_records", "local_log_events", "search_index"}) {
    EXPECT_EQ(count_rows(c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
}

TEST_F(SchemaTest, ConstraintsRefuseBadRows) {
  auto c = lock();
  // Base rows that the refused statements collide with: active workspace w1, folder b1, file f1 at
  // /w/a.txt, notification n1 that task t1 names, message m1 at position 1 of c1, and reminder r1
  // scheduled for t1.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO workspaces(id,root_path,created_at,updated_at) VALUES('w1','/w','t','t');"
      "INSERT INTO bound_directories(id,display_name,root_path,created_at,updated_at) VALUES('b1','B','/b','t','t');"
      "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
      " VALUES('f1','workspace','w1','/w/a.txt','a.txt','t','t');"
      "INSERT INTO notifications(id,title,type,saved_at,created_at,updated_at) VALUES('n1','N','normal','t','t','t');"
      "INSERT INTO tasks(id,content,status,source_notification_id,created_at,updated_at)"
      " VALUES('t1','T','pending','n1','t','t');"
      "INSERT INTO ai_saved_conversations(id,title,created_at,updated_at) VALUES('c1','C','t','t');"
      "INSERT INTO ai_saved_messages(id,conversation_id,role,content,sequence_no,created_at)"
      " VALUES('m1','c1','user','x',1,'t');"
      "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at)"
      " VALUES('r1','task','t1','s','scheduled','t','t');"));
  // Each statement breaks one rule against the base rows or a column check; for example, "duration
  // 0" and "duration 1441" sit just outside the range that "duration 1440" below shows is allowed.
  const std::vector<std::pair<const char*, std::string>> refused{
      {"second active workspace",
       "INSERT INTO workspaces(id,root_path,created_at,updated_at) VALUES('w2','/w2','t','t')"},
      {"second active record on one path",
       "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
       " VALUES('f2','workspace','w1','/w/a.txt','a.txt','t','t')"},
      {"unknown source type",
       "INSERT INTO file_records(id,source_type,absolute_path,file_name,created_at,updated_at)"
       " VALUES('f3','cloud','/x','x','t','t')"},
      {"folder flag 2",
       "INSERT INTO file_records(id,source_type,absolute_path,file_name,is_directory,created_at,updated_at)"
       " VALUES('f4','workspace','/y','y',2,'t','t')"},
      {"unknown workspace",
       "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
       " VALUES('f5','workspace','nope','/z','z','t','t')"},
      {"unknown bound folder",
       "INSERT INTO file_records(id,source_type,bound_directory_id,absolute_path,file_name,created_at,updated_at)"
       " VALUES('f6','external','nope','/z','z','t','t')"},
      {"greeting preferences id 2", "INSERT INTO greeting_preferences(id,mode,updated_at) VALUES(2,'daily','t')"},
      {"schedule state id 2",
       "INSERT INTO schedule_state(id,schema_version,data_json,created_at,updated_at) VALUES(2,1,'{}','t','t')"},
      {"privacy consent id 2", "INSERT INTO ai_privacy_consent(id,consented_at,version) VALUES(2,'t','1')"},
      {"notification type",
       "INSERT INTO notifications(id,title,type,saved_at,created_at,updated_at) VALUES('n2','N','party','t','t','t')"},
      {"task status", "INSERT INTO tasks(id,content,status,created_at,updated_at) VALUES('t2','T','done','t','t')"},
      {"meeting record type",
       "INSERT INTO meeting_research_records(id,record_type,title,created_at,updated_at)"
       " VALUES('mr','lecture','M','t','t')"},
      {"meeting record status",
       "INSERT INTO meeting_research_records(id,record_type,title,created_at,updated_at,status)"
       " VALUES('mr','meeting','M','t','t','deleted')"},
      {"non-teaching category",
       "INSERT INTO non_teaching_task_records(id,title,category,duration_minutes,record_date,created_at,updated_at)"
       " VALUES('x','X','lunch',10,'2026-01-01','t','t')"},
      {"duration 0",
       "INSERT INTO non_teaching_task_records(id,title,category,duration_minutes,record_date,created_at,updated_at)"
       " VALUES('x','X','other',0,'2026-01-01','t','t')"},
      {"duration 1441",
       "INSERT INTO non_teaching_task_records(id,title,category,duration_minutes,record_date,created_at,updated_at)"
       " VALUES('x','X','other',1441,'2026-01-01','t','t')"},
      {"two messages at one position",
       "INSERT INTO ai_saved_messages(id,conversation_id,role,content,sequence_no,created_at)"
       " VALUES('m2','c1','assistant','y',1,'t')"},
      {"second scheduled reminder of one target",
       "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at)"
       " VALUES('r2','task','t1','s','snoozed','t','t')"},
      {"deleting a notification a task names", "DELETE FROM notifications WHERE id='n1'"},
  };
  // Each refused write must come back as DATABASE_WRITE_FAILED; the code is only read when the
  // write actually failed.
  for (const auto& [what, sql] : refused) {
    auto r = c.run(sql);
    EXPECT_FALSE(r.has_value()) << what;
    if (!r) {
      EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED") << what;
    }
  }
  // Edge cases that must pass. A trashed record may reuse f1's active path, so path uniqueness
  // covers only active rows. Paths that differ only in letter case count as distinct. Once r1 is
  // triggered, t1 may get a new scheduled reminder.
  const std::vector<std::pair<const char*, std::string>> accepted{
      {"a trashed record on an active path",
       "INSERT INTO file_records(id,source_type,absolute_path,file_name,status,created_at,updated_at)"
       " VALUES('f7','recycle','/w/a.txt','a.txt','trashed','t','t')"},
      {"paths differing in letter case",
       "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
       " VALUES('f8','workspace','w1','/w/A.txt','A.txt','t','t')"},
      {"duration 1440",
       "INSERT INTO non_teaching_task_records(id,title,category,duration_minutes,record_date,created_at,updated_at)"
       " VALUES('x','X','other',1440,'2026-01-01','t','t')"},
      {"a new scheduled reminder once the old one fired",
       "UPDATE reminders SET state='triggered' WHERE id='r1';"
       "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at)"
       " VALUES('r3','task','t1','s','scheduled','t','t')"},
      {"the same for a notification",
       "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at)"
       " VALUES('r4','notification','n1','s','triggered','t','t');"
       "INSERT INTO reminders(id,target_type,target_id,scheduled_at,state,created_at,updated_at)"
       " VALUES('r5','notification','n1','s','scheduled','t','t')"},
  };
  // exec is used because two entries hold two statements each.
  for (const auto& [what, sql] : accepted) EXPECT_TRUE(c.exec(sql).has_value()) << what;
}

TEST_F(SchemaTest, DeletionsCascadeToTheirChildRows) {
  auto c = lock();
  // One parent with children in each family: a bound folder with a file and its teaching metadata,
  // a task with a subitem and a material, a conversation with a message, and a profile with a
  // subject and two experiences.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO bound_directories(id,display_name,root_path,created_at,updated_at) VALUES('b1','B','/b','t','t');"
      "INSERT INTO file_records(id,source_type,bound_directory_id,absolute_path,file_name,created_at,updated_at)"
      " VALUES('f1','external','b1','/b/a.txt','a.txt','t','t');"
      "INSERT INTO teaching_metadata(file_id,subject,updated_at) VALUES('f1','语文','t');"
      "INSERT INTO tasks(id,content,status,created_at,updated_at) VALUES('t1','T','pending','t','t');"
      "INSERT INTO task_subitems(id,task_id,content,created_at,updated_at) VALUES('s1','t1','x','t','t');"
      "INSERT INTO task_materials(id,task_id,name,created_at,updated_at) VALUES('m1','t1','x','t','t');"
      "INSERT INTO ai_saved_conversations(id,title,created_at,updated_at) VALUES('c1','C','t','t');"
      "INSERT INTO ai_saved_messages(id,conversation_id,role,content,sequence_no,created_at)"
      " VALUES('m1','c1','user','x',1,'t');"
      "INSERT INTO personal_profile(id,created_at,updated_at) VALUES('p1','t','t');"
      "INSERT INTO personal_profile_subjects(id,profile_id,subject_name) VALUES('ps','p1','数学');"
      "INSERT INTO personal_education_experiences(id,profile_id,created_at,updated_at) VALUES('e1','p1','t','t');"
      "INSERT INTO personal_work_experiences(id,profile_id,created_at,updated_at) VALUES('w1','p1','t','t');"));
  // Deletes only the four parents; the loop below shows every child row went with them.
  QV_ASSERT_OK(c.exec(
      "DELETE FROM bound_directories WHERE id='b1'; DELETE FROM tasks WHERE id='t1';"
      "DELETE FROM ai_saved_conversations WHERE id='c1'; DELETE FROM personal_profile WHERE id='p1';"));
  for (const char* table : {"file_records", "teaching_metadata", "task_subitems", "task_materials",
                            "ai_saved_messages", "personal_profile_subjects", "personal_education_experiences",
                            "personal_work_experiences"}) {
    EXPECT_EQ(count_rows(c, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // The cascaded file record takes its entry along; tasks have no delete trigger.
  EXPECT_EQ(entry(c, "file", "f1"), "none");
  EXPECT_EQ(entry(c, "task", "t1"), "T||task");
  // Defaults of the added profile columns.
  QV_ASSERT_OK(c.exec("INSERT INTO personal_profile(id,created_at,updated_at) VALUES('p2','t','t')"));
  EXPECT_EQ(count_rows(c,
                       "SELECT count(*) FROM personal_profile WHERE identity_notice_seen=0 AND common_info_json='[]' "
                       "AND student_experiences_json='[]' AND material_packages_json='[]'"),
            1);
}

TEST_F(SchemaTest, FileEntriesFollowTheRecordsStatusNameAndOwner) {
  auto c = lock();
  QV_ASSERT_OK(c.exec(
      "INSERT INTO workspaces(id,root_path,created_at,updated_at) VALUES('w1','/w','t','t');"
      "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
      " VALUES('f1','workspace','w1','/w/教案.docx','教案.docx','t','t');"));
  // An active file's entry is the file name, an empty body, and the absolute path followed by the
  // owner type, which reads "none" for this unowned row.
  EXPECT_EQ(entry(c, "file", "f1"), "教案.docx||/w/教案.docx none");
  // Each non-active status removes the entry, and returning to active restores it; the loop checks
  // both directions for every status.
  for (const char* status : {"missing", "offline", "trashed"}) {
    QV_ASSERT_OK(c.run("UPDATE file_records SET status=?1 WHERE id='f1'", status));
    EXPECT_EQ(entry(c, "file", "f1"), "none") << status;
    QV_ASSERT_OK(c.run("UPDATE file_records SET status='active' WHERE id='f1'"));
    EXPECT_EQ(entry(c, "file", "f1"), "教案.docx||/w/教案.docx none");
  }
  QV_ASSERT_OK(c.run(
      "UPDATE file_records SET owner_type='task', file_name='新.docx', absolute_path='/w/新.docx' WHERE id='f1'"));
  EXPECT_EQ(entry(c, "file", "f1"), "新.docx||/w/新.docx task");
  // An upsert that hits the key fires the update trigger.
  QV_ASSERT_OK(c.run(
      "INSERT INTO file_records(id,source_type,workspace_id,absolute_path,file_name,created_at,updated_at)"
      " VALUES('f1','workspace','w1','/w/b.txt','b.txt','t','t')"
      " ON CONFLICT(id) DO UPDATE SET file_name=excluded.file_name, absolute_path=excluded.absolute_path"));
  EXPECT_EQ(entry(c, "file", "f1"), "b.txt||/w/b.txt task");
  QV_ASSERT_OK(c.run("DELETE FROM file_records WHERE id='f1'"));
  EXPECT_EQ(entry(c, "file", "f1"), "none");
}

TEST_F(SchemaTest, RecordEntriesFollowTheirRows) {
  auto c = lock();
  // Notifications: the category wins over the type; trashed rows leave the index.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO notifications(id,title,type,category,body,saved_at,created_at,updated_at)"
      " VALUES('n1','比赛通知','normal','competition',NULL,'t','t','t');"
      "INSERT INTO notifications(id,title,type,body,saved_at,created_at,updated_at)"
      " VALUES('n2','培训','training','正文','t','t','t');"));
  EXPECT_EQ(entry(c, "notification", "n1"), "比赛通知||competition");
  EXPECT_EQ(entry(c, "notification", "n2"), "培训|正文|training");
  QV_ASSERT_OK(c.run("UPDATE notifications SET status='trashed' WHERE id='n2'"));
  EXPECT_EQ(entry(c, "notification", "n2"), "none");
  QV_ASSERT_OK(c.run("UPDATE notifications SET status='active' WHERE id='n2'"));
  EXPECT_EQ(entry(c, "notification", "n2"), "培训|正文|training");

  // Tasks: completed stays, trashed leaves, pending returns.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO tasks(id,content,description,status,is_material_submission,created_at,updated_at)"
      " VALUES('t1','交材料',NULL,'pending',1,'t','t');"
      "INSERT INTO tasks(id,content,description,status,created_at,updated_at)"
      " VALUES('t2','备课','第三单元','pending','t','t');"));
  EXPECT_EQ(entry(c, "task", "t1"), "交材料||material_submission");
  QV_ASSERT_OK(c.run("UPDATE tasks SET status='completed' WHERE id='t2'"));
  EXPECT_EQ(entry(c, "task", "t2"), "备课|第三单元|task");
  QV_ASSERT_OK(c.run("UPDATE tasks SET status='trashed' WHERE id='t2'"));
  EXPECT_EQ(entry(c, "task", "t2"), "none");
  QV_ASSERT_OK(c.run("UPDATE tasks SET status='pending' WHERE id='t2'"));
  EXPECT_EQ(entry(c, "task", "t2"), "备课|第三单元|task");

  // Notes: a blank title is indexed as the fixed untitled text.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO personal_notes(id,title,content,created_at,updated_at) VALUES('p1',NULL,'a','t','t');"
      "INSERT INTO personal_notes(id,title,content,created_at,updated_at) VALUES('p2','','b','t','t');"
      "INSERT INTO personal_notes(id,title,content,created_at,updated_at) VALUES('p3','   ','c','t','t');"
      "INSERT INTO personal_notes(id,title,content,created_at,updated_at) VALUES('p4','周记','d','t','t');"));
  EXPECT_EQ(entry(c, "note", "p1"), "无标题笔记|a|");
  EXPECT_EQ(entry(c, "note", "p2"), "无标题笔记|b|");
  EXPECT_EQ(entry(c, "note", "p3"), "无标题笔记|c|");
  EXPECT_EQ(entry(c, "note", "p4"), "周记|d|");
  QV_ASSERT_OK(c.run("UPDATE personal_notes SET status='trashed' WHERE id='p4'"));
  EXPECT_EQ(entry(c, "note", "p4"), "none");

  // Annotations: edits replace the entry, deletion removes it.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO annotations(id,target_type,target_id,content,occurred_at,created_at,updated_at)"
      " VALUES('a1','task','t1','先看','t','t','t');"));
  EXPECT_EQ(entry(c, "annotation", "a1"), "备注|先看|task t1");
  QV_ASSERT_OK(c.run("UPDATE annotations SET content='再看' WHERE id='a1'"));
  EXPECT_EQ(entry(c, "annotation", "a1"), "备注|再看|task t1");
  QV_ASSERT_OK(c.run("DELETE FROM annotations WHERE id='a1'"));
  EXPECT_EQ(entry(c, "annotation", "a1"), "none");

  // Meeting records: only active rows have an entry.
  QV_ASSERT_OK(c.exec(
      "INSERT INTO meeting_research_records(id,record_type,title,content,created_at,updated_at,status)"
      " VALUES('m1','meeting','例会','纪要','t','t','trashed');"));
  EXPECT_EQ(entry(c, "meetingResearch", "m1"), "none");
  QV_ASSERT_OK(c.run("UPDATE meeting_research_records SET status='active' WHERE id='m1'"));
  EXPECT_EQ(entry(c, "meetingResearch", "m1"), "例会|纪要|meeting");
  QV_ASSERT_OK(c.run("DELETE FROM meeting_research_records WHERE id='m1'"));
  EXPECT_EQ(entry(c, "meetingResearch", "m1"), "none");

  // The index answers full-text queries over its columns.
  EXPECT_EQ(count_rows(c, "SELECT count(*) FROM search_index WHERE search_index MATCH 'material_submission'"), 1);
}

}  // namespace
}  // namespace qv::storage
