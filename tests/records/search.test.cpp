/*
 * Tests global search from two sides. Unit checks cover the query helpers:
 * `fts5_match_expression`, `like_escape` and `has_cjk_ideograph`. Fixture tests then drive the
 * `search_global` command over tasks, notifications, meeting records and file records. Those
 * records are built through the same command entry, except file records, which are inserted
 * straight into storage. Each test asserts which entity ids come back, their order, snippets, kind
 * filters, limits, and how trashing and restoring change the results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/search_query.hpp"
#include "records/support/records_fixture.hpp"
#include "storage/file_record_store.hpp"

namespace qv::records {
namespace {

using testing::code_and_message;

class Search : public testing::RecordsFixture {
 public:
  // Returns the data array of hits; `ok` fails the test unless the reply succeeded. A null `type`
  // is sent as a null entityType, which searches every kind.
  Json search(const std::string& query, Json type = nullptr, int limit = 80) {
    return ok("search_global", {{"query", query}, {"entityType", type}, {"limit", limit}});
  }
  // Keeps the hit order, so `ElementsAre` in the tests also checks ranking.
  std::vector<std::string> ids(const std::string& query, Json type = nullptr) {
    std::vector<std::string> out;
    for (const auto& h : search(query, type)) out.push_back(h["entityId"]);
    return out;
  }
  // Creates a plain, non-material task and returns its id; a null description is passed through as
  // null.
  std::string task(const std::string& content, Json description = nullptr) {
    return ok("task_create",
              {{"content", content}, {"description", description}, {"isMaterialSubmission", false}})["id"];
  }
  // Bypasses the commands and writes the row directly. A failed insert is only marked by
  // `EXPECT_TRUE`, so the id is still returned and the test carries on.
  std::string file(const std::string& id, const std::string& name, const std::string& owner = "none") {
    storage::FileRecord f;
    f.id = id;
    f.source_type = "workspace";
    f.workspace_id = workspace().record.id;
    f.absolute_path = (root() / name).string();
    f.relative_path = name;
    f.file_name = name;
    f.owner_type = owner;
    EXPECT_TRUE(storage::insert_file_record(db(), f));
    return id;
  }
};

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Each whitespace-separated term becomes a double-quoted string, with inner quotes doubled, and
// only the last term gets `*` for a prefix match. Ideographic space and NUL also split terms, and
// OR/NOT end up quoted as plain words. `like_escape` puts a backslash before `%`, `_` and `\`. Per
// these cases, extension-A ideographs count as CJK, while kana, hangul and U+20000 do not.
TEST(SearchQuery, TermsBecomeQuotedStrings) {
  EXPECT_EQ(fts5_match_expression("math"), R"("math"*)");
  EXPECT_EQ(fts5_match_expression("  2024-09 \u3000review "), R"("2024-09" "review"*)");
  EXPECT_EQ(fts5_match_expression(R"(say "hi" OR NOT)"), R"("say" """hi""" "OR" "NOT"*)");
  EXPECT_EQ(fts5_match_expression(std::string("a\0b", 3)), R"("a" "b"*)");
  EXPECT_EQ(fts5_match_expression(" "), "");
  EXPECT_EQ(like_escape(R"(5%_\x)"), R"(5\%\_\\x)");
  EXPECT_TRUE(has_cjk_ideograph("abc数"));
  EXPECT_TRUE(has_cjk_ideograph("\u3400"));
  EXPECT_FALSE(has_cjk_ideograph("テスト한국"));
  EXPECT_FALSE(has_cjk_ideograph("\U00020000"));
}

// The ideographic space counts as blank. A float limit (`80.0`) or a negative limit is refused at
// argument parsing, with text that names `limit`.
TEST_F(Search, BlankQueriesAreRefused) {
  for (const char* q : {"", "   ", "\u3000"}) {
    EXPECT_EQ(code_and_message(err("search_global", {{"query", q}, {"limit", 10}})),
              "INVALID_ARGUMENT 搜索内容不能为空。");
  }
  EXPECT_NE(rejected("search_global", {{"query", "x"}, {"limit", 80.0}}).find("limit"), std::string::npos);
  EXPECT_NE(rejected("search_global", {{"query", "x"}, {"limit", -1}}).find("limit"), std::string::npos);
}

TEST_F(Search, FindsEveryKindByLatinAndChineseText) {
  const std::string t = task("期末复习计划", "初中数学复习 chapter one");
  const std::string n =
      ok("notification_create",
         {{"title", "Staff meeting"}, {"notificationType", "meeting"}, {"body", "Bring the Math syllabus"}})["id"];
  ok("meeting_research_save", {{"id", "m1"},
                               {"recordType", "research"},
                               {"title", "听课记录"},
                               {"content", "geometry lesson 几何"},
                               {"images", Json::array()},
                               {"audios", Json::array()}});
  file("f1", "数学教案.docx");
  file("f2", "syllabus.pdf");

  // Only the notification body holds "Math". The match is case-insensitive, the snippet wraps the
  // matched word in ‹ › marks, and metadata carries the notification type.
  Json math = search("math");
  ASSERT_EQ(math.size(), 1u);
  EXPECT_EQ(math[0]["entityType"], "notification");
  EXPECT_EQ(math[0]["entityId"], n);
  EXPECT_EQ(math[0]["snippet"], "Bring the ‹Math› syllabus");
  EXPECT_EQ(math[0]["metadata"], "meeting");

  // The task hit comes first, ahead of the file whose name holds the term. This path returns the
  // task description unmarked and an empty snippet for the file.
  Json chinese = search("数学");
  ASSERT_EQ(chinese.size(), 2u);
  EXPECT_EQ(chinese[0]["entityId"], t);
  EXPECT_EQ(chinese[0]["snippet"], "初中数学复习 chapter one");
  EXPECT_EQ(chinese[1]["entityId"], "f1");
  EXPECT_EQ(chinese[1]["snippet"], "");

  EXPECT_THAT(ids("geometry"), ElementsAre("m1"));
  EXPECT_THAT(ids("几何"), ElementsAre("m1"));
  EXPECT_THAT(ids("syllabus"), UnorderedElementsAre(n, "f2"));
  EXPECT_THAT(ids("syllabus", "file"), ElementsAre("f2"));
  // Latin letters beside an ideograph take the substring scan, without case.
  EXPECT_THAT(ids("CHAPTER one 初中"), ElementsAre());
  // The whole query is checked as one substring without case: "数学复习 chapter" occurs in the
  // description, while "chapter one 初中" is not in that order, so the line above finds nothing.
  EXPECT_THAT(ids("数学复习 CHAPTER"), ElementsAre(t));
  // A prefix of the last term matches.
  EXPECT_THAT(ids("sylla"), UnorderedElementsAre(n, "f2"));
}

// Every term is quoted, so FTS operators, column filters, dashes and percent signs are searched as
// text.
TEST_F(Search, TypedSyntaxIsPlainText) {
  const std::string dated =
      ok("notification_create",
         {{"title", "开学安排"}, {"notificationType", "normal"}, {"body", "Term starts 2024-09 as planned"}})["id"];
  const std::string percent = task("Progress 100% done");
  const std::string quoted = task(R"(He said "hello world" twice)");
  const std::string both = task("alpha OR beta");
  const std::string alpha = task("alpha only");

  EXPECT_THAT(ids("2024-09"), ElementsAre(dated));
  EXPECT_THAT(ids("100%"), ElementsAre(percent));
  EXPECT_THAT(ids(R"("hello)"), ElementsAre(quoted));
  EXPECT_THAT(ids(R"("hello world")"), ElementsAre(quoted));
  // Both "alpha" and "OR" must appear, so "alpha only" is left out.
  EXPECT_THAT(ids("alpha OR"), ElementsAre(both));
  // The word NOT is a required term here, and no task contains it.
  EXPECT_THAT(ids("NOT alpha"), ElementsAre());
  EXPECT_THAT(ids("-alpha +"), UnorderedElementsAre(both, alpha));
  EXPECT_THAT(ids("title:alpha"), ElementsAre());
  EXPECT_THAT(ids("(alpha"), UnorderedElementsAre(both, alpha));
  EXPECT_THAT(ids("*"), ElementsAre());
}

// An ideograph sends the query to the substring scan, where `%`, `_` and `\` are escaped and match
// only themselves. "%学" therefore finds "数%学" but not "数学复习".
TEST_F(Search, CjkWildcardsAreLiteral) {
  const std::string plain = task("数学复习");
  const std::string with_percent = task("数%学");
  const std::string with_underscore = task("数_学");
  const std::string with_backslash = task(R"(数\学)");
  EXPECT_THAT(ids("数%学"), ElementsAre(with_percent));
  EXPECT_THAT(ids("数_学"), ElementsAre(with_underscore));
  EXPECT_THAT(ids(R"(数\学)"), ElementsAre(with_backslash));
  EXPECT_THAT(ids("数学"), ElementsAre(plain));
  EXPECT_THAT(ids("%学"), ElementsAre(with_percent));
}

// The title hit is listed first even though it was created second.
TEST_F(Search, TitlesOutrankBodies) {
  const std::string in_body = task("weekly plan", "physics experiment");
  const std::string in_title = task("physics homework", "check answers");
  EXPECT_THAT(ids("physics"), ElementsAre(in_title, in_body));
}

// A limit of 500 is capped at 100 and 0 gives an empty array, while the default of 80 returns 80
// of the 120 tasks. Unknown or unsearched kinds give an empty array, not an error.
TEST_F(Search, KindsLimitsAndWhatIsNeverFound) {
  for (int i = 0; i < 120; ++i) task("alpha " + std::to_string(i));
  EXPECT_EQ(search("alpha", nullptr, 500).size(), 100u);
  EXPECT_EQ(search("alpha", nullptr, 0), Json::array());
  EXPECT_EQ(search("alpha", nullptr, 7).size(), 7u);
  EXPECT_EQ(search("alpha", "task").size(), 80u);
  for (const char* kind : {"note", "annotation", "notification", "bogus"}) {
    EXPECT_EQ(search("alpha", kind), Json::array()) << kind;
  }

  ok("annotation_create", {{"targetType", "file"}, {"targetId", "x"}, {"content", "zeta"}});
  exec(
      "INSERT INTO personal_notes(id, content, created_at, updated_at, status, title) VALUES('n1', 'zeta', 'x', 'x', "
      "'active', 'zeta')");
  file("avatar", "zeta.png", "personal_avatar");
  file("photo", "zeta-photo.png");
  EXPECT_THAT(ids("zeta"), ElementsAre("photo"));
  EXPECT_THAT(ids("zeta", "file"), ElementsAre("photo"));
  // Both the personal note and the avatar file have index rows, yet neither is returned above, so
  // they are dropped when the query runs rather than kept out of the index.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM search_index WHERE entity_id IN ('n1','avatar')"), 2);
}

// Each of the four kinds is hidden while trashed (files via status `missing`) and found again once
// restored.
TEST_F(Search, TrashedItemsDisappearAndComeBack) {
  const std::string t = task("omega task");
  const std::string n = ok("notification_create", {{"title", "omega notice"}, {"notificationType", "normal"}})["id"];
  ok("meeting_research_save", {{"id", "m1"},
                               {"recordType", "meeting"},
                               {"title", "omega meeting"},
                               {"content", ""},
                               {"images", Json::array()},
                               {"audios", Json::array()}});
  file("f1", "omega.txt");
  EXPECT_EQ(search("omega").size(), 4u);

  ok("task_delete", {{"id", t}});
  ok("notification_delete", {{"id", n}});
  ok("meeting_research_delete", {{"id", "m1"}});
  exec("UPDATE file_records SET status='missing'");
  EXPECT_EQ(search("omega"), Json::array());

  // Every entry in the unified recycle list is restored, which brings back the task, the
  // notification and the meeting record.
  for (const auto& e : ok("recycle_unified_list", Json::object())) ok("recycle_restore_object", {{"entryId", e["id"]}});
  exec("UPDATE file_records SET status='active'");
  EXPECT_THAT(ids("omega"), UnorderedElementsAre(t, n, "m1", "f1"));
}

}  // namespace
}  // namespace qv::records
