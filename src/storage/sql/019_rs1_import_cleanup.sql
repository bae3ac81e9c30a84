DELETE FROM app_settings WHERE key='defaultImportMode';

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (19, 'rs1_import_cleanup', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
