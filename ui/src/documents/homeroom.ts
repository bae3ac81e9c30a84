// The homeroom workspace document ("homeroom.workspace.v1"): its shape, the
// normalisation applied on every load, save and restore, the store, the merge with
// changes from phones, the cascade when students leave, and the backup file.
// The copilot and phone sync of the back end read and change the same document in
// place, so every key written here is part of a shared format.
import { invoke } from '../shell/bridge';
import { randomUuidV4 } from '../shell/heartbeat';

export const HOMEROOM_SETTING_KEY = 'homeroom.workspace.v1';
export const HOMEROOM_CHANGED_EVENT = 'quorvane:homeroom-changed';
export const RECENT_ARTIFACT_LIMIT = 30;
export const BACKUP_PRODUCT = 'Quorvane Platform';
export const INVALID_BACKUP_MESSAGE = '不是有效的班主任备份文件';

type Json = Record<string, unknown>;

export type Gender = 'male' | 'female' | 'unknown';

export interface HomeroomStudent {
  id: string;
  name: string;
  gender?: Gender | string;
  studentNumber?: string;
  height?: number;
  parentContact?: string;
  idNumber?: string;
  note?: string;
  tags?: string[];
  role?: string;
  createdAt?: string;
  updatedAt?: string;
  [key: string]: unknown;
}

export interface SchedulePeriodSlot {
  start: string;
  end: string;
  session: 'morning' | 'afternoon';
}

export interface ClassSchedule {
  schemaVersion: 1;
  periods: SchedulePeriodSlot[];
  classes: string[][];
  showMorningReading: boolean;
  morningReading: string[];
  morningReadingStart: string;
  morningReadingEnd: string;
  lunch: string[];
  lunchStart: string;
  lunchEnd: string;
}

export interface SeatingRules {
  alternateGender: boolean;
  tallToBack: boolean;
  visionToFront: boolean;
  keepLocked: boolean;
  avoidPairs: boolean;
  forbiddenPairs: string[][];
}

export interface SeatingPlan {
  id: string;
  name: string;
  rows: number;
  columns: number;
  aisleAfter: number[];
  flipped: boolean;
  disabledSeatKeys: string[];
  seats: Record<string, string>;
  lockedStudentIds: string[];
  rules: SeatingRules;
  updatedAt: string;
  [key: string]: unknown;
}

export interface StudentGroup {
  id: string;
  name: string;
  memberIds: string[];
}

export interface GroupPlan {
  id: string;
  name: string;
  groupSize: number;
  balancedGender: boolean;
  randomize: boolean;
  groups: StudentGroup[];
  updatedAt: string;
  [key: string]: unknown;
}

export interface DutyAssignment {
  weekday: string;
  roles: Record<string, string[]>;
}

export interface DutyPlan {
  id: string;
  name: string;
  weekdays: string[];
  roles: string[];
  peoplePerDay: number;
  excludeCadres: boolean;
  fixedLeader: boolean;
  assignments: DutyAssignment[];
  updatedAt: string;
  [key: string]: unknown;
}

export interface ClassFundTransaction {
  schemaVersion: 1;
  id: string;
  date: string;
  direction: 'income' | 'expense';
  amount: number;
  note: string;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
}

// Records with an identity and a change time; their further shapes belong to the
// screens that edit them.
export interface TimedRecord {
  id: string;
  updatedAt?: string;
  [key: string]: unknown;
}

export interface ClassMemory extends TimedRecord {
  studentIds: string[];
  tags: string[];
  photos: unknown[];
  studentNames: Record<string, string>;
  featured: boolean;
}

export interface HomeroomClass {
  id: string;
  schoolYear: string;
  semester: string;
  grade: string;
  className: string;
  teacherName: string;
  students: HomeroomStudent[];
  studentEvents: TimedRecord[];
  studentDailyRecords: TimedRecord[];
  pointRewards: TimedRecord[];
  classFundTransactions: ClassFundTransaction[];
  memories: ClassMemory[];
  classSchedule: ClassSchedule;
  seatingPlans: SeatingPlan[];
  activeSeatingPlanId: string;
  groupPlans: GroupPlan[];
  activeGroupPlanId?: string;
  dutyPlans: DutyPlan[];
  activeDutyPlanId?: string;
  cadres: Record<string, string[]>;
  cadreRoles: string[];
  subjectRepresentatives: Record<string, string[]>;
  archivedAt: string | null;
  bootstrapCompletedAt: string | null;
  resourcesFolderReady: boolean;
  updatedAt: string;
  [key: string]: unknown;
}

export type ArtifactKind = 'package' | 'seating' | 'groups' | 'duty';

export interface RecentArtifact {
  id: string;
  classId: string;
  kind: ArtifactKind | string;
  title: string;
  detail: string;
  createdAt: string;
}

export interface HomeroomDocument {
  schemaVersion: 1;
  activeClassId: string;
  classes: HomeroomClass[];
  recentArtifacts: RecentArtifact[];
}

// ---- constants -----------------------------------------------------------------------

export const DEFAULT_TEACHER_NAME = '老师';
export const SEMESTERS = ['第一学期', '第二学期'] as const;

export const REPRESENTATIVE_SUBJECTS = [
  '语文',
  '数学',
  '英语',
  '物理',
  '化学',
  '道德与法治',
  '历史',
  '地理',
  '生物',
  '信息科技',
] as const;

export const DEFAULT_CADRE_ROLES: readonly string[] = [
  '班长',
  '副班长',
  '学习委员',
  '劳动委员',
  '体育委员',
  '文艺委员',
  '纪律委员',
  '宣传委员',
  ...REPRESENTATIVE_SUBJECTS.map((s) => `${s}课代表`),
];

export const DUTY_WEEKDAYS: readonly string[] = ['周一', '周二', '周三', '周四', '周五'];
export const DEFAULT_DUTY_ROLES: readonly string[] = ['扫地', '拖地', '擦黑板', '倒垃圾', '整理讲台', '包干区'];

const DEFAULT_PERIODS: readonly SchedulePeriodSlot[] = [
  { start: '08:10', end: '08:55', session: 'morning' },
  { start: '09:05', end: '09:50', session: 'morning' },
  { start: '10:00', end: '10:45', session: 'morning' },
  { start: '10:55', end: '11:45', session: 'morning' },
  { start: '13:00', end: '13:45', session: 'afternoon' },
  { start: '13:55', end: '14:45', session: 'afternoon' },
  { start: '14:55', end: '15:40', session: 'afternoon' },
  { start: '15:50', end: '16:35', session: 'afternoon' },
  { start: '16:55', end: '18:00', session: 'afternoon' },
];
export const MAX_CLASS_PERIODS = 16;
const WEEK_DAYS = 5;

// ---- small helpers -------------------------------------------------------------------

export function newId(prefix: string): string {
  return `${prefix}-${randomUuidV4()}`;
}

export function nowTimestamp(): string {
  return new Date().toISOString();
}

function isObject(v: unknown): v is Json {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function uniqueNonEmptyTexts(v: unknown[]): string[] {
  const out: string[] = [];
  for (const x of v) if (typeof x === 'string' && x !== '' && !out.includes(x)) out.push(x);
  return out;
}

// A post or role value: a list keeps its non-empty texts, a non-empty text is a list of one.
function idList(v: unknown, unique: boolean): string[] {
  if (Array.isArray(v)) {
    const kept = v.filter((x): x is string => typeof x === 'string' && x !== '');
    return unique ? [...new Set(kept)] : kept;
  }
  if (typeof v === 'string' && v !== '') return [v];
  return [];
}

const zhCollator = new Intl.Collator('zh-CN');
export function compareZh(a: string, b: string): number {
  return zhCollator.compare(a, b);
}

// ---- constructors --------------------------------------------------------------------

export function defaultClassSchedule(): ClassSchedule {
  return {
    schemaVersion: 1,
    periods: DEFAULT_PERIODS.map((p) => ({ ...p })),
    classes: DEFAULT_PERIODS.map(() => Array<string>(WEEK_DAYS).fill('')),
    showMorningReading: false,
    morningReading: Array<string>(WEEK_DAYS).fill(''),
    morningReadingStart: '07:20',
    morningReadingEnd: '07:50',
    lunch: Array<string>(WEEK_DAYS).fill(''),
    lunchStart: '11:45',
    lunchEnd: '13:00',
  };
}

export function defaultSeatingRules(): SeatingRules {
  return {
    alternateGender: true,
    tallToBack: true,
    visionToFront: true,
    keepLocked: true,
    avoidPairs: false,
    forbiddenPairs: [],
  };
}

export function createSeatingPlan(name = '第一份座位表'): SeatingPlan {
  return {
    id: newId('seat'),
    name,
    rows: 6,
    columns: 8,
    aisleAfter: [4],
    flipped: false,
    disabledSeatKeys: [],
    seats: {},
    lockedStudentIds: [],
    rules: defaultSeatingRules(),
    updatedAt: nowTimestamp(),
  };
}

export function createClass(teacherName = DEFAULT_TEACHER_NAME): HomeroomClass {
  const plan = createSeatingPlan();
  return {
    id: newId('class'),
    schoolYear: '2026\u20142027学年',
    semester: '第一学期',
    grade: '一年级',
    className: '（1）班',
    teacherName,
    students: [],
    studentEvents: [],
    studentDailyRecords: [],
    pointRewards: [],
    classFundTransactions: [],
    memories: [],
    classSchedule: defaultClassSchedule(),
    seatingPlans: [plan],
    activeSeatingPlanId: plan.id,
    groupPlans: [],
    dutyPlans: [],
    cadres: {},
    cadreRoles: [...DEFAULT_CADRE_ROLES],
    subjectRepresentatives: {},
    archivedAt: null,
    bootstrapCompletedAt: null,
    resourcesFolderReady: false,
    updatedAt: nowTimestamp(),
  };
}

export function emptyHomeroomDocument(): HomeroomDocument {
  return { schemaVersion: 1, activeClassId: '', classes: [], recentArtifacts: [] };
}

// ---- normalisation -------------------------------------------------------------------

export function normalizeClassSchedule(value: unknown): ClassSchedule {
  const defaults = defaultClassSchedule();
  if (!isObject(value)) return defaults;
  const stored = Array.isArray(value.periods) && value.periods.length > 0 ? value.periods : defaults.periods;
  const periods: SchedulePeriodSlot[] = stored.slice(0, MAX_CLASS_PERIODS).map((p: unknown, i) => {
    const o = isObject(p) ? p : {};
    const session = o.session === 'morning' || o.session === 'afternoon' ? o.session : i < 4 ? 'morning' : 'afternoon';
    return { start: text(o.start), end: text(o.end), session };
  });
  const rows = Array.isArray(value.classes) ? value.classes : [];
  const fiveTexts = (row: unknown): string[] => {
    const cells = Array.isArray(row) ? row : [];
    return Array.from({ length: WEEK_DAYS }, (_, d) => text(cells[d]));
  };
  const time = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);
  return {
    schemaVersion: 1,
    periods,
    classes: periods.map((_, i) => fiveTexts(rows[i])),
    showMorningReading: value.showMorningReading === true,
    morningReading: fiveTexts(value.morningReading),
    morningReadingStart: time(value.morningReadingStart, defaults.morningReadingStart),
    morningReadingEnd: time(value.morningReadingEnd, defaults.morningReadingEnd),
    lunch: fiveTexts(value.lunch),
    lunchStart: time(value.lunchStart, defaults.lunchStart),
    lunchEnd: time(value.lunchEnd, defaults.lunchEnd),
  };
}

function normalizeSeatingPlan(value: unknown): SeatingPlan {
  const stored = isObject(value) ? value : {};
  const base = createSeatingPlan(typeof stored.name === 'string' ? stored.name : undefined);
  const plan = { ...base, ...stored } as SeatingPlan;
  if (typeof stored.id !== 'string' || stored.id === '') plan.id = base.id;
  plan.flipped = stored.flipped === true;
  plan.disabledSeatKeys = Array.isArray(stored.disabledSeatKeys)
    ? stored.disabledSeatKeys.filter((k, i, all): k is string => typeof k === 'string' && all.indexOf(k) === i)
    : [];
  const seats: Record<string, string> = {};
  if (isObject(stored.seats)) {
    for (const [key, studentId] of Object.entries(stored.seats)) {
      if (!plan.disabledSeatKeys.includes(key)) seats[key] = studentId as string;
    }
  }
  plan.seats = seats;
  const seated = new Set(Object.values(seats));
  plan.lockedStudentIds = Array.isArray(stored.lockedStudentIds)
    ? stored.lockedStudentIds.filter((id): id is string => typeof id === 'string' && seated.has(id))
    : [];
  if (isObject(stored.rules)) {
    const r = stored.rules;
    plan.rules = {
      ...r,
      alternateGender: r.alternateGender === true,
      tallToBack: r.tallToBack === true,
      visionToFront: r.visionToFront === true,
      keepLocked: r.keepLocked === true,
      avoidPairs: r.avoidPairs === true,
      forbiddenPairs: Array.isArray(r.forbiddenPairs) ? (r.forbiddenPairs as string[][]) : [],
    };
  } else {
    plan.rules = defaultSeatingRules();
  }
  return plan;
}

// A fund transaction as stored, or null when it cannot be one.
export function normalizeFundTransaction(value: unknown): ClassFundTransaction | null {
  if (!isObject(value)) return null;
  const { id, date, direction } = value;
  if (typeof id !== 'string' || id === '') return null;
  if (typeof date !== 'string' || date.length < 10) return null;
  if (direction !== 'income' && direction !== 'expense') return null;
  let amount = Number.NaN;
  if (typeof value.amount === 'number') amount = value.amount;
  else if (typeof value.amount === 'string' && value.amount.trim() !== '') amount = Number(value.amount);
  if (!Number.isFinite(amount) || amount <= 0) return null;
  const now = nowTimestamp();
  return {
    schemaVersion: 1,
    id,
    date: date.slice(0, 10),
    direction,
    amount: roundMoney(amount),
    note: text(value.note),
    createdAt: typeof value.createdAt === 'string' ? value.createdAt : now,
    updatedAt: typeof value.updatedAt === 'string' ? value.updatedAt : now,
    deletedAt: typeof value.deletedAt === 'string' ? value.deletedAt : null,
  };
}

// Two decimals, half away from zero on the decimal text (12.345 gives 12.35).
export function roundMoney(amount: number): number {
  const sign = amount < 0 ? -1 : 1;
  const scaled = Math.round(Number(`${Math.abs(amount)}e2`));
  return sign * Number(`${scaled}e-2`);
}

function normalizeMemory(value: unknown): ClassMemory {
  const m = isObject(value) ? value : {};
  return {
    ...m,
    id: text(m.id),
    studentIds: Array.isArray(m.studentIds) ? m.studentIds : [],
    tags: Array.isArray(m.tags) ? m.tags : [],
    photos: Array.isArray(m.photos) ? m.photos : [],
    studentNames: isObject(m.studentNames) ? (m.studentNames as Record<string, string>) : {},
    featured: m.featured === true,
  } as ClassMemory;
}

function normalizeDutyPlan(value: unknown): DutyPlan {
  const d = isObject(value) ? value : {};
  const assignments = Array.isArray(d.assignments) ? d.assignments : [];
  return {
    ...d,
    assignments: assignments.map((a: unknown) => {
      const o = isObject(a) ? a : {};
      const roles: Record<string, string[]> = {};
      if (isObject(o.roles)) for (const [post, ids] of Object.entries(o.roles)) roles[post] = idList(ids, false);
      return { weekday: text(o.weekday), roles };
    }),
  } as DutyPlan;
}

function normalizeCadres(value: unknown): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  if (!isObject(value)) return out;
  for (const [role, ids] of Object.entries(value)) {
    const list = idList(ids, true);
    if (list.length > 0) out[role] = list;
  }
  return out;
}

function normalizeCadreRoles(value: unknown): string[] {
  const stored = Array.isArray(value) && value.length > 0 ? uniqueNonEmptyTexts(value) : [];
  const roles = stored.length > 0 ? stored : [...DEFAULT_CADRE_ROLES];
  for (const subject of REPRESENTATIVE_SUBJECTS) {
    const role = `${subject}课代表`;
    if (!roles.includes(role)) roles.push(role);
  }
  return roles;
}

function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

function normalizeClass(value: unknown, teacherName: string): HomeroomClass {
  const stored = isObject(value) ? value : {};
  const c = { ...createClass(teacherName), ...stored } as HomeroomClass;
  c.archivedAt = (stored.archivedAt ?? null) as string | null;
  c.bootstrapCompletedAt = (stored.bootstrapCompletedAt ?? null) as string | null;
  c.resourcesFolderReady = Boolean(stored.resourcesFolderReady);
  c.students = list(stored.students);
  c.studentEvents = list(stored.studentEvents);
  c.studentDailyRecords = list(stored.studentDailyRecords);
  c.pointRewards = list(stored.pointRewards);
  c.groupPlans = list(stored.groupPlans);
  c.classFundTransactions = list(stored.classFundTransactions)
    .map(normalizeFundTransaction)
    .filter((t): t is ClassFundTransaction => t !== null);
  c.memories = list(stored.memories).map(normalizeMemory);
  c.classSchedule = normalizeClassSchedule(stored.classSchedule);
  const plans = Array.isArray(stored.seatingPlans) && stored.seatingPlans.length > 0 ? stored.seatingPlans : null;
  c.seatingPlans = plans ? plans.map(normalizeSeatingPlan) : [createSeatingPlan()];
  c.activeSeatingPlanId = c.seatingPlans.some((p) => p.id === stored.activeSeatingPlanId)
    ? (stored.activeSeatingPlanId as string)
    : c.seatingPlans[0]!.id;
  c.dutyPlans = list(stored.dutyPlans).map(normalizeDutyPlan);
  c.cadres = normalizeCadres(stored.cadres);
  c.cadreRoles = normalizeCadreRoles(stored.cadreRoles);
  c.subjectRepresentatives = (stored.subjectRepresentatives ?? {}) as Record<string, string[]>;
  return c;
}

export function normalizeHomeroomDocument(value: unknown, teacherName = DEFAULT_TEACHER_NAME): HomeroomDocument {
  if (!isObject(value) || value.schemaVersion !== 1 || !Array.isArray(value.classes)) return emptyHomeroomDocument();
  const recentArtifacts = Array.isArray(value.recentArtifacts)
    ? (value.recentArtifacts.slice(0, RECENT_ARTIFACT_LIMIT) as RecentArtifact[])
    : [];
  if (value.classes.length === 0) return { schemaVersion: 1, activeClassId: '', classes: [], recentArtifacts };
  const classes = value.classes.map((c) => normalizeClass(c, teacherName));
  const open = classes.filter((c) => !c.archivedAt);
  const active = open.find((c) => c.id === value.activeClassId) ?? open[0];
  return { schemaVersion: 1, activeClassId: active ? active.id : '', classes, recentArtifacts };
}

// ---- store ---------------------------------------------------------------------------

interface SettingReply {
  key: string;
  value: unknown;
  updatedAt?: string;
}

export const homeroomStore = {
  async load(teacherName = DEFAULT_TEACHER_NAME): Promise<HomeroomDocument> {
    const reply = await invoke<SettingReply | null>('setting_get', { key: HOMEROOM_SETTING_KEY });
    if (reply === null || reply === undefined) return emptyHomeroomDocument();
    return normalizeHomeroomDocument(reply.value, teacherName);
  },
  async save(doc: HomeroomDocument): Promise<void> {
    await invoke('setting_set', { key: HOMEROOM_SETTING_KEY, value: normalizeHomeroomDocument(doc, DEFAULT_TEACHER_NAME) });
    if (typeof window !== 'undefined') window.dispatchEvent(new Event(HOMEROOM_CHANGED_EVENT));
  },
};

// ---- shared functions ----------------------------------------------------------------

export function activeClass(doc: HomeroomDocument): HomeroomClass | undefined {
  return doc.classes.find((c) => c.id === doc.activeClassId) ?? doc.classes[0];
}

// The classes that are not archived, in document order.
export function openClasses(doc: HomeroomDocument): HomeroomClass[] {
  return doc.classes.filter((c) => !c.archivedAt);
}

export function activeSeatingPlan(c: HomeroomClass): SeatingPlan {
  return c.seatingPlans.find((p) => p.id === c.activeSeatingPlanId) ?? c.seatingPlans[0]!;
}

export function replaceClass(doc: HomeroomDocument, next: HomeroomClass): HomeroomDocument {
  return {
    ...doc,
    classes: doc.classes.map((c) => (c.id === next.id ? { ...next, updatedAt: nowTimestamp() } : c)),
  };
}

export function addRecentArtifact(
  doc: HomeroomDocument,
  entry: { classId: string; kind: ArtifactKind; title: string; detail: string },
): HomeroomDocument {
  const artifact: RecentArtifact = { id: newId('artifact'), ...entry, createdAt: nowTimestamp() };
  return { ...doc, recentArtifacts: [artifact, ...doc.recentArtifacts].slice(0, RECENT_ARTIFACT_LIMIT) };
}

export function classLabel(c: Pick<HomeroomClass, 'schoolYear' | 'semester' | 'grade' | 'className'>): string {
  return `${c.schoolYear}${c.semester}\uFF5C${c.grade}${c.className}`;
}

export function classFolderName(c: Pick<HomeroomClass, 'schoolYear' | 'semester' | 'grade' | 'className'>): string {
  return `${c.schoolYear}${c.semester}_${c.grade}${c.className}`.replace(/[\\/:*?"<>|]/g, '-');
}

export function studentRoleText(c: HomeroomClass, studentId: string): string {
  const names: string[] = [];
  for (const [role, ids] of Object.entries(c.cadres)) {
    if (Array.isArray(ids) && ids.includes(studentId) && !names.includes(role)) names.push(role);
  }
  const own = text(c.students.find((s) => s.id === studentId)?.role).trim();
  if (own !== '' && !names.includes(own)) names.push(own);
  return names.join('、');
}

// The class without the given students and without every place that refers to them.
// Records that only name them (events, daily records, memories) keep their names.
export function removeStudents(c: HomeroomClass, studentIds: readonly string[]): HomeroomClass {
  const gone = new Set(studentIds);
  const keep = (ids: unknown): string[] => idList(ids, false).filter((id) => !gone.has(id));
  return {
    ...c,
    students: c.students.filter((s) => !gone.has(s.id)),
    seatingPlans: c.seatingPlans.map((p) => {
      const seats: Record<string, string> = {};
      for (const [key, id] of Object.entries(p.seats)) if (!gone.has(id)) seats[key] = id;
      return {
        ...p,
        seats,
        lockedStudentIds: p.lockedStudentIds.filter((id) => !gone.has(id)),
        rules: { ...p.rules, forbiddenPairs: list<unknown>(p.rules.forbiddenPairs).filter((pair) => !(Array.isArray(pair) && pair.some((id) => gone.has(id as string)))) as string[][] },
      };
    }),
    groupPlans: c.groupPlans.map((g) => ({
      ...g,
      groups: list<StudentGroup>(g.groups).map((group) => ({ ...group, memberIds: keep(group.memberIds) })),
    })),
    dutyPlans: c.dutyPlans.map((d) => ({
      ...d,
      assignments: list<DutyAssignment>(d.assignments).map((a) => {
        const roles: Record<string, string[]> = {};
        for (const [post, ids] of Object.entries(isObject(a.roles) ? a.roles : {})) roles[post] = keep(ids);
        return { ...a, roles };
      }),
    })),
    cadres: Object.fromEntries(
      Object.entries(c.cadres)
        .map(([role, ids]) => [role, keep(ids)] as const)
        .filter(([, ids]) => ids.length > 0),
    ),
    subjectRepresentatives: Object.fromEntries(
      Object.entries(isObject(c.subjectRepresentatives) ? c.subjectRepresentatives : {}).map(([subject, ids]) => [
        subject,
        keep(ids),
      ]),
    ),
  };
}

// ---- merge with phone changes --------------------------------------------------------

const MERGED_LISTS = ['studentDailyRecords', 'studentEvents', 'classFundTransactions', 'pointRewards'] as const;

function stamp(r: unknown): string {
  return isObject(r) ? text(r.updatedAt) : '';
}

function recordId(r: unknown): unknown {
  return isObject(r) ? r.id : undefined;
}

export function mergeRecordLists<T>(local: readonly T[], stored: readonly T[], storedClassUpdatedAt: string): T[] {
  const out: T[] = [];
  const localIds = new Set(local.map(recordId));
  for (const l of local) {
    const s = stored.find((x) => recordId(x) === recordId(l));
    if (s !== undefined) out.push(stamp(l) > stamp(s) ? l : s);
    else if (stamp(l) > storedClassUpdatedAt) out.push(l);
  }
  for (const s of stored) if (!localIds.has(recordId(s))) out.push(s);
  return out;
}

export function mergeHomeroomDocuments(local: HomeroomDocument, stored: HomeroomDocument): HomeroomDocument {
  const storedById = new Map(stored.classes.map((c) => [c.id, c]));
  const classes = local.classes.map((l) => {
    const s = storedById.get(l.id);
    if (!s) return l;
    const merged = { ...s, ...l } as HomeroomClass;
    const t = text(s.updatedAt);
    for (const key of MERGED_LISTS) {
      (merged as Json)[key] = mergeRecordLists(list(l[key]), list(s[key]), t);
    }
    return merged;
  });
  const localIds = new Set(local.classes.map((c) => c.id));
  for (const s of stored.classes) if (!localIds.has(s.id)) classes.push(s);
  return { ...stored, ...local, classes };
}

// ---- backup file ---------------------------------------------------------------------

export function backupDocument(doc: HomeroomDocument, exportedAt = nowTimestamp()): Uint8Array {
  const value = { ...doc, exportedAt, product: BACKUP_PRODUCT };
  return new TextEncoder().encode(JSON.stringify(value, null, 2));
}

export class InvalidBackupError extends Error {
  constructor() {
    super(INVALID_BACKUP_MESSAGE);
    this.name = 'InvalidBackupError';
  }
}

// The document a backup file restores; throws InvalidBackupError for anything else.
export function restoreBackup(bytes: Uint8Array | string, teacherName = DEFAULT_TEACHER_NAME): HomeroomDocument {
  let value: unknown;
  try {
    value = JSON.parse(typeof bytes === 'string' ? bytes : new TextDecoder().decode(bytes));
  } catch {
    throw new InvalidBackupError();
  }
  if (!isObject(value) || value.schemaVersion !== 1 || !Array.isArray(value.classes)) throw new InvalidBackupError();
  return normalizeHomeroomDocument(value, teacherName);
}

// ---- reading students ----------------------------------------------------------------

const numberCollator = new Intl.Collator('zh-CN', { numeric: true });

// Students by student number (numeric text collation), then by name.
export function sortedStudents(students: readonly HomeroomStudent[]): HomeroomStudent[] {
  return [...students].sort(
    (a, b) => numberCollator.compare(text(a.studentNumber), text(b.studentNumber)) || compareZh(text(a.name), text(b.name)),
  );
}

export function studentNameMap(students: readonly HomeroomStudent[], ids: readonly string[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const id of ids) {
    const s = students.find((x) => x.id === id);
    if (s) out[id] = s.name;
  }
  return out;
}
