/*
 * Stores meeting and teaching-research records in one table, with their image and audio lists kept
 * as JSON text columns that record_from_row turns back into vectors. Saving checks the title and
 * type, reads the stored type and status under one lock, then upserts under a second lock and
 * reads the row back. Trashing reads the record, marks it trashed and writes its recycle entry in
 * one transaction, then returns that entry read back from the recycle store. Lists hold only
 * active rows, while a lookup by id returns a row in any status.
 */
#include "records/meeting_research.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "records/recycle_writes.hpp"
#include "storage/recycle_store.hpp"

namespace qv::records {

namespace {

// The column order here fixes the indexes record_from_row reads, so a new column must be added in
// both places.
#define QV_SQL_SELECT                                                                                             \
  "SELECT id, record_type, title, content, images_json, audios_json, created_at, updated_at, deleted_at, status " \
  "FROM meeting_research_records"
constexpr std::string_view kTrashed = "记录已进入回收站。";

// The list columns go through attachments_from_text, so a damaged list column reads as no
// attachments instead of failing the whole read; deleted_at is read as optional.
MeetingResearchRecord record_from_row(Row& r) {
  MeetingResearchRecord m;
  m.id = r.text(0);
  m.record_type = r.text(1);
  m.title = r.text(2);
  m.content = r.text(3);
  m.images = attachments_from_text(r.text(4));
  m.audios = attachments_from_text(r.text(5));
  m.created_at = r.text(6);
  m.updated_at = r.text(7);
  m.deleted_at = r.opt_text(8);
  m.status = r.text(9);
  return m;
}

// Only the two columns that decide whether an existing id may be saved over.
struct StoredState {
  std::string record_type;
  std::string status;
};

}  // namespace

Result<std::vector<MeetingResearchRecord>> list_meeting_research_records(Database& db) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_all(QV_SQL_SELECT " WHERE status='active' ORDER BY updated_at DESC", record_from_row);
}

Result<MeetingResearchRecord> get_meeting_research_record(Database& db, std::string_view id) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return c->query_one(QV_SQL_SELECT " WHERE id=?1", record_from_row, id);
}

Result<MeetingResearchRecord> save_meeting_research_record(Database& db, std::string_view id,
                                                           std::string_view record_type, std::string_view title,
                                                           std::string_view content,
                                                           const std::vector<MeetingResearchAttachment>& images,
                                                           const std::vector<MeetingResearchAttachment>& audios) {
  // The trimmed title is both the emptiness check and the value stored, so surrounding spaces
  // never reach the table.
  const std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return fail(invalid_argument("请输入记录主题。"));
  if (record_type != "meeting" && record_type != "research") return fail(invalid_argument("记录类型无效。"));
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // A missing row is not an error here: query_opt yields an empty optional, and the id is then
    // saved as a new record.
    auto stored = c->query_opt(
        "SELECT record_type, status FROM meeting_research_records WHERE id=?1",
        [](Row& r) {
          return StoredState{r.text(0), r.text(1)};
        },
        id);
    if (!stored) return fail(stored.error());
    if (*stored) {
      if ((*stored)->status != "active") return fail(invalid_argument(kTrashed));
      if ((*stored)->record_type != record_type) return fail(invalid_argument("已有记录不允许切换类型。"));
    }
  }
  // The same timestamp is bound once as ?7 for created_at and updated_at on insert; on conflict
  // only updated_at takes it, so created_at stays.
  const std::string now = now_timestamp();
  const std::string images_text = attachment_list_text(images);
  const std::string audios_text = attachment_list_text(audios);
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    // The conflict branch changes only a row that is still active and of the same type,
    // so a record trashed or created with the other type meanwhile stays as it is.
    auto r = c->run(
        "INSERT INTO meeting_research_records(id, record_type, title, content, images_json, audios_json, "
        "created_at, updated_at, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 'active') "
        "ON CONFLICT(id) DO UPDATE SET title=excluded.title, content=excluded.content, "
        "images_json=excluded.images_json, audios_json=excluded.audios_json, updated_at=excluded.updated_at "
        "WHERE meeting_research_records.status='active' AND meeting_research_records.record_type=excluded.record_type",
        id, record_type, trimmed, content, images_text, audios_text, now);
    if (!r) return fail(r.error());
  }
  // The read-back returns whatever row the id now holds, which is the stored row unchanged when
  // the conflict branch's condition did not match.
  return get_meeting_research_record(db, id);
}

Result<storage::RecycleEntry> trash_meeting_research_record(Database& db, std::string_view id) {
  auto record = get_meeting_research_record(db, id);
  if (!record) return fail(record.error());
  // This is an early check on the record just read; the guarded UPDATE inside the transaction
  // repeats it.
  if (record->status != "active") return fail(invalid_argument(kTrashed));
  // Each trash gets a fresh bundle id, so that bundle holds only this one entry.
  const std::string entry_id = new_id();
  const std::string bundle_id = new_id();
  const std::string now = now_timestamp();
  std::string metadata;
  {
    json::ObjectWriter w(metadata);
    w.str("recordType", record->record_type).str("originalModule", "meetingResearch");
    w.end();
  }
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto done = c->transaction([&](Connection& tx) -> Status {
      auto changed = tx.run(
          "UPDATE meeting_research_records SET status='trashed', deleted_at=?2, updated_at=?2 "
          "WHERE id=?1 AND status='active'",
          id, now);
      if (!changed) return fail(changed.error());
      // Trashed by someone else since the read: one record never gets a second entry.
      if (*changed == 0) return fail(invalid_argument(kTrashed));
      return insert_record_recycle_entry(tx,
                                         {entry_id, bundle_id, "meetingResearch", id, record->title, now, metadata});
    });
    if (!done) return fail(done.error());
  }
  // The entry is read back after the transaction returned success; finding no row is reported as a
  // write failure.
  auto entry = storage::get_recycle_entry(db, entry_id);
  if (!entry) return fail(entry.error());
  if (!*entry) return fail(app_error("DATABASE_WRITE_FAILED", "回收站记录未建立。", true));
  return std::move(**entry);
}

}  // namespace qv::records
