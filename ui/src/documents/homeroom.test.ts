import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeCore, useBridgeCore } from '../shell/bridge';
import type { CallAnswer, Transport } from '../shell/host';
import {
  DEFAULT_CADRE_ROLES,
  HOMEROOM_CHANGED_EVENT,
  INVALID_BACKUP_MESSAGE,
  REPRESENTATIVE_SUBJECTS,
  activeClass,
  activeSeatingPlan,
  addRecentArtifact,
  backupDocument,
  classFolderName,
  classLabel,
  createClass,
  homeroomStore,
  mergeHomeroomDocuments,
  normalizeFundTransaction,
  normalizeHomeroomDocument,
  removeStudents,
  restoreBackup,
  sortedStudents,
  studentRoleText,
  type HomeroomClass,
  type HomeroomDocument,
  type HomeroomStudent,
} from './homeroom';

const SUBJECT_ROLES = REPRESENTATIVE_SUBJECTS.map((s) => `${s}课代表`);

// A stored document holding the given classes (as raw JSON).
function stored(classes: unknown[], extra: Record<string, unknown> = {}): unknown {
  return { schemaVersion: 1, classes, ...extra };
}

function normalizedClass(raw: Record<string, unknown>): HomeroomClass {
  return normalizeHomeroomDocument(stored([{ id: 'c1', ...raw }])).classes[0]!;
}

describe('documents that load as empty', () => {
  it.each<[string, unknown]>([
    ['null', null],
    ['a list', []],
    ['a text', '{"schemaVersion":1}'],
    ['schemaVersion 2', { schemaVersion: 2, classes: [{ id: 'c1' }] }],
    ['schemaVersion as text', { schemaVersion: '1', classes: [{ id: 'c1' }] }],
    ['no classes', { schemaVersion: 1, activeClassId: 'c1', recentArtifacts: [{ id: 'a' }] }],
    ['classes not a list', { schemaVersion: 1, classes: { c1: {} } }],
  ])('%s', (_name, value) => {
    expect(normalizeHomeroomDocument(value)).toEqual({
      schemaVersion: 1,
      activeClassId: '',
      classes: [],
      recentArtifacts: [],
    });
  });

  it('an empty class list keeps at most 30 recent artifacts and drops other top-level keys', () => {
    const artifacts = Array.from({ length: 35 }, (_, i) => ({ id: `a${i}` }));
    const doc = normalizeHomeroomDocument(stored([], { recentArtifacts: artifacts, activeClassId: 'x', extra: 1 }));
    expect(Object.keys(doc)).toEqual(['schemaVersion', 'activeClassId', 'classes', 'recentArtifacts']);
    expect(doc.activeClassId).toBe('');
    expect(doc.recentArtifacts.map((a) => a.id)).toEqual(artifacts.slice(0, 30).map((a) => a.id));
  });
});

describe('class normalisation', () => {
  it('fills every default and keeps the class’s own keys and values', () => {
    const c = normalizeHomeroomDocument(stored([{ id: 'c1', grade: '七年级', ownKey: { a: 1 } }]), '王老师').classes[0]!;
    expect(c).toMatchObject({
      id: 'c1',
      schoolYear: '2026—2027学年',
      semester: '第一学期',
      grade: '七年级',
      className: '（1）班',
      teacherName: '王老师',
      students: [],
      archivedAt: null,
      bootstrapCompletedAt: null,
      resourcesFolderReady: false,
      cadres: {},
      subjectRepresentatives: {},
      ownKey: { a: 1 },
    });
    expect(c.cadreRoles).toEqual([...DEFAULT_CADRE_ROLES]);
    expect(c.cadreRoles).toHaveLength(18);
  });

  it('a class without seating plans gains one default plan that is active', () => {
    const c = normalizedClass({ seatingPlans: [] });
    expect(c.seatingPlans).toHaveLength(1);
    const plan = c.seatingPlans[0]!;
    expect(plan).toMatchObject({
      name: '第一份座位表',
      rows: 6,
      columns: 8,
      aisleAfter: [4],
      flipped: false,
      disabledSeatKeys: [],
      seats: {},
      lockedStudentIds: [],
      rules: {
        alternateGender: true,
        tallToBack: true,
        visionToFront: true,
        keepLocked: true,
        avoidPairs: false,
        forbiddenPairs: [],
      },
    });
    expect(plan.id).toMatch(/^seat-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(c.activeSeatingPlanId).toBe(plan.id);
  });

  it('a seat on a fixed empty seat is removed with the lock of its student', () => {
    const c = normalizedClass({
      seatingPlans: [
        {
          id: 'p1',
          name: '座位方案2',
          disabledSeatKeys: ['0-1', '0-1'],
          seats: { '0-0': 's1', '0-1': 's2' },
          lockedStudentIds: ['s1', 's2', 's9'],
          flipped: 'yes',
        },
      ],
      activeSeatingPlanId: 'gone',
    });
    const plan = c.seatingPlans[0]!;
    expect(plan.disabledSeatKeys).toEqual(['0-1']);
    expect(plan.seats).toEqual({ '0-0': 's1' });
    expect(plan.lockedStudentIds).toEqual(['s1']);
    expect(plan.flipped).toBe(false);
    expect(plan.name).toBe('座位方案2');
    expect(c.activeSeatingPlanId).toBe('p1');
  });

  it('stored rules replace the defaults as a whole; missing flags read as false', () => {
    const plan = normalizedClass({ seatingPlans: [{ id: 'p1', rules: { tallToBack: true } }] }).seatingPlans[0]!;
    expect(plan.rules).toEqual({
      alternateGender: false,
      tallToBack: true,
      visionToFront: false,
      keepLocked: false,
      avoidPairs: false,
      forbiddenPairs: [],
    });
  });

  it.each<[string, unknown, string[]]>([
    ['repeats and empty entries', ['班长', '班长', ''], ['班长', ...SUBJECT_ROLES]],
    ['a missing subject role is appended in subject order', ['数学课代表', '班长'], ['数学课代表', '班长', ...SUBJECT_ROLES.filter((r) => r !== '数学课代表')]],
    ['an empty list gives the defaults', [], [...DEFAULT_CADRE_ROLES]],
    ['a list of only empty texts gives the defaults', [''], [...DEFAULT_CADRE_ROLES]],
    ['not a list gives the defaults', '班长', [...DEFAULT_CADRE_ROLES]],
  ])('cadre roles: %s', (_name, cadreRoles, expected) => {
    expect(normalizedClass({ cadreRoles }).cadreRoles).toEqual(expected);
  });

  it('cadres: a text becomes a list of one, empty roles and repeats go', () => {
    expect(
      normalizedClass({ cadres: { 班长: 's1', 学习委员: '', 体育委员: ['s2', 's2', '', 3], 文艺委员: null } }).cadres,
    ).toEqual({ 班长: ['s1'], 体育委员: ['s2'] });
  });

  it('duty posts: a text becomes a list of one, null an empty list, only weekday and roles survive', () => {
    const c = normalizedClass({
      dutyPlans: [
        { id: 'd1', name: '一周值日表', assignments: [{ weekday: '周一', roles: { 扫地: 's1', 拖地: null, 擦黑板: ['s2', ''] }, extra: 1 }] },
        { id: 'd2' },
      ],
    });
    expect(c.dutyPlans[0]!.assignments).toEqual([{ weekday: '周一', roles: { 扫地: ['s1'], 拖地: [], 擦黑板: ['s2'] } }]);
    expect(c.dutyPlans[0]!.name).toBe('一周值日表');
    expect(c.dutyPlans[1]!.assignments).toEqual([]);
  });

  it('memories have their lists, names and featured flag', () => {
    const m = normalizedClass({ memories: [{ id: 'm1', title: '春游', tags: 'x', featured: 1 }] }).memories[0]!;
    expect(m).toEqual({ id: 'm1', title: '春游', studentIds: [], tags: [], photos: [], studentNames: {}, featured: false });
  });

  it('lists that are not lists become empty; their entries stay as they are', () => {
    const student = { id: 's1', name: '张三' };
    const c = normalizedClass({ students: [student], studentEvents: 'x', pointRewards: null, groupPlans: {} });
    expect(c.students).toEqual([student]);
    expect(c.studentEvents).toEqual([]);
    expect(c.pointRewards).toEqual([]);
    expect(c.groupPlans).toEqual([]);
  });
});

describe('fund transactions', () => {
  const base = { id: 'f1', date: '2026-03-01T08:00', direction: 'income', amount: 5 };
  it.each<[string, Record<string, unknown>, number | null]>([
    ['amount as text rounds to 2 decimals', { amount: '12.345' }, 12.35],
    ['1.005 rounds up', { amount: 1.005 }, 1.01],
    ['amount 0', { amount: 0 }, null],
    ['negative amount', { amount: -3 }, null],
    ['text that is no number', { amount: 'abc' }, null],
    ['empty text', { amount: '' }, null],
    ['infinite', { amount: Infinity }, null],
    ['other direction', { direction: 'refund' }, null],
    ['short date', { date: '2026-3-1' }, null],
    ['empty id', { id: '' }, null],
  ])('%s', (_name, patch, amount) => {
    const t = normalizeFundTransaction({ ...base, ...patch });
    if (amount === null) expect(t).toBeNull();
    else expect(t?.amount).toBe(amount);
  });

  it('a kept transaction has the full shape; dropped ones leave the list', () => {
    const c = normalizedClass({
      classFundTransactions: [{ ...base, note: 7, createdAt: 'c', updatedAt: 'u', deletedAt: 'd' }, { ...base, amount: 0 }, 'x'],
    });
    expect(c.classFundTransactions).toEqual([
      { schemaVersion: 1, id: 'f1', date: '2026-03-01', direction: 'income', amount: 5, note: '', createdAt: 'c', updatedAt: 'u', deletedAt: 'd' },
    ]);
  });
});

describe('class timetable', () => {
  it('keeps the first 16 periods and fixes sessions and rows', () => {
    const periods = Array.from({ length: 20 }, (_, i) => ({ start: `0${i}:00`, end: '', session: 'evening', label: 'x' }));
    const s = normalizedClass({ classSchedule: { periods, classes: [['语文', '数学', 3]], lunchStart: '', showMorningReading: 'true' } })
      .classSchedule;
    expect(s.periods).toHaveLength(16);
    expect(s.periods[2]).toEqual({ start: '02:00', end: '', session: 'morning' });
    expect(s.periods[6]!.session).toBe('afternoon');
    expect(s.classes).toHaveLength(16);
    expect(s.classes[0]).toEqual(['语文', '数学', '', '', '']);
    expect(s.classes[15]).toEqual(['', '', '', '', '']);
    expect(s.lunchStart).toBe('11:45');
    expect(s.showMorningReading).toBe(false);
    expect(s.morningReading).toEqual(['', '', '', '', '']);
  });

  it.each<[string, unknown]>([
    ['not an object', 'x'],
    ['no periods', {}],
  ])('%s gives the nine default periods', (_name, classSchedule) => {
    const s = normalizedClass({ classSchedule }).classSchedule;
    expect(s.periods.map((p) => `${p.start}-${p.end}`)).toEqual([
      '08:10-08:55',
      '09:05-09:50',
      '10:00-10:45',
      '10:55-11:45',
      '13:00-13:45',
      '13:55-14:45',
      '14:55-15:40',
      '15:50-16:35',
      '16:55-18:00',
    ]);
    expect(s.periods.map((p) => p.session)).toEqual([...Array(4).fill('morning'), ...Array(5).fill('afternoon')]);
    expect(s.classes).toHaveLength(9);
  });
});

describe('the active class', () => {
  const a = { id: 'a', archivedAt: '2026-01-01T00:00:00.000Z' };
  const b = { id: 'b' };
  const c = { id: 'c' };
  it.each<[string, unknown[], string, string]>([
    ['a stored open class stays active', [a, b, c], 'c', 'c'],
    ['an archived one gives way to the first open class', [a, b, c], 'a', 'b'],
    ['an unknown id gives the first open class', [a, b, c], 'zzz', 'b'],
    ['every class archived gives the empty text', [a], 'a', ''],
  ])('%s', (_name, classes, stored_, expected) => {
    expect(normalizeHomeroomDocument(stored(classes, { activeClassId: stored_ })).activeClassId).toBe(expected);
  });

  it('activeClass falls back to the first class, archived or not', () => {
    const doc = normalizeHomeroomDocument(stored([a]));
    expect(activeClass(doc)?.id).toBe('a');
    expect(activeClass(normalizeHomeroomDocument(null))).toBeUndefined();
  });
});

function studentsClass(): HomeroomClass {
  const c = createClass();
  const student = (id: string, name: string): HomeroomStudent => ({ id, name, gender: 'unknown', studentNumber: '', note: '', tags: [] });
  return {
    ...c,
    students: [student('s1', '张三'), student('s2', '李四'), student('s3', '王五')],
    seatingPlans: [
      {
        ...c.seatingPlans[0]!,
        seats: { '0-0': 's1', '0-1': 's2' },
        lockedStudentIds: ['s1', 's2'],
        rules: { ...c.seatingPlans[0]!.rules, forbiddenPairs: [['s1', 's3'], ['s2', 's3']] },
      },
    ],
    groupPlans: [{ id: 'g', name: '学习小组', groupSize: 2, balancedGender: true, randomize: false, updatedAt: '', groups: [{ id: 'g1', name: '第1组', memberIds: ['s1', 's2'] }] }],
    dutyPlans: [
      {
        id: 'd',
        name: '一周值日表',
        weekdays: ['周一'],
        roles: ['扫地', '拖地'],
        peoplePerDay: 2,
        excludeCadres: false,
        fixedLeader: false,
        updatedAt: '',
        assignments: [{ weekday: '周一', roles: { 扫地: 's1' as unknown as string[], 拖地: ['s1', 's3'] } }],
      },
    ],
    cadres: { 班长: ['s1'], 学习委员: ['s1', 's2'] },
    subjectRepresentatives: { 数学: ['s1'] },
    studentEvents: [{ id: 'e1', studentIds: ['s1'], studentNames: { s1: '张三' } }],
    studentDailyRecords: [{ id: 'r1', studentId: 's1', studentNames: { s1: '张三' } }],
  };
}

describe('removing students', () => {
  it('clears seat, lock, pairs, groups, duty posts and roles, and keeps the records that name them', () => {
    const before = studentsClass();
    const c = removeStudents(before, ['s1']);
    expect(c.students.map((s) => s.id)).toEqual(['s2', 's3']);
    const plan = c.seatingPlans[0]!;
    expect(plan.seats).toEqual({ '0-1': 's2' });
    expect(plan.lockedStudentIds).toEqual(['s2']);
    expect(plan.rules.forbiddenPairs).toEqual([['s2', 's3']]);
    expect(c.groupPlans[0]!.groups[0]!.memberIds).toEqual(['s2']);
    expect(c.dutyPlans[0]!.assignments[0]!.roles).toEqual({ 扫地: [], 拖地: ['s3'] });
    expect(c.cadres).toEqual({ 学习委员: ['s2'] });
    expect(c.subjectRepresentatives).toEqual({ 数学: [] });
    expect(c.studentEvents).toEqual(before.studentEvents);
    expect(c.studentDailyRecords).toEqual(before.studentDailyRecords);
  });

  it('role text joins cadre roles and the student’s own role without repeats', () => {
    const c = studentsClass();
    c.students[0] = { ...c.students[0]!, role: ' 班长 ' };
    c.students[1] = { ...c.students[1]!, role: '图书管理员' };
    expect(studentRoleText(c, 's1')).toBe('班长、学习委员');
    expect(studentRoleText(c, 's2')).toBe('学习委员、图书管理员');
    expect(studentRoleText(c, 's3')).toBe('');
  });
});

describe('merging with the stored document', () => {
  const T = '2026-03-01T10:00:00.000Z';
  const before = '2026-03-01T09:00:00.000Z';
  const after = '2026-03-01T11:00:00.000Z';

  function doc(classes: Partial<HomeroomClass>[], activeClassId = ''): HomeroomDocument {
    return { schemaVersion: 1, activeClassId, recentArtifacts: [], classes: classes as HomeroomClass[] };
  }

  it.each<[string, unknown[], unknown[], string[]]>([
    ['a local-only record newer than the stored class survives', [{ id: 'r1', updatedAt: after }], [], ['r1']],
    ['a local-only record older than the stored class is dropped', [{ id: 'r1', updatedAt: before }], [], []],
    ['a stored-only record is appended', [{ id: 'r1', updatedAt: after }], [{ id: 'r2', updatedAt: before }], ['r1', 'r2']],
  ])('%s', (_name, local, storedList, ids) => {
    const merged = mergeHomeroomDocuments(
      doc([{ id: 'c1', studentDailyRecords: local as never }]),
      doc([{ id: 'c1', updatedAt: T, studentDailyRecords: storedList as never }]),
    );
    expect(merged.classes[0]!.studentDailyRecords.map((r) => r.id)).toEqual(ids);
  });

  it('the newer of two versions wins; on equal times the stored one', () => {
    const merged = mergeHomeroomDocuments(
      doc([{ id: 'c1', studentEvents: [{ id: 'a', updatedAt: after, v: 'local' }, { id: 'b', updatedAt: T, v: 'local' }] }]),
      doc([{ id: 'c1', updatedAt: T, studentEvents: [{ id: 'a', updatedAt: T, v: 'stored' }, { id: 'b', updatedAt: T, v: 'stored' }] }]),
    );
    expect(merged.classes[0]!.studentEvents.map((r) => r.v)).toEqual(['local', 'stored']);
  });

  it('local keys win elsewhere; unknown classes on either side are kept', () => {
    const merged = mergeHomeroomDocuments(
      doc([{ id: 'c1', grade: '八年级' }, { id: 'local-only' }], 'c1'),
      doc([{ id: 'stored-only' }, { id: 'c1', grade: '七年级', className: '（3）班', updatedAt: T }], 'stored-only'),
    );
    expect(merged.activeClassId).toBe('c1');
    expect(merged.classes.map((c) => c.id)).toEqual(['c1', 'local-only', 'stored-only']);
    expect(merged.classes[0]).toMatchObject({ grade: '八年级', className: '（3）班', pointRewards: [], classFundTransactions: [] });
  });
});

describe('names and small helpers', () => {
  const c = { schoolYear: '2026—2027学年', semester: '第一学期', grade: '七年级', className: '（1/2）班' };
  it('classLabel joins with the full-width bar; classFolderName replaces characters files may not hold', () => {
    expect(classLabel(c)).toBe('2026—2027学年第一学期｜七年级（1/2）班');
    expect(classFolderName(c)).toBe('2026—2027学年第一学期_七年级（1-2）班');
    expect(classFolderName({ ...c, className: 'a\\b:c*d?e"f<g>h|i' })).toBe('2026—2027学年第一学期_七年级a-b-c-d-e-f-g-h-i');
  });

  it('recent artifacts are newest first and at most 30', () => {
    let doc = normalizeHomeroomDocument(null);
    for (let i = 0; i < 32; i++) doc = addRecentArtifact(doc, { classId: 'c', kind: 'seating', title: `t${i}`, detail: '' });
    expect(doc.recentArtifacts).toHaveLength(30);
    expect(doc.recentArtifacts[0]!.title).toBe('t31');
    expect(doc.recentArtifacts[0]!.id).toMatch(/^artifact-/);
  });

  it('the active seating plan falls back to the first plan', () => {
    const cls = createClass();
    expect(activeSeatingPlan({ ...cls, activeSeatingPlanId: 'none' }).id).toBe(cls.seatingPlans[0]!.id);
  });

  it('students sort by number with numeric collation, then by name', () => {
    const s = (id: string, studentNumber: string, name: string) => ({ id, name, studentNumber });
    expect(sortedStudents([s('a', '10', '甲'), s('b', '9', '乙'), s('c', '', '丙'), s('d', '9', '艾')]).map((x) => x.id)).toEqual([
      'c',
      'd',
      'b',
      'a',
    ]);
  });
});

describe('backup file', () => {
  it('round-trips through the backup format and drops the export keys', () => {
    const doc = normalizeHomeroomDocument(stored([{ id: 'c1', grade: '九年级' }]));
    const bytes = backupDocument(doc, '2026-03-01T00:00:00.000Z');
    const text = new TextDecoder().decode(bytes);
    expect(text.startsWith('{\n  "schemaVersion": 1,')).toBe(true);
    const parsed = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(parsed).slice(-2)).toEqual(['exportedAt', 'product']);
    expect(parsed.product).toBe('Quorvane Platform');
    const restored = restoreBackup(bytes);
    expect(restored).toEqual(normalizeHomeroomDocument(doc));
    expect(restored).not.toHaveProperty('product');
  });

  it.each<[string, string]>([
    ['not JSON', 'hello'],
    ['schemaVersion 2', '{"schemaVersion":2,"classes":[]}'],
    ['no class list', '{"schemaVersion":1}'],
  ])('refuses %s', (_name, text) => {
    expect(() => restoreBackup(new TextEncoder().encode(text))).toThrow(INVALID_BACKUP_MESSAGE);
  });
});

// A host that answers setting commands from one stored value.
class SettingsHost implements Transport {
  readonly kind = 'web' as const;
  readonly label = 'main';
  readonly token = 't';
  readonly assetBase = '';
  calls: { cmd: string; args: unknown }[] = [];
  constructor(
    public value: unknown,
    private readonly failSet = false,
  ) {}
  send(): Promise<string> {
    throw new Error('not used');
  }
  onPush(): void {}
  readonly call = (_id: number, cmd: string, args: unknown): Promise<CallAnswer> => {
    this.calls.push({ cmd, args });
    if (cmd === 'setting_get') {
      const data = this.value === undefined ? null : { key: 'homeroom.workspace.v1', value: this.value };
      return Promise.resolve({ resolved: true, value: { ok: true, data } });
    }
    if (this.failSet) {
      return Promise.resolve({ resolved: true, value: { ok: false, error: { code: 'DB', message: '写入失败。', retryable: false } } });
    }
    this.value = (args as { value: unknown }).value;
    return Promise.resolve({ resolved: true, value: { ok: true, data: null } });
  };
}

describe('the store', () => {
  afterEach(() => {
    useBridgeCore(null);
    vi.unstubAllGlobals();
  });

  function withHost(host: SettingsHost): EventTarget {
    useBridgeCore(new BridgeCore(host));
    const target = new EventTarget();
    vi.stubGlobal('window', target);
    return target;
  }

  it('loads nothing stored as the empty document and a stored value normalised with the teacher name', async () => {
    withHost(new SettingsHost(undefined));
    await expect(homeroomStore.load('李老师')).resolves.toEqual(normalizeHomeroomDocument(null));
    withHost(new SettingsHost(stored([{ id: 'c1' }])));
    const doc = await homeroomStore.load('李老师');
    expect(doc.classes[0]!.teacherName).toBe('李老师');
    expect(doc.activeClassId).toBe('c1');
  });

  it('saves the normalised document under its key and announces the change', async () => {
    const host = new SettingsHost(undefined);
    const target = withHost(host);
    const seen = vi.fn();
    target.addEventListener(HOMEROOM_CHANGED_EVENT, seen);
    const doc = { ...normalizeHomeroomDocument(stored([{ id: 'c1' }])), stray: 1 } as HomeroomDocument;
    await homeroomStore.save(doc);
    expect(host.calls.at(-1)).toMatchObject({ cmd: 'setting_set', args: { key: 'homeroom.workspace.v1' } });
    expect(Object.keys(host.value as object)).toEqual(['schemaVersion', 'activeClassId', 'classes', 'recentArtifacts']);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('a failed save passes its error on and announces nothing', async () => {
    const target = withHost(new SettingsHost(undefined, true));
    const seen = vi.fn();
    target.addEventListener(HOMEROOM_CHANGED_EVENT, seen);
    await expect(homeroomStore.save(normalizeHomeroomDocument(null))).rejects.toThrow('DB: 写入失败。');
    expect(seen).not.toHaveBeenCalled();
  });
});
