CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  type TEXT NOT NULL CHECK(type IN ('normal','meeting','training','teaching_research')),
  body TEXT,
  saved_at TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
);

CREATE TABLE IF NOT EXISTS reminders (
  id TEXT PRIMARY KEY,
  target_type TEXT NOT NULL,
  target_id TEXT NOT NULL,
  scheduled_at TEXT NOT NULL,
  state TEXT NOT NULL,
  last_triggered_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_one_active_notification_reminder ON reminders(target_type, target_id)
WHERE target_type='notification' AND state IN ('scheduled','triggered','snoozed');

CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  content TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL CHECK(status IN ('pending','completed','trashed')),
  due_at TEXT,
  reminder_id TEXT,
  source_notification_id TEXT,
  is_material_submission INTEGER NOT NULL DEFAULT 0,
  completed_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (source_notification_id) REFERENCES notifications(id)
);

CREATE INDEX IF NOT EXISTS idx_tasks_status_created ON tasks(status, created_at DESC);

CREATE TABLE IF NOT EXISTS task_subitems (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  content TEXT NOT NULL,
  is_done INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS task_materials (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  name TEXT NOT NULL,
  is_ready INTEGER NOT NULL DEFAULT 0,
  note TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS ai_saved_conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  attached_file_name TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
);

CREATE TABLE IF NOT EXISTS ai_saved_messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  sequence_no INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (conversation_id) REFERENCES ai_saved_conversations(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS greeting_quotes (
  id TEXT PRIMARY KEY,
  text TEXT UNIQUE NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS greeting_preferences (
  id INTEGER PRIMARY KEY CHECK(id=1),
  current_quote_id TEXT,
  current_date TEXT,
  pinned_quote_id TEXT,
  mode TEXT NOT NULL DEFAULT 'daily',
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS greeting_favorites (
  quote_id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS backup_records (
  id TEXT PRIMARY KEY,
  backup_type TEXT NOT NULL,
  file_path TEXT NOT NULL,
  created_at TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  status TEXT NOT NULL,
  checksum TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS local_log_events (
  id TEXT PRIMARY KEY,
  occurred_at TEXT NOT NULL,
  module TEXT NOT NULL,
  level TEXT NOT NULL,
  error_code TEXT,
  operation_type TEXT,
  result TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_log_time ON local_log_events(occurred_at DESC);

CREATE TRIGGER IF NOT EXISTS trg_search_file_insert AFTER INSERT ON file_records BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('file', new.id, new.file_name, '', coalesce(new.absolute_path,'') || ' ' || coalesce(new.owner_type,''));
END;

CREATE TRIGGER IF NOT EXISTS trg_search_file_update AFTER UPDATE ON file_records BEGIN
  DELETE FROM search_index WHERE entity_type='file' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'file', new.id, new.file_name, '', coalesce(new.absolute_path,'') || ' ' || coalesce(new.owner_type,'')
  WHERE new.status='active';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_file_delete AFTER DELETE ON file_records BEGIN
  DELETE FROM search_index WHERE entity_type='file' AND entity_id=old.id;
END;

CREATE TRIGGER IF NOT EXISTS trg_search_notification_insert AFTER INSERT ON notifications BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('notification', new.id, new.title, coalesce(new.body,''), new.type);
END;

CREATE TRIGGER IF NOT EXISTS trg_search_notification_update AFTER UPDATE ON notifications BEGIN
  DELETE FROM search_index WHERE entity_type='notification' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'notification', new.id, new.title, coalesce(new.body,''), new.type
  WHERE new.status='active';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_task_insert AFTER INSERT ON tasks BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('task', new.id, new.content, coalesce(new.description,''),
         CASE WHEN new.is_material_submission=1 THEN 'material_submission' ELSE 'task' END);
END;

CREATE TRIGGER IF NOT EXISTS trg_search_task_update AFTER UPDATE ON tasks BEGIN
  DELETE FROM search_index WHERE entity_type='task' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'task', new.id, new.content, coalesce(new.description,''),
         CASE WHEN new.is_material_submission=1 THEN 'material_submission' ELSE 'task' END
  WHERE new.status!='trashed';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_note_insert AFTER INSERT ON personal_notes BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('note', new.id, substr(new.content,1,80), new.content, '');
END;

CREATE TRIGGER IF NOT EXISTS trg_search_note_update AFTER UPDATE ON personal_notes BEGIN
  DELETE FROM search_index WHERE entity_type='note' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'note', new.id, substr(new.content,1,80), new.content, ''
  WHERE new.status='active';
END;

CREATE TRIGGER IF NOT EXISTS trg_search_annotation_insert AFTER INSERT ON annotations BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('annotation', new.id, '备注', new.content, new.target_type || ' ' || new.target_id);
END;

CREATE TRIGGER IF NOT EXISTS trg_search_annotation_update AFTER UPDATE ON annotations BEGIN
  DELETE FROM search_index WHERE entity_type='annotation' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('annotation', new.id, '备注', new.content, new.target_type || ' ' || new.target_id);
END;

CREATE TRIGGER IF NOT EXISTS trg_search_annotation_delete AFTER DELETE ON annotations BEGIN
  DELETE FROM search_index WHERE entity_type='annotation' AND entity_id=old.id;
END;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (5, 'phase1_product_model', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
