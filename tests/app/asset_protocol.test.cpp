// The asset protocol: the scope, the refusals and the ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/asset_protocol.hpp"
#include "app/assets.hpp"
#include "app/test_support.hpp"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Percent-encodes every byte except unreserved characters, slashes included; "/x" becomes "/%2Fx".
// Each byte of a multibyte UTF-8 character becomes its own three-character escape.
std::string encode(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    // In the default C locale, bytes at 0x80 and above are not alphanumeric, so they are escaped.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class AssetProtocol : public ::testing::Test {
 protected:
  // Lays out a workspace with a hidden file, `.quorvane` internals and three symlinks, plus a
  // folder outside the scope and an appdata folder with a pets subtree.
  void SetUp() override {
    ws = dir.path() / "Quorvane Work";
    appdata = dir.path() / "appdata";
    dir.write("Quorvane Work/教案.txt", "0123456789");
    dir.write("Quorvane Work/sub/b.png", "png-bytes");
    dir.write("Quorvane Work/.quorvane/quorvane.db", "database");
    dir.write("Quorvane Work/.quorvane/attachments/rec.webm", "recording");
    dir.write("Quorvane Work/sub/.hidden.txt", "hidden");
    dir.write("outside/secret.txt", "secret");
    dir.write("appdata/pets/mine/idle.webm", "pet-video");
    dir.write("appdata/other.json", "{}");
    // The first two links point outside the workspace, to a file and to a folder; the third points
    // at a file inside it.
    fs::create_symlink(dir.path() / "outside/secret.txt", ws / "link.txt");
    fs::create_symlink(dir.path() / "outside", ws / "dirlink");
    fs::create_symlink(ws / "教案.txt", ws / "inner-link.txt");
    // The scope admits the pets pattern under appdata and the whole workspace tree recursively.
    scope.allow_pattern(expand_scope_pattern("$APPDATA/pets/**", appdata));
    scope.allow_directory(ws, true);
  }
  AssetFileResponse get(const std::string& path, std::optional<std::string_view> range = std::nullopt) {
    AssetRequest r;
    request_path = encode(path);
    r.path = request_path;
    r.range = range;
    return serve_asset_protocol(scope, r);
  }
  // Dereferences the body directly, so it is only called for responses that have one.
  std::string body(const AssetFileResponse& r) { return *r.read_body(); }

  test::TempDir dir;
  fs::path ws, appdata;
  AssetScope scope;
  std::string request_path;
};

TEST_F(AssetProtocol, ServesOnlyInsideTheScope) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::string w = ws.string(), o = (dir.path() / "outside").string(), a = appdata.string();
  // The cases fix these rules: `.quorvane` is refused except its attachments; links are followed
  // only when their target stays inside the scope; any `..` segment is refused even if it resolves
  // inside; a missing file inside the scope gives 404 but outside gives 403, so the scope is
  // checked before existence.
  const Case cases[] = {
      {w + "/教案.txt", 200, "0123456789"},
      {w + "/sub/b.png", 200, "png-bytes"},
      {w + "/sub/.hidden.txt", 200, "hidden"},
      {w + "/.quorvane/attachments/rec.webm", 200, "recording"},
      {w + "/.quorvane/quorvane.db", 403, ""},
      {w + "/.quorvane/attachments", 403, ""},
      {w + "/inner-link.txt", 200, "0123456789"},
      {w + "/link.txt", 403, ""},
      {w + "/dirlink/secret.txt", 403, ""},
      {w + "/sub/../教案.txt", 403, ""},
      {w + "/../outside/secret.txt", 403, ""},
      {o + "/secret.txt", 403, ""},
      {a + "/pets/mine/idle.webm", 200, "pet-video"},
      {a + "/other.json", 403, ""},
      {w + "/missing.txt", 404, ""},
      {o + "/missing.txt", 403, ""},
  };
  for (const auto& c : cases) {
    const auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(body(r), c.body) << c.path;
    } else if (c.status == 403) {
      // Each refusal must carry exactly the text `scope_refusal_text` builds from the requested
      // path.
      EXPECT_EQ(r.error, scope_refusal_text(c.path)) << c.path;
    }
  }
}

TEST_F(AssetProtocol, RefusesNulAndDecodesTheWholePath) {
  AssetRequest r;
  // An encoded NUL byte after a real file's path must be refused, not cut short to reach that
  // file.
  const std::string nul = encode(ws.string() + "/教案.txt") + "%00.png";
  r.path = nul;
  const auto refused = serve_asset_protocol(scope, r);
  EXPECT_EQ(refused.status, 403);
  EXPECT_THAT(refused.error, HasSubstr("asset protocol not configured to allow the path: "));
  // Unencoded slashes reach the same file.
  const std::string plain = ws.string() + "/sub/b.png";
  r.path = plain;
  // A raw path with literal slashes is decoded the same way as the fully encoded one.
  EXPECT_EQ(serve_asset_protocol(scope, r).status, 200);
}

TEST_F(AssetProtocol, TypesAndHeaders) {
  AssetRequest r;
  const std::string p = encode(ws.string() + "/sub/b.png");
  r.path = p;
  r.origin = "http://127.0.0.1:9";
  const auto resp = serve_asset_protocol(scope, r);
  EXPECT_EQ(resp.header("Content-Type"), "image/png");
  EXPECT_EQ(resp.header("Accept-Ranges"), "bytes");
  // The request's origin is echoed back.
  EXPECT_EQ(resp.header("Access-Control-Allow-Origin"), "http://127.0.0.1:9");
  // Asset responses carry no content security policy header.
  EXPECT_EQ(resp.header("Content-Security-Policy"), "");
  // 9 is the length of "png-bytes".
  EXPECT_EQ(resp.content_length, 9u);
}

TEST_F(AssetProtocol, WithdrawnFolderIsRefused) {
  // A forbidden folder overrides the recursive allow from setup, while the pets pattern is
  // unaffected.
  scope.forbid_directory(ws);
  EXPECT_EQ(get(ws.string() + "/教案.txt").status, 403);
  EXPECT_EQ(get(appdata.string() + "/pets/mine/idle.webm").status, 200);
  scope.allow_directory(ws, false);
  EXPECT_EQ(get(ws.string() + "/教案.txt").status, 200);
  // After the non-recursive allow, files in a subfolder stay refused.
  EXPECT_EQ(get(ws.string() + "/sub/b.png").status, 403) << "a folder's own files only";
}

TEST_F(AssetProtocol, UnreadableFileNamesTheSystemError) {
  // Root bypasses permission bits, so the mode-0 file would be readable and the test would prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto p = dir.write("Quorvane Work/locked.txt", "x");
  ::chmod(p.c_str(), 0);
  const auto r = get(p.string());
  EXPECT_EQ(r.status, 403);
  EXPECT_THAT(r.error, ::testing::StartsWith("Missing OS permission to access path"));
  EXPECT_THAT(r.error, HasSubstr(p.string()));
}

TEST_F(AssetProtocol, RangesAnswerOnlyTheRequestedBytes) {
  const std::string file = ws.string() + "/教案.txt";  // "0123456789"
  struct Case {
    std::string range;
    int status;
    std::string content_range, body;
  };
  const Case cases[] = {
      {"bytes=0-4", 206, "bytes 0-4/10", "01234"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=10-12", 416, "bytes */10", ""},
      {"bytes=abc", 200, "", "0123456789"},
      {"bytes=5-2", 200, "", "0123456789"},
      {"items=0-1", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    const auto r = get(file, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    // A 416 has no body to compare.
    if (c.status != 416) {
      EXPECT_EQ(body(r), c.body) << c.range;
      EXPECT_EQ(r.content_length, c.body.size()) << c.range;
    }
  }
}

TEST_F(AssetProtocol, SeveralRangesMakeAMultipartBody) {
  // The suffix `-2` becomes bytes 8–9, so three parts are expected.
  const auto r = get(ws.string() + "/教案.txt", "bytes=0-1, 4-5,-2");
  EXPECT_EQ(r.status, 206);
  const std::string type = r.header("Content-Type");
  ASSERT_THAT(type, ::testing::StartsWith("multipart/byteranges; boundary="));
  // The boundary is generated, so it is read from the header rather than fixed.
  const std::string boundary = type.substr(type.find('=') + 1);
  const std::string b = body(r);
  EXPECT_EQ(b.size(), r.content_length);
  // Each part repeats the file's type and its own range; the body closes with the boundary
  // followed by `--`.
  const std::string expected = "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/10\r\n\r\n01\r\n" +
                               "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 4-5/10\r\n\r\n45\r\n" +
                               "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 8-9/10\r\n\r\n89\r\n" +
                               "--" + boundary + "--\r\n";
  EXPECT_EQ(b, expected);
}

TEST(AssetScopePatterns, WildcardsStayWithinTheirNames) {
  test::TempDir dir;
  dir.write("a/x.png", "1");
  dir.write("a/deep/y.png", "2");
  dir.write("a/.dot.png", "3");
  dir.write("a/z.txt", "4");
  AssetScope scope;
  // `*` matches inside one name segment only, and it matches a leading dot too, as `.dot.png`
  // shows.
  scope.allow_pattern(dir.path().string() + "/a/*.png");
  EXPECT_TRUE(scope.is_allowed(dir.path() / "a/x.png"));
  EXPECT_TRUE(scope.is_allowed(dir.path() / "a/.dot.png"));
  EXPECT_FALSE(scope.is_allowed(dir.path() / "a/deep/y.png"));
  EXPECT_FALSE(scope.is_allowed(dir.path() / "a/z.txt"));
  // Folder names are compared exactly, with no case folding.
  EXPECT_FALSE(scope.is_allowed(dir.path() / "A/x.png"));
  // A folder with a wildcard character in its name is taken literally.
  AssetScope literal;
  dir.write("st*r/f.txt", "5");
  dir.write("stXr/f.txt", "6");
  // With `allow_directory`, `*` is part of the folder name, not a wildcard.
  literal.allow_directory(dir.path() / "st*r", true);
  EXPECT_TRUE(literal.is_allowed(dir.path() / "st*r/f.txt"));
  EXPECT_FALSE(literal.is_allowed(dir.path() / "stXr/f.txt"));
}

}  // namespace
}  // namespace qv::app
