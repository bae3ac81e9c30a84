ALTER TABLE personal_notes ADD COLUMN title TEXT;

DROP TRIGGER IF EXISTS trg_search_note_insert;
DROP TRIGGER IF EXISTS trg_search_note_update;

CREATE TRIGGER trg_search_note_insert AFTER INSERT ON personal_notes BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('note', new.id, coalesce(nullif(trim(new.title),''),'无标题笔记'), new.content, '');
END;

CREATE TRIGGER trg_search_note_update AFTER UPDATE ON personal_notes BEGIN
  DELETE FROM search_index WHERE entity_type='note' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'note', new.id, coalesce(nullif(trim(new.title),''),'无标题笔记'), new.content, ''
  WHERE new.status='active';
END;

DROP INDEX IF EXISTS idx_one_active_notification_reminder;
-- Before this script only notifications were held to one live reminder: a task of an
-- older database can have several. The newest stays and the others are cancelled, so the
-- index below can be made (otherwise the database could never be opened again).
UPDATE reminders SET state='cancelled', updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')
WHERE state IN ('scheduled','snoozed') AND rowid NOT IN (
  SELECT max(rowid) FROM reminders WHERE state IN ('scheduled','snoozed') GROUP BY target_type, target_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_one_active_target_reminder ON reminders(target_type, target_id)
WHERE state IN ('scheduled','snoozed');

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (9, 'rc2_round1_closure', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
