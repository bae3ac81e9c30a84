CREATE INDEX IF NOT EXISTS idx_file_name ON file_records(file_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_file_extension ON file_records(extension);
CREATE INDEX IF NOT EXISTS idx_file_modified ON file_records(modified_at_fs DESC);

CREATE TABLE IF NOT EXISTS teaching_metadata (
  file_id TEXT PRIMARY KEY,
  school_year TEXT,
  semester TEXT,
  subject TEXT,
  grade TEXT,
  unit_name TEXT,
  lesson_name TEXT,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (file_id) REFERENCES file_records(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  content TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_annotations_target_time ON annotations(target_type, target_id, occurred_at DESC);

CREATE VIRTUAL TABLE IF NOT EXISTS search_index USING fts5(
  entity_type,
  entity_id UNINDEXED,
  title,
  body,
  metadata,
  tokenize='unicode61'
);

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (3, 'p0_performance_prototype', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
