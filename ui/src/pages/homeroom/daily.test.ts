import { describe, expect, it } from 'vitest';
import type { ClassFundTransaction, HomeroomStudent } from '../../documents/homeroom';
import {
  buildRecord,
  composerOf,
  composerValid,
  createFundTransaction,
  createReward,
  dayTotals,
  emptyComposer,
  formatMoney,
  fundBalance,
  liveRewards,
  parseMoney,
  pointBalance,
  recordPoints,
  recordSummary,
  redeemTotals,
  shortOfPoints,
  sortFundTransactions,
  toggleGroup,
  type DailyRecord,
  type PointReward,
} from './daily';

const student = (id: string, name: string): HomeroomStudent => ({ id, name, gender: 'unknown', studentNumber: '', note: '', tags: [] });
const roster = [student('a', '甲'), student('b', '乙')];

function rec(patch: Partial<DailyRecord>): DailyRecord {
  return { id: 'r', type: 'points', date: '2026-03-02', studentIds: ['a'], studentNames: {}, content: '', createdAt: '', updatedAt: '', ...patch };
}

describe('points of records', () => {
  it.each<[string, Partial<DailyRecord>, number]>([
    ['plus points', { type: 'points', pointsDirection: 'plus', pointsValue: 5 }, 5],
    ['minus points', { type: 'points', pointsDirection: 'minus', pointsValue: 2 }, -2],
    ['an exchange', { type: 'redeem', pointsDirection: 'minus', pointsValue: 3 }, -3],
    ['an award without direction', { type: 'award', pointsValue: 3 }, 3],
    ['an award with minus', { type: 'award', pointsDirection: 'minus', pointsValue: 3 }, 0],
    ['a negative value counts 0', { type: 'points', pointsValue: -4 }, 0],
    ['a value that is no number counts 0', { type: 'points', pointsValue: 'x' as unknown as number }, 0],
    ['homework carries no points', { type: 'homework', pointsValue: 9 }, 0],
  ])('%s', (_name, patch, points) => {
    expect(recordPoints(rec(patch))).toBe(points);
  });

  const records = [
    rec({ id: 'p5', pointsDirection: 'plus', pointsValue: 5 }),
    rec({ id: 'm2', pointsDirection: 'minus', pointsValue: 2 }),
    rec({ id: 'x2', type: 'redeem', pointsDirection: 'minus', pointsValue: 2, studentIds: ['a', 'b'] }),
  ];

  it('the balance leaves out the record being edited', () => {
    expect(pointBalance('a', records)).toBe(1);
    expect(pointBalance('a', records, 'x2')).toBe(3);
    expect(pointBalance('b', records)).toBe(-2);
  });

  it('exchange totals count records, students and points', () => {
    expect(redeemTotals(records)).toEqual({ count: 1, students: 2, points: 4 });
  });

  it('an exchange for two students cannot be saved when one is short, and names that student', () => {
    const reward: PointReward = { id: 'w', name: '免作业卡', cost: 1, createdAt: '', updatedAt: '', archivedAt: null };
    const form = { ...emptyComposer('2026-03-02', 'redeem'), studentIds: ['a', 'b'], rewardId: 'w' };
    const earned = [rec({ id: 'p1', pointsDirection: 'plus', pointsValue: 1 })];
    expect(shortOfPoints(form, earned, [reward], roster)).toEqual(['乙']);
    expect(composerValid(form, earned, [reward], roster)).toBe(false);
    expect(composerValid({ ...form, studentIds: ['a'] }, earned, [reward], roster)).toBe(true);
  });
});

describe('the composer', () => {
  const today = '2026-03-02';
  it.each<[string, Partial<ReturnType<typeof emptyComposer>>, boolean]>([
    ['no student', { content: '练习册' }, false],
    ['homework without title', { studentIds: ['a'] }, false],
    ['homework with title', { studentIds: ['a'], content: '练习册' }, true],
    ['attendance needs no content', { type: 'attendance', studentIds: ['a'] }, true],
    ['points of 0', { type: 'points', studentIds: ['a'], content: '发言', pointsValue: 0 }, false],
    ['an exchange without reward', { type: 'redeem', studentIds: ['a'] }, false],
  ])('%s', (_name, patch, valid) => {
    expect(composerValid({ ...emptyComposer(today), ...patch }, [], [], roster)).toBe(valid);
  });

  it('an attendance record takes its label as content and only its own fields', () => {
    const r = buildRecord({ ...emptyComposer(today), type: 'attendance', attendanceStatus: 'sick_leave', studentIds: ['a', 'gone'], note: ' ' }, roster, []);
    expect(r).toMatchObject({ type: 'attendance', content: '病假', attendanceStatus: 'sick_leave', studentNames: { a: '甲', gone: '学生' } });
    expect(r.id).toMatch(/^daily-/);
    for (const key of ['homeworkStatus', 'pointsDirection', 'pointsValue', 'pointsCategory', 'rewardId', 'note']) expect(r).not.toHaveProperty(key);
    expect(dayTotals([r], today)).toMatchObject({ leave: 2, late: 0 });
    expect(dayTotals([r], '2026-03-03').leave).toBe(0);
  });

  it('an exchange takes the reward name, its cost and the minus direction; an edit keeps id and creation time', () => {
    const reward: PointReward = { id: 'w', name: '免作业卡', cost: 4, createdAt: '', updatedAt: '', archivedAt: null };
    const old = rec({ id: 'keep', createdAt: '2026-01-01T00:00:00.000Z' });
    const r = buildRecord({ ...emptyComposer(today, 'redeem'), studentIds: ['a'], rewardId: 'w', content: 'x' }, roster, [reward], old);
    expect(r).toMatchObject({ id: 'keep', createdAt: '2026-01-01T00:00:00.000Z', content: '免作业卡', pointsDirection: 'minus', pointsValue: 4, rewardId: 'w' });
  });

  it('an award is edited as points, with the category 获奖 when it has none', () => {
    const form = composerOf(rec({ type: 'award', pointsValue: 3, content: '演讲比赛' }));
    expect(form).toMatchObject({ type: 'points', pointsCategory: '获奖', pointsValue: 3, content: '演讲比赛' });
  });

  it.each<[Partial<DailyRecord>, string]>([
    [{ type: 'attendance', attendanceStatus: 'late' }, '迟到'],
    [{ type: 'attendance' }, '缺勤'],
    [{ type: 'points', content: '', pointsCategory: '班级服务', pointsDirection: 'minus', pointsValue: 2 }, '班级服务 −2分'],
    [{ type: 'points', content: '', pointsCategory: '', pointsValue: 1 }, '行为记录 +1分'],
    [{ type: 'redeem', content: '', pointsValue: 5 }, '兑换 奖励 −5分'],
    [{ type: 'award', content: '', awardLevel: '市级' }, '获奖记录 · 市级'],
    [{ type: 'homework', content: '' }, '作业'],
  ])('summary of %j', (patch, text) => {
    expect(recordSummary(rec(patch))).toBe(text);
  });

  it('a day sums points of plus records and minus records with exchanges', () => {
    const records = [
      rec({ pointsDirection: 'plus', pointsValue: 2, studentIds: ['a', 'b'] }),
      rec({ type: 'award', pointsDirection: 'plus', pointsValue: 3 }),
      rec({ pointsDirection: 'minus', pointsValue: 1 }),
      rec({ type: 'redeem', pointsDirection: 'minus', pointsValue: 4 }),
      rec({ type: 'homework', homeworkStatus: 'missing', studentIds: ['a', 'b'] }),
      rec({ type: 'homework', homeworkStatus: 'late' }),
    ];
    expect(dayTotals(records, '2026-03-02')).toEqual({ missingHomework: 2, leave: 0, late: 0, plus: 7, minus: 5 });
  });

  it('a group click selects all its members, or deselects them when all are selected', () => {
    expect(toggleGroup(['x', 'a'], ['a', 'b'])).toEqual(['x', 'a', 'b']);
    expect(toggleGroup(['x', 'a', 'b'], ['a', 'b'])).toEqual(['x']);
  });

  it('rewards round their cost to at least 1; archived ones are hidden', () => {
    const r = createReward({ name: ' 小红花 ', cost: 0.4, note: ' ' });
    expect(r).toMatchObject({ name: '小红花', cost: 1, archivedAt: null });
    expect(r).not.toHaveProperty('note');
    expect(liveRewards([r, { ...r, id: 'old', archivedAt: 'x' }]).map((x) => x.id)).toEqual([r.id]);
  });
});

describe('the class fund', () => {
  it.each<[string, number | null]>([
    ['1,234.567', 1234.57],
    [' 12.5 ', 12.5],
    ['0', null],
    ['-5', null],
    ['abc', null],
    ['', null],
  ])('parseMoney(%j)', (text, amount) => {
    expect(parseMoney(text)).toBe(amount);
  });

  it('the balance counts live transactions only', () => {
    const income = createFundTransaction({ date: '2026-03-01', direction: 'income', amount: 100, note: ' 班费收取 ' });
    const expense = createFundTransaction({ date: '2026-03-02', direction: 'expense', amount: 30.5, note: '' });
    const deleted: ClassFundTransaction = { ...expense, id: 'gone', amount: 1000, deletedAt: '2026-03-03T00:00:00.000Z' };
    expect(income.note).toBe('班费收取');
    expect(`¥ ${formatMoney(fundBalance([income, expense, deleted]))}`).toBe('¥ 69.50');
    expect(formatMoney(1234.5)).toBe('1,234.50');
    expect(formatMoney(-3)).toBe('-3.00');
  });

  it('sorts by date, then by creation, newest first', () => {
    const t = (id: string, date: string, createdAt: string) =>
      ({ ...createFundTransaction({ date, direction: 'income', amount: 1, note: '' }), id, createdAt }) as ClassFundTransaction;
    const sorted = sortFundTransactions([t('a', '2026-03-01', '2'), t('b', '2026-03-02', '1'), t('c', '2026-03-01', '3')]);
    expect(sorted.map((x) => x.id)).toEqual(['b', 'c', 'a']);
  });
});
