ALTER TABLE notifications ADD COLUMN category TEXT;

DROP TRIGGER IF EXISTS trg_search_notification_insert;
DROP TRIGGER IF EXISTS trg_search_notification_update;

CREATE TRIGGER trg_search_notification_insert AFTER INSERT ON notifications BEGIN
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  VALUES('notification', new.id, new.title, coalesce(new.body,''), coalesce(new.category,new.type));
END;

CREATE TRIGGER trg_search_notification_update AFTER UPDATE ON notifications BEGIN
  DELETE FROM search_index WHERE entity_type='notification' AND entity_id=old.id;
  INSERT INTO search_index(entity_type,entity_id,title,body,metadata)
  SELECT 'notification', new.id, new.title, coalesce(new.body,''), coalesce(new.category,new.type)
  WHERE new.status='active';
END;

INSERT OR IGNORE INTO schema_migrations(version, name, applied_at)
VALUES (12, 'notification_category', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
