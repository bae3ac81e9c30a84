/*
 * Tests copy_path and import_path against a workspace fixture, copying from a granted outside
 * folder into the workspace folder 教学. For each copy they check the copied bytes, the file record,
 * the journal row and the import log. The CopyOps fixture calls copy_path with a fixed owner
 * ("task", "t-1"), and log_lines reads the import log back one JSON line at a time, keeping only
 * each line's payload. ReplaceFailures runs one Replace copy per case with one injected failure,
 * either a database refusal or a file-system seam error, and requires the replaced item to come
 * back whole. Imports builds ImportRequest values around a single outside file to test mode
 * checks, log stages and blocked items during a move.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "core/json.hpp"
#include "storage/recycle_store.hpp"
#include "workspace/copy_ops.hpp"
#include "workspace/import_log.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::tree_listing;
using testing::write_file;

class CopyOps : public testing::FileOpsTest {
 protected:
  // Every copy() call targets this folder, so conflicts and renames in the tests below all happen
  // inside it.
  fs::path teaching() const { return root() / "教学"; }
  // The skip options pass straight through, so tests can name blocked paths to leave out or skip
  // them all.
  Result<FileOperationOutcome> copy(const fs::path& source, ConflictPolicy policy = ConflictPolicy::AutoRename,
                                    const SkipOptions& skip = {}) {
    return copy_path(*ws, source, teaching(), policy, "task", std::string("t-1"), skip);
  }
  // Yields an empty vector when the log file is absent, because getline fails at once on a stream
  // that never opened.
  std::vector<Json> log_lines() {
    std::vector<Json> out;
    std::ifstream in(import_log_path(root()));
    // Each log line is parsed on its own and reduced to its "payload" object, so indexes match the
    // order stages were written.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line)["payload"]);
    return out;
  }
};

// A plain copy leaves the source as it was, opens and closes exactly one "copy" journal row, and
// leaves no temporary item in the workspace.
TEST_F(CopyOps, AFileFromAGrantedFolderIsCopiedRecordedAndJournalled) {
  write_file(outside / "plan.docx", "lesson plan");
  auto r = copy(outside / "plan.docx");
  ASSERT_TRUE(r) << r.error().code << " " << r.error().message;
  EXPECT_EQ(r->message, "复制完成，源文件保持不变。");
  EXPECT_FALSE(r->partial);
  EXPECT_EQ(read_file(teaching() / "plan.docx"), "lesson plan");
  EXPECT_EQ(read_file(outside / "plan.docx"), "lesson plan");
  EXPECT_EQ(r->record.absolute_path, (teaching() / "plan.docx").string());
  EXPECT_EQ(r->record.relative_path, "教学/plan.docx");
  EXPECT_EQ(r->record.owner_type, "task");
  EXPECT_EQ(r->record.owner_id, "t-1");
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, r->operation_id);
  EXPECT_EQ(rows[0].type, "copy");
  EXPECT_EQ(rows[0].state, "completed");
  EXPECT_TRUE(rows[0].closed);
  EXPECT_TRUE(temporaries(root()).empty());
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // copy_path on its own writes only the validation stage; the backend_received and completed
  // stages come from import_path, as the Imports tests show.
  EXPECT_EQ(lines[0]["stage"], "copy_path_validation");
  EXPECT_EQ(lines[0]["sourceNormalized"], (outside / "plan.docx").string());
}

// Only a.pptx, sub/ and sub/b.docx are expected in the copy, so the "~$" owner file and the
// symlink are left out.
TEST_F(CopyOps, AFolderIsRecordedWithEverythingBelowIt) {
  write_file(outside / "Unit 3" / "a.pptx", "slides");
  write_file(outside / "Unit 3" / "sub" / "b.docx", "doc");
  write_file(outside / "Unit 3" / "~$b.docx", "owner file");
  // The link points outside every granted folder; the listing on the next lines shows the copy
  // does not follow or reproduce it.
  fs::create_symlink("/etc/hostname", outside / "Unit 3" / "link");
  auto r = copy(outside / "Unit 3");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->record.is_directory);
  EXPECT_EQ(tree_listing(teaching() / "Unit 3"), (std::vector<std::string>{"a.pptx", "sub/", "sub/b.docx"}));
  // Each copied item, including the nested folder itself, must have its own active record.
  for (const char* rel : {"Unit 3/a.pptx", "Unit 3/sub", "Unit 3/sub/b.docx"}) {
    EXPECT_TRUE(active_at(teaching() / rel)) << rel;
  }
}

// Each refusal below must happen before any journal row is written, which the final two checks
// confirm.
TEST_F(CopyOps, SourcesAndTargetsOutsideWhatTheUserMayReachAreRefused) {
  const fs::path hidden = dir / "not-granted";
  write_file(hidden / "secret.txt", "s");
  auto r = copy(hidden / "secret.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(r.error().message, "该路径不在主工作区或已绑定目录中，未执行操作。");

  // A granted folder is a source, never a target.
  write_file(outside / "a.txt", "a");
  // The source here is inside the workspace and the target is the granted outside folder; the
  // refusal shows a grant only allows reading.
  auto t = copy_path(*ws, root() / "资源", outside, ConflictPolicy::AutoRename, "none", std::nullopt, {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, "PATH_NOT_AUTHORIZED");
  auto missing = copy(outside / "absent.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "FILE_NOT_FOUND");
  // A folder into itself would meet its own copy while it is walked.
  fs::create_directories(teaching() / "Unit" / "inner");
  // The target lies inside the source; it is refused with PATH_NOT_AUTHORIZED rather than a
  // separate error code.
  auto self = copy_path(*ws, teaching() / "Unit", teaching() / "Unit" / "inner", ConflictPolicy::AutoRename, "none",
                        std::nullopt, {});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().code, "PATH_NOT_AUTHORIZED");
  // The listing proves the refused self-copy created nothing inside Unit.
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(tree_listing(teaching()), (std::vector<std::string>{"Unit/", "Unit/inner/"}));
}

// The cases run in order against one occupied name: the two AutoRename copies take "a - 副本.txt"
// and then "a - 副本 2.txt", Cancel fails, and Replace overwrites the original a.txt.
TEST_F(CopyOps, ConflictPolicies) {
  const FileRecord old = add(teaching() / "a.txt", "old");
  write_file(outside / "a.txt", "new");

  auto renamed = copy(outside / "a.txt", ConflictPolicy::AutoRename);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->record.file_name, "a - 副本.txt");
  auto again = copy(outside / "a.txt", ConflictPolicy::AutoRename);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->record.file_name, "a - 副本 2.txt");

  auto cancelled = copy(outside / "a.txt", ConflictPolicy::Cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "TARGET_CONFLICT");

  auto replaced = copy(outside / "a.txt", ConflictPolicy::Replace);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(read_file(teaching() / "a.txt"), "new");
  // The displaced item is not deleted; its record becomes "trashed" and it gains one recycle
  // entry.
  EXPECT_EQ(record(old.id).status, "trashed");
  EXPECT_EQ(recycle_entries(), 1u);
}

// A "replace" sends the existing item to the recycle bin before the copy runs; every
// failure after that must bring it back under its name, with its record.
struct ReplaceFailure {
  // Used both as the generated test name and by PrintTo.
  const char* name;
  // Passed to refuse(); when set, the database rejects the matching insert.
  const char* trigger;  // a refusal by the database, or none
  // Becomes FaultFileSystem::fail_when; a nonzero return is the errno the faulted call fails with.
  std::function<int(const testing::SeamCall&)> seam;
  // The error code the copy must report.
  const char* code;
  // False when the failure stops the journal row itself from being written, so no "copy" row is
  // expected.
  bool journalled;
};

// Makes gtest print the case by its name instead of its raw bytes.
void PrintTo(const ReplaceFailure& c, std::ostream* os) { *os << c.name; }

class ReplaceFailures : public CopyOps, public ::testing::WithParamInterface<ReplaceFailure> {};

TEST_P(ReplaceFailures, PutTheReplacedItemBack) {
  const ReplaceFailure& c = GetParam();
  const FileRecord old = add(teaching() / "a.txt", "old content");
  write_file(outside / "a.txt", "new");
  if (c.trigger) refuse("refusal", c.trigger);
  FaultFileSystem faults;
  faults.fail_when = c.seam;
  // Declared outside the block so the result outlives the seam; the block ends the
  // ScopedFileSystem before the checks, so the reads below use the real file system.
  Result<FileOperationOutcome> r = fail(AppError{});
  {
    ScopedFileSystem seam(faults);
    r = copy(outside / "a.txt", ConflictPolicy::Replace);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, c.code) << r.error().message;
  EXPECT_EQ(read_file(teaching() / "a.txt"), "old content");
  EXPECT_EQ(record(old.id).status, "active");
  EXPECT_EQ(record(old.id).absolute_path, (teaching() / "a.txt").string());
  EXPECT_EQ(recycle_entries(), 0u);
  // No temporary item and no renamed copy may remain; the folder must hold exactly the original
  // a.txt.
  EXPECT_TRUE(temporaries(teaching()).empty());
  EXPECT_EQ(tree_listing(teaching()), std::vector<std::string>{"a.txt"});
  const auto rows = journal();
  // Only "copy" rows are counted, because the recycle step of a replace may write rows of its own.
  std::size_t copies = 0;
  for (const auto& row : rows) {
    if (row.type != "copy") continue;
    ++copies;
    EXPECT_EQ(row.state, "failed");
    EXPECT_EQ(row.error_code, c.code);
    EXPECT_TRUE(row.closed);
  }
  EXPECT_EQ(copies, c.journalled ? 1u : 0u);
}

// Fails the first call `op` on a path directly in the target folder "教学" (the
// copy's own step; later calls, such as those of the undo, run).
std::function<int(const testing::SeamCall&)> once_in_target_folder(std::string_view op, int err) {
  // Shared through a pointer so every copy of the returned std::function sees one flag; only the
  // first matching call fails, and the undo's later calls in the same folder go through.
  auto done = std::make_shared<bool>(false);
  return [=](const testing::SeamCall& call) {
    if (*done || call.op != op || !call.path) return 0;
    // A free_space call's path is the folder itself, while file calls carry the item's path, so
    // its parent is the folder to compare.
    const fs::path folder = op == "free_space" ? *call.path : call.path->parent_path();
    if (folder.filename() != "教学") return 0;
    // Only items named with the ".qv-tmp-" prefix are faulted, so the move of the existing a.txt
    // to the recycle bin is never hit.
    if (op != "free_space" && !call.path->filename().string().starts_with(".qv-tmp-")) return 0;
    *done = true;
    return err;
  };
}

// JournalInsert fails before any row exists; the rest fail after it. The Record trigger matches
// size_bytes = 3, which is the size of the new content "new", not the 11-byte "old content".
INSTANTIATE_TEST_SUITE_P(
    Copy, ReplaceFailures,
    ::testing::Values(
        ReplaceFailure{"JournalInsert", "INSERT ON file_operations WHEN NEW.operation_type = 'copy'", nullptr,
                       "DATABASE_WRITE_FAILED", false},
        ReplaceFailure{"TemporaryFile", nullptr, once_in_target_folder("open", EIO), "TEMP_WRITE_FAILED", true},
        ReplaceFailure{"Commit", nullptr, once_in_target_folder("rename", EIO), "TEMP_WRITE_FAILED", true},
        ReplaceFailure{"Space", nullptr, once_in_target_folder("free_space", ENOSPC), "DISK_SPACE_INSUFFICIENT", true},
        ReplaceFailure{"Record", "INSERT ON file_records WHEN NEW.size_bytes = 3", nullptr, "DATABASE_WRITE_FAILED",
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The seam fails every open of held.txt with EACCES, so it stays blocked through all three copies.
TEST_F(CopyOps, BlockedItemsStopTheCopyUnlessTheyAreSkipped) {
  write_file(outside / "Unit" / "a.txt", "a");
  write_file(outside / "Unit" / "held.txt", "held");
  const fs::path held = outside / "Unit" / "held.txt";
  FaultFileSystem faults;
  faults.fail_when = [&](const testing::SeamCall& call) {
    return call.op == "open" && call.path && *call.path == held ? EACCES : 0;
  };
  ScopedFileSystem seam(faults);

  // With no skip options the copy stops, reports which item blocked it and that it may be skipped,
  // and creates nothing in the target.
  auto asked = copy(outside / "Unit");
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, "PERMISSION_DENIED");
  ASSERT_TRUE(asked.error().details);
  EXPECT_EQ((*asked.error().details)["blockedPath"], held.string());
  EXPECT_EQ((*asked.error().details)["blockedName"], "held.txt");
  EXPECT_EQ((*asked.error().details)["canSkip"], true);
  EXPECT_FALSE(fs::exists(teaching() / "Unit"));

  SkipOptions listed;
  // Skip keys are matched against the blocked item's full path as a string.
  listed.skip_keys.insert(held.string());
  auto skipped = copy(outside / "Unit", ConflictPolicy::AutoRename, listed);
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_EQ(tree_listing(teaching() / "Unit"), std::vector<std::string>{"a.txt"});

  SkipOptions all;
  all.skip_all = true;
  auto everything = copy(outside / "Unit", ConflictPolicy::AutoRename, all);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->message, "复制完成，源文件保持不变。");
  // The earlier skipped copy already created Unit, so AutoRename gives this one "Unit - 副本".
  EXPECT_EQ(tree_listing(teaching() / "Unit - 副本"), std::vector<std::string>{"a.txt"});
}

// Skipping the only file leaves no copied content, so the commit step fails and the journal row is
// closed as failed.
TEST_F(CopyOps, ASkippedSingleFileLeavesNothingToCommit) {
  write_file(outside / "a.txt", "a");
  SkipOptions skip;
  skip.skip_keys.insert((outside / "a.txt").string());
  auto r = copy(outside / "a.txt", ConflictPolicy::AutoRename, skip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "复制内容已校验，但无法提交正式文件名。");
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].state, "failed");
  EXPECT_TRUE(tree_listing(teaching()).empty());
}

class Imports : public CopyOps {
 protected:
  // Each request imports outside/a.txt into 教学; the owner type defaults to "none".
  ImportRequest request(std::string ui_mode, std::string mode, std::string owner = "none") {
    ImportRequest r;
    r.ui_mode = std::move(ui_mode);
    r.mode = std::move(mode);
    r.source_path = (outside / "a.txt").string();
    r.target_directory = teaching().string();
    r.owner_type = std::move(owner);
    return r;
  }
  void SetUp() override {
    CopyOps::SetUp();
    // Written after the base SetUp, so the outside folder already exists and is granted.
    write_file(outside / "a.txt", "a");
  }
};

// Both refusals here are logged at the backend_received stage only, and neither writes a journal
// row or copies a file.
TEST_F(Imports, ModesMustAgreeAndBeKnown) {
  auto mismatch = import_path(*ws, request("copy", "move"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "INVALID_ARGUMENT");
  EXPECT_EQ(mismatch.error().message, "导入方式在前端选择与命令参数之间不一致，已停止操作。");
  EXPECT_EQ(*mismatch.error().details, (Json{{"mode", "move"}, {"uiMode", "copy"}}));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["stage"], "backend_received");

  // Modes are compared case-sensitively, so "Copy" is refused even though the UI mode and the mode
  // agree.
  auto capital = import_path(*ws, request("Copy", "Copy"));
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().message, "导入方式必须是 copy 或 move。");
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(fs::exists(teaching() / "a.txt"));
}

// The first import copies a.txt, which makes the Cancel import further down conflict on the same
// name.
TEST_F(Imports, TheLogFollowsEveryImportButPrivateOnes) {
  ASSERT_TRUE(import_path(*ws, request("copy", "copy")));
  std::vector<std::string> stages;
  for (const auto& l : log_lines()) stages.push_back(l["stage"]);
  EXPECT_EQ(stages, (std::vector<std::string>{"backend_received", "copy_path_validation", "completed"}));

  fs::remove(import_log_path(root()));
  // With owner type identity_material only copy_path's own validation line is written, so
  // import_path's stages are left out of the log.
  ASSERT_TRUE(import_path(*ws, request("copy", "copy", "identity_material")));
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0]["stage"], "copy_path_validation");

  fs::remove(import_log_path(root()));
  // This a.txt clashes with the first import's copy; the three lines are backend_received,
  // copy_path_validation and rejected, and the rejected line carries the error code.
  auto refused = import_path(*ws, [&] {
    auto r = request("copy", "copy");
    r.conflict = ConflictPolicy::Cancel;
    return r;
  }());
  ASSERT_FALSE(refused);
  ASSERT_EQ(log_lines().size(), 3u);
  EXPECT_EQ(log_lines()[2]["stage"], "rejected");
  EXPECT_EQ(log_lines()[2]["errorCode"], "TARGET_CONFLICT");

  // Without the logs folder the import goes on unlogged.
  fs::remove_all(root() / ".quorvane" / "logs");
  auto r = request("move", "move");
  EXPECT_TRUE(import_path(*ws, r));
  EXPECT_FALSE(fs::exists(outside / "a.txt"));
}

// SkipAll is asked for, yet a move must stop at the held file; nothing moves, even the unblocked
// a.txt, and no journal row is opened.
TEST_F(Imports, AMoveImportNeverSkipsABlockedItem) {
  write_file(outside / "Unit" / "a.txt", "a");
  write_file(outside / "Unit" / "deep" / "held.txt", "held");
  testing::HeldFile held(outside / "Unit" / "deep" / "held.txt", testing::HoldKind::OfdWrite);
  ASSERT_TRUE(held.holding());
  auto r = request("move", "move");
  r.source_path = (outside / "Unit").string();
  r.blocked_policy = BlockedPolicy::SkipAll;
  auto moved = import_path(*ws, r);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "FILE_IN_USE");
  EXPECT_EQ((*moved.error().details)["blockedPath"], (outside / "Unit" / "deep" / "held.txt").string());
  EXPECT_TRUE(fs::exists(outside / "Unit" / "a.txt"));
  EXPECT_FALSE(fs::exists(teaching() / "Unit"));
  EXPECT_TRUE(journal().empty());
}

}  // namespace
}  // namespace qv::workspace
