/*
 * Reads and writes the workspace timetable as a single JSON row with id 1 in schedule_state, and
 * every document goes through normalise_schedule on the way in and on the way out. load_schedule
 * holds the connection lock only for the query, then decodes the text, reconciles its version and
 * normalises it after the lock is released. save_schedule normalises and serialises before it
 * takes the lock, so only the upsert runs under it.
 */
#include "timetable/schedule_store.hpp"

#include "core/clock.hpp"
#include "timetable/schedule_normalise.hpp"

namespace qv::timetable {

namespace {

// The raw row: the version column and the JSON text, which is decoded only after the lock is gone.
struct StoredRow {
  std::int64_t schema_version = 0;
  std::string data_json;
};

}  // namespace

Result<std::optional<ScheduleModel>> load_schedule(storage::Database& db) {
  // The lambda limits the connection lock to the query; query_opt gives an empty optional when row
  // 1 does not exist, and that becomes the "nothing saved" answer below.
  Result<std::optional<StoredRow>> row = [&]() -> Result<std::optional<StoredRow>> {
    auto c = storage::lock_connection(db);
    if (!c) return fail(c.error());
    return c->query_opt("SELECT schema_version,data_json FROM schedule_state WHERE id=1",
                        [](storage::Row& r) { return StoredRow{r.i64(0), r.text(1)}; });
  }();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ScheduleModel>();

  auto decoded = schedule_model_from_json_text((*row)->data_json);
  if (!decoded) {
    return fail(app_error("SCHEDULE_DATA_INVALID", "工作区课表数据已损坏，已停止读取；可以使用默认课表重新保存。", false));
  }
  // A text with no version of its own (0) takes the row's version; a nonzero one must equal it,
  // e.g. text 1 with row 1 passes, text 2 with row 1 fails.
  if (decoded->schema_version == 0) {
    decoded->schema_version = (*row)->schema_version;
  } else if (decoded->schema_version != (*row)->schema_version) {
    return fail(app_error("SCHEDULE_DATA_INVALID", "课表记录的版本信息不一致，未使用该记录。", false));
  }
  auto normalised = normalise_schedule(std::move(*decoded));
  if (!normalised) return fail(normalised.error());
  return std::optional<ScheduleModel>(std::move(*normalised));
}

Result<ScheduleModel> save_schedule(storage::Database& db, ScheduleModel model) {
  auto normalised = normalise_schedule(std::move(model));
  if (!normalised) return fail(normalised.error());
  const std::string text = serialize_schedule_model(*normalised);
  // One timestamp is bound as ?3 for both created_at and updated_at; on conflict only updated_at
  // is overwritten, so created_at keeps the first save's value.
  const std::string now = now_timestamp();

  auto c = storage::lock_connection(db);
  if (!c) return fail(c.error());
  auto written = c->run(
      "INSERT INTO schedule_state(id,schema_version,data_json,created_at,updated_at)\n"
      "VALUES(1,?1,?2,?3,?3)\n"
      "ON CONFLICT(id) DO UPDATE SET schema_version=excluded.schema_version,\n"
      "data_json=excluded.data_json,updated_at=excluded.updated_at",
      normalised->schema_version, text, now);
  if (!written) return fail(written.error());
  return std::move(*normalised);
}

}  // namespace qv::timetable
