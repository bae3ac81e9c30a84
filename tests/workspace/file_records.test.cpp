/*
 * Exercises how file records are built and kept: upsert_file_record reuses the active record of a
 * path and keeps its owner, and build_file_record places a path under the workspace root or a
 * bound directory and refuses anything else. Indexing answers the listing of the folder that holds
 * a path, and child listings come from stored records. The JSON reader must round-trip what
 * storage writes and reject wrong types, duplicate keys and trailing text. It also checks the
 * resource scan's entry cap, depth cap and skipped folder names. Tests use the fixture's open
 * workspace `ws`, its `root()` and the outside directory `dir`.
 */
#include <gtest/gtest.h>

#include <thread>

#include "storage/bound_directory_store.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_record_json.hpp"
#include "workspace/file_records.hpp"
#include "workspace/resource_scan.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace {
namespace {

using testing::write_file;

// Adds nothing to WorkspaceTest, so every test here starts from the fixture's fresh workspace.
class FileRecords : public testing::WorkspaceTest {};

TEST_F(FileRecords, UpsertTakesOverTheActiveRecordOfThePath) {
  // The upper-case extension shows that `extension` is lower-cased while `file_name` keeps the
  // case, and that `relative_path` is taken from the root with '/' separators.
  const fs::path p = root() / "教学" / "Report.DOCX";
  write_file(p, "one");
  auto first = upsert_file_record(*ws, p, std::nullopt, "task", std::string("t-1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->extension, "docx");
  EXPECT_EQ(first->file_name, "Report.DOCX");
  EXPECT_EQ(first->relative_path, "教学/Report.DOCX");
  // The size is the byte length of the content "one".
  EXPECT_EQ(first->size_bytes, 3);
  EXPECT_EQ(first->workspace_id, ws->record.id);
  EXPECT_EQ(first->bound_directory_id, std::nullopt);
  // 24 characters is the same length as the created_at strings written in the JSON test below.
  EXPECT_EQ(first->modified_at_fs->size(), 24u);
  // The pause lets the second upsert read a later clock, so `updated_at` can differ from the
  // first.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write_file(p, "three");
  // An owner of "none" with no id does not clear the owner already stored, while id and created_at
  // carry over and the size is read again (5 bytes for "three").
  auto second = upsert_file_record(*ws, p, std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->created_at, first->created_at);
  EXPECT_EQ(second->owner_type, "task");
  EXPECT_EQ(second->owner_id, "t-1");
  EXPECT_EQ(second->size_bytes, 5);
  EXPECT_NE(second->updated_at, first->updated_at);
  // Another owner replaces the owner, owner id included.
  auto third = upsert_file_record(*ws, p, std::nullopt, "homeroom", std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->owner_type, "homeroom");
  EXPECT_EQ(third->owner_id, std::nullopt);
  // An id that matches no record gives a new one.
  auto unknown = build_file_record(*ws, p, std::string("no-such-id"), "none", std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->id, first->id);
  EXPECT_EQ(unknown->owner_type, "none");

  // A path whose only record is missing gets a second record.
  ASSERT_TRUE(storage::set_file_record_status(*ws->database, first->id, "missing"));
  auto fresh = upsert_file_record(*ws, p, std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, first->id);
  // The new record does not take over the "task" owner of the record now marked missing.
  EXPECT_EQ(fresh->owner_type, "none");
}

// Covers the three ways a path resolves: the root itself (empty relative path, its own folder
// name, a directory), a file under a bound directory, and a path covered by neither.
TEST_F(FileRecords, RootsBoundDirectoriesAndUnauthorisedPaths) {
  auto root_record = build_file_record(*ws, root(), std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(root_record);
  EXPECT_EQ(root_record->relative_path, "");
  EXPECT_EQ(root_record->file_name, "Work");
  EXPECT_TRUE(root_record->is_directory);

  // `dir` lies outside the workspace root, so these files become reachable only through the bound
  // directory inserted next.
  write_file(dir / "Shared" / "x.pdf", "x");
  write_file(dir / "Shared" / "a" / "b" / "y.pdf", "y");
  auto bound = storage::insert_bound_directory(*ws->database, (dir / "Shared").string(), "Shared");
  ASSERT_TRUE(bound);
  auto x = build_file_record(*ws, dir / "Shared" / "x.pdf", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(x);
  // A bound-directory record is "external", is counted from the bound folder rather than the root,
  // and carries `bound_directory_id` in place of `workspace_id`.
  EXPECT_EQ(x->source_type, "external");
  EXPECT_EQ(x->relative_path, "x.pdf");
  EXPECT_EQ(x->bound_directory_id, bound->id);
  EXPECT_EQ(x->workspace_id, std::nullopt);
  auto y = build_file_record(*ws, dir / "Shared" / "a" / "b" / "y.pdf", std::nullopt, "none", std::nullopt);
  ASSERT_TRUE(y);
  // Two levels below the bound folder, the relative path keeps both folder names joined by '/'.
  EXPECT_EQ(y->relative_path, "a/b/y.pdf");

  write_file(dir / "elsewhere.txt", "e");
  // elsewhere.txt sits beside Shared, not inside it, so no root or bound directory covers it and
  // no record is built.
  auto outside = build_file_record(*ws, dir / "elsewhere.txt", std::nullopt, "none", std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(outside.error().message, "文件不在已授权目录中，未建立记录。");
}

// Indexing a folder or a file answers the listing of its parent, folders before files; indexing a
// folder also stores records for its whole subtree.
TEST_F(FileRecords, IndexingAPathAnswersTheFolderThatHoldsIt) {
  write_file(root() / "教学" / "unit" / "a.txt", "a");
  write_file(root() / "教学" / "unit" / "deep" / "b.txt", "b");
  write_file(root() / "教学" / "z.txt", "z");
  auto on_folder = index_workspace_path(*ws, root() / "教学" / "unit");
  ASSERT_TRUE(on_folder);
  std::vector<std::string> names;
  for (const auto& r : *on_folder) names.push_back(r.file_name);
  // Indexing 教学/unit answers the listing of 教学, so the first name is the "unit" folder, ahead of
  // z.txt.
  EXPECT_EQ(names.front(), "unit");  // folders first
  auto deep = storage::find_active_file_record_by_path(*ws->database, (root() / "教学/unit/deep/b.txt").string());
  // b.txt lies two levels below the indexed folder yet has an active record, so indexing records
  // more than the listing it returns.
  ASSERT_TRUE(deep && *deep);

  auto on_file = index_workspace_path(*ws, root() / "教学" / "unit" / "a.txt");
  ASSERT_TRUE(on_file);
  names.clear();
  for (const auto& r : *on_file) names.push_back(r.file_name);
  // Indexing a.txt answers unit's listing: the folder "deep" first, then the file.
  EXPECT_EQ(names, (std::vector<std::string>{"deep", "a.txt"}));

  fs::remove_all(root() / "教学" / "unit");
  auto vanished = list_child_records(*ws, root() / "教学" / "unit");
  ASSERT_TRUE(vanished);
  // After the folder is deleted from disk, the listing still holds the two children recorded
  // earlier, so it is read from stored records.
  EXPECT_EQ(vanished->size(), 2u);
}

// `write_file_record` output must parse back to an equal record, and the parser reports the name
// of a missing or duplicated key in its error text.
TEST(FileRecordJson, ReadsWhatIsWrittenAndRefusesWhatIsNot) {
  storage::FileRecord r;
  r.id = "id-1";
  r.source_type = "recycle";
  r.absolute_path = "/w/教学/a.txt";
  r.file_name = "a.txt";
  r.size_bytes = 12;
  r.owner_type = "none";
  r.status = "trashed";
  r.created_at = "2026-01-01T00:00:00.000Z";
  r.updated_at = "2026-01-02T00:00:00.000Z";
  std::string text;
  storage::write_file_record(text, r);
  auto back = parse_file_record(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  // Builds a variant of the written text with one key set to raw JSON, so each case changes only
  // that value.
  auto with = [&](const std::string& key, const std::string& value) {
    auto j = nlohmann::json::parse(text);
    j[key] = nlohmann::json::parse(value);
    return j.dump();
  };
  EXPECT_NE(parse_file_record("{}").error().find("id"), std::string::npos);
  auto no_owner = nlohmann::json::parse(text);
  no_owner.erase("ownerType");
  EXPECT_NE(parse_file_record(no_owner.dump()).error().find("ownerType"), std::string::npos);
  // A size must be a non-negative JSON integer: 1e3 is refused even though it equals 1000, and so
  // is the quoted "12".
  for (const char* bad : {"-1", "1.5", "1e3", "\"12\""}) EXPECT_FALSE(parse_file_record(with("sizeBytes", bad))) << bad;
  EXPECT_TRUE(parse_file_record(with("sizeBytes", "null")));
  EXPECT_FALSE(parse_file_record(with("isDirectory", "1")));
  EXPECT_FALSE(parse_file_record(with("id", "null")));
  // Unknown keys are ignored whatever their nesting, while a null id is refused and a null
  // workspaceId is accepted.
  EXPECT_TRUE(parse_file_record(with("extra", R"({"nested":[1,2,{"x":null}]})")));
  EXPECT_TRUE(parse_file_record(with("workspaceId", "null")));
  // Drops the closing brace of the written object and appends a second fileName; the parser
  // refuses the repeated key instead of keeping one value.
  const std::string dup = text.substr(0, text.size() - 1) + ",\"fileName\":\"b.txt\"}";
  auto duplicate = parse_file_record(dup);
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("fileName"), std::string::npos);
  EXPECT_FALSE(parse_file_record(text + " x"));
  // Whitespace around the object is accepted, but any other trailing text is refused.
  EXPECT_TRUE(parse_file_record(" \n" + text + "\t"));
  EXPECT_FALSE(parse_file_record("\"text\""));
  // The array form gives the fields by position; this one has 18 elements, and a two-element array
  // is refused.
  const std::string array = R"(["id-1","workspace",null,null,"/w/a","a","a",null,null,null,null,"none",null,)"
                            R"("active",false,null,"c","u"])";
  auto positional = parse_file_record(array);
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->relative_path, "a");
  EXPECT_FALSE(parse_file_record(R"(["id-1","workspace"])"));
}

// The second argument caps how many entries come back (0 gives none, 2 gives two), and the third
// caps the depth (0 keeps only the root's direct children).
TEST(ResourceScan, LimitsDepthAndSkippedFolders) {
  testing::TempDir dir;
  for (int i = 0; i < 3; ++i) write_file(dir / "lib" / ("f" + std::to_string(i) + ".mp4"), "v");
  write_file(dir / "lib" / "sub" / "deep.pptx", "p");
  write_file(dir / "lib" / "node_modules" / "x.js", "x");
  write_file(dir / "lib" / "Node_Modules" / "y.js", "y");
  write_file(dir / "lib" / ".git" / "HEAD", "h");
  const std::vector<fs::path> roots{dir / "lib"};

  auto all = scan_resource_folder((dir / "lib").string(), std::nullopt, std::nullopt, roots);
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& e : *all) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // "node_modules" and ".git" are skipped with everything under them, but "Node_Modules" is listed
  // with y.js, so the name match is case-sensitive.
  EXPECT_EQ(names, (std::vector<std::string>{"Node_Modules", "deep.pptx", "f0.mp4", "f1.mp4", "f2.mp4", "sub",
                                             "y.js"}));
  for (const auto& e : *all) {
    if (e.is_directory) {
      EXPECT_EQ(e.size_bytes, 0u);
    }
    EXPECT_TRUE(e.path.starts_with((dir / "lib").string() + "/"));
    ASSERT_TRUE(e.modified_at);
    // 25 characters ending in "+00:00" fits a seconds-resolution UTC time with an explicit offset,
    // unlike the 24-character record timestamps.
    EXPECT_TRUE(e.modified_at->ends_with("+00:00"));
    EXPECT_EQ(e.modified_at->size(), 25u);
  }
  auto shallow = scan_resource_folder((dir / "lib").string(), std::nullopt, 0, roots);
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->size(), 5u);  // the root's direct children (node_modules and .git left out)
  auto none = scan_resource_folder((dir / "lib").string(), 0, std::nullopt, roots);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto two = scan_resource_folder((dir / "lib").string(), 2, std::nullopt, roots);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // A scan that starts inside .git lists nothing, not even HEAD.
  auto inside_git = scan_resource_folder((dir / "lib" / ".git").string(), std::nullopt, std::nullopt, roots);
  ASSERT_TRUE(inside_git);
  EXPECT_TRUE(inside_git->empty());

  auto file = scan_resource_folder((dir / "lib" / "f0.mp4").string(), std::nullopt, std::nullopt, roots);
  ASSERT_FALSE(file);
  // A regular file is refused as a scan root with this message.
  EXPECT_EQ(file.error().message, "请选择一个存在的文件夹。");
  // Folders outside the roots need a grant.
  fs::create_directories(dir / "other");
  auto outside = scan_resource_folder((dir / "other").string(), std::nullopt, std::nullopt, roots);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, "PATH_NOT_AUTHORIZED");
}

}  // namespace
}  // namespace qv::workspace
