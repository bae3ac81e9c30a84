// Which framework commands each window may call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/permissions.hpp"

namespace qv::app {
namespace {

// Built once on first use and shared by every test in this file.
const PermissionTables& tables() {
  static const PermissionTables t = build_permission_tables();
  return t;
}

// check_command_access yields a falsy value when the call may proceed and the refusal text
// otherwise, so the negation turns it into a yes/no. The label fills both of the first two
// CallerIdentity fields.
bool allowed(std::string_view command, std::string_view label, bool own_page = true) {
  return !check_command_access(tables(), command, CallerIdentity{label, label, own_page});
}

// Each row gives the expected answer for main and for pet. Commands absent from the tables, such
// as an empty command after "|", an unknown group, or the "plugin:core:" form, are refused
// everywhere. Names without the "plugin:" prefix are the program's own commands and pass for any
// own page.
TEST(WindowPermissions, GridOfWindowAndCommand) {
  struct Case {
    std::string_view command;
    bool main, pet;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", false, true},
      {"plugin:window|maximize", true, false},
      {"plugin:window|unmaximize", true, false},
      {"plugin:window|set_size", true, false},
      {"plugin:window|set_min_size", true, false},
      {"plugin:window|set_position", true, true},
      {"plugin:window|outer_position", true, true},
      {"plugin:window|inner_size", true, true},
      {"plugin:window|is_maximized", true, true},
      {"plugin:window|scale_factor", true, true},
      {"plugin:window|internal_toggle_maximize", true, true},
      {"plugin:window|hide", false, false},
      {"plugin:window|show", false, false},
      {"plugin:window|close", false, false},
      {"plugin:window|destroy", false, false},
      {"plugin:window|create", false, false},
      {"plugin:window|set_always_on_top", false, false},
      {"plugin:window|set_ignore_cursor_events", false, false},
      {"plugin:window|set_max_size", false, false},
      {"plugin:dialog|open", true, false},
      {"plugin:dialog|save", true, false},
      {"plugin:dialog|message", false, false},
      {"plugin:dialog|ask", false, false},
      {"plugin:dialog|confirm", false, false},
      {"plugin:process|restart", true, false},
      {"plugin:process|exit", false, false},
      {"plugin:updater|check", true, false},
      {"plugin:updater|download", true, false},
      {"plugin:updater|install", true, false},
      {"plugin:updater|download_and_install", true, false},
      {"plugin:event|listen", true, true},
      {"plugin:event|unlisten", true, true},
      {"plugin:event|emit", true, true},
      {"plugin:event|emit_to", true, true},
      {"plugin:app|version", true, true},
      {"plugin:app|framework_version", true, true},
      {"plugin:app|app_hide", false, false},
      {"plugin:path|resolve_directory", true, true},
      {"plugin:image|from_bytes", true, true},
      {"plugin:menu|popup", true, true},
      {"plugin:tray|set_icon", true, true},
      {"plugin:resources|close", true, true},
      {"plugin:webview|get_all_webviews", true, true},
      {"plugin:webview|create_webview_window", false, false},
      {"plugin:window|", false, false},
      {"plugin:nothing|at_all", false, false},
      {"plugin:core:window|set_position", false, false},
      // The program's own commands never go through the table.
      {"file_rename", true, true},
      {"pet_window_show", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.command, "main"), c.main) << c.command << " from main";
    EXPECT_EQ(allowed(c.command, "pet"), c.pet) << c.command << " from pet";
    // This fails only when a "plugin:" command is allowed for a window labelled "other"; the
    // program's own commands may pass for it.
    EXPECT_FALSE(allowed(c.command, "other") && c.command.starts_with("plugin:")) << c.command << " from other";
  }
}

// The refusal text is the same "Command … not allowed by ACL" form that the bridge passes to the
// page unchanged.
TEST(WindowPermissions, RefusalNamesTheCommand) {
  EXPECT_EQ(check_command_access(tables(), "plugin:window|start_dragging", {"main", "main", true}),
            "Command plugin:window|start_dragging not allowed by ACL");
  EXPECT_EQ(check_command_access(tables(), "plugin:process|exit", {"pet", "pet", true}),
            "Command plugin:process|exit not allowed by ACL");
}

// With own_page false, every command is refused, including the program's own file_list, which an
// own page may always call.
TEST(WindowPermissions, AForeignPageGetsNothing) {
  for (std::string_view c : {"plugin:event|listen", "plugin:window|set_position", "file_list", "plugin:dialog|open"}) {
    EXPECT_FALSE(allowed(c, "main", false)) << c;
    EXPECT_FALSE(allowed(c, "pet", false)) << c;
  }
  EXPECT_EQ(check_command_access(tables(), "file_list", {"main", "main", false}), "Command file_list not allowed by ACL");
}

// After resolution, the tables hold 105 allowed command names, no denials and no app manifest
// across 13 manifests. Every grant is Local with no webview restriction. The window sets must
// split the names exactly: 93 for both windows + 11 for main only + 1 for pet only = 105, and any
// other window set fails the test.
TEST(WindowPermissions, ResolvedTableHoldsTheAllowedNamesOnly) {
  const auto& t = tables();
  EXPECT_EQ(t.allowed.size(), 105u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.has_app_manifest);
  EXPECT_EQ(t.manifests.size(), 13u);
  std::size_t main_only = 0, pet_only = 0, both = 0;
  for (const auto& [name, grants] : t.allowed) {
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    std::set<std::string> windows;
    for (const auto& g : grants) {
      EXPECT_EQ(g.context, ExecutionContext::Local);
      EXPECT_TRUE(g.webviews.empty());
      windows.insert(g.windows.begin(), g.windows.end());
    }
    if (windows == std::set<std::string>{"main", "pet"}) ++both;
    else if (windows == std::set<std::string>{"main"}) ++main_only;
    else if (windows == std::set<std::string>{"pet"}) ++pet_only;
    else ADD_FAILURE() << name;
  }
  EXPECT_EQ(both, 93u);     // the "core" default sets and set_position
  EXPECT_EQ(main_only, 11u);
  EXPECT_EQ(pet_only, 1u);  // start_dragging
}

// Every manifest has a "default" permission. Each permission that is not a Set names exactly one
// command, and its identifier is "allow-" or "deny-" plus the command with underscores turned into
// hyphens. For example, set_max_size gives allow-set-max-size, whose deny-set-max-size counterpart
// must also exist.
TEST(WindowPermissions, EveryGroupCommandHasAnAllowAndADeny) {
  for (const auto& m : tables().manifests) {
    ASSERT_TRUE(m.find("default")) << m.name;
    for (const auto& p : m.permissions) {
      if (p.kind == Permission::Kind::Set) continue;
      ASSERT_EQ(p.commands.size(), 1u);
      std::string suffix = p.commands[0];
      std::replace(suffix.begin(), suffix.end(), '_', '-');
      const bool allow = p.kind == Permission::Kind::Allow;
      EXPECT_EQ(p.identifier, (allow ? "allow-" : "deny-") + suffix);
      EXPECT_TRUE(m.find((allow ? "deny-" : "allow-") + suffix)) << m.name << " " << p.identifier;
    }
  }
}

}  // namespace
}  // namespace qv::app
