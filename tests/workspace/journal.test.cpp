/*
 * Exercises the file-operation journal used by copy and move. resolve_target_conflict chooses a
 * target name under a conflict policy, and under Replace it sends the occupant to the recycle bin.
 * begin_file_operation opens a database row naming the temporary item being written, and
 * abort_file_operation or set_file_operation_state closes that row. recover_interrupted_operations
 * later closes the open rows and deletes only temporary items whose names come from temp_path_in.
 * Recovery and running operations are ordered through the gate from enter_file_operation, so
 * recovery waits instead of deleting a file that is still being written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "storage/file_record_store.hpp"
#include "storage/journal_store.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/journal.hpp"
#include "workspace/operation_gate.hpp"
#include "workspace/recycle.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::read_file;
using testing::write_file;

class Journal : public testing::WorkspaceTest {
 protected:
  fs::path folder() const { return root() / "教学"; }
  // Returns the rows still marked incomplete; an empty list means every operation the test opened
  // has been closed.
  std::vector<storage::IncompleteFileOperation> open_rows() {
    auto rows = storage::list_incomplete_file_operations(*ws->database);
    EXPECT_TRUE(rows);
    return *rows;
  }
};

TEST_F(Journal, AutoRenameCountsUpFromTheFirstCopyName) {
  write_file(folder() / "Report.docx", "r");
  auto first = resolve_target_conflict(*ws, folder(), "Report.docx", ConflictPolicy::AutoRename);
  ASSERT_TRUE(first);
  // The first rename puts the copy suffix before the extension.
  EXPECT_EQ(first->target_path, folder() / "Report - 副本.docx");
  EXPECT_FALSE(first->replaced_entry);
  write_file(first->target_path, "r");
  auto second = resolve_target_conflict(*ws, folder(), "Report.docx", ConflictPolicy::AutoRename);
  ASSERT_TRUE(second);
  // Once the plain copy name is taken, counting continues at 2 rather than 1.
  EXPECT_EQ(second->target_path, folder() / "Report - 副本 2.docx");
  fs::create_directories(folder() / "Unit 3");
  auto dir_copy = resolve_target_conflict(*ws, folder(), "Unit 3", ConflictPolicy::AutoRename);
  ASSERT_TRUE(dir_copy);
  // A folder name has no extension, so the suffix goes at the very end.
  EXPECT_EQ(dir_copy->target_path, folder() / "Unit 3 - 副本");
}

TEST_F(Journal, AFreeNameIsUsedAsItIsUnderEveryPolicy) {
  for (auto policy : {ConflictPolicy::AutoRename, ConflictPolicy::Replace, ConflictPolicy::Cancel}) {
    auto r = resolve_target_conflict(*ws, folder(), "new.txt", policy);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->target_path, folder() / "new.txt");
    EXPECT_FALSE(r->replaced_entry);
  }
  // An empty name, a name with a separator and ".." are all refused before any policy applies.
  for (const char* bad : {"", "a/b", ".."}) {
    auto r = resolve_target_conflict(*ws, folder(), bad, ConflictPolicy::AutoRename);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "名称为空或包含系统不允许的字符。");
  }
  write_file(folder() / "taken.txt", "t");
  auto cancel = resolve_target_conflict(*ws, folder(), "taken.txt", ConflictPolicy::Cancel);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().code, "TARGET_CONFLICT");
  EXPECT_EQ(cancel.error().message, "目标已有同名内容，已取消操作。");
}

TEST_F(Journal, ReplaceRecordsTheOccupantAndSendsItToTheRecycleBin) {
  write_file(folder() / "taken.txt", "old");
  auto r = resolve_target_conflict(*ws, folder(), "taken.txt", ConflictPolicy::Replace);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->replaced_entry);
  EXPECT_FALSE(fs::exists(folder() / "taken.txt"));
  // The occupant is kept in the recycle bin, and replaced_entry records where it went.
  EXPECT_EQ(read_file(r->replaced_entry->recycle_path), "old");
  // Undoing it puts the occupant back.
  ASSERT_TRUE(restore_replaced_target(*ws, r->replaced_entry));
  EXPECT_EQ(read_file(folder() / "taken.txt"), "old");
}

TEST_F(Journal, ReplaceNeverSendsTheSourceItselfToTheRecycleBin) {
  write_file(folder() / "a.docx", "a");
  write_file(folder() / "Unit" / "inner.docx", "i");
  struct Case {
    fs::path target_folder;
    std::string name;
    fs::path source;
  };
  // Each case would make Replace recycle the source itself, a folder holding it or something
  // inside it, so every case must fail with TARGET_CONFLICT and the bin must stay empty.
  const Case cases[] = {
      {folder(), "a.docx", folder() / "a.docx"},                    // onto its own name
      {folder(), "Unit", folder() / "Unit" / "inner.docx"},         // onto the folder that holds it
      {folder() / "Unit", "inner.docx", folder() / "Unit"},         // onto something inside it
  };
  for (const auto& c : cases) {
    auto r = resolve_target_conflict(*ws, c.target_folder, c.name, ConflictPolicy::Replace, c.source);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "TARGET_CONFLICT");
  }
  EXPECT_EQ(read_file(folder() / "a.docx"), "a");
  EXPECT_EQ(read_file(folder() / "Unit" / "inner.docx"), "i");
  auto entries = storage::list_recycle_entries(*ws->database);
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(Journal, AbortClosesTheRowAndRemovesOnlyWhatTheOperationWrote) {
  // Another program took the final name between the check and the commit.
  write_file(folder() / "final.txt", "someone else's");
  const fs::path temp = temp_path_in(folder());
  write_file(temp, "ours");
  // The row names temp as the only item this operation wrote.
  auto op = begin_file_operation(*ws, "copy", folder() / "src.txt", folder() / "final.txt", temp);
  ASSERT_TRUE(op);
  // With no committed target, the abort removes temp, leaves final.txt untouched because this
  // operation never wrote it, closes the row and returns the failure it was given.
  auto r = abort_file_operation(*ws, *op, std::nullopt, temp, std::nullopt,
                                fail(app_error("TEMP_WRITE_FAILED", "复制内容已校验，但无法提交正式文件名。", true)),
                                "复制完成，源文件保持不变。");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(read_file(folder() / "final.txt"), "someone else's");
  EXPECT_TRUE(open_rows().empty());

  auto rec = upsert_file_record(*ws, folder() / "final.txt", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(rec);
  auto op2 = begin_file_operation(*ws, "copy", std::nullopt, folder() / "final.txt", temp_path_in(folder()));
  ASSERT_TRUE(op2);
  // Passing a record instead of a failure makes the abort return a success outcome built from that
  // record; its JSON is checked below.
  auto ok = abort_file_operation(*ws, *op2, folder() / "final.txt", temp_path_in(folder()), std::nullopt, *rec,
                                 "复制完成，源文件保持不变。");
  ASSERT_TRUE(ok);
  std::string json;
  write_file_operation_outcome(json, *ok);
  EXPECT_TRUE(json.starts_with("{\"operationId\":\"" + *op2 + "\",\"record\":{\"id\":\"" + rec->id + "\""));
  EXPECT_TRUE(json.ends_with(",\"partial\":false,\"message\":\"复制完成，源文件保持不变。\"}"));
}

TEST_F(Journal, RecoveryRemovesOnlyOurTemporaryItems) {
  const fs::path ours = temp_path_in(folder());
  fs::create_directories(ours / "deep");
  write_file(ours / "deep" / "part", "half");
  // notes.tmp looks temporary but was not named by temp_path_in, so recovery closes its row
  // without deleting the file.
  write_file(folder() / "notes.tmp", "not ours by name");
  ASSERT_TRUE(begin_file_operation(*ws, "copy", folder() / "a", folder() / "b", ours));
  ASSERT_TRUE(begin_file_operation(*ws, "copy", folder() / "a", folder() / "b", folder() / "notes.tmp"));
  // This temporary path was never created, so its row closes without counting as a removal.
  ASSERT_TRUE(begin_file_operation(*ws, "copy", folder() / "a", folder() / "b", temp_path_in(folder())));
  auto partial = begin_file_operation(*ws, "move", folder() / "a", folder() / "b", std::nullopt);
  ASSERT_TRUE(partial);
  // A row already marked partial is also closed. That gives 4 recovered rows (three copies plus
  // this move), and only "ours" existed to be removed, so the removal count is 1.
  ASSERT_TRUE(set_file_operation_state(*ws, *partial, "partial", std::string("SOURCE_DELETE_FAILED"), false));

  auto report = recover_interrupted_operations(*ws);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->recovered_operations, 4u);
  EXPECT_EQ(report->removed_temp_files, 1u);
  EXPECT_TRUE(report->unresolved_operation_ids.empty());
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_EQ(read_file(folder() / "notes.tmp"), "not ours by name");
  EXPECT_TRUE(open_rows().empty());

  // A second pass finds no open rows, and its report writes as zeros and an empty list.
  auto empty = recover_interrupted_operations(*ws);
  ASSERT_TRUE(empty);
  std::string json;
  write_recovery_report(json, *empty);
  EXPECT_EQ(json, R"({"recoveredOperations":0,"removedTempFiles":0,"unresolvedOperationIds":[]})");
}

TEST_F(Journal, ARowWhoseTemporaryItemCannotBeRemovedStaysOpen) {
  const fs::path stuck = temp_path_in(folder());
  write_file(stuck, "x");
  auto op = begin_file_operation(*ws, "copy", std::nullopt, folder() / "b", stuck);
  ASSERT_TRUE(op);
  {
    testing::FaultFileSystem faults;
    ScopedFileSystem seam(faults);
    // Every remove through the seam fails with EBUSY, so the temporary file stays, its row stays
    // open and its id is reported as unresolved.
    faults.fail_when = [](const testing::SeamCall& c) { return c.op == "remove" ? EBUSY : 0; };
    auto report = recover_interrupted_operations(*ws);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->unresolved_operation_ids, std::vector<std::string>{*op});
    EXPECT_EQ(report->recovered_operations, 0u);
  }
  // Once the seam's scope has ended, removal works and the same row is recovered on the next pass.
  auto again = recover_interrupted_operations(*ws);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->recovered_operations, 1u);
  EXPECT_EQ(again->removed_temp_files, 1u);
}

TEST_F(Journal, RecoveryWaitsForARunningOperation) {
  const fs::path temp = temp_path_in(folder());
  std::promise<void> started;
  std::promise<void> release;
  std::thread operation([&] {
    // The gate is held for the whole operation, from opening the row to marking it completed.
    const OperationGate gate = enter_file_operation(root());
    auto op = begin_file_operation(*ws, "copy", std::nullopt, folder() / "b.txt", temp);
    write_file(temp, "being written");
    started.set_value();
    release.get_future().wait();
    ASSERT_TRUE(op);
    ASSERT_EQ(commit_rename(temp, folder() / "b.txt"), 0);
    ASSERT_TRUE(set_file_operation_state(*ws, *op, "completed", std::nullopt, true));
  });
  started.get_future().wait();
  auto recovery = std::async(std::launch::async, [&] { return recover_interrupted_operations(*ws); });
  // While the operation holds the gate, recovery must not touch its temporary file.
  EXPECT_EQ(recovery.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(temp));
  release.set_value();
  operation.join();
  auto report = recovery.get();
  ASSERT_TRUE(report);
  // By the time recovery gets the gate, the row is completed, so it recovers nothing and the
  // committed file keeps its contents.
  EXPECT_EQ(report->recovered_operations, 0u);
  EXPECT_EQ(read_file(folder() / "b.txt"), "being written");
}

}  // namespace
}  // namespace qv::workspace
