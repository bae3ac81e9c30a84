CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS recent_items (
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  opened_at TEXT NOT NULL,
  PRIMARY KEY(entity_type, entity_id)
);

CREATE TABLE IF NOT EXISTS reminder_events (
  id TEXT PRIMARY KEY,
  reminder_id TEXT NOT NULL,
  action TEXT NOT NULL,
  occurred_at TEXT NOT NULL
);

INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('theme', '"system"', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('closeBehavior', '"ask"', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('launchAtLogin', 'false', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('automaticBackup', 'true', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('proxy', '{"mode":"system"}', strftime('%Y-%m-%dT%H:%M:%fZ','now'));

INSERT OR IGNORE INTO greeting_quotes(id,text,is_active,created_at) VALUES ('builtin-1', '把今天最重要的一件事，安稳地做好。', 1, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO greeting_quotes(id,text,is_active,created_at) VALUES ('builtin-2', '每一份认真准备，都在课堂里开花。', 1, strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO greeting_quotes(id,text,is_active,created_at) VALUES ('builtin-3', '留一点从容，也留一点好奇。', 1, strftime('%Y-%m-%dT%H:%M:%fZ','now'));

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (6, 'phase2_local_workflow', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
