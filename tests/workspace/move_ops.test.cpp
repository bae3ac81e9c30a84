/*
 * Tests move_path on a workspace fixture: a move carries the item's file record and journal row
 * along, refuses sources outside the authorised roots or inside the workspace's own structure,
 * follows the chosen conflict policy, and after each failure leaves the source and any replaced
 * item as they were. Failures come from database triggers that refuse one write, or from a
 * FaultFileSystem whose predicate returns an errno for a chosen operation and path while a
 * ScopedFileSystem is alive. A parameterised suite checks that a file held by another process
 * blocks delete, rename and move alike with FILE_IN_USE.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/json.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_records.hpp"
#include "workspace/move_ops.hpp"
#include "workspace/recycle.hpp"
#include "workspace/rename_ops.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::tree_listing;
using testing::write_file;

// Every test starts with 教学 and 教学/Sub under the workspace root. The move helper defaults to
// AutoRename and owner "none", which keeps the record's current owner.
class MoveOps : public testing::FileOpsTest {
 protected:
  fs::path teaching() const { return root() / "教学"; }
  fs::path sub() const { return root() / "教学" / "Sub"; }
  void SetUp() override {
    FileOpsTest::SetUp();
    // create_directories makes both levels at once, so 教学 exists too.
    fs::create_directories(sub());
  }
  Result<FileOperationOutcome> move(const fs::path& source, const fs::path& folder,
                                    ConflictPolicy policy = ConflictPolicy::AutoRename, std::string_view owner = "none",
                                    std::optional<std::string> owner_id = std::nullopt) {
    return move_path(*ws, source, folder, policy, owner, owner_id);
  }
};

TEST_F(MoveOps, TheRecordTravelsWithTheItem) {
  const FileRecord before = add(teaching() / "a.docx", "plan", "task", std::string("t-9"));
  auto r = move(teaching() / "a.docx", sub());
  ASSERT_TRUE(r) << r.error().code << " " << r.error().message;
  EXPECT_EQ(r->message, "移动完成，目标校验成功后才删除源文件。");
  EXPECT_FALSE(r->partial);
  // tree_listing is relative to its argument and marks folders with a trailing slash, so this
  // shows a.docx gone from 教学 and present in Sub.
  EXPECT_EQ(tree_listing(teaching()), (std::vector<std::string>{"Sub/", "Sub/a.docx"}));
  // The record is updated in place rather than replaced: id and created_at stay, and both paths
  // change, the relative one measured from the workspace root.
  EXPECT_EQ(r->record.id, before.id);
  EXPECT_EQ(r->record.owner_type, "task");  // "none" keeps the owner
  EXPECT_EQ(r->record.owner_id, "t-9");
  EXPECT_EQ(r->record.absolute_path, (sub() / "a.docx").string());
  EXPECT_EQ(r->record.relative_path, "教学/Sub/a.docx");
  EXPECT_EQ(r->record.created_at, before.created_at);
  // A successful move writes exactly one journal row, of type move and in state completed, and
  // leaves no temporary copy anywhere under the root.
  const auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "move");
  EXPECT_EQ(rows[0].state, "completed");
  EXPECT_TRUE(temporaries(root()).empty());

  // A given owner replaces the record's one.
  auto owned = move(sub() / "a.docx", teaching(), ConflictPolicy::AutoRename, "material", std::string("m-1"));
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->record.id, before.id);
  EXPECT_EQ(owned->record.owner_type, "material");
}

// A folder move must carry everything, including an owner file (~$…), a .tmp file and a relative
// symlink, all of which the name rules would otherwise treat as transient or special.
TEST_F(MoveOps, AFolderTakesEverythingWithIt) {
  write_file(teaching() / "Unit 3" / "plan.docx", "plan");
  write_file(teaching() / "Unit 3" / "~$plan.docx", "owner file");
  write_file(teaching() / "Unit 3" / "deep" / "x.tmp", "scratch");
  fs::create_symlink("plan.docx", teaching() / "Unit 3" / "alias");
  // The listing is taken before the move and compared with the moved copy, so a relative link must
  // still read plan.docx.
  const auto listing = tree_listing(teaching() / "Unit 3");
  auto r = move(teaching() / "Unit 3", sub());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(teaching() / "Unit 3"));
  EXPECT_EQ(tree_listing(sub() / "Unit 3"), listing);  // transient files and links kept
}

// The fixture's outside folder is accepted as a source, while a sibling folder under dir is not:
// the refused move leaves that source intact and creates nothing in the target.
TEST_F(MoveOps, SourcesTheUserNeverPickedAreNotRemoved) {
  write_file(outside / "picked.txt", "p");
  auto granted = move(outside / "picked.txt", teaching());
  ASSERT_TRUE(granted) << granted.error().message;
  EXPECT_FALSE(fs::exists(outside / "picked.txt"));
  EXPECT_EQ(read_file(teaching() / "picked.txt"), "p");

  write_file(dir / "elsewhere" / "x.txt", "x");
  auto refused = move(dir / "elsewhere" / "x.txt", teaching());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(read_file(dir / "elsewhere" / "x.txt"), "x");
  EXPECT_FALSE(fs::exists(teaching() / "x.txt"));
}

// Five refused pairs: the root itself, its data folder, the recycle folder, a folder into its own
// descendant and a folder into itself.
TEST_F(MoveOps, TheWorkspaceOwnStructureStaysPut) {
  write_file(teaching() / "Unit" / "a.txt", "a");
  fs::create_directories(teaching() / "Unit" / "inner");
  const auto before = tree_listing(root());
  for (const auto& [source, folder] : std::vector<std::pair<fs::path, fs::path>>{
           {root(), teaching()},
           {root() / ".quorvane", teaching()},
           {root() / ".quorvane" / "recycle", teaching()},
           {teaching() / "Unit", teaching() / "Unit" / "inner"},
           {teaching() / "Unit", teaching() / "Unit"}}) {
    auto r = move(source, folder);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED") << source;
  }
  EXPECT_EQ(tree_listing(root()), before);
  // No journal row is written, so these refusals happen before any journaling starts.
  EXPECT_TRUE(journal().empty());
}

TEST_F(MoveOps, ConflictPolicies) {
  const FileRecord a = add(teaching() / "a.docx", "moving");
  const FileRecord there = add(sub() / "a.docx", "already there");

  // Cancel fails with TARGET_CONFLICT and leaves the source untouched.
  auto cancelled = move(teaching() / "a.docx", sub(), ConflictPolicy::Cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().code, "TARGET_CONFLICT");
  EXPECT_EQ(read_file(teaching() / "a.docx"), "moving");

  // AutoRename takes the first conflict name, so the record keeps its id under a new file name.
  auto renamed = move(teaching() / "a.docx", sub(), ConflictPolicy::AutoRename);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->record.file_name, "a - 副本.docx");
  EXPECT_EQ(renamed->record.id, a.id);

  // Into its own folder: "replace" would recycle the item itself, so it is refused;
  // "auto_rename" amounts to a rename.
  auto self = move(sub() / "a - 副本.docx", sub(), ConflictPolicy::Replace);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().code, "TARGET_CONFLICT");
  EXPECT_EQ(read_file(sub() / "a - 副本.docx"), "moving");

  // The earlier a.docx now lives in Sub, so a fresh source is written for the Replace case.
  write_file(teaching() / "a.docx", "moving");
  auto over = move(teaching() / "a.docx", sub(), ConflictPolicy::Replace);
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(read_file(sub() / "a.docx"), "moving");
  // Replace sends the existing item to the recycle bin rather than deleting it: its record becomes
  // trashed and exactly one bin entry exists.
  EXPECT_EQ(record(there.id).status, "trashed");
  EXPECT_EQ(recycle_entries(), 1u);
}

// Every failure after "replace" sent the existing item to the recycle bin brings it back.
struct MoveFailure {
  const char* name;
  // Trigger clause handed to refuse; null means the database accepts every write.
  const char* trigger;
  // Builds the fault predicate from the target folder; null means no file-system fault.
  std::function<std::function<int(const testing::SeamCall&)>(const fs::path& target_folder)> seam;
  const char* code;
  const char* state;  // of the move's journal row, "" for none
};

// gtest calls PrintTo to print a parameter, so failure output shows only the case name.
void PrintTo(const MoveFailure& c, std::ostream* os) { *os << c.name; }

class MoveFailures : public MoveOps, public ::testing::WithParamInterface<MoveFailure> {};

// Each case moves a source over an existing item of different content with Replace and checks that
// both end up exactly as before.
TEST_P(MoveFailures, LeaveTheSourceAndPutTheReplacedItemBack) {
  const MoveFailure& c = GetParam();
  const FileRecord source = add(teaching() / "a.docx", "new");
  const FileRecord old = add(sub() / "a.docx", "old content");
  if (c.trigger) refuse("refusal", c.trigger);
  FaultFileSystem faults;
  if (c.seam) faults.fail_when = c.seam(sub());
  // Result has no empty state, so r starts as a failure and is assigned inside the block, keeping
  // the seam active only for the move call.
  Result<FileOperationOutcome> r = fail(AppError{});
  {
    ScopedFileSystem seam(faults);
    r = move(teaching() / "a.docx", sub(), ConflictPolicy::Replace);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, c.code) << r.error().message;
  EXPECT_EQ(read_file(teaching() / "a.docx"), "new");
  EXPECT_EQ(read_file(sub() / "a.docx"), "old content");
  EXPECT_EQ(record(source.id).absolute_path, (teaching() / "a.docx").string());
  EXPECT_EQ(record(source.id).status, "active");
  // Both records active and zero bin entries prove that the replaced item came back out of the
  // recycle bin.
  EXPECT_EQ(record(old.id).status, "active");
  EXPECT_EQ(recycle_entries(), 0u);
  EXPECT_TRUE(temporaries(root() / "教学").empty());
  // The last move row's state is kept; it stays empty when no move row was written, as in the
  // JournalInsert case.
  std::string state;
  for (const auto& row : journal())
    if (row.type == "move") state = row.state;
  EXPECT_EQ(state, c.state);
}

// Returns a predicate that fails only the first call whose op matches and whose path passes which,
// returning err once and 0 afterwards.
std::function<int(const testing::SeamCall&)> once(std::string_view op, int err,
                                                  std::function<bool(const fs::path&)> which) {
  // The flag lives in a shared_ptr because the lambda's call operator is const and every copy of
  // the std::function must see the same flag.
  auto done = std::make_shared<bool>(false);
  return [=](const testing::SeamCall& call) {
    // Returning 0 lets the call through unchanged; calls without a path never match.
    if (*done || call.op != op || !call.path || !which(*call.path)) return 0;
    *done = true;
    return err;
  };
}

// A temporary counts as in the folder only when it is a direct child whose name starts with
// .qv-tmp-.
bool temp_in(const fs::path& path, const fs::path& folder) {
  return path.parent_path() == folder && path.filename().string().starts_with(".qv-tmp-");
}

// JournalInsert fails before any row exists; Copy and Commit fail on opening or renaming the
// temporary in Sub and leave the row failed; Record refuses the record update and leaves it
// database_failed.
INSTANTIATE_TEST_SUITE_P(
    Move, MoveFailures,
    ::testing::Values(
        MoveFailure{"JournalInsert", "INSERT ON file_operations WHEN NEW.operation_type = 'move'", nullptr,
                    "DATABASE_WRITE_FAILED", ""},
        MoveFailure{"Copy", nullptr,
                    [](const fs::path& f) {
                      return once("open", EIO, [f](const fs::path& p) { return temp_in(p, f); });
                    },
                    "TEMP_WRITE_FAILED", "failed"},
        MoveFailure{"Commit", nullptr,
                    [](const fs::path& f) {
                      return once("rename", EIO, [f](const fs::path& p) { return temp_in(p, f); });
                    },
                    "TEMP_WRITE_FAILED", "failed"},
        MoveFailure{"Record",
                    "UPDATE OF absolute_path ON file_records WHEN NEW.absolute_path LIKE '%/Sub/a.docx' "
                    "AND OLD.absolute_path LIKE '%/教学/a.docx'",
                    nullptr, "DATABASE_WRITE_FAILED", "database_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both renaming and removing the source fail with EACCES, so the copy in Sub is complete but the
// source cannot be taken away.
TEST_F(MoveOps, ASourceThatCannotBeRemovedLeavesTwoCopiesAndSaysSo) {
  const FileRecord before = add(teaching() / "a.docx", "plan");
  const fs::path source = teaching() / "a.docx";
  FaultFileSystem faults;
  faults.fail_when = [&](const testing::SeamCall& call) {
    return (call.op == "rename" || call.op == "remove") && call.path && *call.path == source ? EACCES : 0;
  };
  Result<FileOperationOutcome> r = fail(AppError{});
  {
    ScopedFileSystem seam(faults);
    r = move(source, sub());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SOURCE_DELETE_FAILED");
  EXPECT_EQ(r.error().message, "目标文件已完整生成，但源文件无法删除，当前形成两份文件，未标记为完整移动。");
  EXPECT_TRUE(r.error().retryable);
  // The details say the source is intact, name where the copy lies and say that the copy has no
  // record yet.
  EXPECT_EQ(*r.error().details, (Json{{"partial", true},
                                      {"sourceSafe", true},
                                      {"targetPath", (sub() / "a.docx").string()},
                                      {"targetRecorded", false}}));
  EXPECT_EQ(read_file(source), "plan");
  EXPECT_EQ(read_file(sub() / "a.docx"), "plan");
  EXPECT_EQ(record(before.id).absolute_path, source.string());  // the source keeps its record
  EXPECT_FALSE(active_at(sub() / "a.docx"));                      // the target has none yet
  auto rows = journal();
  ASSERT_EQ(rows.size(), 1u);
  // The row stays partial and open, so recovery still sees it.
  EXPECT_EQ(rows[0].state, "partial");
  EXPECT_EQ(rows[0].error_code, "SOURCE_DELETE_FAILED");
  EXPECT_FALSE(rows[0].closed);

  // Recovery counts the row as recovered but deletes neither copy.
  auto report = recover_interrupted_operations(*ws);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->recovered_operations, 1u);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::exists(sub() / "a.docx"));
}

TEST_F(MoveOps, ARecordThatCannotFollowRebuildsTheSource) {
  write_file(teaching() / "Unit" / "a.txt", "a");
  write_file(teaching() / "Unit" / "b" / "c.txt", "c");
  // A record for the folder itself, so the refused update concerns a folder record.
  auto unit = upsert_file_record(*ws, teaching() / "Unit", std::nullopt, "task", std::string("t"));
  ASSERT_TRUE(unit);
  const auto listing = tree_listing(teaching() / "Unit");
  // Every absolute_path update on file_records is refused, so the record cannot follow the moved
  // tree.
  refuse("refusal", "UPDATE OF absolute_path ON file_records");
  auto r = move(teaching() / "Unit", sub());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "DATABASE_WRITE_FAILED");
  // The source tree is rebuilt exactly, nothing is left in Sub, and the record still points at the
  // old place.
  EXPECT_EQ(tree_listing(teaching() / "Unit"), listing);
  EXPECT_FALSE(fs::exists(sub() / "Unit"));
  EXPECT_TRUE(temporaries(root() / "教学").empty());
  EXPECT_EQ(record(unit->id).absolute_path, (teaching() / "Unit").string());
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].state, "database_failed");
  EXPECT_EQ(journal()[0].error_code, "DATABASE_WRITE_FAILED");
}

// A record still on the target path whose file has vanished does not count as a conflict.
TEST_F(MoveOps, AStaleRecordOnTheTargetPathGivesWay) {
  const FileRecord stale = add(sub() / "a.docx", "gone");
  fs::remove(sub() / "a.docx");  // removed outside the program, not yet rescanned
  const FileRecord moving = add(teaching() / "a.docx", "plan");
  auto r = move(teaching() / "a.docx", sub());
  ASSERT_TRUE(r) << r.error().message;
  // The moving record takes the name a.docx, and the stale one is marked missing rather than
  // trashed.
  EXPECT_EQ(r->record.id, moving.id);
  EXPECT_EQ(record(stale.id).status, "missing");
}

// Another program holds the file: a delete, rename or move reports it and changes nothing.
struct HeldCase {
  testing::HoldKind hold;
  const char* operation;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.operation; }

class HeldFiles : public MoveOps, public ::testing::WithParamInterface<HeldCase> {};

// A folder and a file deep inside it are both recorded; the file is held for the whole loop, so
// the held descendant must also block operations on the folder.
TEST_P(HeldFiles, ReportFileInUseAndChangeNothing) {
  const HeldCase& c = GetParam();
  const fs::path held_path = teaching() / "Unit" / "deep" / "held.docx";
  write_file(teaching() / "Unit" / "free.txt", "free");
  write_file(held_path, "held");
  auto unit = upsert_file_record(*ws, teaching() / "Unit", std::nullopt, "none", std::nullopt);
  auto file = upsert_file_record(*ws, held_path, std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(unit && file);
  const auto before = tree_listing(root());
  testing::HeldFile held(held_path, c.hold);
  ASSERT_TRUE(held.holding());

  for (const auto& id : {unit->id, file->id}) {
    AppError error;
    const std::string op = c.operation;
    if (op == "delete") {
      auto r = move_to_recycle(*ws, id);
      ASSERT_FALSE(r);
      error = r.error();
    } else if (op == "rename") {
      // Each item gets its own new name; Cancel rules out any conflict handling.
      auto r = rename_managed_file(*ws, id, id == unit->id ? "Unit 4" : "other.docx", ConflictPolicy::Cancel);
      ASSERT_FALSE(r);
      error = r.error();
      EXPECT_EQ((*error.details)["blockedPath"], held_path.string());
    } else {
      // The move uses the record's current path, which the failed earlier iterations must not have
      // changed.
      auto r = move(record(id).absolute_path, sub());
      ASSERT_FALSE(r);
      error = r.error();
      EXPECT_EQ((*error.details)["blockedPath"], held_path.string());
      // Only move reports canSkip, alongside the blocked path.
      EXPECT_EQ((*error.details)["canSkip"], true);
    }
    EXPECT_EQ(error.code, "FILE_IN_USE") << op;
    EXPECT_EQ(error.message, "文件可能正在被其他程序使用。");
    EXPECT_TRUE(error.retryable);
  }
  // Nothing on disk changed and no journal row exists, so the in-use check runs before journaling.
  EXPECT_EQ(tree_listing(root()), before);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(record(file->id).status, "active");
  EXPECT_EQ(record(unit->id).absolute_path, (teaching() / "Unit").string());
}

// Two lock kinds times three operations, named like Ofd_delete or Flock_move.
INSTANTIATE_TEST_SUITE_P(Locks, HeldFiles,
                         ::testing::Values(HeldCase{testing::HoldKind::OfdWrite, "delete"},
                                           HeldCase{testing::HoldKind::OfdWrite, "rename"},
                                           HeldCase{testing::HoldKind::OfdWrite, "move"},
                                           HeldCase{testing::HoldKind::FlockExclusive, "delete"},
                                           HeldCase{testing::HoldKind::FlockExclusive, "rename"},
                                           HeldCase{testing::HoldKind::FlockExclusive, "move"}),
                         [](const auto& info) {
                           return std::string(info.param.hold == testing::HoldKind::OfdWrite ? "Ofd" : "Flock") + "_" +
                                  info.param.operation;
                         });

}  // namespace
}  // namespace qv::workspace
