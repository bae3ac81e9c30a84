// What the today page derives from the clock, the timetable, the tasks and the notices:
// the greeting, the day's rhythm, the week's to-dos and the meeting notices.
import { addDays, dateKey, mondayOf } from '../../documents/calendarDates';
import { columnOfDate, isTime, timeMinutes, type ScheduleModel } from '../../documents/timetable';
import { readMarkers, type Priority } from '../transactions/markers';

export const DEFAULT_QUOTE = '把今天最重要的一件事，安稳地做好。';

export function salutation(now: Date): string {
  const h = now.getHours();
  return h < 12 ? '早上好' : h < 18 ? '下午好' : '晚上好';
}

export function displayName(nickname: string | null | undefined): string {
  const name = (nickname ?? '').trim();
  if (name === '') return '老师';
  return name.endsWith('老师') ? name : `${name}老师`;
}

export function greetingLine(now: Date, nickname: string | null | undefined): string {
  return `${salutation(now)}，${displayName(nickname)}`;
}

export function dateLabel(now: Date): string {
  return now.toLocaleDateString('zh-CN', { month: 'long', day: 'numeric', weekday: 'long' });
}

// ---- tasks --------------------------------------------------------------------------

export interface TaskLike {
  id: string;
  [key: string]: unknown;
}

const PENDING = new Set(['pending', 'open', 'todo']);

export function isPendingTask(t: TaskLike): boolean {
  return typeof t.status === 'string' && PENDING.has(t.status);
}

function dueOf(t: TaskLike): Date | null {
  if (typeof t.dueAt !== 'string' || t.dueAt.trim() === '') return null;
  const ms = Date.parse(t.dueAt);
  return Number.isFinite(ms) ? new Date(ms) : null;
}

const pad = (n: number) => String(n).padStart(2, '0');

// ---- rhythm -------------------------------------------------------------------------

export type RhythmKind = 'lesson' | 'deadline' | 'task';
export type RhythmStatus = 'completed' | 'active' | 'upcoming' | 'overdue';

export interface RhythmItem {
  id: string;
  kind: RhythmKind;
  title: string;
  subtitle: string;
  startTime: number | null;
  endTime: number | null;
  displayTime: string;
  status: RhythmStatus;
  sourceId: string;
  action: { label: string; target: 'teaching' | 'transactions' };
  rank: number;
}

export function lessonItems(model: ScheduleModel, now: Date): RhythmItem[] {
  const weekday = now.getDay();
  if (weekday === 0 || weekday === 6) return [];
  const column = columnOfDate(model, now);
  if (column === null) return [];
  const minute = now.getHours() * 60 + now.getMinutes();
  const today = dateKey(now);
  const items: RhythmItem[] = [];
  model.periods.forEach((p, i) => {
    const cell = (model.classes[i]?.[column] ?? '').trim();
    if (cell === '' || !isTime(p.start) || !isTime(p.end)) return;
    const start = timeMinutes(p.start);
    const end = timeMinutes(p.end);
    if (end <= start) return;
    const status: RhythmStatus = minute >= end ? 'completed' : minute >= start ? 'active' : 'upcoming';
    items.push({
      id: `lesson:${today}:${i}`,
      kind: 'lesson',
      title: cell,
      subtitle: `第${i + 1}节 · ${p.start}–${p.end}`,
      startTime: atMinute(now, start),
      endTime: atMinute(now, end),
      displayTime: p.start,
      status,
      sourceId: `${i}`,
      action: { label: '查看教学资料', target: 'teaching' },
      rank: status === 'active' ? 0 : status === 'upcoming' ? 1 : 2,
    });
  });
  return items;
}

function atMinute(day: Date, minute: number): number {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minute / 60), minute % 60).getTime();
}

const CLOCK_IN_TEXT = /[T ](\d{2}):(\d{2})/;

export function taskItems(tasks: readonly TaskLike[], now: Date): RhythmItem[] {
  const today = dateKey(now);
  const items: RhythmItem[] = [];
  for (const t of tasks) {
    if (!isPendingTask(t)) continue;
    const due = dueOf(t);
    if (!due || dateKey(due) !== today) continue;
    const material = t.isMaterialSubmission === true;
    const timed = typeof t.dueAt === 'string' && CLOCK_IN_TEXT.test(t.dueAt);
    const overdue = due.getTime() < now.getTime();
    items.push({
      id: `task:${t.id}`,
      kind: material ? 'deadline' : 'task',
      title: typeof t.content === 'string' ? t.content : '',
      subtitle: material ? '材料报送' : '待办事项',
      startTime: timed ? due.getTime() : null,
      endTime: null,
      displayTime: timed ? `${pad(due.getHours())}:${pad(due.getMinutes())}` : '今日截止',
      status: overdue ? 'overdue' : 'upcoming',
      sourceId: t.id,
      action: { label: '查看事务', target: 'transactions' },
      rank: overdue ? 0 : timed ? 1 : material ? 2 : 3,
    });
  }
  return items;
}

const zh = new Intl.Collator('zh-CN');

function bySelection(now: number) {
  return (a: RhythmItem, b: RhythmItem) => {
    if (a.rank !== b.rank) return a.rank - b.rank;
    const da = a.startTime === null ? Infinity : Math.abs(a.startTime - now);
    const db = b.startTime === null ? Infinity : Math.abs(b.startTime - now);
    if (da !== db) return da - db;
    return zh.compare(a.title, b.title);
  };
}

export function selectRhythm(lessons: RhythmItem[], others: RhythmItem[], now: Date): RhythmItem[] {
  const order = bySelection(now.getTime());
  const l = [...lessons].sort(order);
  const o = [...others].sort(order);
  let chosen: RhythmItem[];
  if (l.length > 0 && o.length > 0) {
    chosen = [...l.slice(0, 2), ...o.slice(0, 2)];
    if (chosen.length < 4) chosen.push(...[...l.slice(2), ...o.slice(2)].sort(order).slice(0, 4 - chosen.length));
  } else {
    chosen = (l.length > 0 ? l : o).slice(0, 4);
  }
  return chosen.sort((a, b) => {
    const ta = a.startTime ?? Infinity;
    const tb = b.startTime ?? Infinity;
    if (ta !== tb) return ta - tb;
    if (a.rank !== b.rank) return a.rank - b.rank;
    return zh.compare(a.title, b.title);
  });
}

export function currentItemId(items: readonly RhythmItem[], now: Date): string | null {
  const active = items.find((i) => i.kind === 'lesson' && i.status === 'active');
  if (active) return active.id;
  let best: RhythmItem | null = null;
  for (const i of items) {
    if (i.status !== 'upcoming' || i.startTime === null) continue;
    if (!best || Math.abs(i.startTime - now.getTime()) < Math.abs(best.startTime! - now.getTime())) best = i;
  }
  if (best) return best.id;
  const completed = items.filter((i) => i.status === 'completed');
  return completed.length > 0 ? completed[completed.length - 1]!.id : null;
}

export function rhythm(model: ScheduleModel, tasks: readonly TaskLike[], now: Date): { items: RhythmItem[]; currentId: string | null } {
  const items = selectRhythm(lessonItems(model, now), taskItems(tasks, now), now);
  return { items, currentId: currentItemId(items, now) };
}

// The rhythm curve in a 100 × 100 box.
export function curveY(n: number): number {
  return 42 - 14 * Math.sin(2 * Math.PI * (n - 0.04)) - 5 * Math.sin(4 * Math.PI * (n + 0.12));
}

const r2 = (v: number) => Math.round(v * 100) / 100;

export function curvePath(): string {
  const pts = Array.from({ length: 33 }, (_, i) => {
    const n = i / 32;
    return [6 + 88 * n, curveY(n)] as const;
  });
  let d = `M ${r2(pts[0]![0])} ${r2(pts[0]![1])}`;
  for (let i = 0; i < pts.length - 1; i += 1) {
    const p0 = pts[Math.max(0, i - 1)]!;
    const p1 = pts[i]!;
    const p2 = pts[i + 1]!;
    const p3 = pts[Math.min(pts.length - 1, i + 2)]!;
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += ` C ${r2(c1[0]!)} ${r2(c1[1]!)} ${r2(c2[0]!)} ${r2(c2[1]!)} ${r2(p2[0])} ${r2(p2[1])}`;
  }
  return d;
}

export function itemPosition(i: number, k: number): number {
  if (k === 1) return 0.5;
  if (k === 2) return 0.22 + 0.56 * i;
  if (k === 3) return 0.12 + 0.38 * i;
  return 0.08 + (0.84 * i) / (k - 1);
}

// ---- week to-dos --------------------------------------------------------------------

export function weekRange(now: Date): { start: number; end: number } {
  const monday = mondayOf(now);
  const start = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate(), 0, 0, 0, 0).getTime();
  const sunday = addDays(monday, 6);
  const end = new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate(), 23, 59, 59, 999).getTime();
  return { start, end };
}

export function weekTodos(tasks: readonly TaskLike[], now: Date, limit = 12): TaskLike[] {
  const { start, end } = weekRange(now);
  const stamp = (t: TaskLike) => {
    const v = typeof t.updatedAt === 'string' ? t.updatedAt : typeof t.createdAt === 'string' ? t.createdAt : '';
    return v;
  };
  return tasks
    .filter((t) => {
      if (!isPendingTask(t)) return false;
      const due = dueOf(t);
      return due !== null && due.getTime() >= start && due.getTime() <= end;
    })
    .sort((a, b) => dueOf(a)!.getTime() - dueOf(b)!.getTime() || (stamp(a) < stamp(b) ? 1 : stamp(a) > stamp(b) ? -1 : 0))
    .slice(0, limit);
}

export function todoPriority(t: TaskLike): Priority {
  const p = readMarkers(typeof t.description === 'string' ? t.description : '').priority;
  return t.isMaterialSubmission === true && p === 'normal' ? 'high' : p;
}

export function todoDueLabel(t: TaskLike): string {
  const due = dueOf(t);
  if (!due) return '无截止时间';
  const day = `${due.getMonth() + 1}/${due.getDate()}`;
  const clock = due.getHours() === 23 && due.getMinutes() === 59 ? '' : ` ${pad(due.getHours())}:${pad(due.getMinutes())}`;
  return `${day}${clock} 截止`;
}

// Sunday of this week at 23:59 local time.
export function quickTodoDueAt(now: Date): string {
  const sunday = addDays(mondayOf(now), 6);
  return new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate(), 23, 59, 0, 0).toISOString();
}

// ---- meeting notices ----------------------------------------------------------------

const NOTICE_LABELS: Record<string, string> = { meeting: '会议', teaching_research: '教研', training: '培训' };

export interface MeetingNotice {
  id: string;
  title: string;
  label: string;
  summary: string;
  time: string;
}

export function meetingNotices(notices: readonly TaskLike[], limit = 4): MeetingNotice[] {
  const list: MeetingNotice[] = [];
  for (const n of notices) {
    const status = n.status;
    if (status !== undefined && status !== null && status !== 'active') continue;
    const label = typeof n.notificationType === 'string' ? NOTICE_LABELS[n.notificationType] : undefined;
    if (!label) continue;
    const body = typeof n.body === 'string' ? n.body.trim() : '';
    const time = typeof n.savedAt === 'string' && n.savedAt ? n.savedAt : typeof n.createdAt === 'string' ? n.createdAt : '';
    list.push({ id: n.id, title: typeof n.title === 'string' ? n.title : '', label, summary: body || '暂无正文', time });
  }
  return list.sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0)).slice(0, limit);
}

export function shortStamp(iso: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
