// The month calendar with lunar dates and festivals, and the countdown ("期待日")
// documents: normalising, the nearest upcoming entries, the effective countdown, and the
// loading and saving that keep the settings and the local mirrors in step.
import { addDays, atNoon, dateKey, daysBetween, mondayOf, parseDateKey } from './calendarDates';

// ---- lunar dates and festivals ----------------------------------------------------

export interface LunarDate {
  month: string;
  day: number;
}

let lunarFormat: Intl.DateTimeFormat | null | undefined;

export function lunarDate(date: Date): LunarDate | null {
  if (lunarFormat === undefined) {
    try {
      lunarFormat = new Intl.DateTimeFormat('zh-CN-u-ca-chinese', { month: 'long', day: 'numeric' });
    } catch {
      lunarFormat = null;
    }
  }
  if (!lunarFormat) return null;
  let month = '';
  let day = NaN;
  for (const part of lunarFormat.formatToParts(atNoon(date))) {
    if (part.type === 'month') month = part.value;
    else if (part.type === 'day') day = Number(part.value);
  }
  return month && Number.isInteger(day) ? { month, day } : null;
}

const DAY_DIGITS = ['', '一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];

export function lunarDayName(day: number): string {
  if (day <= 10) return `初${DAY_DIGITS[day] ?? ''}`;
  if (day < 20) return `十${DAY_DIGITS[day - 10]}`;
  if (day === 20) return '二十';
  if (day < 30) return `廿${DAY_DIGITS[day - 20]}`;
  return '三十';
}

export function lunarLabel(lunar: LunarDate | null): string {
  if (!lunar) return '';
  return lunar.day === 1 ? lunar.month : lunarDayName(lunar.day);
}

// The April day of the Qingming solar term (this century's rule).
export function qingmingDay(year: number): number {
  const y = year % 100;
  return Math.floor(y * 0.2422 + 4.81) - Math.floor(y / 4);
}

export function festivalLabel(date: Date, lunar: LunarDate | null = lunarDate(date)): string | null {
  const m = date.getMonth() + 1;
  const d = date.getDate();
  if (m === 1 && d === 1) return '元旦';
  if (lunar?.month === '正月' && lunar.day === 1) return '春节';
  if (m === 4 && d === qingmingDay(date.getFullYear())) return '清明节';
  if (m === 5 && d === 1) return '劳动节';
  if (lunar?.month === '五月' && lunar.day === 5) return '端午节';
  if (lunar?.month === '八月' && lunar.day === 15) return '中秋节';
  if (m === 10 && d === 1) return '国庆节';
  return null;
}

export interface CalendarCell {
  date: string;
  dayNumber: number;
  isCurrentMonth: boolean;
  isToday: boolean;
  isSelected: boolean;
  lunarLabel: string;
  festivalLabel: string | null;
}

// 42 cells, Monday first, from the Monday on or before the first of the month.
export function monthCells(visibleMonth: string, today: string, selected: string | null): CalendarCell[] {
  const first = parseDateKey(`${visibleMonth}-01`)!;
  const start = mondayOf(first);
  const cells: CalendarCell[] = [];
  for (let i = 0; i < 42; i += 1) {
    const d = addDays(start, i);
    const key = dateKey(d);
    const lunar = lunarDate(d);
    cells.push({
      date: key,
      dayNumber: d.getDate(),
      isCurrentMonth: key.slice(0, 7) === visibleMonth,
      isToday: key === today,
      isSelected: key === selected,
      lunarLabel: lunarLabel(lunar),
      festivalLabel: festivalLabel(d, lunar),
    });
  }
  return cells;
}

export function shiftMonth(visibleMonth: string, delta: number): string {
  let y = Number(visibleMonth.slice(0, 4));
  let m = Number(visibleMonth.slice(5, 7)) + delta;
  while (m < 1) {
    m += 12;
    y -= 1;
  }
  while (m > 12) {
    m -= 12;
    y += 1;
  }
  return `${y}-${String(m).padStart(2, '0')}`;
}

// ---- countdowns -------------------------------------------------------------------

export const COUNTDOWNS_KEY = 'calendar.customCountdowns.v2';
export const COUNTDOWN_KEY = 'calendar.customCountdown.v1';
export const EFFECTIVE_COUNTDOWN_KEY = 'calendar.effectiveCountdown.v1';
export const LOCAL_COUNTDOWNS_KEY = 'quorvane-custom-countdowns';
export const LOCAL_COUNTDOWN_KEY = 'quorvane-custom-countdown';

export interface Countdown {
  name: string;
  date: string;
}

export interface EffectiveCountdown extends Countdown {
  days: number;
  source: 'custom' | 'holiday';
}

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;
const zhCollator = new Intl.Collator('zh-CN');

export function normalizeCountdowns(value: unknown): Countdown[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const list: Countdown[] = [];
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) continue;
    const e = entry as { name?: unknown; date?: unknown };
    const name = typeof e.name === 'string' ? e.name.trim() : '';
    const date = typeof e.date === 'string' ? e.date.trim() : '';
    if (name === '' || !DATE_FORM.test(date)) continue;
    const key = `${name}\u0000${date}`;
    if (seen.has(key)) continue;
    seen.add(key);
    list.push({ name, date });
  }
  return list.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : zhCollator.compare(a.name, b.name)));
}

export function upcomingCountdowns(list: readonly Countdown[], today: string, limit = 3): Countdown[] {
  return normalizeCountdowns(list)
    .filter((c) => c.date >= today)
    .slice(0, limit);
}

export function nearestCountdown(list: readonly Countdown[], today: string): Countdown | null {
  return upcomingCountdowns(list, today, 1)[0] ?? null;
}

export function effectiveCountdown(list: readonly Countdown[], todayDate: Date): EffectiveCountdown {
  const today = dateKey(todayDate);
  const custom = normalizeCountdowns(list).find((c) => c.date >= today && parseDateKey(c.date) !== null);
  if (custom) {
    const days = Math.max(0, Math.ceil(daysBetween(todayDate, parseDateKey(custom.date)!)));
    return { ...custom, days, source: 'custom' };
  }
  for (let i = 0; i <= 400; i += 1) {
    const d = addDays(todayDate, i);
    const label = festivalLabel(d);
    if (label) return { name: label, date: dateKey(d), days: i, source: 'holiday' };
  }
  const newYear = new Date(todayDate.getFullYear() + 1, 0, 1, 12);
  return { name: '元旦', date: dateKey(newYear), days: daysBetween(todayDate, newYear), source: 'holiday' };
}

export interface CountdownDeps {
  getSetting: (key: string) => Promise<{ value: unknown } | null>;
  setSetting: (key: string, value: unknown) => Promise<unknown>;
  readLocal: (key: string) => string | null;
  writeLocal: (key: string, value: string) => unknown;
  removeLocal: (key: string) => void;
  today: () => string;
}

function parseLocal(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export class CountdownStore {
  constructor(private readonly deps: CountdownDeps) {}

  // What the page shows before the first load: the mirrors.
  mirrored(): Countdown[] {
    const list = parseLocal(this.deps.readLocal(LOCAL_COUNTDOWNS_KEY));
    if (list !== undefined) return normalizeCountdowns(list);
    const single = parseLocal(this.deps.readLocal(LOCAL_COUNTDOWN_KEY));
    return single !== undefined ? normalizeCountdowns([single]) : [];
  }

  private async quiet(work: () => Promise<unknown> | unknown): Promise<void> {
    try {
      await work();
    } catch {
      // Mirror writes only follow the stored list; a failure changes nothing shown.
    }
  }

  private async mirrorNearest(list: readonly Countdown[], strict: boolean): Promise<void> {
    const nearest = nearestCountdown(list, this.deps.today());
    if (nearest) this.deps.writeLocal(LOCAL_COUNTDOWN_KEY, JSON.stringify(nearest));
    else this.deps.removeLocal(LOCAL_COUNTDOWN_KEY);
    if (strict) await this.deps.setSetting(COUNTDOWN_KEY, nearest);
    else await this.quiet(() => this.deps.setSetting(COUNTDOWN_KEY, nearest));
  }

  async load(): Promise<Countdown[]> {
    let v2: { value: unknown } | null = null;
    let v2Failed = false;
    try {
      v2 = await this.deps.getSetting(COUNTDOWNS_KEY);
    } catch {
      v2Failed = true;
    }
    if (!v2Failed && v2 && Array.isArray(v2.value)) {
      const list = normalizeCountdowns(v2.value);
      this.deps.writeLocal(LOCAL_COUNTDOWNS_KEY, JSON.stringify(list));
      await this.mirrorNearest(list, false);
      return list;
    }
    if (!v2Failed) {
      let v1: { value: unknown } | null | undefined;
      try {
        v1 = await this.deps.getSetting(COUNTDOWN_KEY);
      } catch {
        v1 = undefined;
      }
      if (v1 !== undefined) {
        const value = v1 === null ? undefined : v1.value;
        const one = normalizeCountdowns([value]);
        if (one.length === 1) {
          this.deps.writeLocal(LOCAL_COUNTDOWNS_KEY, JSON.stringify(one));
          this.deps.writeLocal(LOCAL_COUNTDOWN_KEY, JSON.stringify(one[0]));
          await this.quiet(() => this.deps.setSetting(COUNTDOWNS_KEY, one));
          return one;
        }
        if (v1 !== null && value === null) {
          this.deps.removeLocal(LOCAL_COUNTDOWN_KEY);
          this.deps.writeLocal(LOCAL_COUNTDOWNS_KEY, '[]');
          return [];
        }
      }
    }
    const list = this.mirrored();
    if (list.length > 0) {
      await this.quiet(() => this.deps.setSetting(COUNTDOWNS_KEY, list));
      await this.quiet(() => this.deps.setSetting(COUNTDOWN_KEY, list[0]));
    }
    return list;
  }

  // Fails when a setting write fails.
  async save(entries: readonly Countdown[]): Promise<Countdown[]> {
    const list = normalizeCountdowns(entries);
    this.deps.writeLocal(LOCAL_COUNTDOWNS_KEY, JSON.stringify(list));
    await this.deps.setSetting(COUNTDOWNS_KEY, list);
    await this.mirrorNearest(list, true);
    return list;
  }

  async writeEffective(c: EffectiveCountdown): Promise<void> {
    await this.quiet(() => this.deps.setSetting(EFFECTIVE_COUNTDOWN_KEY, { name: c.name, date: c.date, source: c.source }));
  }
}
