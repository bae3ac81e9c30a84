CREATE INDEX IF NOT EXISTS idx_ai_conversations_updated ON ai_saved_conversations(status, updated_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ai_messages_sequence ON ai_saved_messages(conversation_id, sequence_no);

CREATE TABLE IF NOT EXISTS ai_privacy_consent (
  id INTEGER PRIMARY KEY CHECK(id=1),
  consented_at TEXT NOT NULL,
  version TEXT NOT NULL
);

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (7, 'phase3_ai_assistant', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
