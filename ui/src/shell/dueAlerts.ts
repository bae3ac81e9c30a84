// The due-task alert: while a workspace is open the shell claims the due reminders at
// once and every 15 s; each claimed task reminder becomes one row of the alert until the
// teacher confirms it. The store hands out each reminder once, and rows already listed
// are skipped, so overlapping claims never show a reminder twice.
import type { TaskRecord } from './shellOps';
import type { TimerApi } from './statusLine';

export const REMINDER_CLAIM_INTERVAL_MS = 15_000;
export const FALLBACK_TASK_TITLE = '待办事项';

export interface DueAlertRow {
  reminderId: string;
  taskId: string;
  title: string;
  scheduledAt: string;
}

function titleOf(taskId: string, pendingTasks: readonly TaskRecord[]): string {
  const content = pendingTasks.find((t) => t.id === taskId)?.content;
  return typeof content === 'string' && content.trim() !== '' ? content : FALLBACK_TASK_TITLE;
}

// The alert rows of one claim's answer: task reminders only, titled after the pending
// task they belong to.
export function alertRowsFromClaim(claimed: unknown, pendingTasks: readonly TaskRecord[]): DueAlertRow[] {
  if (!Array.isArray(claimed)) return [];
  const rows: DueAlertRow[] = [];
  for (const item of claimed) {
    if (typeof item !== 'object' || item === null) continue;
    const r = item as { id?: unknown; targetType?: unknown; targetId?: unknown; scheduledAt?: unknown };
    if (r.targetType !== 'task' || typeof r.id !== 'string' || typeof r.targetId !== 'string') continue;
    rows.push({
      reminderId: r.id,
      taskId: r.targetId,
      title: titleOf(r.targetId, pendingTasks),
      scheduledAt: typeof r.scheduledAt === 'string' ? r.scheduledAt : '',
    });
  }
  return rows;
}

// The open list followed by the new rows whose reminder is not listed yet.
export function appendAlertRows(current: readonly DueAlertRow[], incoming: readonly DueAlertRow[]): DueAlertRow[] {
  const known = new Set(current.map((r) => r.reminderId));
  const added = incoming.filter((r) => {
    if (known.has(r.reminderId)) return false;
    known.add(r.reminderId);
    return true;
  });
  return added.length === 0 ? (current as DueAlertRow[]) : [...current, ...added];
}

const SCHEDULED_FORMAT = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

// The scheduled time as local date and time on a 24-hour clock; a text that is no
// time is shown as it is.
export function formatScheduledAt(scheduledAt: string): string {
  const time = Date.parse(scheduledAt);
  return Number.isFinite(time) ? SCHEDULED_FORMAT.format(time) : scheduledAt;
}

export interface ReminderClaimDeps {
  claim: () => Promise<unknown>;
  // The pending tasks as the shell holds them when an answer arrives.
  pendingTasks: () => readonly TaskRecord[];
  deliver: (rows: DueAlertRow[]) => void;
  timers: Pick<TimerApi, 'setTimeout' | 'clearTimeout'>;
  intervalMs?: number;
}

// Claims at once and then every 15 s until the returned function is called. An answer
// that arrives after the stop is still shown: the store has marked those reminders as
// delivered, so dropping them would lose them.
export function startReminderClaims(deps: ReminderClaimDeps): () => void {
  const interval = deps.intervalMs ?? REMINDER_CLAIM_INTERVAL_MS;
  let stopped = false;
  let timer: unknown = null;
  const tick = () => {
    deps
      .claim()
      .then((claimed) => {
        const rows = alertRowsFromClaim(claimed, deps.pendingTasks());
        if (rows.length > 0) deps.deliver(rows);
      })
      .catch(() => undefined);
    if (!stopped) timer = deps.timers.setTimeout(tick, interval);
  };
  tick();
  return () => {
    stopped = true;
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = null;
  };
}

export interface DueTaskAlertDeps extends Omit<ReminderClaimDeps, 'deliver'> {
  // The open list after each change.
  onRows: (rows: DueAlertRow[]) => void;
}

// The shell's side of the alert: claims for the open workspace (none without one, anew
// when it changes) and the open list of rows.
export class DueTaskAlerts {
  private rows: DueAlertRow[] = [];
  private workspaceId: string | null = null;
  private stopClaims: (() => void) | null = null;

  constructor(private readonly deps: DueTaskAlertDeps) {}

  get current(): readonly DueAlertRow[] {
    return this.rows;
  }

  follow(workspaceId: string | null): void {
    if (workspaceId === this.workspaceId) return;
    this.stopClaims?.();
    this.stopClaims = null;
    this.workspaceId = workspaceId;
    if (workspaceId !== null) {
      this.stopClaims = startReminderClaims({ ...this.deps, deliver: (rows) => this.add(rows) });
    }
  }

  // "我知道了": the list is emptied.
  confirm(): void {
    if (this.rows.length === 0) return;
    this.rows = [];
    this.deps.onRows(this.rows);
  }

  private add(incoming: DueAlertRow[]): void {
    const next = appendAlertRows(this.rows, incoming);
    if (next === this.rows) return;
    this.rows = next;
    this.deps.onRows(next);
  }
}
