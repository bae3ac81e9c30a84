#pragma once
// The built-in context every host hands to its framework at start: identity, the main
// window, the content security policy, the asset scope, the update settings, the
// package information, the default icon, the permission tables and the embedded
// assets. Built once, immutable afterwards, read from any thread without locks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/permissions.hpp"
#include "core/json.hpp"

namespace qv::app {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
// "1.2.20", "1.0.0-rc.1+build.5"; nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct ParsedUrl {
  std::string scheme, host;
  std::uint16_t port = 0;  // 0: the scheme's default
  std::string path;
};
std::optional<ParsedUrl> parse_url(std::string_view text);

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool maximized = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, transparent = false, always_on_top = false, always_on_bottom = false,
       visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false, hidden_title = false,
       accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
       browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
  // Left to the platform: user agent, theme, background colour, throttling, devtools,
  // overflow, parent, proxy, data folders, class name, effects, extra browser args,
  // and the title-bar and scroll-bar styles.
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the package name
};

struct AppContext {
  // Identity.
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string tagline;
  std::vector<WindowConfig> windows;
  // Security.
  std::string csp;
  std::optional<std::string> dev_csp;  // none: development uses the same policy
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;  // patterns; "$APPDATA" is the per-user data folder
  // Development and packaging.
  ParsedUrl dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Add-on settings: {"updater": {...}}.
  Json plugins;
  // The embedded interface (not decompressed here).
  EmbeddedAssetTable assets;
  // 16 x 16 RGBA.
  std::array<std::uint8_t, 16 * 16 * 4> default_icon{};
  PackageInfo package;
  PermissionTables permissions;

  const WindowConfig* window(std::string_view label) const;
  // The updater's endpoint with the three placeholders filled in.
  std::string update_endpoint(std::string_view target, std::string_view arch, std::string_view current_version) const;
  std::string update_pubkey() const;
};

AppContext build_app_context(EmbeddedAssetTable assets);

// The update endpoint template: the service origin and the per-target path.
std::string update_endpoint_template();

}  // namespace qv::app
