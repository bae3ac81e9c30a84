CREATE TABLE IF NOT EXISTS personal_profile (
  id TEXT PRIMARY KEY,
  nickname TEXT,
  avatar_path TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS personal_profile_subjects (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  subject_name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (profile_id) REFERENCES personal_profile(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS personal_education_experiences (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  school_name TEXT,
  major TEXT,
  education_level TEXT,
  degree TEXT,
  start_date TEXT,
  end_date TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (profile_id) REFERENCES personal_profile(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS personal_work_experiences (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL,
  organization_name TEXT,
  role_or_subject TEXT,
  start_date TEXT,
  end_date TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (profile_id) REFERENCES personal_profile(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS personal_material_files (
  id TEXT PRIMARY KEY,
  category TEXT NOT NULL,
  subcategory TEXT,
  file_path TEXT NOT NULL,
  storage_mode TEXT NOT NULL,
  file_status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
