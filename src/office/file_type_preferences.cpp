/*
 * Resolves, lists and stores, per Office extension, whether files open with the system default or
 * with a discovered program. Each entry point normalises the extension first and returns that
 * failure unchanged. Writes reach storage only through save_file_type_preference. Resolving never
 * writes, so a program that has vanished is reported without changing the stored choice.
 */
#include "office/file_type_preferences.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/json.hpp"

namespace qv::office {

Result<FileTypePreference> resolve_preferred_app(storage::Database& db, std::string_view extension) {
  auto ext = normalize_office_extension(extension);
  if (!ext) return fail(ext.error());
  auto row = storage::load_file_type_preference(db, *ext);
  if (!row) return fail(row.error());
  // When no row is stored, a system-default preference is built on the spot and stamped with the
  // current time; it is not saved.
  if (!*row) {
    FileTypePreference p;
    p.extension = *ext;
    p.use_system_default = true;
    p.available = true;
    p.updated_at = now_timestamp();
    return p;
  }
  FileTypePreference p = std::move(**row);
  // available and warning are set again on every resolve, so whatever is stored in those fields
  // never reaches the caller.
  p.available = true;
  p.warning.reset();
  if (p.use_system_default) return p;
  // A chosen program counts only while its path is an existing regular file. Example: if the
  // stored path has been deleted, the answer is the system default with available false and the
  // warning.
  if (p.executable_path && is_existing_regular_file(*p.executable_path)) return p;
  p.use_system_default = true;
  p.available = false;
  p.warning = "此前选择的程序已不存在；本次回退为系统默认，请重新选择。";
  return p;
}

Result<std::vector<FileTypePreference>> list_file_type_preferences(storage::Database& db) {
  std::vector<FileTypePreference> out;
  for (const auto& ext : office_extensions()) {
    auto p = resolve_preferred_app(db, ext);
    if (!p) return fail(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

Result<FileTypePreference> set_preferred_app(storage::Database& db, std::string_view extension,
                                             const OfficeApplication& app) {
  auto ext = normalize_office_extension(extension);
  if (!ext) return fail(ext.error());
  // The declared-extension test runs before the existence test, so an undeclared type is refused
  // even when the program is missing. Neither refusal saves anything.
  if (std::find(app.supported_extensions.begin(), app.supported_extensions.end(), *ext) ==
      app.supported_extensions.end()) {
    return fail(app_error("FILE_UNSUPPORTED", "所选程序未声明支持该文件类型，偏好未保存。", false));
  }
  if (!is_existing_regular_file(app.executable_path)) {
    return fail(app_error("PREFERRED_APP_UNAVAILABLE", "所选程序当前不可用，偏好未保存。", true));
  }
  return storage::save_file_type_preference(db, *ext, app.id, app.display_name, app.executable_path, false);
}

Result<FileTypePreference> set_system_default_app(storage::Database& db, std::string_view extension) {
  auto ext = normalize_office_extension(extension);
  if (!ext) return fail(ext.error());
  return storage::save_file_type_preference(db, *ext, std::nullopt, std::nullopt, std::nullopt, true);
}

Result<FileTypePreference> set_preferred_app_for_extension(storage::Database& db, std::string_view extension,
                                                           const std::optional<std::string>& app_id) {
  if (!app_id) return set_system_default_app(db, extension);
  // Discovery runs afresh on each call, and the first program whose id matches exactly is used. An
  // unknown id leaves the stored preference unchanged.
  const OfficeEnvironment env = discover_office_environment();
  for (const auto& app : env.applications) {
    if (app.id == *app_id) return set_preferred_app(db, extension, app);
  }
  return fail(app_error("PREFERRED_APP_UNAVAILABLE", "所选程序当前不可用，偏好未修改。", true));
}

void write_file_type_preference(std::string& out, const FileTypePreference& p) {
  json::ObjectWriter w(out);
  w.str("extension", p.extension)
      .opt_str("appId", p.app_id)
      .opt_str("displayName", p.display_name)
      .opt_str("executablePath", p.executable_path)
      .boolean("useSystemDefault", p.use_system_default)
      .boolean("available", p.available)
      .opt_str("warning", p.warning)
      .str("updatedAt", p.updated_at);
  w.end();
}

}  // namespace qv::office
