CREATE TABLE IF NOT EXISTS meeting_research_records (
  id TEXT PRIMARY KEY,
  record_type TEXT NOT NULL CHECK(record_type IN ('meeting','research')),
  title TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  images_json TEXT NOT NULL DEFAULT '[]',
  audios_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','trashed'))
);

CREATE INDEX IF NOT EXISTS idx_meeting_research_status_updated ON meeting_research_records(status, updated_at DESC);

CREATE TRIGGER IF NOT EXISTS trg_search_meeting_research_insert AFTER INSERT ON meeting_research_records BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'meetingResearch', new.id, new.title, new.content, new.record_type
  WHERE new.status='active';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_meeting_research_update AFTER UPDATE ON meeting_research_records BEGIN
  DELETE FROM search_index WHERE entity_type='meetingResearch' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'meetingResearch', new.id, new.title, new.content, new.record_type
  WHERE new.status='active';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_meeting_research_delete AFTER DELETE ON meeting_research_records BEGIN
  DELETE FROM search_index WHERE entity_type='meetingResearch' AND entity_id=old.id;
END;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (11, 'meeting_research', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
