/*
 * Checks the attachment operations on a workspace fixture. add_attachment copies a picked outside
 * file into a folder per owner type and owner id under .quorvane/attachments.
 * link_file_as_attachment is checked as an entry that now copies as well. Each test writes its
 * sources with write_file, calls the operation, then inspects the returned record, the error code,
 * message and retry flag, and the folder tree. A FaultFileSystem installed through a
 * ScopedFileSystem makes chosen seam calls fail, but only while that ScopedFileSystem is alive.
 */
#include <gtest/gtest.h>

#include "workspace/attachment_ops.hpp"
#include "workspace/support/fileops_support.hpp"

namespace qv::workspace {
namespace {

using testing::FaultFileSystem;
using testing::read_file;
using testing::tree_listing;
using testing::write_file;

class AttachmentOps : public testing::FileOpsTest {
 protected:
  // Root of all attachment folders; the owner type and owner id add two more levels, for example
  // task/t-1.
  fs::path attachments() const { return root() / ".quorvane" / "attachments"; }
};

TEST_F(AttachmentOps, CopiesLandInTheOwnersFolderUnderFreeNames) {
  write_file(outside / "a.pdf", "pdf");
  auto first = add_attachment(*ws, outside / "a.pdf", "task", "t-1");
  ASSERT_TRUE(first) << first.error().code << " " << first.error().message;
  // A second copy of the same file for the same owner gets a free name beside the first one and
  // does not replace it, as the listing below shows.
  auto second = add_attachment(*ws, outside / "a.pdf", "task", "t-1");
  ASSERT_TRUE(second);
  auto other = add_attachment(*ws, outside / "a.pdf", "homeroom_memory", "m-1");
  ASSERT_TRUE(other);
  EXPECT_EQ(tree_listing(attachments()),
            (std::vector<std::string>{"homeroom_memory/", "homeroom_memory/m-1/", "homeroom_memory/m-1/a.pdf", "task/",
                                      "task/t-1/", "task/t-1/a - 副本.pdf", "task/t-1/a.pdf"}));
  for (const auto& r : {*first, *second}) {
    EXPECT_EQ(r.owner_type, "task");
    EXPECT_EQ(r.owner_id, "t-1");
    EXPECT_EQ(r.source_type, "workspace");
  }
  EXPECT_EQ(first->relative_path, ".quorvane/attachments/task/t-1/a.pdf");
  EXPECT_EQ(read_file(outside / "a.pdf"), "pdf");
  // Every journal row that these adds record is a copy.
  for (const auto& row : journal()) EXPECT_EQ(row.type, "copy");
}

TEST_F(AttachmentOps, OwnersAreCheckedBeforeAnyFolderIsMade) {
  write_file(outside / "a.pdf", "pdf");
  // Owner types must match exactly, so a capital letter, an unknown type or a trailing space each
  // fail as INVALID_ARGUMENT.
  for (const char* type : {"Task", "note", "task "}) {
    auto r = add_attachment(*ws, outside / "a.pdf", type, "t-1");
    ASSERT_FALSE(r) << type;
    EXPECT_EQ(r.error().code, "INVALID_ARGUMENT");
    EXPECT_EQ(r.error().message, "附件归属类型无效。");
  }
  // Ids that could climb out of the owner folder or split it, and empty or blank ids, fail with
  // PATH_NOT_AUTHORIZED instead.
  for (const char* id : {"..", ".", "a/b", "a\\b", "", " "}) {
    auto r = add_attachment(*ws, outside / "a.pdf", "task", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().code, "PATH_NOT_AUTHORIZED") << id;
  }
  EXPECT_FALSE(fs::exists(attachments() / "task"));
}

TEST_F(AttachmentOps, AFailedCopyLeavesNoFileInTheFolder) {
  // Nothing under dir was granted, so this add is refused before anything is copied.
  write_file(dir / "never-picked.pdf", "x");
  auto refused = add_attachment(*ws, dir / "never-picked.pdf", "task", "t-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED");

  write_file(outside / "a.pdf", "pdf");
  FaultFileSystem faults;
  // Only writes fail, and mkdir still succeeds, which is why the owner folder is left behind.
  faults.fail_when = [](const testing::SeamCall& call) { return call.op == "write" ? EIO : 0; };
  {
    ScopedFileSystem seam(faults);
    auto r = add_attachment(*ws, outside / "a.pdf", "task", "t-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  }
  EXPECT_TRUE(fs::is_empty(attachments() / "task" / "t-1"));  // the folder stays, empty

  // This time mkdir fails with EACCES, which becomes a retryable PERMISSION_DENIED.
  faults.fail_when = [](const testing::SeamCall& call) { return call.op == "mkdir" ? EACCES : 0; };
  ScopedFileSystem seam(faults);
  auto denied = add_attachment(*ws, outside / "a.pdf", "material", "m-1");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(denied.error().message, "无法创建附件目录。");
  EXPECT_TRUE(denied.error().retryable);
}

TEST_F(AttachmentOps, TheRetiredLinkCopiesAsAnAttachment) {
  write_file(outside / "a.pdf", "pdf");
  auto linked = link_file_as_attachment(*ws, outside / "a.pdf", "note", std::string("n-1"));
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(linked->absolute_path, (attachments() / "note" / "n-1" / "a.pdf").string());
  EXPECT_EQ(linked->owner_type, "note");

  // Through this entry a bad owner type gives IMPORT_MODE_REMOVED, not the owner-type error that
  // add_attachment gives.
  auto removed = link_file_as_attachment(*ws, outside / "a.pdf", "Task", std::string("t"));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, "IMPORT_MODE_REMOVED");
  EXPECT_EQ(removed.error().message, "rs1 起不再新增外部文件关联，请使用复制或移动导入。");
  auto no_owner = link_file_as_attachment(*ws, outside / "a.pdf", "task", std::nullopt);
  ASSERT_FALSE(no_owner);
  EXPECT_EQ(no_owner.error().message, "附件缺少归属对象。");
  // Unlike add_attachment, bad ids here give INVALID_ARGUMENT, and a colon is refused as well.
  for (const char* id : {"a\\b", "a/b", "a:b", ".", ".."}) {
    auto bad = link_file_as_attachment(*ws, outside / "a.pdf", "task", std::string(id));
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().code, "INVALID_ARGUMENT") << id;
  }
  EXPECT_FALSE(fs::exists(attachments() / "task"));
}

}  // namespace
}  // namespace qv::workspace
