/*
 * Checks what creating a workspace leaves on disk and in its database: the top, data,
 * resource-category and personal-material folders, the active workspace row, file records grouped
 * by owner, and the records of the first rescan. Most tests use the WorkspaceTest fixture, which
 * creates a workspace in a temporary folder and can reopen it; two tests call reopen_workspace and
 * create_workspace_layout directly on bare folders. The later tests cover stray files standing
 * where folders are expected, and how the saved library document decides which resource categories
 * exist and in what order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/settings.hpp"
#include "storage/workspace_store.hpp"
#include "workspace/personal_material.hpp"
#include "workspace/resource_library.hpp"
#include "workspace/support/workspace_fixture.hpp"
#include "workspace/workspace_layout.hpp"

namespace qv::workspace {
namespace {

using testing::TempDir;
using testing::WorkspaceTest;
using testing::write_file;

// Keeps the store's listing order, which the reopen test relies on when it compares ids index by
// index.
std::vector<storage::FileRecord> records_owned_by(storage::Database& db, std::string_view owner) {
  auto all = storage::list_file_records(db);
  EXPECT_TRUE(all);
  std::vector<storage::FileRecord> out;
  for (auto& r : *all) {
    if (r.owner_type == owner) out.push_back(r);
  }
  return out;
}

using WorkspaceLayout = WorkspaceTest;

TEST_F(WorkspaceLayout, ACreatedWorkspaceOnDiskAndInTheDatabase) {
  for (const auto name : workspace_top_folders()) EXPECT_TRUE(fs::is_directory(root() / std::string(name))) << name;
  for (const auto name : workspace_data_folders()) {
    EXPECT_TRUE(fs::is_directory(root() / ".quorvane" / std::string(name))) << name;
  }
  EXPECT_TRUE(fs::is_regular_file(root() / ".quorvane" / "app.db"));
  for (const auto& c : default_resource_categories()) {
    EXPECT_TRUE(fs::is_directory(root() / "资源" / std::string(c.name))) << c.name;
  }
  for (const auto rel : personal_material_paths()) EXPECT_TRUE(fs::is_directory(root() / std::string(rel))) << rel;

  auto active = storage::get_active_workspace(*ws->database);
  ASSERT_TRUE(active && *active);
  EXPECT_EQ((*active)->root_path, root().string());
  EXPECT_EQ((*active)->id, ws->record.id);
  // A freshly created workspace's active row points at this root and this record, with migration
  // state ready.
  EXPECT_EQ((*active)->migration_state, "ready");

  auto library = records_owned_by(*ws->database, "resource_library");
  ASSERT_EQ(library.size(), 8u);
  auto personal = records_owned_by(*ws->database, "personal_material");
  ASSERT_EQ(personal.size(), 14u);
  // Every personal-material record is a directory of this workspace with no owner id and source
  // type workspace.
  for (const auto& r : personal) {
    EXPECT_TRUE(r.is_directory);
    EXPECT_EQ(r.owner_id, std::nullopt);
    EXPECT_EQ(r.source_type, "workspace");
    EXPECT_EQ(r.workspace_id, ws->record.id);
  }
  // The first rescan recorded the first-level folders; nothing of the data folder.
  auto all = storage::list_file_records(*ws->database);
  ASSERT_TRUE(all);
  for (const auto name : workspace_top_folders()) {
    const auto text = (root() / std::string(name)).string();
    EXPECT_TRUE(std::any_of(all->begin(), all->end(), [&](const auto& r) { return r.absolute_path == text; })) << name;
  }
  // No record lies under the data folder, and every record is active.
  for (const auto& r : *all) {
    EXPECT_FALSE(r.absolute_path.starts_with((root() / ".quorvane").string())) << r.absolute_path;
    EXPECT_EQ(r.status, "active");
  }
  auto teaching = storage::find_active_file_record_by_path(*ws->database, (root() / "教学").string());
  ASSERT_TRUE(teaching && *teaching);
  EXPECT_EQ((*teaching)->relative_path, "教学");
  EXPECT_EQ((*teaching)->owner_type, "none");
  // A nested folder is recorded with its "/"-joined path relative to the root and its last
  // component as file name.
  auto deep = storage::find_active_file_record_by_path(*ws->database, (root() / "个人信息/学历材料/学位证书").string());
  ASSERT_TRUE(deep && *deep);
  EXPECT_EQ((*deep)->relative_path, "个人信息/学历材料/学位证书");
  EXPECT_EQ((*deep)->file_name, "学位证书");

  // A clean create leaves no unfinished file-operation rows for the recovery pass to pick up.
  auto open_rows = storage::list_incomplete_file_operations(*ws->database);
  ASSERT_TRUE(open_rows);
  EXPECT_TRUE(open_rows->empty());
}

// The top folder and the user's file are back after reopening, but the removed migration data
// folder is not remade, and the personal-material records keep their ids in the same order.
TEST_F(WorkspaceLayout, ReopeningKeepsIdsAndRemakesFirstLevelFoldersOnly) {
  const auto before = records_owned_by(*ws->database, "personal_material");
  fs::remove_all(root() / "教学");
  fs::remove_all(root() / ".quorvane" / "migration");
  write_file(root() / "个人信息" / "身份证件" / "scan.pdf", "pdf");
  reopen();
  EXPECT_TRUE(fs::is_directory(root() / "教学"));
  EXPECT_FALSE(fs::exists(root() / ".quorvane" / "migration"));
  EXPECT_EQ(testing::read_file(root() / "个人信息" / "身份证件" / "scan.pdf"), "pdf");
  const auto after = records_owned_by(*ws->database, "personal_material");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id);
}

// Reopening a folder that has the data folder but no database fails with FILE_NOT_FOUND, and
// neither a top folder nor a database is created.
TEST(WorkspaceOpen, AFolderWithoutDatabaseIsNotReopenedAndNothingIsCreated) {
  TempDir dir;
  fs::create_directories(dir / "plain" / ".quorvane");
  auto r = reopen_workspace(dir / "plain", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "FILE_NOT_FOUND");
  EXPECT_EQ(r.error().message, "该目录中没有可恢复的 Quorvane 原型数据库。");
  EXPECT_FALSE(fs::exists(dir / "plain" / "教学"));
  EXPECT_FALSE(fs::exists(dir / "plain" / ".quorvane" / "app.db"));
}

// Creating a layout over a folder with content keeps the file and registers it, with the extension
// recorded without the dot.
TEST(WorkspaceOpen, CreatingOverAFolderWithContentKeepsTheContent) {
  TempDir dir;
  write_file(dir / "Mine" / "notes.txt", "n");
  auto ws = create_workspace_layout(dir / "Mine");
  ASSERT_TRUE(ws);
  EXPECT_EQ(testing::read_file(dir / "Mine" / "notes.txt"), "n");
  auto rec = storage::find_active_file_record_by_path(*(*ws)->database, (dir / "Mine" / "notes.txt").string());
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->extension, "txt");
}

TEST_F(WorkspaceLayout, AStrayFileNamedLikeThePersonalFolderDoesNotStopTheOpen) {
  fs::remove_all(root() / "个人信息");
  write_file(root() / "个人信息", "not a folder");
  std::vector<AppError> notices;
  const fs::path r = root();
  // The fixture's handle is dropped before reopening, and the reopened workspace replaces it so
  // the rest of the test and TearDown use the new one.
  ws.reset();
  // The open succeeds and reports the stray file as a single non-fatal TARGET_CONFLICT notice,
  // whose details carry the file's path; the file keeps its content.
  auto again = reopen_workspace(r, true, &notices);
  ASSERT_TRUE(again) << again.error().message;
  ws = std::move(*again);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, "TARGET_CONFLICT");
  EXPECT_NE(notices[0].message.find("个人信息"), std::string::npos);
  EXPECT_EQ((*notices[0].details)["path"], (r / "个人信息").string());
  EXPECT_EQ(testing::read_file(r / "个人信息"), "not a folder");
  // The file itself is registered in the folder's place; the rest of the open went on.
  auto personal = create_personal_material_folders(*ws);
  ASSERT_TRUE(personal);
  ASSERT_EQ(personal->records.size(), 1u);
  EXPECT_FALSE(personal->records[0].is_directory);
  EXPECT_TRUE(fs::is_directory(r / "教学"));

  // A plain file in a leaf folder's place is registered there and reported by nobody.
  fs::remove(r / "个人信息");
  fs::create_directories(r / "个人信息");
  write_file(r / "个人信息" / "身份证件", "file");
  auto leaf = create_personal_material_folders(*ws);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->records.size(), 14u);
  EXPECT_TRUE(leaf->problems.empty());
}

TEST_F(WorkspaceLayout, ResourceLibraryFollowsTheLibraryDocument) {
  // Traced through the expected list: the padded name is trimmed, mobile-inbox comes second under
  // its own fixed name whatever name the document gives, and a case-only duplicate, a name with a
  // slash, a blank name, a numeric id and a non-object entry are all left out.
  auto saved = storage::save_setting(*ws->database, "resources.library.v1",
                                     Json::parse(R"({"categories":[{"id":"documents","name":" 资料 "},
                                       {"id":"c1","name":"作文"},{"id":"mobile-inbox","name":"手机"},
                                       {"id":"c2","name":"Math"},{"id":"c3","name":"math"},
                                       {"id":"c4","name":"a/b"},{"id":"c5","name":"   "},{"id":5,"name":"x"},"junk"]})"));
  ASSERT_TRUE(saved) << saved.error().message;
  auto records = ensure_resource_library(*ws);
  ASSERT_TRUE(records) << records.error().message;
  std::vector<std::string> names;
  for (const auto& r : *records) names.push_back(r.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"资料", "手机文件传输", "作文", "Math"}));
  for (const auto& r : *records) EXPECT_EQ(r.owner_type, "resource_library");

  // A plain file at a category's folder path makes ensuring that category fail with
  // TARGET_CONFLICT.
  write_file(root() / "资源" / "占用", "file");
  auto conflict = ensure_resource_category(*ws, "占用");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "TARGET_CONFLICT");
  EXPECT_EQ(conflict.error().message, "资源分类名称与现有文件冲突，请更换名称。");
  // Ensuring a category that already exists returns its record, the first one in the list above,
  // rather than a new one.
  auto again = ensure_resource_category(*ws, "资料");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, (*records)[0].id);
}

}  // namespace
}  // namespace qv::workspace
