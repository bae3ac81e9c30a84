// The pet's own reminders, worked out in the page from the timetable, the pending
// tasks, the settings, the ledger and the active minutes; no AI involved.
import { localDate, type PetLedger, type PetSettings } from './petStore';

export type PetMessageKind = 'class' | 'deadline' | 'eye-care' | 'encouragement' | 'chat';
export type PetAction = 'open-schedule' | 'open-task' | 'open-settings' | 'none';

export interface PetMessage {
  id: string;
  kind: PetMessageKind;
  text: string;
  priority: number;
  action: PetAction;
  targetId?: string | null;
}

export function minuteOfDay(hhmm: string): number | null {
  const m = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(hhmm);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

const nowMinute = (now: Date) => now.getHours() * 60 + now.getMinutes();

// Quiet when start and end differ and the minute lies in [start, end), over midnight
// when start is after end.
export function inQuietHours(settings: Pick<PetSettings, 'quietStart' | 'quietEnd'>, now: Date): boolean {
  const start = minuteOfDay(settings.quietStart);
  const end = minuteOfDay(settings.quietEnd);
  if (start === null || end === null || start === end) return false;
  const minute = nowMinute(now);
  return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}

// ---- lessons of a day -------------------------------------------------------------------

interface RawPeriod {
  start?: unknown;
  session?: unknown;
}

const DEFAULT_PERIODS: ReadonlyArray<{ start: string; session: string }> = [
  { start: '08:10', session: 'morning' },
  { start: '09:05', session: 'morning' },
  { start: '10:00', session: 'morning' },
  { start: '10:55', session: 'morning' },
  { start: '13:00', session: 'afternoon' },
  { start: '13:55', session: 'afternoon' },
  { start: '14:55', session: 'afternoon' },
  { start: '15:50', session: 'afternoon' },
  { start: '16:55', session: 'afternoon' },
];

export interface LessonSlot {
  slot: string;
  start: string;
  course: string;
}

function timeOr(value: unknown, fallback: string): string {
  return typeof value === 'string' && minuteOfDay(value) !== null ? value : fallback;
}

function cell(row: unknown, column: number): string {
  if (!Array.isArray(row)) return '';
  const value = row[column];
  return typeof value === 'string' ? value.trim() : '';
}

// Monday to Friday are columns 0 to 4; the weekend days only when shown.
export function dayColumn(schedule: { showSaturday?: unknown; showSunday?: unknown }, date: Date): number | null {
  const day = date.getDay();
  if (day >= 1 && day <= 5) return day - 1;
  const saturday = schedule.showSaturday === true;
  const sunday = schedule.showSunday === true;
  if (day === 6) return saturday ? 5 : null;
  if (!sunday) return null;
  return saturday ? 6 : 5;
}

export function lessonSlots(schedule: unknown, date: Date): LessonSlot[] {
  if (typeof schedule !== 'object' || schedule === null) return [];
  const s = schedule as Record<string, unknown>;
  const column = dayColumn(s, date);
  if (column === null) return [];
  const periods: RawPeriod[] = Array.isArray(s.periods) && s.periods.length > 0 ? (s.periods as RawPeriod[]) : [...DEFAULT_PERIODS];
  const classes = Array.isArray(s.classes) ? s.classes : [];
  const slots: LessonSlot[] = [];
  if (s.showMorningReading === true) {
    const course = cell(s.morningReading, column);
    if (course) slots.push({ slot: 'morningReading', start: timeOr(s.morningReadingStart, '07:20'), course });
  }
  let lunchBreak = false;
  periods.forEach((p, i) => {
    const previous = i > 0 ? periods[i - 1] : undefined;
    if (previous?.session === 'morning' && p?.session === 'afternoon') lunchBreak = true;
    const course = cell(classes[i], column);
    if (course && typeof p?.start === 'string' && minuteOfDay(p.start) !== null) slots.push({ slot: String(i), start: p.start, course });
  });
  if (lunchBreak) {
    const course = cell(s.lunch, column);
    if (course) slots.push({ slot: 'lunch', start: timeOr(s.lunchStart, '11:45'), course });
  }
  return slots;
}

// ---- the rules --------------------------------------------------------------------------

export interface PendingTask {
  id: string;
  content?: unknown;
  dueAt?: unknown;
}

export interface ReminderInput {
  now: Date;
  settings: PetSettings;
  ledger: PetLedger;
  schedule: unknown;
  tasks: readonly PendingTask[];
  activeMinutes: number;
}

const HOUR = 3_600_000;
export const EYE_CARE_MINUTES = 50;
export const EYE_CARE_PER_DAY = 4;
export const ENCOURAGEMENT_PER_DAY = 2;
const ENCOURAGEMENT_LINES = [
  '辛苦啦，喝口水再继续吧。',
  '今天也在认真工作，记得对自己温柔一点。',
  '抬头看看远处，给眼睛一点休息时间。',
  '站起来走走，回来会更有精神。',
];

function deadlineReminder(input: ReminderInput): PetMessage | null {
  const now = input.now.getTime();
  let best: { message: PetMessage; due: number } | null = null;
  for (const task of input.tasks) {
    if (typeof task.dueAt !== 'string') continue;
    const due = Date.parse(task.dueAt);
    if (!Number.isFinite(due) || due <= now || due - now > 24 * HOUR) continue;
    const window = due - now <= 2 * HOUR ? '2h' : '24h';
    const id = `deadline:${task.id}:${window}`;
    if (id in input.ledger.entries) continue;
    const content = typeof task.content === 'string' ? task.content : '';
    const message: PetMessage = {
      id,
      kind: 'deadline',
      text: window === '2h' ? `「${content}」快截止啦，先把最关键的一步完成吧。` : `「${content}」明天就要截止啦，可以先完成一部分。`,
      priority: window === '2h' ? 100 : 90,
      action: 'open-task',
      targetId: task.id,
    };
    if (!best || message.priority > best.message.priority || (message.priority === best.message.priority && due < best.due)) {
      best = { message, due };
    }
  }
  return best?.message ?? null;
}

function classReminder(input: ReminderInput): PetMessage | null {
  const date = localDate(input.now);
  const minute = nowMinute(input.now);
  for (const slot of lessonSlots(input.schedule, input.now)) {
    const start = minuteOfDay(slot.start);
    if (start === null) continue;
    const ahead = start - minute;
    const id = `class:${date}:${slot.slot}`;
    if (ahead > 0 && ahead <= 15 && !(id in input.ledger.entries)) {
      return { id, kind: 'class', text: `快上课啦，下一节是「${slot.course}」，准备一下吧。`, priority: 80, action: 'open-schedule' };
    }
  }
  return null;
}

function todayCounts(ledger: PetLedger, now: Date) {
  return ledger.dailyCounts[localDate(now)] ?? { eyeCare: 0, encouragement: 0 };
}

function eyeCareReminder(input: ReminderInput): PetMessage | null {
  const done = todayCounts(input.ledger, input.now).eyeCare;
  if (input.activeMinutes < EYE_CARE_MINUTES || done >= EYE_CARE_PER_DAY) return null;
  return {
    id: `eye-care:${localDate(input.now)}:${done + 1}`,
    kind: 'eye-care',
    text: '已经专注一会儿啦，看看远处，站起来走走吧。',
    priority: 60,
    action: 'none',
  };
}

function encouragement(input: ReminderInput): PetMessage | null {
  const minute = nowMinute(input.now);
  if (minute < 8 * 60 || minute > 21 * 60 + 30) return null;
  const last = input.ledger.lastMessageAt ? Date.parse(input.ledger.lastMessageAt) : NaN;
  if (Number.isFinite(last) && input.now.getTime() - last < 2 * HOUR) return null;
  const done = todayCounts(input.ledger, input.now).encouragement;
  if (done >= ENCOURAGEMENT_PER_DAY) return null;
  return {
    id: `encouragement:${localDate(input.now)}:${done + 1}`,
    kind: 'encouragement',
    text: ENCOURAGEMENT_LINES[(input.now.getDate() + done) % ENCOURAGEMENT_LINES.length] as string,
    priority: 20,
    action: 'none',
  };
}

// The reminder of this tick, or null. Of the rules that produced one the highest priority
// wins (deadline, class, eye care on a tie); encouragement only when none did.
export function chooseReminder(input: ReminderInput): PetMessage | null {
  if (inQuietHours(input.settings, input.now)) return null;
  const candidates = [
    input.settings.deadlineReminderEnabled ? deadlineReminder(input) : null,
    input.settings.classReminderEnabled ? classReminder(input) : null,
    input.settings.eyeCareEnabled ? eyeCareReminder(input) : null,
  ].filter((m): m is PetMessage => m !== null);
  let best: PetMessage | null = null;
  for (const m of candidates) if (!best || m.priority > best.priority) best = m;
  if (best) return best;
  return input.settings.encouragementEnabled ? encouragement(input) : null;
}

const KEEP_DAYS = 30;

// The ledger after a reminder was shown; entries and daily counts older than 30 days go.
export function recordReminder(ledger: PetLedger, message: PetMessage, now: Date): PetLedger {
  const at = now.toISOString();
  const cutoff = now.getTime() - KEEP_DAYS * 24 * HOUR;
  const entries: Record<string, string> = {};
  for (const [key, shown] of Object.entries(ledger.entries)) {
    const t = Date.parse(shown);
    if (Number.isFinite(t) && t >= cutoff) entries[key] = shown;
  }
  entries[message.id] = at;
  const oldest = new Date(now);
  oldest.setDate(oldest.getDate() - KEEP_DAYS);
  const oldestDay = localDate(oldest);
  const dailyCounts: PetLedger['dailyCounts'] = {};
  for (const [day, c] of Object.entries(ledger.dailyCounts)) if (day >= oldestDay) dailyCounts[day] = { ...c };
  const today = localDate(now);
  if (message.kind === 'eye-care' || message.kind === 'encouragement') {
    const c = dailyCounts[today] ?? { eyeCare: 0, encouragement: 0 };
    if (message.kind === 'eye-care') c.eyeCare += 1;
    else c.encouragement += 1;
    dailyCounts[today] = c;
  }
  return { entries, lastMessageAt: at, dailyCounts };
}

// The animation state of a shown message.
export type PetState = 'idle' | 'waving' | 'celebrating' | 'resting';
export function messageState(kind: PetMessageKind): PetState {
  return kind === 'eye-care' || kind === 'encouragement' ? 'resting' : 'waving';
}

export type PetLayout = 'menu' | 'chat' | 'composer' | 'bubble' | 'compact';
export function petLayout(menuOpen: boolean, composerOpen: boolean, bubbleShown: boolean): PetLayout {
  if (menuOpen) return 'menu';
  if (composerOpen && bubbleShown) return 'chat';
  if (composerOpen) return 'composer';
  if (bubbleShown) return 'bubble';
  return 'compact';
}

export const TEST_MESSAGES: ReadonlyArray<{ label: string; message: PetMessage }> = [
  {
    label: '测试上课提醒',
    message: { id: 'test-class', kind: 'class', text: '快上课啦，下一节是「人工智能」，准备一下吧。', priority: 80, action: 'open-schedule' },
  },
  {
    label: '测试截止提醒',
    message: { id: 'test-deadline', kind: 'deadline', text: '「教研材料」快截止啦，先把最关键的一步完成吧。', priority: 100, action: 'open-task' },
  },
  {
    label: '测试护眼提醒',
    message: { id: 'test-eye', kind: 'eye-care', text: '已经专注一会儿啦，看看远处，站起来走走吧。', priority: 60, action: 'none' },
  },
];
