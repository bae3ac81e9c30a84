/*
 * Builds the permission tables that decide which framework commands a page may call, and answers
 * each access check against them. Built-in manifests give every command group an allow- and a
 * deny- permission per command plus a "default" set, and capabilities pair window labels with
 * permission references. build_permission_tables expands each capability's references through sets
 * into full command names such as "plugin:window|set_size" and files one grant per capability
 * under allowed or denied. check_command_access then refuses a command when a deny grant matches
 * the caller, and admits it only when an allow grant matches.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <set>

namespace qv::app {

namespace {

using Names = std::span<const std::string_view>;

// Underscores become hyphens so permission identifiers read like "allow-set-min-size" for the
// command "set_min_size".
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// A manifest of one command group: allow-/deny- for each command and the default set.
PermissionManifest group_manifest(std::string_view name, const std::vector<std::string_view>& commands,
                                  Names defaults) {
  // For "dialog" with the command "open" and the default "open", this gives "allow-open" and
  // "deny-open", each covering {"open"}, then a "default" set whose member is "allow-open".
  // Members carry no manifest prefix, so expand qualifies them with this manifest's name. A
  // default missing from the command list names an identifier that expand cannot find, and it is
  // dropped.
  PermissionManifest m;
  m.name = std::string(name);
  for (std::string_view c : commands) {
    m.permissions.push_back({Permission::Kind::Allow, "allow-" + permission_suffix(c), {std::string(c)}, {}});
    m.permissions.push_back({Permission::Kind::Deny, "deny-" + permission_suffix(c), {std::string(c)}, {}});
  }
  Permission set{Permission::Kind::Set, "default", {}, {}};
  for (std::string_view c : defaults) set.members.push_back("allow-" + permission_suffix(c));
  m.permissions.push_back(std::move(set));
  return m;
}

// An *All array serves as both the command list and the default set of its group, while a *Default
// array is the default set and the head of a longer command list built with concat.
constexpr std::string_view kAppDefault[] = {"version",           "name",           "framework_version",
                               "identifier",        "bundle_type",    "register_listener",
                               "remove_listener",   "supports_multiple_windows"};
constexpr std::string_view kEventAll[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kImageAll[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenuAll[] = {"new",
                            "append",
                            "prepend",
                            "insert",
                            "remove",
                            "remove_at",
                            "items",
                            "get",
                            "popup",
                            "create_default",
                            "set_as_app_menu",
                            "set_as_window_menu",
                            "text",
                            "set_text",
                            "is_enabled",
                            "set_enabled",
                            "set_accelerator",
                            "set_as_windows_menu_for_nsapp",
                            "set_as_help_menu_for_nsapp",
                            "is_checked",
                            "set_checked",
                            "set_icon"};
constexpr std::string_view kPathAll[] = {"resolve_directory", "resolve", "normalize", "join",
                            "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::string_view kTrayAll[] = {"new",         "get_by_id",         "remove_by_id",         "set_icon",
                            "set_menu",    "set_tooltip",       "set_title",            "set_visible",
                            "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
                            "set_show_menu_on_left_click"};
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position", "webview_size",
                                   "internal_toggle_devtools"};
constexpr std::string_view kWindowDefault[] = {"get_all_windows",   "scale_factor",      "inner_position",
                                  "outer_position",    "inner_size",        "outer_size",
                                  "is_fullscreen",     "is_minimized",      "is_maximized",
                                  "is_focused",        "is_decorated",      "is_resizable",
                                  "is_maximizable",    "is_minimizable",    "is_closable",
                                  "is_visible",        "is_enabled",        "title",
                                  "current_monitor",   "primary_monitor",   "monitor_from_point",
                                  "available_monitors", "cursor_position",  "theme",
                                  "is_always_on_top",  "activity_name",     "scene_identifier",
                                  "internal_toggle_maximize"};

// The defaults come first and the extra commands follow, so every default also gets its own allow-
// and deny- permission.
std::vector<std::string_view> concat(Names head, std::initializer_list<std::string_view> tail) {
  std::vector<std::string_view> out(head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}
constexpr std::string_view kResourcesAll[] = {"close"};
constexpr std::string_view kDialogAll[] = {"message", "ask", "confirm", "open", "save"};
// "ask" and "confirm" get allow-/deny- permissions but are left out of the default set, so no
// capability here reaches them.
constexpr std::string_view kDialogDefault[] = {"message", "save", "open"};
constexpr std::string_view kProcessAll[] = {"exit", "restart"};
constexpr std::string_view kUpdaterAll[] = {"check", "download", "install", "download_and_install"};
// Copies a fixed array into the vector form that group_manifest takes for its command list.
std::vector<std::string_view> all(Names n) { return {n.begin(), n.end()}; }

std::vector<PermissionManifest> manifests() {
  std::vector<PermissionManifest> out;
  // "core" only aggregates the default sets of its groups.
  PermissionManifest core;
  core.name = "core";
  core.permissions.push_back({Permission::Kind::Set,
                              "default",
                              {},
                              {"core:path:default", "core:event:default", "core:window:default",
                               "core:webview:default", "core:app:default", "core:image:default",
                               "core:resources:default", "core:menu:default", "core:tray:default"}});
  out.push_back(std::move(core));

  out.push_back(group_manifest(
      "core:app",
      concat(kAppDefault, {"app_show", "app_hide", "default_window_icon", "set_app_theme",
                            "fetch_data_store_identifiers", "remove_data_store", "set_dock_visibility"}),
      kAppDefault));
  out.push_back(group_manifest("core:event", all(kEventAll), kEventAll));
  out.push_back(group_manifest("core:image", all(kImageAll), kImageAll));
  out.push_back(group_manifest("core:menu", all(kMenuAll), kMenuAll));
  out.push_back(group_manifest("core:path", all(kPathAll), kPathAll));
  out.push_back(group_manifest("core:resources", all(kResourcesAll), kResourcesAll));
  out.push_back(group_manifest("core:tray", all(kTrayAll), kTrayAll));
  out.push_back(group_manifest(
      "core:webview",
      concat(kWebviewDefault,
              {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
               "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
               "set_webview_background_color", "clear_all_browsing_data", "reparent", "print"}),
      kWebviewDefault));
  out.push_back(group_manifest(
      "core:window",
      concat(kWindowDefault,
              {"create",
               "center",
               "close",
               "destroy",
               "hide",
               "show",
               "minimize",
               "unminimize",
               "maximize",
               "unmaximize",
               "toggle_maximize",
               "set_position",
               "set_size",
               "set_min_size",
               "set_max_size",
               "set_size_constraints",
               "start_dragging",
               "start_resize_dragging",
               "set_focus",
               "set_focusable",
               "set_always_on_top",
               "set_always_on_bottom",
               "set_ignore_cursor_events",
               "set_title",
               "set_decorations",
               "set_shadow",
               "set_resizable",
               "set_maximizable",
               "set_minimizable",
               "set_closable",
               "set_enabled",
               "set_fullscreen",
               "set_skip_taskbar",
               "set_icon",
               "set_cursor_grab",
               "set_cursor_visible",
               "set_cursor_icon",
               "set_cursor_position",
               "set_content_protected",
               "set_visible_on_all_workspaces",
               "set_progress_bar",
               "set_badge_count",
               "set_overlay_icon",
               "set_effects",
               "set_theme",
               "set_background_color",
               "set_title_bar_style",
               "request_user_attention"}),
      kWindowDefault));
  out.push_back(group_manifest("dialog", all(kDialogAll), kDialogDefault));
  out.push_back(group_manifest("process", all(kProcessAll), kProcessAll));
  out.push_back(group_manifest("updater", all(kUpdaterAll), kUpdaterAll));
  return out;
}

// The "main" window gets the core defaults plus moving, sizing, maximizing, open and save dialogs,
// restart and the updater defaults. The "pet" window gets the core defaults plus set_position and
// start_dragging.
std::vector<Capability> capabilities() {
  return {
      {"main-capability",
       {"main"},
       {},
       {"core:default", "core:window:allow-set-position", "core:window:allow-set-size",
        "core:window:allow-set-min-size", "core:window:allow-maximize", "core:window:allow-unmaximize",
        "dialog:allow-open", "dialog:allow-save", "process:allow-restart", "updater:default"},
       true},
      {"pet-capability",
       {"pet"},
       {},
       {"core:default", "core:window:allow-set-position", "core:window:allow-start-dragging"},
       true},
  };
}

// Linear search by exact name; the first manifest with that name wins.
const PermissionManifest* find_manifest(const std::vector<PermissionManifest>& all, std::string_view name) {
  for (const auto& m : all)
    if (m.name == name) return &m;
  return nullptr;
}

// "core:window:allow-set-size" -> {"core:window", "allow-set-size"}; "dialog:allow-open" ->
// {"dialog", "allow-open"}; "core:default" -> {"core", "default"}.
std::pair<std::string_view, std::string_view> split_reference(std::string_view ref) {
  // Only the last colon separates manifest from identifier. A reference with no colon at all, such
  // as "dialog", means that manifest's "default" set.
  const auto colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {ref, "default"};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// Expands a permission reference into (manifest, command, allow?) triples.
void expand(const std::vector<PermissionManifest>& all, std::string_view ref,
            std::vector<std::tuple<std::string, std::string, bool>>& out, int depth = 0) {
  // The depth cap stops a set that reaches itself from recursing without end; anything deeper is
  // silently dropped.
  if (depth > 8) return;
  auto [manifest_name, id] = split_reference(ref);
  const PermissionManifest* m = find_manifest(all, manifest_name);
  // An unknown manifest or identifier is ignored rather than reported, so a misspelled reference
  // grants nothing.
  if (!m) return;
  const Permission* p = m->find(id);
  if (!p) return;
  switch (p->kind) {
    case Permission::Kind::Allow:
    case Permission::Kind::Deny:
      for (const auto& c : p->commands) out.emplace_back(m->name, c, p->kind == Permission::Kind::Allow);
      break;
    case Permission::Kind::Set:
      for (const auto& member : p->members) {
        // In the "core:window" manifest, the member "allow-title" becomes
        // "core:window:allow-title", while "core:path:default" is used as it stands.
        const bool foreign = member.find(':') != std::string::npos;
        expand(all, foreign ? member : m->name + ":" + member, out, depth + 1);
      }
      break;
  }
}

}  // namespace

// Linear search; the first permission with this identifier wins.
const Permission* PermissionManifest::find(std::string_view identifier) const {
  for (const auto& p : permissions)
    if (p.identifier == identifier) return &p;
  return nullptr;
}

// Counts every permission entry across all manifests, including allow, deny and set entries.
std::size_t PermissionTables::permission_count() const {
  std::size_t n = 0;
  for (const auto& m : manifests) n += m.permissions.size();
  return n;
}

// "core:" is dropped so names match what pages send: ("core:window", "set_size") gives
// "plugin:window|set_size", and ("dialog", "open") gives "plugin:dialog|open".
std::string full_command_name(std::string_view manifest, std::string_view command) {
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  std::string out = "plugin:";
  out += manifest;
  out += '|';
  out += command;
  return out;
}

PermissionTables build_permission_tables() {
  PermissionTables t;
  t.manifests = manifests();
  t.capabilities = capabilities();
  for (const auto& cap : t.capabilities) {
    std::vector<std::tuple<std::string, std::string, bool>> expanded;
    for (const auto& ref : cap.permissions) expand(t.manifests, ref, expanded);
    // Within one capability, a command reached twice through different references gets one grant.
    // An allow and a deny for the same name are both kept, because the pair includes the flag.
    std::set<std::pair<std::string, bool>> seen;
    for (const auto& [manifest, command, allow] : expanded) {
      std::string name = full_command_name(manifest, command);
      if (!seen.insert({name, allow}).second) continue;
      // The grant carries the capability's window and webview label patterns, whether it needs the
      // application's own page, and the capability's identifier.
      ResolvedGrant g{cap.windows, cap.webviews, cap.local ? ExecutionContext::Local : ExecutionContext::Remote,
                      cap.identifier};
      (allow ? t.allowed : t.denied)[name].push_back(std::move(g));
    }
  }
  return t;
}

// The exact text a page receives for every refusal, e.g. "Command plugin:dialog|ask not allowed by
// ACL".
std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

namespace {

// Label patterns: "*" matches any run of characters, everything else itself.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Only "*" is special. "*" matches any label including an empty one, "pet*" matches "pet" and
  // "pet-2", and "main" matches only "main". Each "*" tries every split of the remaining label.
  if (pattern.empty()) return label.empty();
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= label.size(); ++i)
      if (label_matches(pattern.substr(1), label.substr(i))) return true;
    return false;
  }
  return !label.empty() && pattern.front() == label.front() && label_matches(pattern.substr(1), label.substr(1));
}

bool grant_matches(const ResolvedGrant& g, const CallerIdentity& caller) {
  // A Local grant never matches a caller that is not on the application's own page. Otherwise the
  // grant matches when either the window label or the webview label fits one of its patterns.
  if (g.context == ExecutionContext::Local && !caller.own_page) return false;
  for (const auto& w : g.windows)
    if (label_matches(w, caller.window_label)) return true;
  for (const auto& w : g.webviews)
    if (label_matches(w, caller.webview_label)) return true;
  return false;
}

}  // namespace

std::optional<std::string> check_command_access(const PermissionTables& tables, std::string_view command,
                                                const CallerIdentity& caller) {
  // The program's own commands never consult the tables; only the page's origin decides.
  if (!command.starts_with("plugin:")) {
    // The program's own commands: no manifest of their own, only its own pages.
    if (caller.own_page) return std::nullopt;
    return acl_refusal_text(command);
  }
  // A deny grant that matches wins over any allow grant for the same command.
  if (auto d = tables.denied.find(command); d != tables.denied.end()) {
    for (const auto& g : d->second)
      if (grant_matches(g, caller)) return acl_refusal_text(command);
  }
  auto a = tables.allowed.find(command);
  // A command with no allow grant at all is refused, even when its manifest defines an allow-
  // permission that no capability references.
  if (a == tables.allowed.end()) return acl_refusal_text(command);
  for (const auto& g : a->second)
    if (grant_matches(g, caller)) return std::nullopt;
  return acl_refusal_text(command);
}

}  // namespace qv::app
