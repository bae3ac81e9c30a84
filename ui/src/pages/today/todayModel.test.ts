import { describe, expect, it } from 'vitest';
import { normalizeSchedule } from '../../documents/timetable';
import {
  curvePath,
  displayName,
  itemPosition,
  meetingNotices,
  rhythm,
  salutation,
  todoDueLabel,
  todoPriority,
  weekTodos,
  type TaskLike,
} from './todayModel';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);

describe('greeting', () => {
  it.each([
    [at(2026, 7, 15, 11, 59), '早上好'],
    [at(2026, 7, 15, 12, 0), '下午好'],
    [at(2026, 7, 15, 17, 59), '下午好'],
    [at(2026, 7, 15, 18, 0), '晚上好'],
  ])('%s → %s', (now, text) => {
    expect(salutation(now)).toBe(text);
  });

  it.each([
    ['王老师', '王老师'],
    [' 小王 ', '小王老师'],
    [null, '老师'],
    ['   ', '老师'],
  ])('nickname %j shows as %s', (nick, name) => {
    expect(displayName(nick)).toBe(name);
  });
});

describe('rhythm', () => {
  // Monday 2026-07-13 with five periods.
  const schedule = (cells: string[], extra: Record<string, unknown> = {}) =>
    normalizeSchedule({
      periods: [
        { start: '08:00', end: '08:45' },
        { start: '09:00', end: '09:45' },
        { start: '10:00', end: '10:45' },
        { start: '11:00', end: '11:45' },
        { start: '13:00', end: '13:45', session: 'afternoon' },
      ],
      classes: cells.map((c) => [c, '', '', '', '', c, c]),
      ...extra,
    });
  const task = (id: string, dueAt: string, extra: Record<string, unknown> = {}): TaskLike => ({
    id,
    content: id,
    status: 'pending',
    dueAt,
    ...extra,
  });

  it('shows two lessons and the task, then the third lesson', () => {
    const now = at(2026, 7, 13, 7, 0);
    const due = at(2026, 7, 13, 16, 0).toISOString();
    const { items, currentId } = rhythm(schedule(['语文', '数学', '英语', '', '']), [task('交材料', due)], now);
    expect(items.map((i) => i.title)).toEqual(['语文', '数学', '英语', '交材料']);
    expect(items.map((i) => i.kind)).toEqual(['lesson', 'lesson', 'lesson', 'task']);
    expect(currentId).toBe('lesson:2026-07-13:0');
  });

  it('keeps four of five lessons and marks the active one current', () => {
    const now = at(2026, 7, 13, 9, 10);
    const { items, currentId } = rhythm(schedule(['语文', '数学', '英语', '物理', '化学']), [], now);
    expect(items).toHaveLength(4);
    expect(items.find((i) => i.id === currentId)?.title).toBe('数学');
    // The finished first lesson ranks last and drops out.
    expect(items.map((i) => i.title)).toEqual(['数学', '英语', '物理', '化学']);
    expect(items[0]!.subtitle).toBe('第2节 · 09:00–09:45');
  });

  it('has no lessons on a Saturday even when Saturday is shown', () => {
    const { items } = rhythm(schedule(['语文', '数学', '', '', ''], { showSaturday: true }), [], at(2026, 7, 18, 7, 0));
    expect(items).toEqual([]);
  });

  it('reads a task without a clock time as due today, and an overdue one first', () => {
    const now = at(2026, 7, 13, 15, 0);
    const items = rhythm(schedule(['', '', '', '', '']), [
      task('无时间', '2026-07-13'),
      task('过期', at(2026, 7, 13, 14, 0).toISOString()),
      task('材料', at(2026, 7, 13, 17, 0).toISOString(), { isMaterialSubmission: true }),
      task('明天', at(2026, 7, 14, 9, 0).toISOString()),
      task('完成', at(2026, 7, 13, 16, 0).toISOString(), { status: 'done' }),
    ], now).items;
    expect(items.map((i) => [i.title, i.kind, i.status, i.displayTime])).toEqual([
      ['过期', 'task', 'overdue', '14:00'],
      ['材料', 'deadline', 'upcoming', '17:00'],
      ['无时间', 'task', 'overdue', '今日截止'],
    ]);
  });

  it('places items along the curve', () => {
    expect([itemPosition(0, 1), itemPosition(1, 2), itemPosition(2, 3), itemPosition(3, 4)].map((n) => +n.toFixed(2))).toEqual([0.5, 0.78, 0.88, 0.92]);
    const path = curvePath();
    expect(path.startsWith('M 6 ')).toBe(true);
    expect(path.match(/C /g)).toHaveLength(32);
  });
});

describe('week to-dos', () => {
  const now = at(2026, 7, 15, 10, 0);
  const t = (id: string, due: Date | null, extra: Record<string, unknown> = {}): TaskLike => ({
    id,
    status: 'pending',
    dueAt: due ? due.toISOString() : null,
    ...extra,
  });

  it('holds Sunday 23:59 but not the next Monday 00:00, by due time then newest update', () => {
    const list = weekTodos(
      [
        t('next-monday', at(2026, 7, 20, 0, 0)),
        t('sunday', at(2026, 7, 19, 23, 59)),
        t('monday-old', at(2026, 7, 13, 8, 0), { updatedAt: '2026-07-01T00:00:00.000Z' }),
        t('monday-new', at(2026, 7, 13, 8, 0), { updatedAt: '2026-07-02T00:00:00.000Z' }),
        t('none', null),
      ],
      now,
    );
    expect(list.map((x) => x.id)).toEqual(['monday-new', 'monday-old', 'sunday']);
  });

  it.each([
    [t('a', at(2026, 7, 19, 23, 59)), '7/19 截止'],
    [t('b', at(2026, 7, 16, 14, 30)), '7/16 14:30 截止'],
    [t('c', null), '无截止时间'],
  ])('due label %#', (task, label) => {
    expect(todoDueLabel(task)).toBe(label);
  });

  it('shows a normal material submission as high', () => {
    expect(todoPriority({ id: 'x', description: '[[priority:normal]]', isMaterialSubmission: true })).toBe('high');
    expect(todoPriority({ id: 'y', description: '[[priority:low]]', isMaterialSubmission: true })).toBe('low');
  });
});

it('keeps active meeting, research and training notices, newest first, at most four', () => {
  const n = (id: string, type: string, savedAt: string, extra: Record<string, unknown> = {}): TaskLike => ({
    id,
    title: id,
    notificationType: type,
    savedAt,
    ...extra,
  });
  const list = meetingNotices([
    n('a', 'meeting', '2026-07-01T00:00:00.000Z', { body: '  议程  ' }),
    n('b', 'training', '2026-07-05T00:00:00.000Z'),
    n('c', 'competition', '2026-07-06T00:00:00.000Z'),
    n('d', 'teaching_research', '2026-07-04T00:00:00.000Z', { status: 'archived' }),
    n('e', 'teaching_research', '2026-07-03T00:00:00.000Z'),
    n('f', 'meeting', '2026-06-01T00:00:00.000Z'),
    n('g', 'meeting', '2026-05-01T00:00:00.000Z'),
  ]);
  expect(list.map((x) => [x.id, x.label])).toEqual([
    ['b', '培训'],
    ['e', '教研'],
    ['a', '会议'],
    ['f', '会议'],
  ]);
  expect(list[2]!.summary).toBe('议程');
  expect(list[0]!.summary).toBe('暂无正文');
});
