/*
 * Exercises the phone-facing resource library through three entry points: normalize_library_path,
 * the listing endpoint at /api/v1/resource-library and the download endpoint at
 * /api/v1/resource-library/file. The ResourceLibrary fixture writes real files under a folder
 * beneath root(), sends url-encoded path and query parameters, and reads back each entry's
 * relativePath. Tests cover entry order and fields, path errors with their HTTP statuses, the
 * 500-entry cap, search depth and symlink handling, and the download size limit. Error replies are
 * compared as whole JSON bodies, so both the exact message text and the ok:false key are part of
 * what is checked.
 */
#include <gtest/gtest.h>

#include <regex>

#include "sync/pairing.hpp"
#include "sync/phone_resources.hpp"
#include "sync/support/download_support.hpp"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::PhoneReadFixture;
using testing::url_encode;
using testing::WireReply;
using testing::write_file;

TEST(ResourceLibraryPaths, NormalisingTrimsTurnsBackslashesAndRefusesEmptyOrDotSegments) {
  struct Case {
    const char* raw;
    std::optional<std::string> normalized;
  };
  const Case cases[] = {
      {"", ""},
      {" \u3000 ", ""},
      {"  教案\\第一单元 ", "教案/第一单元"},
      {"a/b.txt", "a/b.txt"},
      {"a//b", std::nullopt},
      {"/a", std::nullopt},
      {"a/", std::nullopt},
      {"a/./b", std::nullopt},
      {"..", std::nullopt},
      {"a\\..\\b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalize_library_path(c.raw);
    if (c.normalized) {
      // value_or("<error>") turns an unexpected refusal into a readable mismatch instead of a
      // throw.
      EXPECT_EQ(got.value_or("<error>"), *c.normalized) << c.raw;
    } else {
      // ASSERT rather than EXPECT, so error() is only read when got really holds an error.
      ASSERT_FALSE(got.has_value()) << c.raw;
      EXPECT_EQ(got.error().code, "INVALID_ARGUMENT");
      EXPECT_EQ(got.error().message, "资源库路径无效。");
    }
  }
}

class ResourceLibrary : public PhoneReadFixture {
 public:
  // The library folder is never created by the fixture itself; a test that writes nothing here
  // sees a missing library.
  fs::path lib() const { return root() / "资源"; }
  // Both parameters are url-encoded so that spaces, backslashes and CJK characters reach the
  // server unchanged; the empty defaults ask for the root with no search.
  WireReply list(const std::string& path = {}, const std::string& query = {}) {
    return get("/api/v1/resource-library?path=" + url_encode(path) + "&query=" + url_encode(query));
  }
  // Keeps reply order, so comparing the result checks the server's sorting.
  static std::vector<std::string> names(const Json& data) {
    std::vector<std::string> out;
    for (const auto& e : data["entries"]) out.push_back(e["relativePath"].get<std::string>());
    return out;
  }
};

TEST_F(ResourceLibrary, RootListingPutsFoldersFirstAndDescribesEachEntry) {
  write_file(lib() / "b.PDF", "12345");
  write_file(lib() / "A.txt", "1");
  write_file(lib() / "noext", "");
  fs::create_directories(lib() / "Zeta");
  fs::create_directories(lib() / "alpha");
  write_file(lib() / "alpha" / "inner.docx", "x");

  WireReply r = list();
  ASSERT_EQ(r.status, 200) << r.body;
  const Json data = r.json()["data"];
  // Folders come before files, and each group is ordered without regard to case: "alpha" precedes
  // "Zeta", although byte order would put "Z" first.
  EXPECT_EQ(names(data), (std::vector<std::string>{"alpha", "Zeta", "A.txt", "b.PDF", "noext"}));
  EXPECT_EQ(data["path"], "");
  EXPECT_EQ(data["query"], "");
  EXPECT_EQ(data["truncated"], false);

  const Json folder = data["entries"][0];
  EXPECT_EQ(folder["kind"], "directory");
  // A folder reports size 0 and null extension and mimeType, even though alpha holds a file.
  EXPECT_EQ(folder["size"], 0);
  EXPECT_TRUE(folder["extension"].is_null());
  EXPECT_TRUE(folder["mimeType"].is_null());
  EXPECT_EQ(folder["parentPath"], "");
  const Json pdf = data["entries"][3];
  EXPECT_EQ(pdf["size"], 5);
  // The extension is lowercased from ".PDF", the MIME type follows from it, and the id is the
  // SHA-256 hex of the relative path.
  EXPECT_EQ(pdf["extension"], "pdf");
  EXPECT_EQ(pdf["mimeType"], "application/pdf");
  EXPECT_EQ(pdf["id"], sha256_hex("b.PDF"));
  // modifiedAt is UTC to whole seconds, written with an explicit +00:00 offset rather than "Z".
  EXPECT_TRUE(std::regex_match(pdf["modifiedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  EXPECT_TRUE(data["entries"][4]["extension"].is_null());
  // Checks the raw body, because parsed JSON hides key order: "extension" must be the first key of
  // the pdf object.
  EXPECT_NE(r.body.find(R"({"extension":"pdf","id":")"), std::string::npos) << "keys in byte order";

  // The subfolder path is trimmed, and its entries still carry full relativePath values from the
  // library root together with their parentPath.
  WireReply sub = list(" alpha ");
  ASSERT_EQ(sub.status, 200);
  EXPECT_EQ(sub.json()["data"]["path"], "alpha");
  EXPECT_EQ(names(sub.json()["data"]), (std::vector<std::string>{"alpha/inner.docx"}));
  EXPECT_EQ(sub.json()["data"]["entries"][0]["parentPath"], "alpha");
}

TEST_F(ResourceLibrary, BackslashPathsAndPathErrors) {
  write_file(lib() / "教案" / "第一单元" / "x.txt", "x");
  WireReply r = list("  教案\\第一单元 ");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["data"]["path"], "教案/第一单元");
  EXPECT_EQ(names(r.json()["data"]), (std::vector<std::string>{"教案/第一单元/x.txt"}));

  // A directory symlink that leads outside the library; listing it must be refused rather than
  // followed.
  testing::TempDir outside;
  fs::create_directories(outside.path() / "d");
  fs::create_directory_symlink(outside.path() / "d", lib() / "out");
  struct Case {
    const char* path;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"教案//第一单元", 400, "资源库路径无效。"},
      {"/教案", 400, "资源库路径无效。"},
      {"教案/", 400, "资源库路径无效。"},
      {"教案/..", 400, "资源库路径无效。"},
      {".", 400, "资源库路径无效。"},
      {"教案/第一单元/x.txt", 400, "资源库路径不是文件夹。"},
      {"没有", 404, "资源文件不存在或已被移动。"},
      {"out", 400, "资源路径超出工作区。"},
  };
  // A file path gives 400 with a not-a-folder message, a missing path gives 404, and the outward
  // symlink gives 400.
  for (const auto& c : cases) {
    WireReply e = list(c.path);
    EXPECT_EQ(e.status, c.status) << c.path;
    EXPECT_EQ(e.json(), Json({{"error", c.error}, {"ok", false}})) << c.path;
  }
}

// Boundary of the 500-entry cap: 499 entries report truncated false, while exactly 500 already
// report truncated true although nothing was dropped.
TEST_F(ResourceLibrary, ListingStopsAtFiveHundredEntries) {
  for (int n : {499, 500}) {
    const fs::path folder = lib() / ("f" + std::to_string(n));
    for (int i = 0; i < n; ++i) write_file(folder / ("file" + std::to_string(i) + ".txt"), "");
    WireReply r = list(folder.filename().string());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"]["entries"].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(r.json()["data"]["truncated"], n == 500) << n;
  }
  // 501 entries: only 500 are returned, and truncated is true.
  write_file(lib() / "f501" / "a.txt", "");
  for (int i = 0; i < 500; ++i) write_file(lib() / "f501" / ("b" + std::to_string(i)), "");
  WireReply r = list("f501");
  EXPECT_EQ(r.json()["data"]["entries"].size(), 500u);
  EXPECT_EQ(r.json()["data"]["truncated"], true);
}

// The query is trimmed and matched against lowercased names across the whole library, even though
// path names the empty folder "sub". The echoed path stays "sub". Neither symlink appears,
// although both names contain "report".
TEST_F(ResourceLibrary, SearchCoversTheWholeLibraryByLowerCaseNameAndNeverFollowsLinks) {
  write_file(lib() / "其他" / "深" / "Report-Final.PDF", "x");
  fs::create_directories(lib() / "REPORTS");
  write_file(lib() / "unrelated.txt", "x");
  testing::TempDir outside;
  write_file(outside.path() / "report-outside.txt", "x");
  fs::create_directory_symlink(outside.path(), lib() / "linked-report");
  fs::create_symlink(outside.path() / "report-outside.txt", lib() / "report-link.txt");

  fs::create_directories(lib() / "sub");
  WireReply r = list(" sub ", "  REPORT ");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json data = r.json()["data"];
  EXPECT_EQ(data["query"], "REPORT");
  EXPECT_EQ(data["path"], "sub");
  EXPECT_EQ(names(data), (std::vector<std::string>{"REPORTS", "其他/深/Report-Final.PDF"}));

  // A whitespace-only query trims to empty and yields a plain root listing. That listing also
  // omits both symlinks.
  WireReply blank = list("", "   ");
  EXPECT_EQ(blank.json()["data"]["query"], "");
  EXPECT_EQ(names(blank.json()["data"]), (std::vector<std::string>{"REPORTS", "sub", "其他", "unrelated.txt"}));
}

// One file per level from d1 to d17; the search must return hit1 through hit16 and nothing from
// d17. The folder names never match "hit", so only files are counted.
TEST_F(ResourceLibrary, SearchReadsFoldersDownToDepthSixteen) {
  fs::path deep = lib();
  for (int depth = 1; depth <= 17; ++depth) {
    deep /= "d" + std::to_string(depth);
    write_file(deep / ("hit" + std::to_string(depth) + ".txt"), "");
  }
  WireReply r = list("", "hit");
  ASSERT_EQ(r.status, 200);
  const auto found = names(r.json()["data"]);
  EXPECT_EQ(found.size(), 16u) << "hit1 (in the depth-1 folder) down to hit16 (in the depth-16 folder)";
  for (const auto& f : found) EXPECT_EQ(f.find("hit17"), std::string::npos) << f;
}

// No library folder exists here. The listing still answers 200 with no entries, reports path as ""
// instead of the requested one, and echoes the trimmed query.
TEST_F(ResourceLibrary, MissingLibraryListsNothingAndDownloadsNothing) {
  WireReply r = list("anything", " q ");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["data"], Json({{"entries", Json::array()}, {"path", ""}, {"query", "q"}, {"truncated", false}}));
  EXPECT_EQ(get("/api/v1/resource-library/file?path=").status, 400);
  WireReply file = get("/api/v1/resource-library/file?path=a.txt");
  EXPECT_EQ(file.status, 404);
  EXPECT_EQ(file.json()["ok"], false);
}

// A download trims the path and turns backslashes into slashes, and the Content-Type follows the
// .pptx extension. Refusals: an empty path or a folder gives 400; a symlink leading out of the
// library gives 404 with the workspace message; "../beside.txt" gives 404 with the invalid-path
// message; a missing file gives 404.
TEST_F(ResourceLibrary, DownloadSendsLibraryFilesOnly) {
  write_file(lib() / "课件" / "第一课.pptx", "slides");
  testing::TempDir outside;
  write_file(outside.path() / "secret.txt", "secret");
  fs::create_symlink(outside.path() / "secret.txt", lib() / "link.txt");
  // beside.txt sits next to the library folder, so it can only be named through "..".
  write_file(root() / "beside.txt", "beside");

  WireReply ok = get("/api/v1/resource-library/file?path=" + url_encode(" 课件\\第一课.pptx "));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, "slides");
  EXPECT_NE(ok.head.find("Content-Type: application/vnd.openxmlformats-officedocument.presentationml.presentation\r\n"),
            std::string::npos);

  struct Case {
    std::string path;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"", 400, "只能下载资源库中的文件。"},
      {"课件", 400, "只能下载资源库中的文件。"},
      {"link.txt", 404, "资源路径超出工作区。"},
      {"../beside.txt", 404, "资源库路径无效。"},
      {"没有.txt", 404, "资源文件不存在或已被移动。"},
  };
  for (const auto& c : cases) {
    WireReply e = get("/api/v1/resource-library/file?path=" + url_encode(c.path));
    EXPECT_EQ(e.status, c.status) << c.path;
    EXPECT_EQ(e.json(), Json({{"error", c.error}, {"ok", false}})) << c.path;
  }
}

// The file is one byte over kLibraryDownloadLimit and is refused with 413.
TEST_F(ResourceLibrary, DownloadRefusesFilesOverTwoHundredMebibytes) {
  const fs::path big = lib() / "big.bin";
  write_file(big, "");
  fs::resize_file(big, kLibraryDownloadLimit + 1);  // sparse: nothing is written
  WireReply r = get("/api/v1/resource-library/file?path=big.bin");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json(), Json({{"error", "该资源超过 200MB，暂不支持下载到手机。"}, {"ok", false}}));
}

}  // namespace
}  // namespace qv::sync
