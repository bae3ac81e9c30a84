/*
 * Tests export_diagnostics, clear_local_log_events and load_output_roots. export_diagnostics
 * writes local_log_events as an indented JSON array into a new, uniquely named file under an
 * authorized folder, and refuses invalid or unauthorized targets before creating anything. The
 * fixture canonicalizes one temp dir as the workspace root and keeps a second temp dir outside it.
 * add_event inserts failed events whose error code and operation may be NULL. export_to passes the
 * root as the only authorized root, with an optional grant check for outside folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "core/json.hpp"
#include "storage/bound_directory_store.hpp"
#include "storage/diagnostics.hpp"
#include "storage/support/storage_fixture.hpp"

namespace qv::storage {
namespace {

using testing::StorageTest;
using testing::TempDir;

// The file is read in binary, so the whole text is compared byte for byte.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects file names, so a test can see whether a temporary file was left behind.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class DiagnosticsTest : public StorageTest {
 protected:
  // Canonicalizing makes root compare equal, text for text, with the normalized paths the export
  // checks and reports.
  DiagnosticsTest() : root(fs::canonical(area.path())) {}

  void add_event(const std::string& time, const char* error_code = "E_CODE", const char* operation = "import") {
    auto c = lock();
    // The static counter gives each event a distinct id across calls and tests.
    static int n = 0;
    QV_ASSERT_OK(c.run("INSERT INTO local_log_events(id,occurred_at,module,level,error_code,operation_type,result) "
                       "VALUES(?1,?2,'workspace','error',?3,?4,'failed')",
                       "ev-" + std::to_string(++n), time,
                       error_code ? std::optional<std::string>(error_code) : std::nullopt,
                       operation ? std::optional<std::string>(operation) : std::nullopt));
  }
  Result<std::string> export_to(const fs::path& dir, OutputGrantCheck granted = {}) {
    return export_diagnostics(*db, dir.native(), {root}, granted);
  }

  TempDir area;  // stands for the workspace root
  fs::path root;
  TempDir outside;
};

TEST_F(DiagnosticsTest, AnEmptyTableGivesAnEmptyArray) {
  auto path = export_to(root / "diag");
  QV_ASSERT_OK(path);
  const fs::path file(*path);
  EXPECT_EQ(file.parent_path(), root / "diag");
  const std::string name = file.filename().string();
  EXPECT_TRUE(name.starts_with("quorvane-diagnostics-")) << name;
  EXPECT_TRUE(name.ends_with(".json")) << name;
  // The name is the prefix, a 36-character id and ".json", e.g. 21 + 36 + 5 = 62 characters.
  EXPECT_EQ(name.size(), std::string("quorvane-diagnostics-").size() + 36 + 5);
  EXPECT_EQ(read_file(file), "[]");
  // Only the export itself is left: no temporary file.
  EXPECT_EQ(entries(root / "diag"), std::set<std::string>{name});
}

TEST_F(DiagnosticsTest, EventsAreWrittenIndentedInKeyOrderNewestFirst) {
  // The first event has NULL code and operation, which must appear as JSON null. The second has a
  // quote in its code, which must be escaped.
  add_event("2024-01-01T00:00:00.000Z", nullptr, nullptr);
  add_event("2024-01-02T00:00:00.000Z", "E\"1", "导入");
  auto path = export_to(root);
  QV_ASSERT_OK(path);
  EXPECT_EQ(read_file(*path),
            "[\n"
            "  {\n"
            "    \"time\": \"2024-01-02T00:00:00.000Z\",\n"
            "    \"module\": \"workspace\",\n"
            "    \"level\": \"error\",\n"
            "    \"errorCode\": \"E\\\"1\",\n"
            "    \"operation\": \"导入\",\n"
            "    \"result\": \"failed\"\n"
            "  },\n"
            "  {\n"
            "    \"time\": \"2024-01-01T00:00:00.000Z\",\n"
            "    \"module\": \"workspace\",\n"
            "    \"level\": \"error\",\n"
            "    \"errorCode\": null,\n"
            "    \"operation\": null,\n"
            "    \"result\": \"failed\"\n"
            "  }\n"
            "]");
}

// 2500 rows are inserted with a zero-padded four-digit counter in the time, so text order matches
// numeric order. The export keeps the newest 2000, 2500 down to 501.
TEST_F(DiagnosticsTest, OnlyTheNewest2000EventsAreWritten) {
  {
    auto c = lock();
    QV_ASSERT_OK(c.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2500) "
        "INSERT INTO local_log_events(id,occurred_at,module,level,error_code,operation_type,result) "
        "SELECT 'e'||i, printf('2024-01-01T00:00:%04d.000Z', i), 'm', 'info', NULL, NULL, 'ok' FROM n"));
  }
  auto path = export_to(root);
  QV_ASSERT_OK(path);
  auto doc = json::parse(read_file(*path));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->size(), 2000u);
  EXPECT_EQ((*doc)[0]["time"], "2024-01-01T00:00:2500.000Z");
  EXPECT_EQ((*doc)[1999]["time"], "2024-01-01T00:00:0501.000Z");
}

TEST_F(DiagnosticsTest, MissingFoldersAreCreatedAndEveryExportGetsItsOwnFile) {
  const fs::path target = root / "a" / "b" / "c";
  // All three missing levels are created. Two exports into one folder get different names, so
  // neither overwrites the other.
  auto first = export_to(target);
  QV_ASSERT_OK(first);
  auto second = export_to(target);
  QV_ASSERT_OK(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(entries(target).size(), 2u);
  // The reply joins the given text and the name; a trailing "/" is not doubled.
  auto slashed = export_diagnostics(*db, target.native() + "/", {root}, {});
  QV_ASSERT_OK(slashed);
  EXPECT_EQ(slashed->find("//"), std::string::npos);
  EXPECT_TRUE(fs::exists(*slashed));
}

TEST_F(DiagnosticsTest, ClearEmptiesTheTable) {
  // Clearing an already empty table also succeeds.
  QV_ASSERT_OK(clear_local_log_events(*db));
  add_event("2024-01-01T00:00:00.000Z");
  add_event("2024-01-02T00:00:00.000Z");
  QV_ASSERT_OK(clear_local_log_events(*db));
  auto path = export_to(root);
  QV_ASSERT_OK(path);
  EXPECT_EQ(read_file(*path), "[]");
}

TEST_F(DiagnosticsTest, FoldersOutsideTheRootsNeedAGrant) {
  const fs::path target = fs::canonical(outside.path()) / "diag";
  auto refused = export_to(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_EQ(refused.error().message, "该路径不在主工作区或已绑定目录中，未执行操作。");
  ASSERT_TRUE(refused.error().details.has_value());
  // The refusal reports the normalized target and roots, so a caller can show why the path was
  // rejected.
  EXPECT_EQ((*refused.error().details)["targetNormalized"], target.native());
  EXPECT_EQ((*refused.error().details)["authorizedRootsNormalized"], Json::array({root.native()}));
  EXPECT_FALSE(fs::exists(target)) << "nothing is created for a refused folder";

  const fs::path granted_dir = fs::canonical(outside.path());
  // The grant accepts the outside folder itself and anything beneath it. With it the same target
  // is created and written.
  auto granted = export_to(target, [&](const fs::path& p) {
    return p == granted_dir || p.native().starts_with(granted_dir.native() + "/");
  });
  QV_ASSERT_OK(granted);
  EXPECT_TRUE(fs::exists(*granted));
}

TEST_F(DiagnosticsTest, ALinkOutOfTheRootDoesNotCarryTheExportOutside) {
  // The link lies inside the root but resolves outside it. The target is judged by where it
  // resolves, so it is refused and nothing appears in the outside folder.
  fs::create_directory_symlink(outside.path(), root / "link");
  auto refused = export_to(root / "link" / "sub");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PATH_NOT_AUTHORIZED");
  EXPECT_FALSE(fs::exists(outside.path() / "sub"));
}

TEST_F(DiagnosticsTest, RelativeEmptyAndDotDotTextsAreRefused) {
  // The cases are empty, relative and dot-prefixed texts, and absolute texts containing "..". Even
  // "x/../../escape", which would resolve back outside the root, is refused for its text alone.
  for (const std::string& bad : {std::string(""), std::string("diag"), std::string("./diag"),
                                root.native() + "/x/../../escape", root.native() + "/.."}) {
    SCOPED_TRACE(bad);
    auto r = export_diagnostics(*db, bad, {root}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "INVALID_ARGUMENT");
    EXPECT_EQ(r.error().message, "诊断目录必须是绝对路径，且不能包含“..”。");
  }
  // Validation happens before any folder creation, so root/x was never made.
  EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(DiagnosticsTest, AFileInTheWayIsReportedAsAFolderFailure) {
  // A regular file named "taken" blocks creating the folder beneath it. That case is reported as a
  // retryable PERMISSION_DENIED carrying OS details.
  std::ofstream(root / "taken") << "x";
  auto r = export_to(root / "taken" / "diag");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "PERMISSION_DENIED");
  EXPECT_EQ(r.error().message, "无法创建诊断目录。");
  EXPECT_TRUE(r.error().retryable);
  ASSERT_TRUE(r.error().details.has_value());
  EXPECT_TRUE(r.error().details->contains("osCode"));
  EXPECT_TRUE(r.error().details->contains("kind"));
}

TEST_F(DiagnosticsTest, BoundFoldersCountAsRoots) {
  const fs::path bound = fs::canonical(outside.path());
  QV_ASSERT_OK(insert_bound_directory(*db, bound.native(), "外部"));
  // This bound path was never created on disk, and load_output_roots leaves it out. The result is
  // the workspace root followed by the one existing bound folder.
  QV_ASSERT_OK(insert_bound_directory(*db, (outside.path() / "removed-since").native(), "旧"));
  auto roots = load_output_roots(*db, root);
  QV_ASSERT_OK(roots);
  EXPECT_EQ(*roots, (std::vector<fs::path>{root, bound}));
  auto path = export_diagnostics(*db, (bound / "diag").native(), *roots, {});
  QV_ASSERT_OK(path);
  EXPECT_TRUE(fs::exists(*path));
}

}  // namespace
}  // namespace qv::storage
