// Daily records of the ledger, the points they carry, the rewards they are exchanged
// for, and the class fund.
import {
  newId,
  nowTimestamp,
  roundMoney,
  type ClassFundTransaction,
  type HomeroomStudent,
  type TimedRecord,
} from '../../documents/homeroom';

export type DailyType = 'homework' | 'attendance' | 'points' | 'award' | 'other' | 'redeem';
export type HomeworkStatus = 'missing' | 'late' | 'incomplete' | 'uncorrected';
export type AttendanceStatus = 'personal_leave' | 'sick_leave' | 'late' | 'early_leave' | 'absent';
export type PointsDirection = 'plus' | 'minus';

export interface DailyRecord extends TimedRecord {
  type: DailyType | string;
  date: string;
  studentIds: string[];
  studentNames: Record<string, string>;
  content: string;
  homeworkStatus?: HomeworkStatus | string;
  attendanceStatus?: AttendanceStatus | string;
  pointsDirection?: PointsDirection | string;
  pointsValue?: number;
  pointsCategory?: string;
  awardLevel?: string;
  rewardId?: string;
  note?: string;
  createdAt: string;
  updatedAt: string;
}

export interface PointReward extends TimedRecord {
  name: string;
  cost: number;
  note?: string;
  createdAt: string;
  updatedAt: string;
  archivedAt: string | null;
}

export const TYPE_LABELS: Record<DailyType, string> = {
  homework: '作业',
  attendance: '出勤',
  points: '加扣分',
  award: '获奖',
  other: '其他',
  redeem: '积分兑换',
};
export const COMPOSER_TYPES: readonly DailyType[] = ['homework', 'attendance', 'points', 'other', 'redeem'];
export const HOMEWORK_LABELS: Record<HomeworkStatus, string> = { missing: '未交', late: '迟交', incomplete: '未完成', uncorrected: '未订正' };
export const ATTENDANCE_LABELS: Record<AttendanceStatus, string> = {
  personal_leave: '事假',
  sick_leave: '病假',
  late: '迟到',
  early_leave: '早退',
  absent: '缺勤',
};
export const POINT_CATEGORIES = ['课堂表现', '班级服务', '行为规范', '获奖', '其他'] as const;

export function typeLabel(type: unknown): string {
  return typeof type === 'string' && type in TYPE_LABELS ? TYPE_LABELS[type as DailyType] : '其他';
}

function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

function value(r: { pointsValue?: unknown }): number {
  const v = Number(r.pointsValue);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

// ---- points -------------------------------------------------------------------------------

export function recordPoints(r: Partial<DailyRecord>): number {
  const v = value(r);
  if (r.type === 'redeem') return -v;
  if (r.type === 'award') return r.pointsDirection === 'minus' ? 0 : v;
  if (r.type === 'points') return r.pointsDirection === 'minus' ? -v : v;
  return 0;
}

export function pointBalance(studentId: string, records: readonly Partial<DailyRecord>[], excludedId?: string): number {
  let sum = 0;
  for (const r of records) {
    if (excludedId !== undefined && r.id === excludedId) continue;
    if (list<string>(r.studentIds).includes(studentId)) sum += recordPoints(r);
  }
  return sum;
}

export function redeemTotals(records: readonly Partial<DailyRecord>[]): { count: number; students: number; points: number } {
  let count = 0;
  let students = 0;
  let points = 0;
  for (const r of records) {
    if (r.type !== 'redeem') continue;
    const n = list(r.studentIds).length;
    count += 1;
    students += n;
    points += value(r) * n;
  }
  return { count, students, points };
}

export function recordSummary(r: Partial<DailyRecord>): string {
  const content = typeof r.content === 'string' ? r.content : '';
  const v = Number(r.pointsValue);
  const shown = Number.isFinite(v) ? v : 0;
  switch (r.type) {
    case 'attendance':
      return ATTENDANCE_LABELS[r.attendanceStatus as AttendanceStatus] ?? '缺勤';
    case 'points':
      return `${content || r.pointsCategory || '行为记录'} ${r.pointsDirection === 'minus' ? '−' : '+'}${shown}分`;
    case 'redeem':
      return `兑换 ${content || '奖励'} −${shown}分`;
    case 'award':
      return `${content || '获奖记录'}${r.awardLevel ? ` · ${r.awardLevel}` : ''}`;
    default:
      return content || typeLabel(r.type);
  }
}

export interface DayTotals {
  missingHomework: number;
  leave: number;
  late: number;
  plus: number;
  minus: number;
}

export function dayTotals(records: readonly Partial<DailyRecord>[], date: string): DayTotals {
  const t: DayTotals = { missingHomework: 0, leave: 0, late: 0, plus: 0, minus: 0 };
  for (const r of records) {
    if (r.date !== date) continue;
    const n = list(r.studentIds).length;
    if (r.type === 'homework' && r.homeworkStatus === 'missing') t.missingHomework += n;
    if (r.type === 'attendance' && (r.attendanceStatus === 'personal_leave' || r.attendanceStatus === 'sick_leave')) t.leave += n;
    if (r.type === 'attendance' && r.attendanceStatus === 'late') t.late += n;
    if ((r.type === 'points' || r.type === 'award') && r.pointsDirection === 'plus') t.plus += value(r) * n;
    if ((r.type === 'points' && r.pointsDirection === 'minus') || r.type === 'redeem') t.minus += value(r) * n;
  }
  return t;
}

// ---- the composer -------------------------------------------------------------------------

export interface ComposerForm {
  type: DailyType;
  date: string;
  studentIds: string[];
  content: string;
  homeworkStatus: HomeworkStatus;
  attendanceStatus: AttendanceStatus;
  pointsDirection: PointsDirection;
  pointsValue: number;
  pointsCategory: string;
  rewardId: string;
  note: string;
}

export function emptyComposer(date: string, type: DailyType = 'homework'): ComposerForm {
  return {
    type,
    date,
    studentIds: [],
    content: '',
    homeworkStatus: 'missing',
    attendanceStatus: 'personal_leave',
    pointsDirection: type === 'redeem' ? 'minus' : 'plus',
    pointsValue: 1,
    pointsCategory: '课堂表现',
    rewardId: '',
    note: '',
  };
}

export function liveRewards(rewards: readonly PointReward[]): PointReward[] {
  return rewards.filter((r) => !r.archivedAt);
}

// The students who cannot afford the chosen reward (by name), for an exchange.
export function shortOfPoints(
  form: ComposerForm,
  records: readonly Partial<DailyRecord>[],
  rewards: readonly PointReward[],
  roster: readonly HomeroomStudent[],
  editingId?: string,
): string[] {
  const reward = rewards.find((r) => r.id === form.rewardId);
  if (form.type !== 'redeem' || !reward) return [];
  return form.studentIds
    .filter((id) => pointBalance(id, records, editingId) < reward.cost)
    .map((id) => roster.find((s) => s.id === id)?.name ?? '学生');
}

export function composerValid(
  form: ComposerForm,
  records: readonly Partial<DailyRecord>[],
  rewards: readonly PointReward[],
  roster: readonly HomeroomStudent[],
  editingId?: string,
): boolean {
  if (form.studentIds.length === 0) return false;
  if ((form.type === 'homework' || form.type === 'points' || form.type === 'other') && form.content.trim() === '') return false;
  if (form.type === 'points' && !(form.pointsValue > 0)) return false;
  if (form.type === 'redeem') {
    const reward = rewards.find((r) => r.id === form.rewardId);
    if (!reward || !(reward.cost > 0)) return false;
    if (shortOfPoints(form, records, rewards, roster, editingId).length > 0) return false;
  }
  return true;
}

export function buildRecord(
  form: ComposerForm,
  roster: readonly HomeroomStudent[],
  rewards: readonly PointReward[],
  editing?: DailyRecord,
): DailyRecord {
  const now = nowTimestamp();
  const studentNames: Record<string, string> = {};
  for (const id of form.studentIds) studentNames[id] = roster.find((s) => s.id === id)?.name ?? '学生';
  const reward = rewards.find((r) => r.id === form.rewardId);
  let content = form.content.trim();
  if (form.type === 'attendance') content = ATTENDANCE_LABELS[form.attendanceStatus];
  if (form.type === 'redeem') content = reward?.name ?? content;
  const record: DailyRecord = {
    id: editing?.id ?? newId('daily'),
    type: form.type,
    date: form.date,
    studentIds: [...form.studentIds],
    studentNames,
    content,
    createdAt: editing?.createdAt ?? now,
    updatedAt: now,
  };
  if (form.type === 'homework') record.homeworkStatus = form.homeworkStatus;
  if (form.type === 'attendance') record.attendanceStatus = form.attendanceStatus;
  if (form.type === 'points') {
    record.pointsDirection = form.pointsDirection;
    record.pointsValue = form.pointsValue;
    record.pointsCategory = form.pointsCategory;
  }
  if (form.type === 'redeem') {
    record.pointsDirection = 'minus';
    record.pointsValue = reward?.cost ?? 0;
    record.rewardId = form.rewardId;
  }
  const note = form.note.trim().slice(0, 300);
  if (note) record.note = note;
  return record;
}

// A stored record loaded into the form; an award is edited as points ("获奖" when it has no category).
export function composerOf(r: DailyRecord): ComposerForm {
  const base = emptyComposer(r.date);
  const type: DailyType = r.type === 'award' ? 'points' : COMPOSER_TYPES.includes(r.type as DailyType) ? (r.type as DailyType) : 'other';
  return {
    ...base,
    type,
    studentIds: list<string>(r.studentIds),
    content: typeof r.content === 'string' ? r.content : '',
    homeworkStatus: (r.homeworkStatus as HomeworkStatus) ?? base.homeworkStatus,
    attendanceStatus: (r.attendanceStatus as AttendanceStatus) ?? base.attendanceStatus,
    pointsDirection: r.pointsDirection === 'minus' ? 'minus' : type === 'redeem' ? 'minus' : 'plus',
    pointsValue: Number.isFinite(Number(r.pointsValue)) ? Number(r.pointsValue) : base.pointsValue,
    pointsCategory: r.pointsCategory ?? (r.type === 'award' ? '获奖' : base.pointsCategory),
    rewardId: r.rewardId ?? '',
    note: r.note ?? '',
  };
}

// The roster by student number (numeric, students without a number first), then by name.
export function composerRoster(students: readonly HomeroomStudent[]): HomeroomStudent[] {
  const num = new Intl.Collator('zh-CN', { numeric: true });
  const zh = new Intl.Collator('zh-CN');
  return [...students].sort(
    (a, b) => num.compare(String(a.studentNumber ?? ''), String(b.studentNumber ?? '')) || zh.compare(a.name, b.name),
  );
}

export function matchesStudentSearch(s: HomeroomStudent, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return `${String(s.studentNumber ?? '')} ${s.name}`.toLowerCase().includes(q);
}

// A click on a group: deselects all its members when all are selected, else selects them all.
export function toggleGroup(selected: readonly string[], members: readonly string[]): string[] {
  const all = members.length > 0 && members.every((id) => selected.includes(id));
  if (all) return selected.filter((id) => !members.includes(id));
  return [...selected, ...members.filter((id) => !selected.includes(id))];
}

// ---- rewards ------------------------------------------------------------------------------

export function createReward(input: { name: string; cost: number; note: string }): PointReward {
  const now = nowTimestamp();
  const reward: PointReward = {
    id: newId('reward'),
    name: input.name.trim(),
    cost: Math.max(1, Math.round(input.cost)),
    createdAt: now,
    updatedAt: now,
    archivedAt: null,
  };
  const note = input.note.trim();
  if (note) reward.note = note;
  return reward;
}

// ---- class fund ---------------------------------------------------------------------------

export function liveFundTransactions(list_: readonly ClassFundTransaction[]): ClassFundTransaction[] {
  return list_.filter((t) => !t.deletedAt);
}

export function fundBalance(list_: readonly ClassFundTransaction[]): number {
  let sum = 0;
  for (const t of liveFundTransactions(list_)) {
    const a = Number.isFinite(t.amount) ? t.amount : 0;
    sum += t.direction === 'income' ? a : t.direction === 'expense' ? -a : 0;
  }
  return roundMoney(sum);
}

const MONEY = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: true });

export function formatMoney(amount: number): string {
  return MONEY.format(roundMoney(Number.isFinite(amount) ? amount : 0));
}

export function parseMoney(text: string): number | null {
  const t = text.trim().replace(/,/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n) || n <= 0) return null;
  return roundMoney(n);
}

export function createFundTransaction(input: {
  date: string;
  direction: 'income' | 'expense';
  amount: number;
  note: string;
}): ClassFundTransaction {
  const now = nowTimestamp();
  return {
    schemaVersion: 1,
    id: newId('fund'),
    date: input.date.slice(0, 10),
    direction: input.direction,
    amount: roundMoney(input.amount),
    note: input.note.trim(),
    createdAt: now,
    updatedAt: now,
    deletedAt: null,
  };
}

export function sortFundTransactions(list_: readonly ClassFundTransaction[]): ClassFundTransaction[] {
  return [...list_].sort((a, b) => (a.date === b.date ? cmpDesc(a.createdAt, b.createdAt) : cmpDesc(a.date, b.date)));
}

function cmpDesc(a: string, b: string): number {
  return a === b ? 0 : a < b ? 1 : -1;
}

// ---- dates ----------------------------------------------------------------------------------

export function localDate(at: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${p(at.getMonth() + 1)}-${p(at.getDate())}`;
}

export function monthDay(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  return m ? `${Number(m[2])}月${Number(m[3])}日` : date;
}
