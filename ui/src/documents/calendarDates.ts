// Local calendar dates as "YYYY-MM-DD" keys. Every date is handled at local noon so that
// a daylight-saving shift can never move it to another day.

const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/;

export function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

export function dateKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function isDateKeyShape(text: unknown): text is string {
  return typeof text === 'string' && DATE_KEY.test(text);
}

// The date at local noon, or null when the text is no real calendar date.
export function parseDateKey(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const m = DATE_KEY.exec(text);
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  const date = new Date(y, mo - 1, d, 12, 0, 0, 0);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date;
}

export function atNoon(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), 12, 0, 0, 0);
}

export function addDays(date: Date, days: number): Date {
  const d = atNoon(date);
  d.setDate(d.getDate() + days);
  return d;
}

export function addDaysToKey(key: string, days: number): string {
  const d = parseDateKey(key);
  return d ? dateKey(addDays(d, days)) : key;
}

// Whole days from a to b (both taken at local noon).
export function daysBetween(a: Date, b: Date): number {
  return Math.round((atNoon(b).getTime() - atNoon(a).getTime()) / 86_400_000);
}

// The Monday on or before the date.
export function mondayOf(date: Date): Date {
  const d = atNoon(date);
  const offset = (d.getDay() + 6) % 7;
  return addDays(d, -offset);
}

// ISO-8601 week number.
export function isoWeekNumber(date: Date): number {
  const d = atNoon(date);
  const thursday = addDays(d, 3 - ((d.getDay() + 6) % 7));
  const firstThursday = addDays(new Date(thursday.getFullYear(), 0, 4, 12), 0);
  const firstMonday = mondayOf(firstThursday);
  return 1 + Math.floor(daysBetween(firstMonday, mondayOf(thursday)) / 7);
}

export function minutesOfDay(date: Date): number {
  return date.getHours() * 60 + date.getMinutes();
}
