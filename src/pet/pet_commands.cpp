#include "pet/pet_commands.hpp"

#include "commands/command_table.hpp"
#include "pet/pet_window.hpp"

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

}  // namespace

void bind_pet_commands() {
  bind_window_commands();
  // The catalogue commands are bound here as they are built.
}

}  // namespace qv::pet
