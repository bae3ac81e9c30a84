/*
 * Assembles the fixed start-up context. build_app_context fills in identity, one main window, the
 * security policy, the asset scope, the updater settings and the package data, then adds the
 * generated icon and the permission tables. parse_semver and parse_url turn built-in literals into
 * structured values. Their results are dereferenced without a check, so those literals must stay
 * parseable. The updater settings are kept as JSON, and update_endpoint and update_pubkey read
 * them back by key, relying on the shape build_app_context writes.
 */
#include "app/app_context.hpp"

#include <charconv>

#ifndef QV_SERVICE_ORIGIN
// A build can define this macro to replace the origin; it is read only by
// update_endpoint_template.
#define QV_SERVICE_ORIGIN "https://service.quorvane.invalid"
#endif
#ifndef QV_UPDATE_PUBKEY
#define QV_UPDATE_PUBKEY ""
#endif

namespace qv::app {

namespace {

constexpr std::string_view kProductName = "Quorvane";
constexpr std::string_view kVersion = "1.2.20";
constexpr std::string_view kIdentifier = "app.quorvane.desktop";
constexpr std::string_view kTagline = "教师工作台";
constexpr std::string_view kPolicy =
    "default-src 'self'; object-src 'none'; connect-src ipc: http://ipc.localhost https:; img-src 'self' asset: "
    "https: http://asset.localhost https://asset.localhost data:; media-src 'self' asset: http://asset.localhost "
    "https://asset.localhost; frame-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'";
// Ties the policy text to its exact length, so any edit to the string must also update this count
// or the build fails.
static_assert(kPolicy.size() == 398);

// Accepts only plain decimal digits with no leading zero, except "0" itself. from_chars also fails
// on values above the uint64 range, and the check on p rejects trailing characters, so "07", "1x"
// and "" all give false.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && p == text.data() + text.size();
}

// Validates a dot-separated list such as "rc.1": each part must be non-empty and made of ASCII
// letters, digits or '-'. So "rc..1", ".rc" and "rc." all fail.
bool identifier_list_ok(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// A small rounded tile in the brand's purple with a light centre.
std::array<std::uint8_t, 1024> make_default_icon() {
  std::array<std::uint8_t, 1024> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // dx and dy measure how far a corner pixel lies outside the 2..13 band. Comparing their
      // squared sum with 4 cuts rounded corners: (0,0) gives 8 and stays out, while (0,2) gives 4
      // and is drawn.
      const int dx = x < 2 ? 2 - x : (x > 13 ? x - 13 : 0);
      const int dy = y < 2 ? 2 - y : (y > 13 ? y - 13 : 0);
      const bool inside = dx * dx + dy * dy <= 4;
      const int cx = x - 7, cy = y - 7;
      const int r2 = cx * cx + cy * cy;
      // Squared distance from (7,7) between 9 and 20 draws the white ring. For example (7,10)
      // gives 9 and is white, while (7,7) gives 0 and takes the fill colour.
      const bool ring = r2 >= 9 && r2 <= 20;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
      // Pixels outside the tile are skipped and keep the zero from px{}, which makes them fully
      // transparent.
      if (!inside) continue;
      if (ring || (x == 10 && y == 10) || (x == 11 && y == 11)) {
        p[0] = 0xff, p[1] = 0xff, p[2] = 0xff, p[3] = 0xff;
      } else {
        p[0] = 0x8e, p[1] = 0x6b, p[2] = 0xdb, p[3] = 0xff;
      }
    }
  }
  return px;
}

}  // namespace

// Splits from the right: build metadata after the first '+', then pre-release after the first '-'
// in what remains, then exactly three numbers. For "1.0.0-rc.1+build.5" this gives build
// "build.5", pre "rc.1" and core "1.0.0".
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifier_list_ok(v.build)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!identifier_list_ok(v.pre)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(rest.substr(0, dot), *parts[i])) return std::nullopt;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  ParsedUrl u;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // The port is taken after the last ':' in the authority. It must be a plain number no larger
  // than 65535; otherwise the whole URL is rejected rather than the port being ignored.
  if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(pc + 1), port) || port > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, pc);
  }
  if (authority.empty()) return std::nullopt;
  u.host = std::string(authority);
  return u;
}

std::string update_endpoint_template() {
  std::string url = QV_SERVICE_ORIGIN;
  url += "/api/updates/{{target}}/{{arch}}/{{current_version}}";
  return url;
}

// Linear search by label. The returned pointer points into windows and is null when no window has
// that label.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::string AppContext::update_endpoint(std::string_view target, std::string_view arch,
                                        std::string_view current_version) const {
  // These at() lookups depend on the "updater" object and its first endpoint that
  // build_app_context stores.
  std::string url = plugins.at("updater").at("endpoints").at(0).get<std::string>();
  auto fill = [&](std::string_view placeholder, std::string_view value) {
    // Searching again from the end of the inserted value means a value that itself contains a
    // placeholder is not expanded a second time.
    for (auto at = url.find(placeholder); at != std::string::npos; at = url.find(placeholder, at + value.size()))
      url.replace(at, placeholder.size(), value);
  };
  fill("{{target}}", target);
  fill("{{arch}}", arch);
  fill("{{current_version}}", current_version);
  return url;
}

std::string AppContext::update_pubkey() const { return plugins.at("updater").at("pubkey").get<std::string>(); }

// Takes the embedded asset table by value and copies it into the context. Everything else comes
// from the constants in this file.
AppContext build_app_context(EmbeddedAssetTable assets) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.tagline = std::string(kTagline);

  WindowConfig main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = c.product_name + " · " + c.tagline;
  main.width = 1440;
  main.height = 900;
  main.min_width = 1400;
  main.min_height = 880;
  main.maximized = true;
  c.windows.push_back(std::move(main));

  c.csp = std::string(kPolicy);
  c.asset_protocol_enabled = true;
  c.asset_scope = {"$APPDATA/pets/**"};

  // Dereferenced without a check because this literal is known to parse.
  c.dev_url = *parse_url("http://localhost:1420/");
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};

  // Stores {"endpoints":[template],"pubkey":...,"windows":{"installMode":"passive"}}, the shape
  // that update_endpoint and update_pubkey read back.
  Json updater = Json::object();
  updater["endpoints"] = Json::array({update_endpoint_template()});
  updater["pubkey"] = std::string(QV_UPDATE_PUBKEY);
  updater["windows"] = Json{{"installMode", "passive"}};
  c.plugins = Json::object();
  c.plugins["updater"] = std::move(updater);

  c.package.name = c.product_name;
  // kVersion "1.2.20" parses to major 1, minor 2, patch 20 with empty pre and build, so the
  // dereference holds.
  c.package.version = *parse_semver(kVersion);
  c.package.authors = "Quorvane Platform";
  c.package.description = "Quorvane desktop for Windows and macOS";
  c.package.crate_name = "quorvane";

  c.assets = assets;
  c.default_icon = make_default_icon();
  c.permissions = build_permission_tables();
  return c;
}

}  // namespace qv::app
