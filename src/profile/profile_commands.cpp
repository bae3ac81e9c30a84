#include "profile/profile_commands.hpp"

#include <memory>

#include "commands/command_table.hpp"
#include "profile/material_package.hpp"
#include "profile/profile_store.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"
#include "storage/records.hpp"
#include "workspace/personal_material.hpp"

namespace qv::profile {

namespace {

using commands::CommandCall;

Result<JsonText> profile_reply(const Result<PersonalProfileData>& profile) {
  if (!profile) return fail(profile.error());
  JsonText out;
  serialize_personal_profile(out.text, *profile);
  return out;
}

Result<JsonText> invoke_profile_get(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  return profile_reply(get_personal_profile(*(*ws)->database));
}

Result<JsonText> invoke_profile_save(CommandCall& call) {
  PersonalProfileData profile = personal_profile_from_record(call.json("profile"));
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  return profile_reply(save_personal_profile(*(*ws)->database, std::move(profile)));
}

Result<JsonText> invoke_personal_material_initialize(CommandCall& call) {
  auto ws = app::current_workspace(call.state());
  if (!ws) return fail(ws.error());
  auto folders = workspace::create_personal_material_folders(**ws);
  if (!folders) return fail(folders.error());
  // A place taken by something that is not a folder leaves part of the tree unmade:
  // the page hears of it instead of a shorter list.
  // A sub-folder cannot be made below a place that is not a folder: that is the path
  // policy's refusal of the parent, with the place in the details.
  if (!folders->problems.empty()) {
    AppError refused = app_error("PATH_NOT_AUTHORIZED", "目标必须是已存在的授权文件夹。", false);
    refused.details = folders->problems.front().details;
    return fail(std::move(refused));
  }
  JsonText out;
  json::append_list(out.text, folders->records, storage::write_file_record);
  return out;
}

Result<JsonText> invoke_profile_material_package_export(CommandCall& call) {
  std::vector<MaterialPackageExportEntry> entries;
  for (const auto& e : call.json("entries")) {
    entries.push_back({e.at("recordId").get<std::string>(), e.at("archivePath").get<std::string>()});
  }
  app::AppState& state = call.state();
  auto exported = export_material_package(call.text("targetPath"), call.text("summaryText"), entries,
                                          [&state] { return app::current_workspace(state); });
  if (!exported) return fail(exported.error());
  return JsonText{json::string_text(*exported)};
}

}  // namespace

void bind_profile_commands() {
  commands::bind_command("profile_get", invoke_profile_get);
  commands::bind_command("profile_save", invoke_profile_save);
  commands::bind_command("personal_material_initialize", invoke_personal_material_initialize);
  commands::bind_command("profile_material_package_export", invoke_profile_material_package_export);
}

}  // namespace qv::profile
