// The teaching work records ("work.records.v1"), the school term, occurrences of weekly
// repeated records and the term counts; and the non-teaching log kept by the back end.
import { addDaysToKey, dateKey, parseDateKey } from './calendarDates';

export const WORK_RECORDS_KEY = 'work.records.v1';

export const WORK_TYPES = ['代课', '延时服务', '社团', '护岗', '值餐', '晚自习', '其他'] as const;
export type WorkType = (typeof WORK_TYPES)[number];
export const CLASS_BOUND_TYPES: readonly WorkType[] = ['代课', '延时服务', '社团'];
export const REPEATABLE_TYPES: readonly WorkType[] = ['延时服务', '社团'];

export const CLASS_NAME_MAX = 80;
export const WORK_NOTE_MAX = 300;

export interface WorkRecord {
  id: string;
  type: WorkType;
  date: string;
  period?: number;
  className?: string;
  note?: string;
  repeatWeeklyUntil?: string;
  cancelledDates: string[];
  createdAt: string;
  updatedAt: string;
}

export interface WorkRecordsDocument {
  schemaVersion: 1;
  records: WorkRecord[];
}

const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;

export function isWorkType(v: unknown): v is WorkType {
  return typeof v === 'string' && (WORK_TYPES as readonly string[]).includes(v);
}

export function isClassBound(type: WorkType): boolean {
  return CLASS_BOUND_TYPES.includes(type);
}

export function isRepeatable(type: WorkType): boolean {
  return REPEATABLE_TYPES.includes(type);
}

function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join('') : text;
}

export function emptyWorkDocument(): WorkRecordsDocument {
  return { schemaVersion: 1, records: [] };
}

export function normalizeWorkRecord(value: unknown, now: () => string = () => new Date().toISOString()): WorkRecord | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== 'string' || v.id === '' || !isWorkType(v.type)) return null;
  if (typeof v.date !== 'string' || !DATE_FORM.test(v.date)) return null;
  const record: WorkRecord = { id: v.id, type: v.type, date: v.date, cancelledDates: [], createdAt: '', updatedAt: '' };
  if (isClassBound(v.type)) {
    if (typeof v.period === 'number' && Number.isInteger(v.period) && v.period > 0) record.period = v.period;
    if (typeof v.className === 'string') {
      const name = cut(v.className.trim(), CLASS_NAME_MAX);
      if (name !== '') record.className = name;
    }
    if (typeof v.note === 'string') {
      const note = cut(v.note.trim(), WORK_NOTE_MAX);
      if (note !== '') record.note = note;
    }
  }
  if (isRepeatable(v.type) && typeof v.repeatWeeklyUntil === 'string' && DATE_FORM.test(v.repeatWeeklyUntil) && v.repeatWeeklyUntil >= v.date) {
    record.repeatWeeklyUntil = v.repeatWeeklyUntil;
  }
  if (Array.isArray(v.cancelledDates)) {
    record.cancelledDates = [...new Set(v.cancelledDates.filter((d): d is string => typeof d === 'string' && DATE_FORM.test(d)))];
  }
  record.createdAt = typeof v.createdAt === 'string' && v.createdAt !== '' ? v.createdAt : now();
  record.updatedAt = typeof v.updatedAt === 'string' && v.updatedAt !== '' ? v.updatedAt : record.createdAt;
  return record;
}

export function normalizeWorkDocument(value: unknown, now?: () => string): WorkRecordsDocument {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return emptyWorkDocument();
  const v = value as Record<string, unknown>;
  if (v.schemaVersion !== 1 || !Array.isArray(v.records)) return emptyWorkDocument();
  const records: WorkRecord[] = [];
  for (const r of v.records) {
    const n = normalizeWorkRecord(r, now);
    if (n) records.push(n);
  }
  return { schemaVersion: 1, records };
}

// ---- school term ------------------------------------------------------------------

export interface Term {
  start: string;
  end: string;
}

export function termOf(date: string): Term {
  const y = Number(date.slice(0, 4));
  const m = Number(date.slice(5, 7));
  if (m === 1) return { start: `${y - 1}-08-01`, end: `${y}-01-31` };
  if (m >= 8) return { start: `${y}-08-01`, end: `${y + 1}-01-31` };
  return { start: `${y}-02-01`, end: `${y}-07-31` };
}

// ---- occurrences ------------------------------------------------------------------

export interface Occurrence {
  record: WorkRecord;
  date: string;
  cancelled: boolean;
}

export function occurrenceDates(record: WorkRecord, from: string, to: string): string[] {
  const dates: string[] = [];
  const last = record.repeatWeeklyUntil ?? record.date;
  for (let d = record.date; d <= last && d <= to; d = addDaysToKey(d, 7)) {
    if (d >= from) dates.push(d);
    if (!record.repeatWeeklyUntil) break;
  }
  return dates;
}

export function occurrencesBetween(records: readonly WorkRecord[], from: string, to: string): Occurrence[] {
  const list: Occurrence[] = [];
  for (const record of records) {
    for (const date of occurrenceDates(record, from, to)) {
      list.push({ record, date, cancelled: record.cancelledDates.includes(date) });
    }
  }
  return list.sort(
    (a, b) =>
      (a.date < b.date ? 1 : a.date > b.date ? -1 : 0) ||
      (a.record.period ?? 0) - (b.record.period ?? 0) ||
      (a.record.createdAt < b.record.createdAt ? -1 : a.record.createdAt > b.record.createdAt ? 1 : 0),
  );
}

export type TermCounts = Record<WorkType, number>;

export function termCounts(records: readonly WorkRecord[], today: string): TermCounts {
  const term = termOf(today);
  const to = today < term.end ? today : term.end;
  const counts = Object.fromEntries(WORK_TYPES.map((t) => [t, 0])) as TermCounts;
  for (const o of occurrencesBetween(records, term.start, to)) {
    if (!o.cancelled) counts[o.record.type] += 1;
  }
  return counts;
}

export function toggleCancelled(record: WorkRecord, date: string, now: string): WorkRecord {
  const cancelled = record.cancelledDates.includes(date)
    ? record.cancelledDates.filter((d) => d !== date)
    : [...record.cancelledDates, date];
  return { ...record, cancelledDates: cancelled, updatedAt: now };
}

export interface NewWorkRecordInput {
  type: WorkType;
  date: string;
  period: number;
  className: string;
  note: string;
  repeat: boolean;
}

export function newWorkRecord(input: NewWorkRecordInput, id: string, now: string): WorkRecord {
  const record: WorkRecord = { id, type: input.type, date: input.date, cancelledDates: [], createdAt: now, updatedAt: now };
  if (isClassBound(input.type)) {
    if (Number.isInteger(input.period) && input.period > 0) record.period = input.period;
    const name = cut(input.className.trim(), CLASS_NAME_MAX);
    if (name) record.className = name;
    const note = cut(input.note.trim(), WORK_NOTE_MAX);
    if (note) record.note = note;
  }
  if (input.repeat && isRepeatable(input.type)) record.repeatWeeklyUntil = termOf(input.date).end;
  return record;
}

export interface WorkStoreDeps {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
}

export class WorkRecordStore {
  constructor(private readonly deps: WorkStoreDeps) {}

  async load(): Promise<WorkRecordsDocument> {
    const stored = await this.deps.invoke<{ value: unknown } | null>('setting_get', { key: WORK_RECORDS_KEY });
    return normalizeWorkDocument(stored ? stored.value : null);
  }

  async save(doc: WorkRecordsDocument): Promise<WorkRecordsDocument> {
    const normalized = normalizeWorkDocument(doc);
    await this.deps.invoke('setting_set', { key: WORK_RECORDS_KEY, value: normalized });
    return normalized;
  }
}

// ---- non-teaching log -------------------------------------------------------------

export const NON_TEACHING_CATEGORIES = [
  { id: 'material_submission', label: '材料填报' },
  { id: 'meeting_training', label: '会议培训' },
  { id: 'duty_inspection', label: '值班检查' },
  { id: 'data_statistics', label: '数据统计' },
  { id: 'activity_organization', label: '活动组织' },
  { id: 'inspection_preparation', label: '迎检任务' },
  { id: 'temporary_arrangement', label: '临时安排' },
  { id: 'other', label: '其他' },
] as const;

export function categoryLabel(id: string): string {
  return NON_TEACHING_CATEGORIES.find((c) => c.id === id)?.label ?? '其他';
}

export const QUICK_DURATIONS = [
  { minutes: 10, label: '10分钟' },
  { minutes: 20, label: '20分钟' },
  { minutes: 30, label: '30分钟' },
  { minutes: 60, label: '1小时' },
  { minutes: 120, label: '2小时' },
];

export interface NonTeachingRecord {
  id: string;
  title: string;
  category: string;
  durationMinutes: number;
  recordDate: string;
  note?: string | null;
  createdAt: string;
  updatedAt: string;
}

export function customMinutes(value: number, unit: 'minutes' | 'hours'): number {
  return unit === 'hours' ? Math.round(value * 60) : Math.round(value);
}

export function formatDuration(minutes: number): string {
  if (minutes < 60) return `${minutes}分钟`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h}小时` : `${h}小时${m}分钟`;
}

export interface NonTeachingForm {
  title: string;
  category: string;
  durationMinutes: number;
  recordDate: string;
  note: string;
}

// The first rule the form breaks, or null.
export function nonTeachingProblem(form: NonTeachingForm): string | null {
  const title = form.title.trim();
  if (title === '') return '请填写事项名称。';
  if ([...title].length > 120) return '事项名称不能超过120字。';
  if (!NON_TEACHING_CATEGORIES.some((c) => c.id === form.category)) return '请选择任务分类。';
  if (!Number.isInteger(form.durationMinutes) || form.durationMinutes <= 0) return '请选择或填写有效耗时。';
  if (form.durationMinutes > 1440) return '单项耗时不能超过24小时。';
  if (!parseDateKey(form.recordDate)) return '请选择有效日期。';
  if ([...form.note].length > 500) return '补充说明不能超过500字。';
  return null;
}

export function nonTeachingArgs(form: NonTeachingForm): Record<string, unknown> {
  const args: Record<string, unknown> = {
    title: form.title.trim(),
    category: form.category,
    durationMinutes: form.durationMinutes,
    recordDate: form.recordDate,
  };
  const note = form.note.trim();
  if (note !== '') args.note = note;
  return args;
}

export function sortNonTeaching(list: NonTeachingRecord[]): NonTeachingRecord[] {
  return [...list].sort(
    (a, b) =>
      (a.recordDate < b.recordDate ? 1 : a.recordDate > b.recordDate ? -1 : 0) ||
      (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0),
  );
}

// "YYYY-MM" of every month from the month of from to the month of to.
export function monthsBetween(from: string, to: string): string[] {
  const months: string[] = [];
  let y = Number(from.slice(0, 4));
  let m = Number(from.slice(5, 7));
  const endY = Number(to.slice(0, 4));
  const endM = Number(to.slice(5, 7));
  while (y < endY || (y === endY && m <= endM)) {
    months.push(`${y}-${String(m).padStart(2, '0')}`);
    m += 1;
    if (m > 12) {
      m = 1;
      y += 1;
    }
  }
  return months;
}

export class NonTeachingStore {
  constructor(private readonly deps: WorkStoreDeps) {}

  list(month: string): Promise<NonTeachingRecord[]> {
    return this.deps.invoke<NonTeachingRecord[]>('non_teaching_record_list', { month });
  }

  async listBetween(from: string, to: string): Promise<NonTeachingRecord[]> {
    const lists = await Promise.all(monthsBetween(from, to).map((m) => this.list(m)));
    const seen = new Set<string>();
    const joined: NonTeachingRecord[] = [];
    for (const r of lists.flat()) {
      if (seen.has(r.id) || r.recordDate < from || r.recordDate > to) continue;
      seen.add(r.id);
      joined.push(r);
    }
    return sortNonTeaching(joined);
  }

  create(form: NonTeachingForm): Promise<NonTeachingRecord> {
    return this.deps.invoke('non_teaching_record_create', nonTeachingArgs(form));
  }

  update(id: string, form: NonTeachingForm): Promise<NonTeachingRecord> {
    return this.deps.invoke('non_teaching_record_update', { id, ...nonTeachingArgs(form) });
  }

  delete(id: string): Promise<unknown> {
    return this.deps.invoke('non_teaching_record_delete', { id });
  }
}

export function todayKey(now = new Date()): string {
  return dateKey(now);
}
