/*
 * Tests the annotation and teaching-metadata commands through the command entry of RecordsFixture,
 * which both test names alias. Annotations keep their content verbatim, take free-text occurredAt
 * values, and are listed by target type and id. Teaching metadata reads as an empty record for any
 * file id, is replaced whole on update, and needs an existing file record.
 */
#include <gtest/gtest.h>

#include "records/support/records_fixture.hpp"
#include "storage/file_record_store.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using Annotations = testing::RecordsFixture;
using TeachingMetadata = testing::RecordsFixture;

TEST_F(Annotations, CreateListUpdateDelete) {
  Json a = ok("annotation_create", {{"targetType", "file"}, {"targetId", "f1"}, {"content", " 重点 "}});
  EXPECT_EQ(a["content"], " 重点 ");
  // Without an occurredAt argument, the annotation's occurredAt equals its createdAt.
  EXPECT_EQ(a["occurredAt"], a["createdAt"]);
  Json b = ok("annotation_create",
              {{"targetType", "file"}, {"targetId", "f1"}, {"content", "later"}, {"occurredAt", "2999 any text"}});
  EXPECT_EQ(b["occurredAt"], "2999 any text");
  ok("annotation_create", {{"targetType", "task"}, {"targetId", "f1"}, {"content", "other kind"}});

  Json list = ok("annotation_list", {{"targetType", "file"}, {"targetId", "f1"}});
  ASSERT_EQ(list.size(), 2u);
  // The list holds only the two "file" annotations on "f1", and b, created second with the later
  // occurredAt, comes first.
  EXPECT_EQ(list[0]["id"], b["id"]);
  // An empty target gives an empty list rather than an error.
  EXPECT_EQ(ok("annotation_list", {{"targetType", ""}, {"targetId", ""}}), Json::array());

  Json u = ok("annotation_update", {{"id", a["id"]}, {"content", "改"}, {"occurredAt", "x"}});
  EXPECT_EQ(u["content"], "改");
  EXPECT_EQ(u["occurredAt"], "x");
  EXPECT_EQ(u["createdAt"], a["createdAt"]);
  // occurredAt is required on update, and its absence is refused while the arguments are read,
  // with the field named in the text.
  EXPECT_NE(rejected("annotation_update", {{"id", a["id"]}, {"content", "y"}}).find("occurredAt"), std::string::npos);

  EXPECT_TRUE(ok("annotation_delete", {{"id", a["id"]}}).is_null());
  EXPECT_EQ(code_and_message(err("annotation_delete", {{"id", a["id"]}})), "FILE_NOT_FOUND 备注不存在。");
  // Three annotations were created and one deleted, which leaves two annotation entries in
  // search_index.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_index WHERE entity_type='annotation'"), 2);
}

TEST_F(Annotations, BlankContentComesBeforeTheMissingId) {
  // Blank content, including U+3000, is refused before the id is looked up, so an unknown id still
  // gets the content message.
  for (const char* blank : {"", "  ", "\u3000"}) {
    EXPECT_EQ(
        code_and_message(err("annotation_create", {{"targetType", "file"}, {"targetId", "f"}, {"content", blank}})),
        "INVALID_ARGUMENT 备注内容不能为空。");
    EXPECT_EQ(code_and_message(err("annotation_update", {{"id", "nope"}, {"content", blank}, {"occurredAt", "x"}})),
              "INVALID_ARGUMENT 备注内容不能为空。");
  }
  EXPECT_EQ(code_and_message(err("annotation_update", {{"id", "nope"}, {"content", "c"}, {"occurredAt", "x"}})),
            "FILE_NOT_FOUND 备注不存在。");
}

TEST_F(TeachingMetadata, ReadsEmptyReplacesWholeAndFollowsTheFile) {
  Json empty = ok("teaching_metadata_get", {{"fileId", "unknown"}});
  EXPECT_EQ(empty["fileId"], "unknown");
  for (const char* key : {"schoolYear", "semester", "subject", "grade", "unitName", "lessonName"}) {
    EXPECT_TRUE(empty[key].is_null()) << key;
  }
  // A fresh timestamp is returned even though nothing is stored. Its 24 characters match the
  // "2026-01-01T00:00:00.000Z" form.
  EXPECT_EQ(empty["updatedAt"].get<std::string>().size(), 24u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM teaching_metadata"), 0);

  // A file record must exist first, because the metadata row refers to file_records by foreign
  // key.
  storage::FileRecord f;
  f.id = "file-1";
  f.source_type = "workspace";
  f.workspace_id = workspace().record.id;
  f.absolute_path = (root() / "教案.docx").string();
  f.relative_path = "教案.docx";
  f.file_name = "教案.docx";
  ASSERT_TRUE(storage::insert_file_record(db(), f));

  Json stored =
      ok("teaching_metadata_update",
         {{"metadata", {{"fileId", "file-1"}, {"subject", "数学"}, {"unitName", ""}, {"updatedAt", "bogus"}}}});
  EXPECT_EQ(stored["subject"], "数学");
  EXPECT_EQ(stored["unitName"], "");
  EXPECT_TRUE(stored["grade"].is_null());
  // The caller's updatedAt is ignored, and the store sets its own.
  EXPECT_NE(stored["updatedAt"], "bogus");
  Json again =
      ok("teaching_metadata_update", {{"metadata", {{"fileId", "file-1"}, {"grade", "七年级"}, {"updatedAt", ""}}}});
  // The second update replaces the record whole, so the omitted subject becomes null.
  EXPECT_TRUE(again["subject"].is_null());
  EXPECT_EQ(again["grade"], "七年级");
  EXPECT_EQ(ok("teaching_metadata_get", {{"fileId", "file-1"}}), again);

  // updatedAt must be present even though its value is ignored.
  EXPECT_NE(rejected("teaching_metadata_update", {{"metadata", {{"fileId", "file-1"}}}}).find("updatedAt"),
            std::string::npos);
  // An unknown fileId breaks the foreign key, which is reported as DATABASE_WRITE_FAILED with the
  // database's text in details.
  Json orphan = err("teaching_metadata_update", {{"metadata", {{"fileId", "none"}, {"updatedAt", ""}}}});
  EXPECT_EQ(orphan["code"], "DATABASE_WRITE_FAILED");
  EXPECT_EQ(orphan["details"]["databaseError"], "FOREIGN KEY constraint failed");

  exec("DELETE FROM file_records WHERE id='file-1'");
  // With the file row gone, get again returns empty fields for that file.
  EXPECT_TRUE(ok("teaching_metadata_get", {{"fileId", "file-1"}})["grade"].is_null());
}

}  // namespace
}  // namespace qv::records
