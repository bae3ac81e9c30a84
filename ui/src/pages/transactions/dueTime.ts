// Due times: the dialog's local date and time fields to UTC text and back, the due
// label and how a due time stands against today.

const DATE_FIELD = /^(\d{4})-(\d{2})-(\d{2})$/;
const TIME_FIELD = /^(\d{1,2}):(\d{2})$/;
export const DEFAULT_DUE_CLOCK = '23:59';
export const DEFAULT_REMIND_TIME = '09:00';

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

// The local calendar date of a moment as the date field holds it.
export function localDateField(at: Date = new Date()): string {
  return `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

export function localTimeField(at: Date): string {
  return `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
}

export function hasTimeForm(time: string): boolean {
  return TIME_FIELD.test(time.trim());
}

// The due time as UTC text: the date with the entered time when a reminder is wanted
// and the time has the form H:MM or HH:MM, otherwise 23:59. Null when the date or the
// time names no real moment.
export function dueAtFromFields(date: string, time: string, remind: boolean): string | null {
  const d = DATE_FIELD.exec(date.trim());
  if (!d) return null;
  const clock = remind && hasTimeForm(time) ? time.trim() : DEFAULT_DUE_CLOCK;
  const t = TIME_FIELD.exec(clock)!;
  const [year, month, day, hour, minute] = [Number(d[1]), Number(d[2]), Number(d[3]), Number(t[1]), Number(t[2])];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return null;
  const local = new Date(year, month - 1, day, hour, minute, 0, 0);
  if (local.getFullYear() !== year || local.getMonth() !== month - 1 || local.getDate() !== day) return null;
  return local.toISOString();
}

export function parseTime(text: string | null | undefined): Date | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms) : null;
}

const MONTH_DAY = new Intl.DateTimeFormat('zh-CN', { month: 'long', day: 'numeric' });
const HOUR_MINUTE = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

export const NO_DUE_LABEL = '未设置日期';

export function dueLabel(dueTime: string | null | undefined, remind: boolean): string {
  const at = parseTime(dueTime);
  if (!at) return NO_DUE_LABEL;
  const day = MONTH_DAY.format(at);
  return remind ? `${day} ${HOUR_MINUTE.format(at)}` : day;
}

export type Urgency = 'overdue' | 'today' | 'normal';

export function urgencyOf(dueTime: string | null | undefined, now: Date = new Date()): Urgency {
  const at = parseTime(dueTime);
  if (!at) return 'normal';
  if (at.getTime() < now.getTime()) return 'overdue';
  return localDateField(at) === localDateField(now) ? 'today' : 'normal';
}

export function isDueToday(dueTime: string | null | undefined, now: Date = new Date()): boolean {
  const at = parseTime(dueTime);
  return at !== null && localDateField(at) === localDateField(now);
}

export function formatLocalDateTime(text: string | null | undefined): string {
  const at = parseTime(text);
  return at ? at.toLocaleString('zh-CN') : '';
}
