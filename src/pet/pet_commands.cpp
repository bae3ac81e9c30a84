/*
 * Binds the pet's command names to their handlers. The window handlers pass the app handle and
 * call arguments to the pet window functions and answer null. The catalogue handlers call the
 * catalogue functions, forward any error unchanged, and write a successful result as JSON text
 * with the catalogue's record writers. Importing hands the pack importer a callback that
 * authorises the archive against the roots of the open workspace.
 */
#include "pet/pet_commands.hpp"

#include "commands/command_table.hpp"
#include "pet/pet_catalog.hpp"
#include "pet/pet_pack_import.hpp"
#include "pet/pet_window.hpp"
#include "state/app_state.hpp"
#include "workspace/file_records.hpp"
#include "workspace/grants.hpp"
#include "workspace/open_roots.hpp"

namespace qv::pet {

namespace {

using commands::CommandCall;

// The window commands answer a bare null whatever the window system did.
Result<JsonText> pet_window_show(CommandCall& call) {
  show_pet_window(call.app());
  return JsonText::null();
}

Result<JsonText> pet_window_hide(CommandCall& call) {
  hide_pet_window(call.app());
  return JsonText::null();
}

Result<JsonText> pet_window_reset_position(CommandCall& call) {
  reset_pet_position(call.app());
  // Showing comes after the reset, so the window is shown at the position just reset.
  show_pet_window(call.app());
  return JsonText::null();
}

Result<JsonText> pet_window_set_layout(CommandCall& call) {
  resize_pet_window(call.app(), call.text("layout"));
  return JsonText::null();
}

Result<JsonText> pet_open_main(CommandCall& call) {
  navigate_main_from_pet(call.app(), call.text("section"), call.opt_text("targetId"));
  return JsonText::null();
}

void bind_window_commands() {
  commands::bind_command("pet_window_show", pet_window_show);
  commands::bind_command("pet_window_hide", pet_window_hide);
  commands::bind_command("pet_window_reset_position", pet_window_reset_position);
  commands::bind_command("pet_window_set_layout", pet_window_set_layout);
  commands::bind_command("pet_open_main", pet_open_main);
}

Result<JsonText> pet_catalog_list(CommandCall& call) {
  auto items = list_pet_catalog(call.app());
  if (!items) return fail(items.error());
  JsonText out;
  // An array with one record per item, in the order the catalogue listed them.
  json::append_list(out.text, *items, append_pet_catalog_item);
  return out;
}

Result<JsonText> pet_catalog_current(CommandCall& call) {
  auto appearance = current_pet_appearance(call.app());
  if (!appearance) return fail(appearance.error());
  JsonText out;
  append_pet_appearance(out.text, *appearance);
  return out;
}

Result<JsonText> pet_catalog_select(CommandCall& call) {
  // Success answers null; a failed selection's error reaches the caller as it came.
  if (auto done = select_pet(call.app(), call.text("id")); !done) return fail(done.error());
  return JsonText::null();
}

Result<JsonText> pet_catalog_delete_custom(CommandCall& call) {
  if (auto done = delete_custom_pet(call.app(), call.text("id")); !done) return fail(done.error());
  return JsonText::null();
}

// The pack is a file the teacher picked in the open dialog (a grant), or one inside
// the open workspace or a bound folder; no workspace is needed.
Result<fs::path> authorize_archive(CommandCall& call, const fs::path& path) {
  // If the roots cannot be found, authorisation fails with that error before the path is looked
  // at.
  auto roots = workspace::roots_of_open_workspace(call.app().managed_state().get());
  if (!roots) return fail(roots.error());
  return workspace::authorize_path(*roots, path);
}

Result<JsonText> pet_catalog_import(CommandCall& call) {
  // The callback captures the call by reference, so it is usable only while this handler runs. The
  // importer invokes it once, before it opens the archive.
  auto item = import_pet_pack(call.app(), fs::path(call.text("archivePath")),
                              [&](const fs::path& path) { return authorize_archive(call, path); });
  if (!item) return fail(item.error());
  JsonText out;
  // The reply is the new pet's catalogue record.
  append_pet_catalog_item(out.text, *item);
  return out;
}

void bind_catalog_commands() {
  commands::bind_command("pet_catalog_list", pet_catalog_list);
  commands::bind_command("pet_catalog_current", pet_catalog_current);
  commands::bind_command("pet_catalog_select", pet_catalog_select);
  commands::bind_command("pet_catalog_delete_custom", pet_catalog_delete_custom);
  commands::bind_command("pet_catalog_import", pet_catalog_import);
}

}  // namespace

void bind_pet_commands() {
  bind_window_commands();
  bind_catalog_commands();
}

}  // namespace qv::pet
