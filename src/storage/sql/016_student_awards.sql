ALTER TABLE personal_profile ADD COLUMN student_experiences_json TEXT NOT NULL DEFAULT '[]';

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (16, 'student_awards', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
