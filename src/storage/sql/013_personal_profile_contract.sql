ALTER TABLE personal_profile ADD COLUMN identity_notice_seen INTEGER NOT NULL DEFAULT 0;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (13, 'personal_profile_contract', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
