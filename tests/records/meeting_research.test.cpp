/*
 * Tests the meeting/research record commands: save (create, or update by id), get, list, and
 * delete into the recycle bin. record() builds the save arguments, with empty image and audio
 * lists and empty content unless given. The tests pin down what save normalises, what it refuses,
 * and in which order. They also check that a trashed record leaves the list and search index, yet
 * can still be fetched, and can no longer be saved or deleted.
 */
#include <gtest/gtest.h>

#include "records/support/records_fixture.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;
using MeetingResearch = testing::RecordsFixture;

Json record(const std::string& id, const std::string& type, const std::string& title, Json images = Json::array(),
            Json audios = Json::array(), const std::string& content = "") {
  return {{"id", id},           {"recordType", type}, {"title", title},
          {"content", content}, {"images", images},   {"audios", audios}};
}

TEST_F(MeetingResearch, SaveCreatesThenUpdatesKeepingTypeAndCreation) {
  // The "extra" key is dropped. Missing duration and transcript are filled with null, both in the
  // reply and in the stored images_json, whose keys keep the fixed order id, name, path, size,
  // duration, transcript.
  Json img = {{"id", "i1"}, {"name", "a.png"}, {"path", "/x/a.png"}, {"size", 3}, {"extra", "dropped"}};
  Json aud = {{"id", "a1"}, {"name", "b.mp3"},  {"path", "/x/b.mp3"},
              {"size", 9},  {"duration", 12.5}, {"transcript", "讲话"}};
  // The title is trimmed but content is kept byte for byte, surrounding spaces included.
  Json first = ok("meeting_research_save", record("m1", "meeting", "  周会  ", {img}, {aud}, "  内容 "));
  EXPECT_EQ(first["title"], "周会");
  EXPECT_EQ(first["content"], "  内容 ");
  EXPECT_EQ(first["status"], "active");
  EXPECT_TRUE(first["deletedAt"].is_null());
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_EQ(first["images"][0], (Json{{"id", "i1"},
                                      {"name", "a.png"},
                                      {"path", "/x/a.png"},
                                      {"size", 3},
                                      {"duration", nullptr},
                                      {"transcript", nullptr}}));
  EXPECT_EQ(first["audios"][0]["duration"], 12.5);
  EXPECT_EQ(first["audios"][0]["transcript"], "讲话");
  EXPECT_EQ(scalar("SELECT images_json FROM meeting_research_records"),
            R"([{"id":"i1","name":"a.png","path":"/x/a.png","size":3,"duration":null,"transcript":null}])");

  // Saving an existing id updates it in place. createdAt is kept, and attachment lists left at
  // their empty defaults replace the earlier ones instead of merging with them.
  Json second = ok("meeting_research_save", record("m1", "meeting", "周会二"));
  EXPECT_EQ(second["createdAt"], first["createdAt"]);
  EXPECT_EQ(second["title"], "周会二");
  EXPECT_EQ(second["images"], Json::array());
  EXPECT_EQ(scalar("SELECT audios_json FROM meeting_research_records"), "[]");
  // An empty id is accepted and comes back unchanged.
  EXPECT_EQ(ok("meeting_research_save", record("", "research", "空编号"))["id"], "");
}

// The first case has both a blank title (space, U+3000 ideographic space, newline) and a bad type,
// and gets the title message, so the title is checked first. The type must match exactly: other
// case or a trailing space fails. Switching the type of an existing record is refused, and its
// stored type stays "meeting".
TEST_F(MeetingResearch, SaveValidation) {
  ok("meeting_research_save", record("m1", "meeting", "t"));
  struct Case {
    Json args;
    const char* expected;
  } cases[] = {
      {record("n", "bogus", " \u3000\n"), "INVALID_ARGUMENT 请输入记录主题。"},
      {record("n", "Meeting", "t"), "INVALID_ARGUMENT 记录类型无效。"},
      {record("n", "meeting ", "t"), "INVALID_ARGUMENT 记录类型无效。"},
      {record("m1", "research", "t"), "INVALID_ARGUMENT 已有记录不允许切换类型。"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_and_message(err("meeting_research_save", c.args)), c.expected);
  EXPECT_EQ(scalar("SELECT record_type FROM meeting_research_records WHERE id='m1'"), "meeting");

  // Malformed attachment items, such as a negative size or a missing path, are refused with text
  // naming the list they came from, images or audios.
  Json bad_item = {{"id", "i"}, {"name", "n"}, {"path", "p"}, {"size", -1}};
  EXPECT_NE(rejected("meeting_research_save", record("m2", "meeting", "t", {bad_item})).find("images"),
            std::string::npos);
  Json no_path = {{"id", "i"}, {"name", "n"}, {"size", 1}};
  EXPECT_NE(rejected("meeting_research_save", record("m2", "meeting", "t", Json::array(), {no_path})).find("audios"),
            std::string::npos);
}

// Delete returns the recycle entry it wrote: metadataJson holds the record type and module,
// originalPath is empty and sizeBytes is null. The trashed record drops out of the list and the
// search index, but get still returns it with status "trashed" and the entry's deletedAt.
TEST_F(MeetingResearch, TrashWritesOneEntryAndLocksTheRecord) {
  ok("meeting_research_save", record("r1", "research", "教研活动", Json::array(), Json::array(), "听课"));
  ok("meeting_research_save", record("r2", "meeting", "另一个"));
  Json entry = ok("meeting_research_delete", {{"id", "r1"}});
  EXPECT_EQ(entry["itemType"], "meetingResearch");
  EXPECT_EQ(entry["itemId"], "r1");
  EXPECT_EQ(entry["displayName"], "教研活动");
  EXPECT_EQ(entry["metadataJson"], R"({"recordType":"research","originalModule":"meetingResearch"})");
  EXPECT_EQ(entry["originalPath"], "");
  EXPECT_TRUE(entry["sizeBytes"].is_null());

  Json list = ok("meeting_research_list", Json::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "r2");
  Json trashed = ok("meeting_research_get", {{"id", "r1"}});
  EXPECT_EQ(trashed["status"], "trashed");
  EXPECT_EQ(trashed["deletedAt"], entry["deletedAt"]);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_index WHERE entity_id='r1'"), 0);

  // A second delete and any save to the trashed id give the same refusal, and no second recycle
  // entry is written.
  EXPECT_EQ(code_and_message(err("meeting_research_delete", {{"id", "r1"}})), "INVALID_ARGUMENT 记录已进入回收站。");
  EXPECT_EQ(code_and_message(err("meeting_research_save", record("r1", "research", "t"))),
            "INVALID_ARGUMENT 记录已进入回收站。");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM recycle_bin_entries"), 1);
  // An unknown id on get or delete surfaces as DATABASE_WRITE_FAILED with a databaseError detail,
  // not as a not-found code.
  for (const char* cmd : {"meeting_research_get", "meeting_research_delete"}) {
    Json e = err(cmd, {{"id", "unknown"}});
    EXPECT_EQ(e["code"], "DATABASE_WRITE_FAILED");
    EXPECT_TRUE(e["details"].contains("databaseError"));
  }
}

TEST_F(MeetingResearch, ListNewestUpdatedFirstAndUnreadableListsAreEmpty) {
  ok("meeting_research_save", record("a", "meeting", "A"));
  ok("meeting_research_save", record("b", "meeting", "B"));
  // Forces 'a' to be the newest by updated_at. It also gives 'a' images_json that is not valid
  // JSON, and gives 'b' a list whose item has a numeric id and no other fields. Listing still
  // returns both rows, with empty image lists instead of failing.
  exec(
      "UPDATE meeting_research_records SET updated_at = CASE id WHEN 'a' THEN '2030' ELSE '2020' END, "
      "images_json = CASE id WHEN 'a' THEN '{not a list' ELSE '[{\"id\":1}]' END");
  Json list = ok("meeting_research_list", Json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[0]["images"], Json::array());
  EXPECT_EQ(list[1]["images"], Json::array());
}

}  // namespace
}  // namespace qv::records
