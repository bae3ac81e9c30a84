CREATE TABLE IF NOT EXISTS file_type_preferences (
  extension TEXT PRIMARY KEY,
  app_id TEXT,
  display_name TEXT,
  executable_path TEXT,
  use_system_default INTEGER NOT NULL DEFAULT 1 CHECK (use_system_default IN (0, 1)),
  updated_at TEXT NOT NULL
);

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (2, 'p0_office_preferences', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
