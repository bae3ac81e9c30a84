// The teacher's weekly timetable as the interface holds it: defaults, validation and
// normalisation, the rows the card shows, chip texts and colours, the next lesson, the
// editor's period rebuild, the spreadsheet import and the school week number.
import { addDays, dateKey, daysBetween, isoWeekNumber, minutesOfDay, mondayOf, parseDateKey } from './calendarDates';

export type Session = 'morning' | 'afternoon' | 'evening';

export interface SchedulePeriod {
  start: string;
  end: string;
  session: Session;
  label?: string;
}

export interface ScheduleModel {
  schemaVersion: 1;
  periods: SchedulePeriod[];
  classes: string[][];
  showSaturday: boolean;
  showSunday: boolean;
  showMorningReading: boolean;
  morningReading: string[];
  morningReadingStart: string;
  morningReadingEnd: string;
  lunch: string[];
  lunchStart: string;
  lunchEnd: string;
}

export const MAX_PERIODS = 20;
export const MAX_CELL_CHARS = 200;
export const MAX_LABEL_CHARS = 40;
export const MORNING_READING_DEFAULT = { start: '07:20', end: '07:50' };
export const LUNCH_DEFAULT = { start: '11:45', end: '13:00' };
export const WEEKDAY_LABELS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'] as const;
export const SESSION_NAMES: Record<Session, string> = { morning: '上午', afternoon: '下午', evening: '晚间' };
const SESSION_RANK: Record<Session, number> = { morning: 0, afternoon: 1, evening: 2 };

const DEFAULT_PERIOD_TIMES: Array<[string, string, Session]> = [
  ['08:10', '08:55', 'morning'],
  ['09:05', '09:50', 'morning'],
  ['10:00', '10:45', 'morning'],
  ['10:55', '11:45', 'morning'],
  ['13:00', '13:45', 'afternoon'],
  ['13:55', '14:45', 'afternoon'],
  ['14:55', '15:40', 'afternoon'],
  ['15:50', '16:35', 'afternoon'],
  ['16:55', '18:00', 'afternoon'],
];

export function defaultPeriods(): SchedulePeriod[] {
  return DEFAULT_PERIOD_TIMES.map(([start, end, session]) => ({ start, end, session }));
}

export function defaultSchedule(): ScheduleModel {
  const periods = defaultPeriods();
  return {
    schemaVersion: 1,
    periods,
    classes: periods.map(() => emptyCells(5)),
    showSaturday: false,
    showSunday: false,
    showMorningReading: false,
    morningReading: emptyCells(5),
    morningReadingStart: MORNING_READING_DEFAULT.start,
    morningReadingEnd: MORNING_READING_DEFAULT.end,
    lunch: emptyCells(5),
    lunchStart: LUNCH_DEFAULT.start,
    lunchEnd: LUNCH_DEFAULT.end,
  };
}

export function emptyCells(n: number): string[] {
  return Array.from({ length: n }, () => '');
}

export function cloneSchedule(model: ScheduleModel): ScheduleModel {
  return {
    ...model,
    periods: model.periods.map((p) => ({ ...p })),
    classes: model.classes.map((row) => [...row]),
    morningReading: [...model.morningReading],
    lunch: [...model.lunch],
  };
}

export function columnCount(model: Pick<ScheduleModel, 'showSaturday' | 'showSunday'>): number {
  return 5 + (model.showSaturday ? 1 : 0) + (model.showSunday ? 1 : 0);
}

export function weekdayLabels(model: Pick<ScheduleModel, 'showSaturday' | 'showSunday'>): string[] {
  const labels: string[] = WEEKDAY_LABELS.slice(0, 5);
  if (model.showSaturday) labels.push('周六');
  if (model.showSunday) labels.push('周日');
  return labels;
}

// The column of a date's weekday, or null when the timetable does not show that day.
export function columnOfDate(model: Pick<ScheduleModel, 'showSaturday' | 'showSunday'>, date: Date): number | null {
  const day = date.getDay();
  if (day >= 1 && day <= 5) return day - 1;
  if (day === 6) return model.showSaturday ? 5 : null;
  if (!model.showSunday) return null;
  return model.showSaturday ? 6 : 5;
}

// The weekday (0 Monday … 6 Sunday) each shown column stands for.
export function columnWeekdays(model: Pick<ScheduleModel, 'showSaturday' | 'showSunday'>): number[] {
  const days = [0, 1, 2, 3, 4];
  if (model.showSaturday) days.push(5);
  if (model.showSunday) days.push(6);
  return days;
}

// ---- validation -------------------------------------------------------------------

export class ScheduleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ScheduleError';
  }
}

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

export function isTime(text: unknown): text is string {
  return typeof text === 'string' && TIME.test(text);
}

export function timeMinutes(text: string): number {
  return Number(text.slice(0, 2)) * 60 + Number(text.slice(3, 5));
}

function charCount(text: string): number {
  return [...text].length;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function optionalText(value: unknown, field: string): string {
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string') throw new ScheduleError(`${field}必须是文本`);
  return value;
}

function checkedTime(value: unknown, field: string): string {
  const text = optionalText(value, field);
  if (text !== '' && !TIME.test(text)) throw new ScheduleError('课表时间格式无效');
  return text;
}

function normalizeCells(value: unknown, columns: number, notListMessage: string): string[] {
  if (value === undefined || value === null) return emptyCells(columns);
  if (!Array.isArray(value)) throw new ScheduleError(notListMessage);
  const cells: string[] = [];
  for (let i = 0; i < value.length; i += 1) {
    const cell: unknown = value[i];
    if (cell === undefined || cell === null) {
      cells.push('');
      continue;
    }
    if (typeof cell !== 'string') throw new ScheduleError('课程名称必须是文本');
    if (charCount(cell) > MAX_CELL_CHARS) throw new ScheduleError('单个课程名称不能超过 200 个字符');
    cells.push(cell);
  }
  return fitCells(cells, columns);
}

export function fitCells(cells: readonly string[], columns: number): string[] {
  const out = cells.slice(0, columns);
  while (out.length < columns) out.push('');
  return out;
}

function normalizePeriod(value: unknown, index: number): SchedulePeriod {
  if (!isRecord(value)) throw new ScheduleError('课表节次结构无效');
  const start = optionalText(value.start, '开始时间');
  const end = optionalText(value.end, '结束时间');
  let session: Session;
  const rawSession = value.session;
  if (rawSession === undefined || rawSession === null || rawSession === '') session = index < 4 ? 'morning' : 'afternoon';
  else if (rawSession === 'morning' || rawSession === 'afternoon' || rawSession === 'evening') session = rawSession;
  else throw new ScheduleError('课表时段无效');
  if ((start !== '' && !TIME.test(start)) || (end !== '' && !TIME.test(end))) throw new ScheduleError('课表时间格式无效');
  if (start !== '' && end !== '' && timeMinutes(start) >= timeMinutes(end)) {
    throw new ScheduleError('课表结束时间必须晚于开始时间');
  }
  const label = optionalText(value.label, '节次名称').trim();
  if (charCount(label) > MAX_LABEL_CHARS) throw new ScheduleError('节次名称不能超过 40 个字符');
  const period: SchedulePeriod = { start, end, session };
  if (label !== '') period.label = label;
  return period;
}

function checkOrder(periods: readonly SchedulePeriod[]): void {
  for (let i = 1; i < periods.length; i += 1) {
    const prev = periods[i - 1]!;
    const cur = periods[i]!;
    if (SESSION_RANK[cur.session] < SESSION_RANK[prev.session]) {
      throw new ScheduleError('课表时段顺序无效，须按上午→下午→晚间排列');
    }
    if (cur.start === '') continue;
    if (prev.start !== '' && timeMinutes(cur.start) < timeMinutes(prev.start)) {
      throw new ScheduleError('课表节次必须按开始时间从早到晚排列');
    }
    if (prev.end !== '' && timeMinutes(cur.start) < timeMinutes(prev.end)) {
      throw new ScheduleError(`第 ${i + 1} 节与上一节时间重叠`);
    }
  }
}

function timePair(start: unknown, end: unknown, fields: [string, string], defaults: { start: string; end: string }, order: string) {
  const s = checkedTime(start, fields[0]) || defaults.start;
  const e = checkedTime(end, fields[1]) || defaults.end;
  if (timeMinutes(s) >= timeMinutes(e)) throw new ScheduleError(order);
  return [s, e] as const;
}

// Validates a stored or edited timetable and gives it in full shape; a rule that fails
// throws a ScheduleError with the teacher-facing message.
export function normalizeSchedule(value: unknown): ScheduleModel {
  if (!isRecord(value)) throw new ScheduleError('课表数据不是有效对象');
  if (value.schemaVersion !== undefined && value.schemaVersion !== null && value.schemaVersion !== 1) {
    throw new ScheduleError('课表版本暂不受支持');
  }
  const showSaturday = value.showSaturday === true;
  const showSunday = value.showSunday === true;
  const columns = columnCount({ showSaturday, showSunday });

  let periods: SchedulePeriod[];
  const rawPeriods = value.periods;
  if (rawPeriods === undefined || rawPeriods === null || (Array.isArray(rawPeriods) && rawPeriods.length === 0)) {
    periods = defaultPeriods();
  } else if (!Array.isArray(rawPeriods)) {
    throw new ScheduleError('课表节次结构无效');
  } else {
    if (rawPeriods.length > MAX_PERIODS) throw new ScheduleError('课表最多支持 20 节课');
    periods = rawPeriods.map((p, i) => normalizePeriod(p, i));
  }
  checkOrder(periods);

  const rawClasses = value.classes;
  if (rawClasses !== undefined && rawClasses !== null && !Array.isArray(rawClasses)) {
    throw new ScheduleError('课程表格结构无效');
  }
  const classRows: unknown[] = Array.isArray(rawClasses) ? rawClasses : [];
  const classes = periods.map((_, i) => normalizeCells(classRows[i], columns, '课程行结构无效'));

  const [morningReadingStart, morningReadingEnd] = timePair(
    value.morningReadingStart,
    value.morningReadingEnd,
    ['早读开始时间', '早读结束时间'],
    MORNING_READING_DEFAULT,
    '早读结束时间必须晚于开始时间',
  );
  const [lunchStart, lunchEnd] = timePair(
    value.lunchStart,
    value.lunchEnd,
    ['午休开始时间', '午休结束时间'],
    LUNCH_DEFAULT,
    '午休结束时间必须晚于开始时间',
  );

  return {
    schemaVersion: 1,
    periods,
    classes,
    showSaturday,
    showSunday,
    showMorningReading: value.showMorningReading === true,
    morningReading: normalizeCells(value.morningReading, columns, '课程行结构无效'),
    morningReadingStart,
    morningReadingEnd,
    lunch: normalizeCells(value.lunch, columns, '课程行结构无效'),
    lunchStart,
    lunchEnd,
  };
}

// ---- what the card shows ----------------------------------------------------------

export type DisplayRow =
  | { kind: 'morningReading' }
  | { kind: 'period'; index: number; sessionStart: boolean }
  | { kind: 'lunch' }
  | { kind: 'band'; label: string };

// True when the periods change from morning to afternoon somewhere.
export function hasLunchBreak(periods: readonly SchedulePeriod[]): boolean {
  return periods.some((p, i) => i > 0 && periods[i - 1]!.session === 'morning' && p.session === 'afternoon');
}

export function displayRows(model: Pick<ScheduleModel, 'periods' | 'showMorningReading'>): DisplayRow[] {
  const rows: DisplayRow[] = [];
  if (model.showMorningReading) rows.push({ kind: 'morningReading' });
  model.periods.forEach((p, i) => {
    const prev = i > 0 ? model.periods[i - 1] : undefined;
    const changed = prev !== undefined && prev.session !== p.session;
    if (changed) {
      if (prev.session === 'morning' && p.session === 'afternoon') rows.push({ kind: 'lunch' });
      else rows.push({ kind: 'band', label: p.session === 'evening' ? '晚间' : '分段' });
    }
    rows.push({ kind: 'period', index: i, sessionStart: changed });
  });
  return rows;
}

export function periodTitle(periods: readonly SchedulePeriod[], index: number): string {
  const p = periods[index];
  if (!p) return `第${index + 1}节`;
  const label = p.label?.trim();
  if (label) return label;
  if (p.session === 'evening') {
    const k = periods.slice(0, index + 1).filter((x) => x.session === 'evening').length;
    return `晚自习${k}`;
  }
  return `第${index + 1}节`;
}

// The short head of a period row in the card.
export function periodHead(periods: readonly SchedulePeriod[], index: number): string {
  const p = periods[index];
  if (p?.session !== 'evening') return String(index + 1);
  const label = p.label?.trim();
  return label ? [...label].slice(0, 4).join('') : '晚';
}

// ---- chips ------------------------------------------------------------------------

export const KNOWN_SUBJECTS = [
  '道德与法治', '信息应用', '信息科技', '信息技术', '心理健康', '通用技术', '语文', '数学', '英语', '物理', '化学',
  '生物', '历史', '地理', '政治', '道法', '体育', '音乐', '美术', '科学', '劳动', '班会', '自习', '书法', '校本',
  '品德', '综合', '日语', '俄语', '信息',
];

export interface ChipText {
  primary: string;
  secondary?: string;
  className?: string;
  subject?: string;
}

export function isClassText(text: string): boolean {
  const s = text.replace(/\s+/g, '');
  if (s === '') return false;
  if (s.includes('班')) return true;
  if (/[初高中小年级]/.test(s) && /[-—－]/.test(s)) return true;
  return /[初高].{0,7}\d/u.test(s);
}

function stripParens(text: string): string {
  const m = /^\((.*)\)$/su.exec(text) ?? /^（(.*)）$/su.exec(text);
  return m ? m[1]!.trim() : text;
}

export function normalizeClassName(text: string): string {
  return text
    .replace(/\s+/g, '')
    .replace(/\(/g, '（')
    .replace(/\)/g, '）')
    .replace(/（(\d+)）班/g, '$1班');
}

function splitLine(text: string): { primary: string; secondary?: string } {
  const subject = KNOWN_SUBJECTS.find((s) => text.startsWith(s));
  if (subject) {
    const rest = stripParens(text.slice(subject.length).replace(/^[·•、/\s]+/u, '').trim());
    return rest ? { primary: subject, secondary: rest } : { primary: subject };
  }
  const dotted = text.split(/[·•]/u);
  if (dotted.length === 2 && isClassText(dotted[1]!.trim()) && dotted[0]!.trim() !== '') {
    return { primary: dotted[0]!.trim(), secondary: dotted[1]!.trim() };
  }
  const paren = /^(.+?)\s*[(（]([^()（）]+)[)）]$/u.exec(text);
  if (paren && isClassText(paren[2]!)) return { primary: paren[1]!.trim(), secondary: paren[2]!.trim() };
  const space = /^(\S+)\s+(.+)$/su.exec(text);
  if (space) {
    const x = space[1]!;
    const y = space[2]!.trim();
    if (isClassText(y) || isClassText(x)) return { primary: x, secondary: stripParens(y) };
  }
  return { primary: text };
}

// How a cell is shown: a primary and an optional secondary line, with the class name and
// subject that pick its colour. Null for an empty cell.
export function parseChipText(cell: string): ChipText | null {
  const lines = cell
    .split(/\r?\n/)
    .map((l) => l.replace(/\s+/g, ' ').trim())
    .filter((l) => l !== '');
  if (lines.length === 0) return null;
  const parts = lines.length >= 2 ? { primary: lines[0]!, secondary: lines.slice(1).join(' ') } : splitLine(lines[0]!);
  const chip: ChipText = { ...parts };
  if (parts.secondary !== undefined) {
    if (isClassText(parts.primary) && !isClassText(parts.secondary)) {
      chip.className = normalizeClassName(parts.primary);
      chip.subject = parts.secondary.replace(/\s+/g, '');
    } else {
      chip.subject = parts.primary.replace(/\s+/g, '');
      chip.className = normalizeClassName(parts.secondary);
    }
  } else if (isClassText(parts.primary)) {
    chip.className = normalizeClassName(parts.primary);
  } else {
    chip.subject = parts.primary.replace(/\s+/g, '');
  }
  return chip;
}

export function chipColorKey(chip: ChipText): string {
  if (chip.className && chip.subject) return `${chip.className}\u0000${chip.subject}`;
  return chip.className || chip.subject || chip.primary;
}

export interface ChipColor {
  background: string;
  text: string;
  border: string;
}

const PALETTE: Array<[string, string, string]> = [
  ['#eee4fa', '#704b99', '#d8c5ef'], ['#e3eefc', '#3b6aa8', '#b7cff5'], ['#d7f3ef', '#2a7a72', '#a8ddd6'],
  ['#dff5e8', '#2f7a55', '#b8e8cc'], ['#d5f0fa', '#2a6f88', '#a8d7e8'], ['#e4e0ff', '#4d45a8', '#c5c0f0'],
  ['#ffe8d6', '#9a5a2a', '#f0c9a0'], ['#fde4ec', '#a14b67', '#f0c0d0'], ['#fff3c9', '#8a6a12', '#ead889'],
  ['#e8f4ff', '#3a6f9a', '#b8d4f0'], ['#d9f5e0', '#2f7a48', '#b0e0c0'], ['#f6e0f4', '#8a3a80', '#e4b8dc'],
  ['#e4eaf6', '#4a5a7a', '#c5cde0'], ['#ffe6c7', '#9a5e20', '#f0d09a'], ['#ece8ff', '#5a4fa0', '#d0c8f5'],
  ['#e5f4d8', '#4a7a28', '#c5e0a8'], ['#d8f6f2', '#1f7a70', '#a8e0d8'], ['#ffe3dc', '#a04a40', '#f0c4b8'],
  ['#f3e6d4', '#7a5a38', '#e0c8a8'], ['#fff0c8', '#8a6410', '#ead890'],
];

export function colorOfIndex(i: number): ChipColor {
  const fixed = PALETTE[i];
  if (fixed) return { background: fixed[0], text: fixed[1], border: fixed[2] };
  const h = Math.round((i * 137.508) % 360);
  return { background: `hsl(${h} 72% 92%)`, border: `hsl(${h} 42% 76%)`, text: `hsl(${h} 40% 32%)` };
}

const zhCollator = new Intl.Collator('zh-CN');

// The colour key of every text the timetable shows, numbered in zh-CN order.
export function chipColorMap(model: ScheduleModel): Map<string, ChipColor> {
  const keys = new Set<string>();
  const add = (cell: string) => {
    const chip = parseChipText(cell);
    if (chip) keys.add(chipColorKey(chip));
  };
  model.classes.forEach((row) => row.forEach(add));
  if (model.showMorningReading) model.morningReading.forEach(add);
  if (hasLunchBreak(model.periods)) model.lunch.forEach(add);
  const sorted = [...keys].sort(zhCollator.compare);
  return new Map(sorted.map((k, i) => [k, colorOfIndex(i)]));
}

// ---- next lesson ------------------------------------------------------------------

export interface NextLesson {
  title: string;
  start: string;
  end: string;
  session: Session;
  state: 'ongoing' | 'upcoming';
  minutesRemaining: number;
  progress: number;
  periodIndex: number;
  slotLabel: string;
}

interface Slot {
  title: string;
  start: string;
  end: string;
  session: Session;
  periodIndex: number;
  slotLabel: string;
}

export function daySlots(model: ScheduleModel, column: number): Slot[] {
  const slots: Slot[] = [];
  const cell = (list: readonly string[]) => (list[column] ?? '').trim();
  if (model.showMorningReading && cell(model.morningReading) !== '') {
    slots.push({
      title: cell(model.morningReading),
      start: model.morningReadingStart || MORNING_READING_DEFAULT.start,
      end: model.morningReadingEnd || MORNING_READING_DEFAULT.end,
      session: 'morning',
      periodIndex: -1,
      slotLabel: '早读',
    });
  }
  model.periods.forEach((p, i) => {
    const text = cell(model.classes[i] ?? []);
    if (text === '' || !isTime(p.start) || !isTime(p.end)) return;
    slots.push({ title: text, start: p.start, end: p.end, session: p.session, periodIndex: i, slotLabel: `第${i + 1}节` });
  });
  if (hasLunchBreak(model.periods) && cell(model.lunch) !== '') {
    slots.push({
      title: cell(model.lunch),
      start: model.lunchStart || LUNCH_DEFAULT.start,
      end: model.lunchEnd || LUNCH_DEFAULT.end,
      session: 'afternoon',
      periodIndex: -1,
      slotLabel: '午休',
    });
  }
  return slots;
}

export function nextLesson(model: ScheduleModel, now: Date): NextLesson | null {
  const column = columnOfDate(model, now);
  if (column === null) return null;
  const minute = minutesOfDay(now);
  let best: Slot | null = null;
  for (const slot of daySlots(model, column)) {
    if (timeMinutes(slot.end) <= minute) continue;
    if (!best || timeMinutes(slot.start) < timeMinutes(best.start)) best = slot;
  }
  if (!best) return null;
  const start = timeMinutes(best.start);
  const end = timeMinutes(best.end);
  const ongoing = minute >= start;
  return {
    ...best,
    state: ongoing ? 'ongoing' : 'upcoming',
    minutesRemaining: ongoing ? Math.max(1, end - minute) : Math.max(1, start - minute),
    progress: ongoing ? Math.min(1, Math.max(0, (minute - start) / Math.max(1, end - start))) : 0,
  };
}

// ---- editor -----------------------------------------------------------------------

export interface PeriodCounts {
  morning: number;
  afternoon: number;
  evening: number;
}

export function periodCounts(model: Pick<ScheduleModel, 'periods'>): PeriodCounts {
  const count = (s: Session) => model.periods.filter((p) => p.session === s).length;
  return { morning: count('morning'), afternoon: count('afternoon'), evening: count('evening') };
}

function clampCount(value: number, max: number): number {
  const n = Number.isFinite(value) ? Math.floor(value) : 0;
  return Math.min(max, Math.max(0, n));
}

// The periods after the teacher changed one of the three counts.
export function rebuildPeriods(model: ScheduleModel, counts: PeriodCounts): ScheduleModel {
  const morning = clampCount(counts.morning, 10);
  const afternoon = clampCount(counts.afternoon, 10);
  const evening = clampCount(counts.evening, 8);
  const total = Math.min(MAX_PERIODS, Math.max(1, morning + afternoon + evening));
  const columns = columnCount(model);
  const periods: SchedulePeriod[] = [];
  let eveningSeen = 0;
  for (let i = 0; i < total; i += 1) {
    const session: Session = i < morning ? 'morning' : i < morning + afternoon ? 'afternoon' : 'evening';
    const old = model.periods[i];
    const period: SchedulePeriod = { start: old?.start ?? '', end: old?.end ?? '', session };
    if (session === 'evening') {
      eveningSeen += 1;
      if (!old) {
        const first = eveningSeen === 1;
        period.start = first ? '18:30' : '19:25';
        period.end = first ? '19:15' : '20:10';
      }
      const oldLabel = old?.session === 'evening' ? old.label?.trim() : undefined;
      period.label = oldLabel ? oldLabel : `晚自习${eveningSeen}`;
    }
    periods.push(period);
  }
  return {
    ...model,
    periods,
    classes: periods.map((_, i) => fitCells(model.classes[i] ?? [], columns)),
  };
}

export function setWeekendDay(model: ScheduleModel, day: 'saturday' | 'sunday', shown: boolean): ScheduleModel {
  const next = { ...model, [day === 'saturday' ? 'showSaturday' : 'showSunday']: shown };
  const columns = columnCount(next);
  return {
    ...next,
    classes: model.classes.map((row) => fitCells(row, columns)),
    morningReading: fitCells(model.morningReading, columns),
    lunch: fitCells(model.lunch, columns),
  };
}

export function setMorningReading(model: ScheduleModel, shown: boolean): ScheduleModel {
  return {
    ...model,
    showMorningReading: shown,
    morningReadingStart: model.morningReadingStart || MORNING_READING_DEFAULT.start,
    morningReadingEnd: model.morningReadingEnd || MORNING_READING_DEFAULT.end,
  };
}

// Writes one cell, filling the row with empty cells up to it first.
export function setCell(row: readonly string[], column: number, text: string): string[] {
  const next = [...row];
  while (next.length <= column) next.push('');
  next[column] = text;
  return next;
}

export function periodOptionLabel(period: SchedulePeriod, index: number): string {
  return period.start && period.end ? `第${index + 1}节（${period.start}—${period.end}）` : `第${index + 1}节`;
}

// ---- import -----------------------------------------------------------------------

export const TEMPLATE_SHEET_NAME = '课表模板';
export const TEMPLATE_FILE_NAME = '个人课表导入模板.xlsx';
export const TEMPLATE_ROWS: string[][] = [
  ['节次', '开始', '结束', '周一', '周二', '周三', '周四', '周五', '周六', '周日', '名称'],
  ['早读', '07:20', '07:50', '', '', '', '', '', '', '', ''],
  ['上1', '08:10', '08:55', '初一1班 语文', '初一2班 数学', '初一1班 英语', '初一3班 物理', '初一1班 语文', '', '', ''],
  ['上2', '09:05', '09:50', '初一2班 数学', '初一1班 英语', '初一1班 语文', '初一2班 数学', '初一1班 英语', '', '', ''],
  ['午休', '11:45', '13:00', '', '', '', '', '', '', '', ''],
  ['下1', '13:00', '13:45', '历史', '地理', '生物', '历史', '体育', '', '', ''],
  ['晚1', '18:30', '19:15', '', '', '', '', '', '', '', '晚自习一'],
];

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif'];

export function isPhotoPath(path: string): boolean {
  const m = /\.([^./\\]+)$/.exec(path);
  return m !== null && IMAGE_EXTENSIONS.includes(m[1]!.toLowerCase());
}

const HEADER_CANDIDATES: Record<string, string[]> = {
  slot: ['节次', '节', '时段', 'period'],
  start: ['开始', '开始时间', 'start'],
  end: ['结束', '结束时间', 'end'],
  label: ['名称', '节次名称', 'label'],
};
const DAY_CHARS = ['一', '二', '三', '四', '五', '六'];

function headerKey(text: string): string {
  return text.replace(/[\s()（）_\-]/g, '').toLowerCase();
}

function weekdayCandidates(day: number): string[] {
  if (day === 6) return ['周日', '周天', '星期日', '星期天', '礼拜日', '礼拜天'];
  const c = DAY_CHARS[day]!;
  return [`周${c}`, `星期${c}`, `礼拜${c}`];
}

function findColumn(headers: readonly string[], candidates: readonly string[]): number {
  const keys = candidates.map(headerKey);
  return headers.findIndex((h) => keys.includes(headerKey(h)));
}

export function importTime(text: string): string {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim().replace(/：/g, ':'));
  if (!m) return '';
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return '';
  return `${String(h).padStart(2, '0')}:${m[2]}`;
}

type SlotKind = 'morningReading' | 'lunch' | Session;

function slotKind(slot: string): SlotKind {
  if (slot.includes('早读') || slot.includes('早自习')) return 'morningReading';
  if (slot.includes('午休') || slot.includes('午饭') || slot.includes('午餐')) return 'lunch';
  if (slot.includes('延时') || slot.includes('晚')) return 'evening';
  if (slot.includes('下') || slot.includes('午后') || slot.includes('下午')) return 'afternoon';
  return 'morning';
}

// A timetable from the rows of an imported sheet or a recognised photo.
export function parseImportedRows(input: ReadonlyArray<ReadonlyArray<unknown>>): ScheduleModel {
  const rows = input
    .map((row) => row.map((c) => (c === null || c === undefined ? '' : String(c))))
    .filter((row) => row.some((c) => c.trim() !== ''));
  if (rows.length < 2) throw new ScheduleError('课表文件没有可读取的节次行。');
  const headers = rows[0]!;
  const col = {
    slot: findColumn(headers, HEADER_CANDIDATES.slot!),
    start: findColumn(headers, HEADER_CANDIDATES.start!),
    end: findColumn(headers, HEADER_CANDIDATES.end!),
    label: findColumn(headers, HEADER_CANDIDATES.label!),
  };
  if (col.slot < 0 && col.start < 0) throw new ScheduleError('未找到「节次」或「开始」列，请使用下载的课表模板。');
  const dayColumns = [0, 1, 2, 3, 4, 5, 6].map((d) => findColumn(headers, weekdayCandidates(d)));
  const at = (row: readonly string[], index: number) => (index >= 0 ? (row[index] ?? '').trim() : '');

  const base = defaultSchedule();
  let showMorningReading = false;
  let morningReading: string[] = emptyCells(7);
  let morningTimes = { start: '', end: '' };
  let lunch: string[] = emptyCells(7);
  let lunchTimes = { start: '', end: '' };
  const periods: SchedulePeriod[] = [];
  const cells: string[][] = [];
  let afternoonSeen = false;

  for (const row of rows.slice(1)) {
    const slot = at(row, col.slot).replace(/\s+/g, '');
    const kind = slotKind(slot);
    const start = importTime(at(row, col.start));
    const end = importTime(at(row, col.end));
    const days = dayColumns.map((c) => at(row, c));
    if (kind === 'morningReading') {
      showMorningReading = true;
      morningReading = days;
      morningTimes = { start, end };
      continue;
    }
    if (kind === 'lunch') {
      lunch = days;
      lunchTimes = { start, end };
      continue;
    }
    let session: Session = kind;
    if (session === 'morning' && !slot.includes('上') && !slot.includes('晚')) {
      if (afternoonSeen || (start !== '' && timeMinutes(start) >= 12 * 60)) session = 'afternoon';
    }
    if (session === 'afternoon') afternoonSeen = true;
    const period: SchedulePeriod = { start, end, session };
    const named = at(row, col.label);
    const label = named || (session === 'evening' ? slot.replace(/^晚?\d*/u, '') : '');
    if (label) period.label = label;
    periods.push(period);
    cells.push(days);
  }
  if (periods.length === 0) throw new ScheduleError('没有识别到上课节次。早读和午休以外至少需要一行。');

  const showSaturday = dayColumns[5]! >= 0 && cells.some((d) => d[5] !== '');
  const showSunday = dayColumns[6]! >= 0 && cells.some((d) => d[6] !== '');
  const pick = (d: readonly string[]) => {
    const out = d.slice(0, 5);
    if (showSaturday) out.push(d[5] ?? '');
    if (showSunday) out.push(d[6] ?? '');
    return out;
  };
  return {
    ...base,
    periods,
    classes: cells.map(pick),
    showSaturday,
    showSunday,
    showMorningReading,
    morningReading: pick(morningReading),
    morningReadingStart: morningTimes.start || base.morningReadingStart,
    morningReadingEnd: morningTimes.end || base.morningReadingEnd,
    lunch: pick(lunch),
    lunchStart: lunchTimes.start || base.lunchStart,
    lunchEnd: lunchTimes.end || base.lunchEnd,
  };
}

// ---- school week number -----------------------------------------------------------

export interface WeekNumberRecord {
  weekKey: string;
  weekNumber: number;
}

function readWeekRecord(text: string | null): WeekNumberRecord | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as unknown;
    if (!isRecord(v) || typeof v.weekKey !== 'string') return null;
    const n = v.weekNumber;
    if (typeof n !== 'number' || !Number.isFinite(n) || n < 1 || n > 99) return null;
    return { weekKey: v.weekKey, weekNumber: Math.round(n) };
  } catch {
    return null;
  }
}

// The week number of a date from the stored record, and the record to store (null when
// it stays as it is).
export function readSchoolWeek(stored: string | null, today: Date): { weekNumber: number; write: WeekNumberRecord | null } {
  const monday = mondayOf(today);
  const mondayKey = dateKey(monday);
  const record = readWeekRecord(stored);
  const recordedMonday = record ? parseDateKey(record.weekKey) : null;
  if (!record || !recordedMonday) {
    const weekNumber = isoWeekNumber(today);
    return { weekNumber, write: { weekKey: mondayKey, weekNumber } };
  }
  const weeks = Math.floor(daysBetween(mondayOf(recordedMonday), monday) / 7);
  if (weeks === 0) return { weekNumber: record.weekNumber, write: null };
  const weekNumber = weeks > 0 ? Math.min(99, record.weekNumber + weeks) : record.weekNumber;
  return { weekNumber, write: { weekKey: mondayKey, weekNumber } };
}

export function schoolWeekRecord(value: unknown, today: Date): WeekNumberRecord {
  const n = typeof value === 'number' ? value : Number(value);
  const rounded = Number.isFinite(n) ? Math.round(n) : 1;
  return { weekKey: dateKey(mondayOf(today)), weekNumber: Math.min(99, Math.max(1, rounded)) };
}

// "7月13日 – 7月19日（第20周）"
export function weekLabel(today: Date, weekNumber: number): string {
  const monday = mondayOf(today);
  const sunday = addDays(monday, 6);
  const md = (d: Date) => `${d.getMonth() + 1}月${d.getDate()}日`;
  return `${md(monday)} – ${md(sunday)}（第${weekNumber}周）`;
}

// The date of each shown column in the week of the given day.
export function columnDates(model: Pick<ScheduleModel, 'showSaturday' | 'showSunday'>, today: Date): string[] {
  const monday = mondayOf(today);
  return columnWeekdays(model).map((d) => dateKey(addDays(monday, d)));
}

// A homeroom class timetable (five days, no labels) in the shape the card draws.
export function fromClassSchedule(cs: {
  periods: ReadonlyArray<{ start: string; end: string; session: 'morning' | 'afternoon' }>;
  classes: ReadonlyArray<ReadonlyArray<string>>;
  showMorningReading: boolean;
  morningReading: ReadonlyArray<string>;
  morningReadingStart: string;
  morningReadingEnd: string;
  lunch: ReadonlyArray<string>;
  lunchStart: string;
  lunchEnd: string;
}): ScheduleModel {
  return {
    schemaVersion: 1,
    periods: cs.periods.map((p) => ({ start: p.start, end: p.end, session: p.session })),
    classes: cs.periods.map((_, i) => fitCells(cs.classes[i] ?? [], 5)),
    showSaturday: false,
    showSunday: false,
    showMorningReading: cs.showMorningReading,
    morningReading: fitCells(cs.morningReading, 5),
    morningReadingStart: cs.morningReadingStart || MORNING_READING_DEFAULT.start,
    morningReadingEnd: cs.morningReadingEnd || MORNING_READING_DEFAULT.end,
    lunch: fitCells(cs.lunch, 5),
    lunchStart: cs.lunchStart || LUNCH_DEFAULT.start,
    lunchEnd: cs.lunchEnd || LUNCH_DEFAULT.end,
  };
}
