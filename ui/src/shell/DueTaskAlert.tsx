// The alert of due tasks: shown while rows wait for confirmation; neither the backdrop
// nor Escape closes it, only "我知道了".
import { useEffect, useRef } from 'react';
import { Dialog } from './Dialog';
import { formatScheduledAt, type DueAlertRow } from './dueAlerts';

function DueTaskDialog({ rows, onConfirm }: { rows: readonly DueAlertRow[]; onConfirm: () => void }) {
  const confirm = useRef<HTMLButtonElement>(null);
  // Runs after the dialog frame has focused its panel.
  useEffect(() => {
    confirm.current?.focus();
  }, []);
  return (
    <Dialog title="待办时间到了" dismissible={false} className="due-task-alert">
      <p className="due-task-alert__text">以下待办已到截止时间，请确认：</p>
      <ul className="due-task-alert__list">
        {rows.map((row) => (
          <li key={row.reminderId} className="due-task-alert__row" data-reminder-id={row.reminderId}>
            <strong>{row.title}</strong>
            <time dateTime={row.scheduledAt}>{formatScheduledAt(row.scheduledAt)}</time>
          </li>
        ))}
      </ul>
      <div className="due-task-alert__actions">
        <button ref={confirm} type="button" className="button button--primary" onClick={onConfirm}>
          我知道了
        </button>
      </div>
    </Dialog>
  );
}

export function DueTaskAlert({ rows, onConfirm }: { rows: readonly DueAlertRow[]; onConfirm: () => void }) {
  return rows.length > 0 ? <DueTaskDialog rows={rows} onConfirm={onConfirm} /> : null;
}
