/*
 * Stores and reads one row per extension in file_type_preferences. The save path writes under one
 * lock hold and ends that hold with its block. It then loads the row again through
 * load_file_type_preference, which takes the lock anew, so the caller always receives the stored
 * row rather than its own arguments.
 */
#include "storage/file_type_preferences.hpp"

#include "core/clock.hpp"

namespace qv::storage {

// Only a stored 1 counts as use_system_default, so 0 or 2 both give false. available is always set
// true and warning is left empty, since the row holds neither.
FileTypePreference file_type_preference_from_row(Row& row) {
  FileTypePreference p;
  p.extension = row.text(0);
  p.app_id = row.opt_text(1);
  p.display_name = row.opt_text(2);
  p.executable_path = row.opt_text(3);
  p.use_system_default = row.i64(4) == 1;
  p.available = true;
  p.updated_at = row.text(5);
  return p;
}

// A lock failure is returned as its own error. No row for the extension gives an empty optional,
// not an error.
Result<std::optional<FileTypePreference>> load_file_type_preference(Database& db, std::string_view extension) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_opt(
      "SELECT extension, app_id, display_name, executable_path,\n"
      "                        use_system_default, updated_at\n"
      "                 FROM file_type_preferences WHERE extension=?1 LIMIT 1",
      file_type_preference_from_row, extension);
}

Result<FileTypePreference> save_file_type_preference(Database& db, std::string_view extension,
                                                     const std::optional<std::string>& app_id,
                                                     const std::optional<std::string>& display_name,
                                                     const std::optional<std::string>& executable_path,
                                                     bool use_system_default) {
  const std::string now = now_timestamp();
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // The upsert inserts a new extension or overwrites every other column of the existing row with
    // the bound values. The bool is bound as the integer 1 or 0, which is the form the row mapper
    // reads back.
    auto r = c->run(
        "INSERT INTO file_type_preferences(\n"
        "                extension, app_id, display_name, executable_path, use_system_default, updated_at\n"
        "             ) VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
        "             ON CONFLICT(extension) DO UPDATE SET\n"
        "                app_id=excluded.app_id,\n"
        "                display_name=excluded.display_name,\n"
        "                executable_path=excluded.executable_path,\n"
        "                use_system_default=excluded.use_system_default,\n"
        "                updated_at=excluded.updated_at",
        extension, app_id, display_name, executable_path, std::int64_t{use_system_default ? 1 : 0}, now);
    if (!r) return fail(r.error());
  }
  auto back = load_file_type_preference(db, extension);
  if (!back) return fail(back.error());
  // A write that succeeds but whose row cannot then be found is still reported as a failed write.
  if (!*back) return fail(app_error("DATABASE_WRITE_FAILED", "文件类型打开偏好未能保存。", true));
  return std::move(**back);
}

}  // namespace qv::storage
