CREATE TABLE IF NOT EXISTS non_teaching_task_records (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('material_submission', 'meeting_training', 'duty_inspection', 'data_statistics', 'activity_organization', 'inspection_preparation', 'temporary_arrangement', 'other')),
  duration_minutes INTEGER NOT NULL CHECK (duration_minutes > 0 AND duration_minutes <= 1440),
  record_date TEXT NOT NULL,
  note TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_non_teaching_records_date ON non_teaching_task_records(record_date DESC, created_at DESC);
