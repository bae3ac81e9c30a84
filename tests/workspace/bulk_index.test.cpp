/*
 * Checks that index_directory_tree stores the same file records and search rows whether it goes
 * through the bulk load or row by row. MinRows sets the bulk load's smallest batch for one scope
 * and restores the old value when the scope ends. The fixture builds four units, each holding
 * lessons, a report with an upper-case name, a CJK-named pdf, a "~$" lock file and a file with no
 * extension. It also adds a dot file, a folder with a dot in its name and a symlink. index_pages
 * reads the root pages of file_records and its indexes: a change shows the bulk load rebuilt them,
 * and no change shows the row-by-row path ran.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/search.hpp"
#include "storage/bulk_load.hpp"
#include "workspace/file_records.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::write_file;

// Evaluates expr once and stops the test, printing the error's code and message, when the result
// holds an error.
#define QV_ASSERT_OK(expr)                                                          \
  do {                                                                              \
    const auto& qv_result_ = (expr);                                                \
    ASSERT_TRUE(qv_result_) << qv_result_.error().code << " " << qv_result_.error().message; \
  } while (0)

// The least batch of the bulk load, for one test.
class MinRows {
 public:
  // set_bulk_load_min_rows returns the threshold it replaces, which is kept here for the
  // destructor.
  explicit MinRows(std::size_t rows) : previous_(storage::set_bulk_load_min_rows(rows)) {}
  ~MinRows() { storage::set_bulk_load_min_rows(previous_); }

 private:
  std::size_t previous_;
};

class BulkIndex : public testing::WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    tree = root() / "教学" / "课件";
    for (int u = 1; u <= 4; ++u) {
      const fs::path unit = tree / ("第" + std::to_string(u) + "单元");
      // Lessons are named from unit*100+i, so unit 2 holds lesson-200 to lesson-211 and every name
      // is unique across the units.
      for (int i = 0; i < 12; ++i) write_file(unit / ("lesson-" + std::to_string(u * 100 + i) + ".docx"), "x");
      // The report's size equals the unit number, so the four reports differ in size.
      write_file(unit / "Report.DOCX", std::string(static_cast<std::size_t>(u), 'r'));
      write_file(unit / "期中测验.pdf", "pdf");
      write_file(unit / "~$lesson.docx", "lock file, left out");
      write_file(unit / "README", "no extension");
    }
    write_file(tree / ".gitignore", "");
    write_file(tree / "2024.09" / "notes.txt", "folder with a dot");
    // The relative target points to the unit 1 report.
    fs::create_symlink("第1单元/Report.DOCX", tree / "alias.docx");
  }

  std::string scalar(const std::string& sql) {
    auto c = ws->database->lock();
    EXPECT_TRUE(c);
    // NULL comes back as the text "NULL" so that it can be compared like any other value.
    auto v = c->query_one(sql, [](storage::Row& r) { return r.is_null(0) ? std::string("NULL") : r.text(0); });
    EXPECT_TRUE(v) << sql;
    return v ? *v : std::string();
  }

  // The records below the tree and their search rows, in insertion order; ids and
  // stamps are compared for how they relate, not by value.
  std::vector<std::string> catalog_below_tree() {
    auto c = ws->database->lock();
    EXPECT_TRUE(c);
    // Each row folds a record and its search row into one string. Ids become their length and
    // whether the workspace id matches. Stamps become whether they are equal. The search rowid
    // becomes its offset from the first search row under the tree. Two runs therefore compare
    // equal when they insert the same rows in the same order. The last field counts the search
    // rows for each record, which exposes duplicates.
    auto rows = c->query_all(
        "SELECT f.source_type || '|' || coalesce(f.workspace_id = (SELECT id FROM workspaces), 'NULL') || '|' || "
        "coalesce(f.bound_directory_id, 'NULL') || '|' || f.absolute_path || '|' || coalesce(f.relative_path, 'NULL') "
        "|| '|' || f.file_name || '|' || coalesce(f.extension, 'NULL') || '|' || coalesce(f.size_bytes, 'NULL') || '|' "
        "|| coalesce(f.modified_at_fs, 'NULL') || '|' || coalesce(f.created_at_fs, 'NULL') || '|' || f.owner_type || '|' "
        "|| coalesce(f.owner_id, 'NULL') || '|' || f.status || '|' || f.is_directory || '|' || "
        "(f.created_at = f.updated_at AND f.last_seen_at = f.updated_at) || '|' || length(f.id) || '|' || "
        "s.entity_type || '|' || s.title || '|' || s.body || '|' || s.metadata || '|' || "
        "(s.rowid - (SELECT min(x.rowid) FROM search_index x WHERE x.entity_id IN "
        "  (SELECT id FROM file_records WHERE absolute_path LIKE ?1 || '/%'))) || '|' || "
        "(SELECT count(*) FROM search_index x WHERE x.entity_id = f.id) "
        "FROM file_records f JOIN search_index s ON s.entity_type = 'file' AND s.entity_id = f.id "
        "WHERE f.absolute_path LIKE ?1 || '/%' ORDER BY f.rowid",
        [](storage::Row& r) { return r.text(0); }, tree.string());
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<std::string>{};
  }

  std::string index_pages() {
    return scalar("SELECT group_concat(name || '=' || rootpage, ',') FROM "
                  "(SELECT name, rootpage FROM sqlite_master WHERE tbl_name='file_records' ORDER BY name)");
  }
  std::string schema_text() {
    // Every schema object, sorted, so any object the bulk load left behind or failed to restore
    // shows up as a difference.
    return scalar("SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10)) FROM "
                  "(SELECT * FROM sqlite_master ORDER BY type, name)");
  }

  fs::path tree;
};

TEST_F(BulkIndex, BulkLoadGivesTheRecordsAndSearchRowsOfTheRowByRowPath) {
  const std::string schema = schema_text();
  const std::string pages = index_pages();
  std::vector<std::string> by_bulk;
  {
    // A threshold of 1 sends every batch through the bulk load.
    MinRows bulk(1);
    QV_ASSERT_OK(index_directory_tree(*ws, tree, std::nullopt));
    EXPECT_NE(index_pages(), pages) << "the bulk load did not run";
    by_bulk = catalog_below_tree();
  }
  EXPECT_EQ(schema_text(), schema);
  // The bulk load rewrote pages, so the database is checked for integrity afterwards.
  EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
  // Four units of 15 files, .gitignore, 2024.09 and its file; the link is its target.
  EXPECT_EQ(by_bulk.size(), 4u * 16u + 3u);
  // The product's search finds a file by name, by the full-text index and by text.
  auto hits = records::search_records(*ws->database, "lesson-203", std::string("file"), 10);
  QV_ASSERT_OK(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().title, "lesson-203.docx");
  auto cjk = records::search_records(*ws->database, "期中测验", std::string("file"), 10);
  QV_ASSERT_OK(cjk);
  // The CJK-named pdf sits in each of the four units.
  EXPECT_EQ(cjk->size(), 4u);

  // The same tree stored row by row.
  {
    auto c = ws->database->lock();
    ASSERT_TRUE(c);
    // Clearing the records under the tree lets the second run store all of them again.
    QV_ASSERT_OK(c->run("DELETE FROM file_records WHERE absolute_path LIKE ?1 || '/%'", tree.string()));
  }
  const std::string pages_between = index_pages();
  {
    // No batch can reach SIZE_MAX rows, so every row goes in one at a time.
    MinRows rows(SIZE_MAX);
    QV_ASSERT_OK(index_directory_tree(*ws, tree, std::nullopt));
  }
  // Unchanged pages show that the bulk load did not run.
  EXPECT_EQ(index_pages(), pages_between);
  EXPECT_EQ(catalog_below_tree(), by_bulk);
  EXPECT_EQ(schema_text(), schema);
}

TEST_F(BulkIndex, SmallBatchesAndLargeCataloguesStayRowByRow) {
  // With the usual threshold a tree of a few dozen files goes row by row.
  const std::string pages = index_pages();
  QV_ASSERT_OK(index_directory_tree(*ws, tree, std::nullopt));
  EXPECT_EQ(index_pages(), pages);
  // So does a batch smaller than the catalogue, whatever the threshold.
  MinRows bulk(1);
  write_file(root() / "教学" / "new-a.docx", "a");
  write_file(root() / "教学" / "new-b.docx", "b");
  // Re-indexing the parent folder finds only the two new files as a batch.
  QV_ASSERT_OK(index_directory_tree(*ws, root() / "教学", std::nullopt));
  EXPECT_EQ(index_pages(), pages);
  // Each new file gets a search row, two in all.
  EXPECT_EQ(scalar("SELECT CAST(count(*) AS TEXT) FROM search_index WHERE entity_id IN "
                   "(SELECT id FROM file_records WHERE file_name LIKE 'new-_.docx')"),
            "2");
}

}  // namespace
}  // namespace qv::workspace
