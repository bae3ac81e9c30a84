// The built-in context: identity, the main window, the policy, the scope and updates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/app_context.hpp"

namespace qv::app {
namespace {

// Built once from an empty asset table and shared by all tests in this file.
const AppContext& context() {
  static const AppContext c = build_app_context(EmbeddedAssetTable{});
  return c;
}

TEST(AppContextValues, IdentityAndPackage) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Quorvane");
  EXPECT_EQ(c.version, "1.2.20");
  EXPECT_EQ(c.identifier, "app.quorvane.desktop");
  EXPECT_EQ(c.package.name, "Quorvane");
  EXPECT_EQ(c.package.version, (SemVer{1, 2, 20, "", ""}));
  EXPECT_EQ(c.package.authors, "Quorvane Platform");
  EXPECT_EQ(c.package.description, "Quorvane desktop for Windows and macOS");
  EXPECT_EQ(c.package.crate_name, "quorvane");
  EXPECT_EQ(c.default_icon.size(), 1024u);
  EXPECT_EQ(c.dev_url.scheme, "http");
  EXPECT_EQ(c.dev_url.host, "localhost");
  EXPECT_EQ(c.dev_url.port, 1420);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_THAT(c.bundle_icons,
              ::testing::ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"));
}

TEST(AppContextValues, OneMainWindow) {
  const auto& c = context();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvane · 教师工作台");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1400);
  EXPECT_EQ(w.min_height, 880);
  // The optional limits and position are all left unset.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.maximized && w.resizable && w.decorations && w.visible && w.focus && w.drag_drop_enabled);
  EXPECT_FALSE(w.always_on_top || w.skip_taskbar || w.fullscreen || w.transparent || w.center);
  // `window` returns null for a label that is not in the configured list.
  EXPECT_EQ(c.window("pet"), nullptr) << "the pet window is created in code";
}

TEST(AppContextValues, PolicyAndScope) {
  const auto& c = context();
  EXPECT_EQ(c.csp,
            "default-src 'self'; object-src 'none'; connect-src ipc: http://ipc.localhost https:; img-src 'self' "
            "asset: https: http://asset.localhost https://asset.localhost data:; media-src 'self' asset: "
            "http://asset.localhost https://asset.localhost; frame-src 'self' asset: http://asset.localhost "
            "https://asset.localhost blob: data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "script-src 'self'");
  // Pins the exact length, so even a one-space change in the policy fails.
  EXPECT_EQ(c.csp.size(), 398u);
  // No separate development policy is set.
  EXPECT_FALSE(c.dev_csp);
  EXPECT_THAT(c.asset_scope, ::testing::ElementsAre("$APPDATA/pets/**"));
}

TEST(AppContextValues, UpdaterSettings) {
  const auto& c = context();
  const Json& u = c.plugins.at("updater");
  ASSERT_EQ(u.at("endpoints").size(), 1u);
  const std::string endpoint = u.at("endpoints").at(0).get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/api/updates/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
  EXPECT_EQ(u.at("windows"), (Json{{"installMode", "passive"}}));
  // The three placeholders are replaced in order, giving the `windows/x86_64/1.2.20` tail.
  const std::string filled = c.update_endpoint("windows", "x86_64", c.version);
  EXPECT_TRUE(filled.ends_with("/api/updates/windows/x86_64/1.2.20")) << filled;

  // The key: Base64 of a two-line minisign public key file.
  const std::string key = c.update_pubkey();
  // 152 Base64 characters decode to 152/4×3 = 114 bytes, so the 120-byte buffer is large enough.
  ASSERT_EQ(key.size(), 152u);
  std::string file(120, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(file.data()),
                                reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
  ASSERT_GT(n, 0);
  // One of the 114 decoded bytes comes from padding, leaving 113 real bytes.
  file.resize(113);  // the Base64 padding decodes to trailing zero bytes
  const auto nl = file.find('\n');
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  // Starts just after the first newline and leaves off the file's final byte.
  const std::string line2 = file.substr(nl + 1, file.size() - nl - 2);
  EXPECT_EQ(line2.size(), 56u);
  std::string raw(45, '\0');
  // 56 Base64 characters decode to 56/4×3 = 42 bytes; the buffer leaves room to spare.
  EXPECT_EQ(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(line2.data()), 56),
            42);
  // Checks that the decoded key starts with the two-byte signature algorithm tag.
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

TEST(AppContextParsing, SemanticVersionsAndUrls) {
  EXPECT_EQ(parse_semver("1.0.0-rc.1+build.5"), (SemVer{1, 0, 0, "rc.1", "build.5"}));
  // Rejected: missing patch, a fourth part, a leading zero, a non-number, empty input, an empty
  // pre-release and an empty part.
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "", "1.2.3-", "1..3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  auto u = parse_url("https://example.test:8443/api/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "example.test");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/api/x");
  EXPECT_FALSE(parse_url("no-scheme"));
  // A port above 65535 makes the whole URL invalid.
  EXPECT_FALSE(parse_url("http://host:99999/"));
}

}  // namespace
}  // namespace qv::app
