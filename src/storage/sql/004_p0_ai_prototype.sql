CREATE TABLE IF NOT EXISTS personal_notes (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
);

CREATE TABLE IF NOT EXISTS ai_usage_events (
  id TEXT PRIMARY KEY,
  request_status TEXT NOT NULL,
  quota_units INTEGER NOT NULL DEFAULT 0,
  provider TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  error_code TEXT
);

CREATE INDEX IF NOT EXISTS idx_ai_usage_time ON ai_usage_events(occurred_at DESC);

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (4, 'p0_ai_prototype', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
