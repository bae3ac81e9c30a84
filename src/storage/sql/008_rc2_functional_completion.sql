CREATE INDEX IF NOT EXISTS idx_recycle_item_type ON recycle_bin_entries(item_type, deleted_at DESC);
CREATE INDEX IF NOT EXISTS idx_reminders_target ON reminders(target_type, target_id, state);
CREATE INDEX IF NOT EXISTS idx_task_subitems_task ON task_subitems(task_id, sort_order);

INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('defaultImportMode', '"link"', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('workspaceViewMode', '"list"', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('teachingViewMode', '"list"', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('windowsNotifications', 'false', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('trayEnabled', 'false', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('reducedMotion', 'false', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
INSERT OR IGNORE INTO app_settings(key,value_json,updated_at) VALUES ('uiScale', '100', strftime('%Y-%m-%dT%H:%M:%fZ','now'));

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (8, 'rc2_functional_completion', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
