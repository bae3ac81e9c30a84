ALTER TABLE ai_saved_conversations ADD COLUMN specialist_id TEXT;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (21, 'ai_specialist_conversations', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
