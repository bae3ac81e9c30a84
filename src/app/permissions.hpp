#pragma once
// Which framework commands ("plugin:<group>|<command>") each window may call. The
// program's own commands carry no permission: they only need the application's own
// pages. Everything here is fixed when the program is built.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// One permission of a manifest: "allow-x" or "deny-x" for one command, or a named set
// ("default") of other permissions of the same manifest.
struct Permission {
  enum class Kind { Allow, Deny, Set } kind = Kind::Allow;
  std::string identifier;
  std::vector<std::string> commands;  // Allow / Deny
  std::vector<std::string> members;   // Set: identifiers, "<manifest>:<id>" when foreign
};

struct PermissionManifest {
  std::string name;  // "core", "core:window", "dialog", ...
  std::vector<Permission> permissions;
  const Permission* find(std::string_view identifier) const;
};

// Where a grant applies: the application's own pages, or listed remote addresses.
enum class ExecutionContext { Local, Remote };

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "<manifest>:<identifier>"
  bool local = true;
};

struct ResolvedGrant {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  ExecutionContext context = ExecutionContext::Local;
  std::string capability;
};

struct PermissionTables {
  std::vector<PermissionManifest> manifests;
  std::vector<Capability> capabilities;
  // Full command name -> the grants that allow it.
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> denied;
  bool has_app_manifest = false;

  std::size_t permission_count() const;
};

PermissionTables build_permission_tables();

// "plugin:" + the group without its "core:" prefix + "|" + the command.
std::string full_command_name(std::string_view manifest, std::string_view command);

// Who is calling: the window and web view labels and whether the page is one of the
// application's own.
struct CallerIdentity {
  std::string_view window_label;
  std::string_view webview_label;
  bool own_page = false;
};

// Nothing when the call may go on; otherwise the refusal text.
std::optional<std::string> check_command_access(const PermissionTables& tables, std::string_view command,
                                                const CallerIdentity& caller);

std::string acl_refusal_text(std::string_view command);

}  // namespace qv::app
