ALTER TABLE personal_profile ADD COLUMN common_info_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE personal_profile ADD COLUMN honor_experiences_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE personal_profile ADD COLUMN teaching_experiences_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE personal_profile ADD COLUMN research_experiences_json TEXT NOT NULL DEFAULT '[]';
ALTER TABLE personal_profile ADD COLUMN material_packages_json TEXT NOT NULL DEFAULT '[]';

ALTER TABLE personal_education_experiences ADD COLUMN title TEXT;
ALTER TABLE personal_education_experiences ADD COLUMN description TEXT;
ALTER TABLE personal_education_experiences ADD COLUMN ongoing INTEGER NOT NULL DEFAULT 0;

ALTER TABLE personal_work_experiences ADD COLUMN title TEXT;
ALTER TABLE personal_work_experiences ADD COLUMN description TEXT;
ALTER TABLE personal_work_experiences ADD COLUMN ongoing INTEGER NOT NULL DEFAULT 0;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (15, 'personal_profile_center', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
