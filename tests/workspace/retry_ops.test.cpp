/*
 * Tests retry_blocked_operation, which reruns a rename, move, replace or delete the user was
 * blocked on, and the check of each request field. A WorkspaceSource callback supplies the open
 * workspace, or an error when none is open. That makes the order of checks visible: simulated
 * failures, then the workspace, then the required fields. write_retry_operation_result serialises
 * the result with one key for each kind of outcome.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "workspace/retry_ops.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::read_file;
using testing::write_file;

// A value that is absent, empty or only white space fails with a non-retryable INVALID_ARGUMENT
// naming the field in details. The ideographic space U+3000 counts as white space. Any other value
// comes back as given, untrimmed.
TEST(RetryRequest, AFieldMustHoldMoreThanWhiteSpace) {
  for (const auto& value : std::vector<std::optional<std::string>>{std::nullopt, "", "   ", "\t\u3000\n"}) {
    auto r = validate_retry_request(value, "newName");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "INVALID_ARGUMENT");
    EXPECT_EQ(r.error().message, "重试请求缺少必要字段，未执行任何文件操作。");
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(*r.error().details, (Json{{"field", "newName"}}));
  }
  auto kept = validate_retry_request(std::string("  id  "), "recordId");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "  id  ");  // untrimmed
}

class Retry : public testing::FileOpsTest {
 protected:
  // Wraps the fixture's workspace in a source that always succeeds.
  WorkspaceSource open() {
    return [this]() -> Result<std::shared_ptr<storage::OpenWorkspace>> { return ws; };
  }
  // A source that always fails as if no workspace were open.
  static WorkspaceSource none() {
    return []() -> Result<std::shared_ptr<storage::OpenWorkspace>> {
      return fail(app_error("WORKSPACE_NOT_INITIALIZED", "请先选择或重新打开主工作区。", false));
    };
  }
  // A request of the given kind with every other field at its default.
  static RetryBlockedOperationRequest request(BlockedOperationKind kind) {
    RetryBlockedOperationRequest r;
    r.operation = kind;
    return r;
  }
};

// Each simulated failure is returned retryable, with simulated set in details, though neither a
// workspace nor a record id exists. So the simulation is checked before anything else.
TEST_F(Retry, SimulatedFailuresComeBeforeEverything) {
  struct Case {
    FailureSimulation simulation;
    const char* code;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           {FailureSimulation::FileInUse, "FILE_IN_USE", "文件可能正在被其他程序使用。"},
           {FailureSimulation::PermissionDenied, "PERMISSION_DENIED", "当前用户没有修改该文件的权限。"},
           {FailureSimulation::SaveReplacement, "FILE_CHANGED_DURING_OPERATION",
            "文件在保存瞬间被外部程序替换，本次操作已停止，请刷新后重试。"}}) {
    auto req = request(BlockedOperationKind::Delete);
    req.simulate_failure = c.simulation;
    auto r = retry_blocked_operation(req, none());  // no workspace, no record id
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().retryable);
    EXPECT_EQ(*r.error().details, (Json{{"simulated", true}}));
  }
  // With no simulation, the missing workspace is reported before the missing record id.
  auto missing = retry_blocked_operation(request(BlockedOperationKind::Rename), none());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "WORKSPACE_NOT_INITIALIZED");
}

// Each kind requires its own fields, and the first missing one is named. Rename needs recordId
// then newName; move and replace need sourcePath then targetDirectory. Delete needs only recordId
// and ignores the others. No journal row is written.
TEST_F(Retry, TheFirstMissingFieldIsNamed) {
  struct Case {
    BlockedOperationKind kind;
    std::optional<std::string> record_id, source, target, new_name;
    const char* field;
  };
  for (const auto& c : std::vector<Case>{
           {BlockedOperationKind::Rename, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "recordId"},
           {BlockedOperationKind::Rename, "id", std::nullopt, std::nullopt, "   ", "newName"},
           {BlockedOperationKind::Move, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "sourcePath"},
           {BlockedOperationKind::Replace, std::nullopt, "/a", "", std::nullopt, "targetDirectory"},
           {BlockedOperationKind::Delete, std::nullopt, "/a", "/b", "n", "recordId"}}) {
    auto req = request(c.kind);
    req.record_id = c.record_id;
    req.source_path = c.source;
    req.target_directory = c.target;
    req.new_name = c.new_name;
    auto r = retry_blocked_operation(req, open());
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(*r.error().details, (Json{{"field", c.field}}));
  }
  EXPECT_TRUE(journal().empty());
}

// Rename fills record, move and replace fill operation_outcome, and delete fills recycle_entry;
// keys left unfilled serialise as null. Each step works on the last: a.docx becomes b.docx, moves
// to 资源, is replaced from outside, and the replacement is deleted.
TEST_F(Retry, EachOperationRunsAnewAndFillsItsOwnKey) {
  const FileRecord a = add(root() / "教学" / "a.docx", "a");
  auto req = request(BlockedOperationKind::Rename);
  req.record_id = a.id;
  req.new_name = "b.docx";
  auto renamed = retry_blocked_operation(req, open());
  ASSERT_TRUE(renamed) << renamed.error().message;
  ASSERT_TRUE(renamed->record);
  EXPECT_EQ(renamed->record->file_name, "b.docx");
  std::string text;
  write_retry_operation_result(text, *renamed);
  const Json j = Json::parse(text);
  EXPECT_EQ(j["operation"], "rename");
  EXPECT_EQ(j["message"], "操作已由用户主动重试。");
  EXPECT_TRUE(j["operationOutcome"].is_null());
  EXPECT_TRUE(j["recycleEntry"].is_null());
  EXPECT_TRUE(text.starts_with(R"({"operation":"rename","message":)"));

  req = request(BlockedOperationKind::Move);
  req.source_path = (root() / "教学" / "b.docx").string();
  req.target_directory = (root() / "资源").string();
  auto moved = retry_blocked_operation(req, open());
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_TRUE(moved->operation_outcome);
  EXPECT_EQ(moved->operation_outcome->record.id, a.id);
  EXPECT_FALSE(moved->record);

  // "replace" always replaces, whatever the request's own conflict says.
  write_file(outside / "b.docx", "new");
  req = request(BlockedOperationKind::Replace);
  req.source_path = (outside / "b.docx").string();
  req.target_directory = (root() / "资源").string();
  // The b.docx already in 资源 is a's record, moved above, so a's record is the one sent to the
  // trash.
  req.conflict = ConflictPolicy::Cancel;
  auto replaced = retry_blocked_operation(req, open());
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(read_file(root() / "资源" / "b.docx"), "new");
  EXPECT_EQ(record(a.id).status, "trashed");

  req = request(BlockedOperationKind::Delete);
  req.record_id = replaced->operation_outcome->record.id;
  // new_name is not a delete field, so a value there is ignored, not refused.
  req.new_name = "ignored.docx";
  auto deleted = retry_blocked_operation(req, open());
  ASSERT_TRUE(deleted) << deleted.error().message;
  ASSERT_TRUE(deleted->recycle_entry);
  EXPECT_FALSE(fs::exists(root() / "资源" / "b.docx"));

  // An id with blanks around it passes the check and reaches the engine as it is.
  req = request(BlockedOperationKind::Delete);
  req.record_id = " " + a.id + " ";
  auto padded = retry_blocked_operation(req, open());
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().code, "FILE_NOT_FOUND");
}

}  // namespace
}  // namespace qv::workspace
