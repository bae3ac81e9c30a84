import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DueTaskAlerts,
  REMINDER_CLAIM_INTERVAL_MS,
  alertRowsFromClaim,
  appendAlertRows,
  formatScheduledAt,
  type DueAlertRow,
} from './dueAlerts';
import type { TaskRecord } from './shellOps';
import { browserTimers } from './statusLine';

const reminder = (id: string, targetId: string, targetType = 'task', scheduledAt = '2026-07-15T01:30:00Z') => ({
  id,
  targetType,
  targetId,
  scheduledAt,
  state: 'triggered',
  lastTriggeredAt: '2026-07-15T01:30:05Z',
  createdAt: '2026-07-14T08:00:00Z',
  updatedAt: '2026-07-15T01:30:05Z',
});

const row = (reminderId: string, taskId: string, title: string): DueAlertRow => ({
  reminderId,
  taskId,
  title,
  scheduledAt: '2026-07-15T01:30:00Z',
});

const PENDING: TaskRecord[] = [
  { id: 't1', content: '提交教案' },
  { id: 't2', content: '   ' },
];

describe('rows of one claim', () => {
  it.each<[string, unknown, DueAlertRow[]]>([
    ['a pending task gives its content', [reminder('r1', 't1')], [row('r1', 't1', '提交教案')]],
    ['a task no longer pending reads 待办事项', [reminder('r1', 'gone')], [row('r1', 'gone', '待办事项')]],
    ['a blank content reads 待办事项', [reminder('r1', 't2')], [row('r1', 't2', '待办事项')]],
    ['other target types are left out', [reminder('r1', 't1', 'notification'), reminder('r2', 't1', 'meeting')], []],
    ['two reminders give two rows in order', [reminder('r1', 't1'), reminder('r2', 'gone')], [row('r1', 't1', '提交教案'), row('r2', 'gone', '待办事项')]],
    ['an answer that is no list gives nothing', { id: 'r1' }, []],
    ['entries without ids are skipped', [null, 7, { targetType: 'task', targetId: 't1' }, { id: 'r1', targetType: 'task' }], []],
  ])('%s', (_name, claimed, rows) => {
    expect(alertRowsFromClaim(claimed, PENDING)).toEqual(rows);
  });
});

describe('the open list', () => {
  it('appends new reminders and skips listed ones, also twice in one answer', () => {
    const open = [row('r1', 't1', 'A')];
    const next = appendAlertRows(open, [row('r1', 't1', 'A again'), row('r2', 't2', 'B'), row('r2', 't2', 'B')]);
    expect(next.map((r) => [r.reminderId, r.title])).toEqual([
      ['r1', 'A'],
      ['r2', 'B'],
    ]);
    expect(appendAlertRows(next, [row('r2', 't2', 'B')])).toBe(next);
  });
});

describe('the scheduled time', () => {
  it('is the local date and time on a 24-hour clock', () => {
    const at = new Date(2026, 6, 15, 21, 5).toISOString();
    expect(formatScheduledAt(at)).toBe('2026/07/15 21:05');
    expect(formatScheduledAt(new Date(2026, 0, 2, 0, 30).toISOString())).toBe('2026/01/02 00:30');
  });

  it('keeps a text that is no time as it is', () => {
    expect(formatScheduledAt('bald')).toBe('bald');
  });
});

describe('the claim loop', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answers: Array<() => Promise<unknown>> = []) {
    const calls: number[] = [];
    const shown: DueAlertRow[][] = [];
    let pending: TaskRecord[] = PENDING;
    const claim = vi.fn(() => {
      calls.push(Date.now());
      const next = answers.shift();
      return next ? next() : Promise.resolve([]);
    });
    const alerts = new DueTaskAlerts({
      claim,
      pendingTasks: () => pending,
      onRows: (rows) => shown.push(rows),
      timers: browserTimers,
    });
    return { alerts, claim, shown, setPending: (t: TaskRecord[]) => (pending = t) };
  }

  it('claims at once and every 15 s while a workspace is open, and stops when it closes', async () => {
    const { alerts, claim } = setup();
    alerts.follow(null);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(claim).not.toHaveBeenCalled();

    alerts.follow('ws-1');
    expect(claim).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(REMINDER_CLAIM_INTERVAL_MS - 1);
    expect(claim).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(claim).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2 * REMINDER_CLAIM_INTERVAL_MS);
    expect(claim).toHaveBeenCalledTimes(4);

    // The same workspace again (a refresh) changes nothing.
    alerts.follow('ws-1');
    expect(claim).toHaveBeenCalledTimes(4);

    alerts.follow(null);
    await vi.advanceTimersByTimeAsync(5 * REMINDER_CLAIM_INTERVAL_MS);
    expect(claim).toHaveBeenCalledTimes(4);
  });

  it('restarts at once for another workspace, with one timer only', async () => {
    const { alerts, claim } = setup();
    alerts.follow('ws-1');
    await vi.advanceTimersByTimeAsync(10_000);
    alerts.follow('ws-2');
    expect(claim).toHaveBeenCalledTimes(2);
    // 5 s later the first workspace's timer would have fired.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(claim).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(claim).toHaveBeenCalledTimes(3);
    alerts.follow(null);
  });

  it('shows two reminders of one poll as two rows of one alert, and 我知道了 empties it', async () => {
    const { alerts, shown } = setup([() => Promise.resolve([reminder('r1', 't1'), reminder('r2', 'done-task')])]);
    alerts.follow('ws-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toHaveLength(1);
    expect(alerts.current.map((r) => r.title)).toEqual(['提交教案', '待办事项']);
    alerts.confirm();
    expect(alerts.current).toEqual([]);
    expect(shown.at(-1)).toEqual([]);
    alerts.follow(null);
  });

  it('overlapping claims never list a reminder twice', async () => {
    let answerFirst: (v: unknown) => void = () => undefined;
    const slow = new Promise((resolve) => (answerFirst = resolve));
    const { alerts } = setup([() => slow, () => Promise.resolve([reminder('r1', 't1'), reminder('r2', 't1')])]);
    alerts.follow('ws-1');
    // The first claim is still out when the second answers.
    await vi.advanceTimersByTimeAsync(REMINDER_CLAIM_INTERVAL_MS);
    expect(alerts.current.map((r) => r.reminderId)).toEqual(['r1', 'r2']);
    answerFirst([reminder('r2', 't1'), reminder('r3', 't1')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(alerts.current.map((r) => r.reminderId)).toEqual(['r1', 'r2', 'r3']);
    alerts.follow(null);
  });

  it('rows of later polls join the open alert, titled by the tasks pending then', async () => {
    const { alerts, setPending } = setup([
      () => Promise.resolve([reminder('r1', 't1')]),
      () => Promise.resolve([reminder('r2', 't9')]),
    ]);
    alerts.follow('ws-1');
    await vi.advanceTimersByTimeAsync(0);
    setPending([...PENDING, { id: 't9', content: '家长会' }]);
    await vi.advanceTimersByTimeAsync(REMINDER_CLAIM_INTERVAL_MS);
    expect(alerts.current.map((r) => r.title)).toEqual(['提交教案', '家长会']);
    alerts.follow(null);
  });

  it('ignores failed claims and goes on polling', async () => {
    const { alerts, claim, shown } = setup([
      () => Promise.reject(new Error('WORKSPACE_NOT_INITIALIZED: 请先设置工作区')),
      () => Promise.resolve([reminder('r1', 't1')]),
    ]);
    alerts.follow('ws-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(REMINDER_CLAIM_INTERVAL_MS);
    expect(claim).toHaveBeenCalledTimes(2);
    expect(alerts.current.map((r) => r.reminderId)).toEqual(['r1']);
    alerts.follow(null);
  });

  it('still shows reminders whose claim answers after the workspace closed', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const { alerts } = setup([() => new Promise((resolve) => (answer = resolve))]);
    alerts.follow('ws-1');
    alerts.follow(null);
    answer([reminder('r1', 't1')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(alerts.current.map((r) => r.reminderId)).toEqual(['r1']);
  });
});
