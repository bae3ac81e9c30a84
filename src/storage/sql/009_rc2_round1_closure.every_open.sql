-- The notification-only reminder index was replaced by idx_one_active_target_reminder.
-- The product-model script puts it back at every open, so it is dropped again here.
DROP INDEX IF EXISTS idx_one_active_notification_reminder;
