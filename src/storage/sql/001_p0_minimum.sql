PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  root_path TEXT UNIQUE NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
  migration_state TEXT NOT NULL DEFAULT 'ready'
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_one_active_workspace ON workspaces(is_active) WHERE is_active = 1;

CREATE TABLE IF NOT EXISTS bound_directories (
  id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  root_path TEXT UNIQUE NOT NULL,
  device_hint TEXT,
  is_available INTEGER NOT NULL DEFAULT 1 CHECK (is_available IN (0, 1)),
  last_scanned_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS file_records (
  id TEXT PRIMARY KEY,
  source_type TEXT NOT NULL CHECK (source_type IN ('workspace', 'external', 'recycle')),
  workspace_id TEXT,
  bound_directory_id TEXT,
  absolute_path TEXT NOT NULL,
  relative_path TEXT,
  file_name TEXT NOT NULL,
  extension TEXT,
  size_bytes INTEGER,
  modified_at_fs TEXT,
  created_at_fs TEXT,
  owner_type TEXT NOT NULL DEFAULT 'none',
  owner_id TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  is_directory INTEGER NOT NULL DEFAULT 0 CHECK (is_directory IN (0, 1)),
  last_seen_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (bound_directory_id) REFERENCES bound_directories(id) ON DELETE CASCADE
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_active_file_path ON file_records(absolute_path) WHERE status = 'active';
CREATE INDEX IF NOT EXISTS idx_file_owner ON file_records(owner_type, owner_id);
CREATE INDEX IF NOT EXISTS idx_file_bound ON file_records(source_type, bound_directory_id);
CREATE INDEX IF NOT EXISTS idx_file_status ON file_records(status);

CREATE TABLE IF NOT EXISTS recycle_bin_entries (
  id TEXT PRIMARY KEY,
  bundle_id TEXT NOT NULL,
  item_type TEXT NOT NULL,
  item_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  original_path TEXT NOT NULL,
  recycle_path TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  metadata_json TEXT NOT NULL,
  size_bytes INTEGER
);

CREATE INDEX IF NOT EXISTS idx_recycle_bundle ON recycle_bin_entries(bundle_id);

CREATE TABLE IF NOT EXISTS file_operations (
  id TEXT PRIMARY KEY,
  operation_type TEXT NOT NULL,
  source_path_ref TEXT,
  target_path_ref TEXT,
  temp_path TEXT,
  state TEXT NOT NULL,
  error_code TEXT,
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  completed_at TEXT
);

CREATE INDEX IF NOT EXISTS idx_file_operations_state ON file_operations(state);

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (1, 'p0_minimum', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
