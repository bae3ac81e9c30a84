ALTER TABLE backup_records ADD COLUMN managed_file_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE backup_records ADD COLUMN external_reference_count INTEGER NOT NULL DEFAULT 0;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (20, 'rs10_backup_metadata', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
