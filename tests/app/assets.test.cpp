// The embedded table and the rules by which the application's own origin serves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_context.hpp"
#include "app/assets.hpp"
#include "app/assets_embedded.hpp"
#include "app/assets_pack.hpp"
#include "app/test_support.hpp"

namespace qv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The page loads one module script, which in turn imports the lib script; both therefore need a
// hash in the page's policy.
const std::string kPage =
    "<!doctype html><html lang=\"zh-CN\"><head><title>Quorvane · 教师工作台</title>"
    "<script type=\"module\" crossorigin src=\"/assets/app-12345678.js\"></script></head>"
    "<body><div id=\"root\">正在启动 Quorvane…</div></body></html>";
const std::string kAppJs = "import './lib-abcdefgh.js';\nconsole.log('启动');\n";
const std::string kLibJs = "export const x = 1;\n";

std::string video_bytes() {
  std::string v;
  // Makes 5000 varied bytes, so a range slice is checked against distinct content, not repeats.
  for (int i = 0; i < 5000; ++i) v.push_back(static_cast<char>((i * 7919) & 0xff));
  return v;
}

std::vector<std::pair<std::string, std::string>> fixture_files() {
  return {{"/index.html", kPage},
          {"/assets/app-12345678.js", kAppJs},
          {"/assets/lib-abcdefgh.js", kLibJs},
          {"/assets/app-12345678.css", "body{margin:0}"},
          {"/pets/facai/pet.json", "{\"id\":\"facai\"}"},
          {"/pets/facai/idle.webm", video_bytes()},
          {"/brand/quorvane-icon.png", std::string("\x89PNG\r\n\x1a\n", 8)},
          {"/about.html", "<!doctype html><p>about</p>"},
          {"/docs/index.html", "<!doctype html><p>docs</p>"}};
}

class EmbeddedAssets : public ::testing::Test {
 protected:
  // The table is a view over `owned`'s storage, so `owned` is declared first and is initialized
  // before `table`.
  OwnedAssetTable owned{pack_files(fixture_files())};
  EmbeddedAssetTable table = owned.table();
  std::vector<std::string> logs;
  ServeOptions options() {
    ServeOptions o;
    o.policy = context.csp;
    o.origin = "http://tauri.localhost";
    // Collects every log line with its level prefix, so tests can compare exact sequences.
    o.log = [this](LogLevel level, const std::string& text) {
      logs.push_back((level == LogLevel::Debug ? "debug: " : "error: ") + text);
    };
    return o;
  }
  // Initialized last, but `options()` reads it only from test bodies, after construction.
  AppContext context = build_app_context(EmbeddedAssetTable{});
};

TEST_F(EmbeddedAssets, RequestPathsFollowTheFallbackTable) {
  struct Case {
    std::string path, key, mime;
  };
  // Lookup tries the path as given, then with `.html`, then with `/index.html`, and finally falls
  // back to `/index.html`. A trailing slash is dropped, and an encoded `%2F` is decoded. A folder
  // key such as `/pets/facai` with no file of its own falls back to the page.
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/today", "/index.html", "text/html; charset=utf-8"},
      {"/settings/ai", "/index.html", "text/html; charset=utf-8"},
      {"/personal-profile", "/index.html", "text/html; charset=utf-8"},
      {"/pets/facai/pet.json", "/pets/facai/pet.json", "application/json"},
      {"/pets/facai/pet.json/", "/pets/facai/pet.json", "application/json"},
      {"/pets/facai", "/index.html", "text/html; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/assets/app-12345678.js", "/assets/app-12345678.js", "text/javascript; charset=utf-8"},
      {"/assets%2Fapp-12345678.css", "/assets/app-12345678.css", "text/css; charset=utf-8"},
      {"/pets/facai/idle.webm", "/pets/facai/idle.webm", "video/webm"},
      {"/brand/quorvane-icon.png", "/brand/quorvane-icon.png", "image/png"},
  };
  for (const auto& c : cases) {
    const auto r = serve_embedded_asset(table, c.path, options());
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.key, c.key) << c.path;
    EXPECT_EQ(r.mime, c.mime) << c.path;
    // The body must equal the table's bytes for the resolved key, decompressed.
    EXPECT_EQ(r.body, *table.get(c.key)) << c.path;
  }
}

TEST_F(EmbeddedAssets, EachFallbackStepIsLogged) {
  serve_embedded_asset(table, "/settings/ai", options());
  // Three debug lines, one per failed step, with the leading slash dropped from the logged names.
  EXPECT_THAT(logs, ElementsAre("debug: Asset `settings/ai` not found; fallback to settings/ai.html",
                                "debug: Asset `settings/ai.html` not found; fallback to settings/ai/index.html",
                                "debug: Asset `settings/ai/index.html` not found; fallback to index.html"));
}

TEST_F(EmbeddedAssets, PageCarriesThePolicyWithEveryScriptHash) {
  const auto r = serve_embedded_asset(table, "/", options());
  std::string csp;
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Security-Policy") csp = v;
  ASSERT_FALSE(csp.empty());
  // Every directive of the configured policy is kept.
  for (const char* d : {"default-src 'self'", "object-src 'none'",
                        "connect-src ipc: http://ipc.localhost https:",
                        "img-src 'self' asset: https: http://asset.localhost https://asset.localhost data:",
                        "media-src 'self' asset: http://asset.localhost https://asset.localhost",
                        "frame-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:",
                        "style-src 'self' 'unsafe-inline'", "font-src 'self' data:"}) {
    EXPECT_THAT(csp, HasSubstr(d));
  }
  // script-src: 'self', then one hash per script file, each as openssl computes it.
  const std::string expected = "script-src 'self' " + test::openssl_csp_hash(kAppJs) + " " +
                               test::openssl_csp_hash(kLibJs);
  EXPECT_THAT(csp, HasSubstr(expected));
  // The script hashes are added to the end of the `script-src` directive, after `'self'`, and the
  // policy ends with them.
  EXPECT_TRUE(csp.ends_with(expected)) << csp;
  // 53 fits a quoted sha256 source: 2 quotes, 7 for the `sha256-` prefix and 44 Base64 characters
  // for a 32-byte digest.
  for (const auto& h : table.script_hashes) EXPECT_EQ(h.size(), 53u);
  bool acao = false;
  for (const auto& [k, v] : r.headers) acao |= k == "Access-Control-Allow-Origin" && v == "http://tauri.localhost";
  EXPECT_TRUE(acao);
}

TEST_F(EmbeddedAssets, OtherResponsesCarryNoPolicy) {
  for (const char* path : {"/assets/app-12345678.js", "/brand/quorvane-icon.png", "/pets/facai/pet.json"}) {
    const auto r = serve_embedded_asset(table, path, options());
    for (const auto& [k, v] : r.headers) EXPECT_NE(k, "Content-Security-Policy") << path;
  }
}

TEST_F(EmbeddedAssets, HostSourcesJoinTheirDirectives) {
  auto o = options();
  // Each extra source is appended to the end of its own directive, as the following semicolon and
  // neighbouring text show.
  o.host_sources.extra = {{"connect-src", "http://127.0.0.1:4000"}, {"img-src", "http://127.0.0.1:4001"}};
  const auto r = serve_embedded_asset(table, "/", o);
  std::string csp;
  for (const auto& [k, v] : r.headers)
    if (k == "Content-Security-Policy") csp = v;
  EXPECT_THAT(csp, HasSubstr("connect-src ipc: http://ipc.localhost https: http://127.0.0.1:4000;"));
  EXPECT_THAT(csp, HasSubstr("data: http://127.0.0.1:4001;"));
}

TEST(EmbeddedAssetPages, InlineScriptsAndNoncesJoinTheirPagesPolicy) {
  const std::string inline_code = "window.boot = 1;";
  // The page has an inline script, an external script with a nonce placeholder, and a style with a
  // nonce placeholder.
  OwnedAssetTable owned(pack_files(
      {{"/index.html", "<html><script>" + inline_code + "</script><script nonce=\"__QV_SCRIPT_NONCE__\" src=\"/a.js\"></script>"
                       "<style nonce=\"__QV_STYLE_NONCE__\"></style></html>"},
       {"/a.js", "1"}}));
  const auto table = owned.table();
  // Both the external file's hash and the inline code's hash are tied to the page, in this order.
  EXPECT_THAT(table.hashes_for("/index.html"), ElementsAre(test::openssl_csp_hash("1"), test::openssl_csp_hash(inline_code)));
  ServeOptions o;
  o.policy = "script-src 'self'; style-src 'self'";
  const auto first = serve_embedded_asset(table, "/", o);
  const auto second = serve_embedded_asset(table, "/", o);
  // No placeholder may survive in the served page.
  EXPECT_EQ(first.body.find("__QV_"), std::string::npos);
  EXPECT_NE(first.body, second.body) << "a fresh nonce per response";
  // The offset 7 skips `nonce="`; the value runs to the next quote.
  const auto nonce_at = first.body.find("nonce=\"") + 7;
  const std::string nonce = first.body.substr(nonce_at, first.body.find('"', nonce_at) - nonce_at);
  std::string csp;
  for (const auto& [k, v] : first.headers)
    if (k == "Content-Security-Policy") csp = v;
  EXPECT_THAT(csp, HasSubstr("'nonce-" + nonce + "'"));
  EXPECT_THAT(csp, HasSubstr(test::openssl_csp_hash(inline_code)));
}

// Replaces an entry's stream with damaged bytes.
PackedTable with_damaged(std::string key, bool truncate) {
  PackedTable t = pack_files(fixture_files());
  for (auto& f : t.files) {
    if (f.key != key) continue;
    if (truncate) {
      // Truncation keeps the first half of the compressed stream.
      f.compressed.resize(f.compressed.size() / 2);
    } else {
      // Flips the bits of every third byte, starting at byte 0.
      for (std::size_t i = 0; i < f.compressed.size(); i += 3) f.compressed[i] = static_cast<char>(~f.compressed[i]);
    }
  }
  return t;
}

TEST(EmbeddedAssetDamage, ACorruptEntryCountsAsMissing) {
  for (bool truncate : {false, true}) {
    OwnedAssetTable owned(with_damaged("/pets/facai/pet.json", truncate));
    const auto table = owned.table();
    // A damaged entry reads as absent, not as wrong bytes, so serving falls back to the page.
    EXPECT_FALSE(table.get("/pets/facai/pet.json"));
    const auto r = serve_embedded_asset(table, "/pets/facai/pet.json", {});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, "/index.html");
  }
  // Trailing bytes after a complete stream are damage too.
  PackedTable t = pack_files({{"/index.html", kPage}});
  // Two stray bytes after a complete stream are enough to reject the entry.
  t.files[0].compressed += "xx";
  OwnedAssetTable owned(std::move(t));
  EXPECT_FALSE(owned.table().get("/index.html"));
}

TEST(EmbeddedAssetDamage, WithoutThePageTheRequestFails) {
  OwnedAssetTable owned(with_damaged("/index.html", false));
  std::vector<std::string> errors;
  ServeOptions o;
  o.log = [&](LogLevel level, const std::string& text) {
    if (level == LogLevel::Error) errors.push_back(text);
  };
  const auto r = serve_embedded_asset(owned.table(), "/today", o);
  // When the final fallback page is itself damaged, the request ends in 404 with exactly one error
  // log.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(errors.size(), 1u);
}

TEST(EmbeddedAssetLookup, EveryKeyIsFoundAndNoOther) {
  std::vector<std::pair<std::string, std::string>> files;
  // 300 keys, each mapped to a distinct value, so any mix-up between keys shows.
  for (int i = 0; i < 300; ++i) files.emplace_back("/f/" + std::to_string(i) + ".txt", std::to_string(i * i));
  OwnedAssetTable owned(pack_files(files));
  const auto table = owned.table();
  for (int i = 0; i < 300; ++i) {
    auto bytes = table.get("/f/" + std::to_string(i) + ".txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::to_string(i * i));
  }
  EXPECT_FALSE(table.find("/f/300.txt"));
  // Keys need their leading slash; the empty key and an empty table find nothing.
  EXPECT_FALSE(table.find("f/1.txt"));
  EXPECT_FALSE(table.find(""));
  EXPECT_FALSE(EmbeddedAssetTable{}.find("/index.html"));
}

TEST(EmbeddedAssetRanges, ARangeOfATableFileIsAnsweredWithThoseBytes) {
  OwnedAssetTable owned(pack_files(fixture_files()));
  ServeOptions o;
  o.range = "bytes=10-19";
  const auto r = serve_embedded_asset(owned.table(), "/pets/facai/idle.webm", o);
  EXPECT_EQ(r.status, 206);
  // Bytes 10 through 19 inclusive are 10 bytes, checked against the same generated video.
  EXPECT_EQ(r.body, video_bytes().substr(10, 10));
  bool range = false;
  for (const auto& [k, v] : r.headers) range |= k == "Content-Range" && v == "bytes 10-19/5000";
  EXPECT_TRUE(range);
}

// Runs against the table built into the binary, not a test fixture.
TEST(EmbeddedAssetBuild, TheBuiltTableHashesEveryScript) {
  const auto table = embedded_asset_table();
  ASSERT_TRUE(table.get("/index.html"));
  std::size_t scripts = 0;
  for (const auto& e : table.entries) {
    EXPECT_TRUE(e.key.starts_with("/")) << e.key;
    auto bytes = table.get(e.key);
    ASSERT_TRUE(bytes) << e.key;
    if (e.key.ends_with(".js")) {
      ++scripts;
      // Every `.js` entry's hash must appear among `script_hashes`.
      EXPECT_THAT(std::vector<std::string_view>(table.script_hashes.begin(), table.script_hashes.end()),
                  ::testing::Contains(csp_hash(*bytes)));
    }
  }
  // With one hash per script and no extras, the count equals the number of `.js` entries.
  EXPECT_EQ(table.script_hashes.size(), scripts);
  EXPECT_THAT(*table.get("/index.html"), HasSubstr("<title>Quorvane · 教师工作台</title>"));
}

}  // namespace
}  // namespace qv::app
