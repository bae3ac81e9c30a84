import { describe, expect, it } from 'vitest';
import type { GradeClassView, GradeRow } from './grades';
import {
  cellFor,
  classExamSeries,
  compareWithPrevious,
  countInBands,
  defaultBands,
  defaultTotalBands,
  filterAndSortBoard,
  formatNumber,
  formatPercent,
  isAnomalousRow,
  metricFullScore,
  previousExamView,
  rankRows,
  recentTrendOf,
  sanitiseBands,
  siblingClassViews,
  studentBoard,
  studentHistory,
  studentInsight,
  subjectsLabel,
  summarise,
  type StudentBoardRow,
  type StudentHistoryEntry,
} from './gradesStats';

type Cells = Record<string, number | 'absent' | 'missing' | undefined>;

function row(name: string, cells: Cells, number = ''): GradeRow {
  const bySubject: GradeRow['bySubject'] = {};
  for (const [s, v] of Object.entries(cells)) {
    if (v === undefined) continue;
    bySubject[s] = typeof v === 'number' ? { status: 'scored', score: v } : { status: v };
  }
  return { id: `r-${name}`, studentName: name, studentNumber: number, bySubject, note: '' };
}

let counter = 0;
function view(rows: GradeRow[], extra: Partial<GradeClassView> = {}): GradeClassView {
  counter += 1;
  const examId = extra.examId ?? `e${counter}`;
  const classId = extra.classId ?? `c${counter}`;
  return {
    id: `${examId}::${classId}`,
    examId,
    classId,
    title: `考试${counter}`,
    examKind: '平时',
    subjects: ['数学'],
    classLabel: '1班',
    examDate: '2025-03-01',
    fullScore: 100,
    fullScores: { 数学: 100 },
    passLineRatio: 0.6,
    excellentLineRatio: 0.9,
    rows,
    createdAt: `2025-01-01T00:00:${String(counter % 60).padStart(2, '0')}.000Z`,
    updatedAt: '2025-03-01T00:00:00.000Z',
    ...extra,
  };
}

describe('which scores count', () => {
  it('a view whose every score is 0 or missing has no figures but still ranks the zeros', () => {
    const v = view([row('甲', { 数学: 0 }), row('乙', { 数学: 'missing' }), row('丙', {})]);
    const s = summarise(v);
    expect(s).toMatchObject({ metric: '数学', total: 3, scoredCount: 0, average: null, median: null, max: null, min: null, passRate: null, excellentRate: null });
    expect(rankRows(v).map((r) => [r.name, r.rank, r.score])).toEqual([['甲', 1, 0]]);
  });

  it('scores 60, 70, 80, 90 of 100 with ratios 0.6 and 0.9', () => {
    const v = view([60, 70, 80, 90].map((n, i) => row(`s${i}`, { 数学: n })));
    expect(summarise(v)).toMatchObject({ average: 75, median: 75, max: 90, min: 60, passRate: 1, excellentRate: 0.25 });
    expect(summarise(v).buckets.map((b) => b.count)).toEqual([0, 1, 1, 1, 1]);
  });

  it('an incomplete total is left out of the summary but ranked with its partial sum', () => {
    const v = view([row('甲', { 数学: 90, 语文: 'missing' }), row('乙', { 数学: 50, 语文: 60 })], { subjects: ['数学', '语文'], fullScores: { 数学: 100, 语文: 100 } });
    const s = summarise(v);
    expect(s.metric).toBe('total');
    expect(s.scoredCount).toBe(1);
    expect(s.average).toBe(110);
    expect(rankRows(v).map((r) => [r.name, r.score, r.rank])).toEqual([['乙', 110, 1], ['甲', 90, 2]]);
  });

  it.each<[string, Cells, string[], boolean]>([
    ['complete', { 数学: 90, 语文: 80 }, ['数学', '语文'], false],
    ['one subject lacks a cell', { 数学: 90 }, ['数学', '语文'], true],
    ['a 0 score', { 数学: 0, 语文: 80 }, ['数学', '语文'], true],
    ['absent', { 数学: 'absent', 语文: 80 }, ['数学', '语文'], true],
    ['no subjects and no cells', {}, [], true],
    ['no subject list: its own cells decide', { 物理: 70 }, [], false],
  ])('anomalous row: %s', (_name, cells, subjects, expected) => {
    expect(isAnomalousRow(row('x', cells), subjects)).toBe(expected);
  });

  it('the total of a row without scored cells falls back to the stored total', () => {
    const r: GradeRow = { ...row('x', { 数学: 'missing' }), totalScore: 250, totalStatus: 'absent' };
    expect(cellFor(r, 'total')).toEqual({ score: 250, status: 'absent' });
    expect(cellFor(row('y', {}), 'total')).toEqual({ status: 'missing' });
    expect(cellFor(row('z', {}), '数学')).toEqual({ status: 'missing' });
  });

  it.each<[string, Partial<GradeClassView>, string, number]>([
    ['a subject with its own entry', { fullScores: { 数学: 150 } }, '数学', 150],
    ['a subject without entry takes the exam full score', { fullScore: 120, fullScores: {} }, '物理', 120],
    ['the total sums the subjects', { subjects: ['数学', '语文'], fullScores: { 数学: 150, 语文: 0.5 } }, 'total', 151],
    ['a total without subjects', { subjects: [], fullScore: 0.2 }, 'total', 1],
  ])('full score: %s', (_name, extra, metric, expected) => {
    expect(metricFullScore(view([], extra), metric)).toBe(expected);
  });
});

describe('score bands', () => {
  const bounds = (bands: Array<{ min: number; max: number }>) => bands.map((b) => [b.min, b.max]);

  it.each<[string, number, boolean, number[][]]>([
    ['subject 100', 100, false, [[0, 60], [60, 70], [70, 80], [80, 90], [90, 100]]],
    ['subject 150', 150, false, [[0, 110], [110, 120], [120, 130], [130, 140], [140, 150]]],
    ['total 300', 300, true, [[0, 240], [240, 250], [250, 260], [260, 270], [270, 300]]],
    ['45 points', 45, false, [[0, 10], [10, 20], [20, 30], [30, 40], [40, 45]]],
    ['1 point', 1, false, [[0, 1]]],
    ['50 points', 50, false, [[0, 10], [10, 20], [20, 30], [30, 40], [40, 50]]],
  ])('defaults for %s', (_name, full, total, expected) => {
    expect(bounds(defaultBands(full, total))).toEqual(expected);
  });

  it('labels the default bands and names the total variant', () => {
    expect(defaultBands(100)[0]!.label).toBe('0-60分');
    expect(defaultTotalBands(300)).toEqual(defaultBands(300, true));
  });

  it.each<[number, string | null]>([
    [100, '90-100分'], [90, '90-100分'], [89.5, '80-90分'], [0, '0-60分'], [105, null], [-1, null],
  ])('a score of %j falls in %s', (score, label) => {
    const counts = countInBands([score], defaultBands(100));
    expect(counts.filter((c) => c.count > 0).map((c) => c.label)).toEqual(label ? [label] : []);
  });

  it('sanitises custom bands', () => {
    expect(sanitiseBands([{ min: 80, max: 60, label: '' }], 100)).toEqual([{ min: 60, max: 80, label: '60-80分' }]);
    expect(sanitiseBands([{ min: 80, max: 60, label: ' 良好 ' }], 100)).toEqual([{ min: 60, max: 80, label: '良好' }]);
    expect(sanitiseBands([{ min: 0, max: 0, label: '' }], 100)).toEqual([{ min: 0, max: 100, label: '0-100分' }]);
    expect(sanitiseBands([], 100)).toEqual(defaultBands(100));
    expect(sanitiseBands([{ min: 50, max: 50 }], 100)).toEqual(defaultBands(100));
    expect(
      sanitiseBands([{ min: 'x' as unknown as number, max: 500 }, { min: 20, max: 30 }, { min: 0, max: 30 }], 100).map((b) => [b.min, b.max]),
    ).toEqual([[0, 30], [0, 100], [20, 30]]);
  });

  it('overlapping custom bands both count a score', () => {
    expect(countInBands([75], [{ min: 60, max: 80, label: 'a' }, { min: 70, max: 90, label: 'b' }]).map((c) => c.count)).toEqual([1, 1]);
  });
});

describe('ranking and comparison', () => {
  it('competition ranks with zh-CN name order among equals', () => {
    const v = view([row('赵', { 数学: 95 }), row('王', { 数学: 90 }), row('阿', { 数学: 95 }), row('陈', { 数学: 98 })]);
    expect(rankRows(v).map((r) => `${r.rank}${r.name}`)).toEqual(['1陈', '2阿', '2赵', '4王']);
  });

  it('counts improvement above 0.05 only and finds students by number first', () => {
    const before = view([row('甲', { 数学: 80 }, '01'), row('乙', { 数学: 70 }), row('丙', { 数学: 60 }), row('丁', { 数学: 50 })], { examDate: '2025-02-01' });
    const now = view(
      [row('甲改名', { 数学: 80.05 }, '01'), row('乙', { 数学: 75 }), row('丙', { 数学: 50 }), row('新', { 数学: 99 }), row('丁', { 数学: 'absent' })],
      { examDate: '2025-03-01' },
    );
    const c = compareWithPrevious([before, now], now);
    expect(c.previous?.id).toBe(before.id);
    expect([c.improved, c.declined]).toEqual([1, 1]);
    expect(c.averageDelta).toBeCloseTo((80.05 + 75 + 50 + 99) / 4 - 65);
    expect(compareWithPrevious([now], now)).toEqual({ improved: 0, declined: 0, averageDelta: null, metric: '数学' });
  });

  it('takes the previous view of the same class, the same date included, latest update winning', () => {
    const a = view([], { examDate: '2025-03-01', updatedAt: '2025-03-02' });
    const b = view([], { examDate: '2025-03-01', updatedAt: '2025-03-05' });
    const later = view([], { examDate: '2025-04-01' });
    const other = view([], { examDate: '2025-02-01', classLabel: '2班' });
    expect(previousExamView([a, b, later, other], a)?.id).toBe(b.id);
    expect(previousExamView([a, b, later, other], b)?.id).toBe(a.id);
    expect(previousExamView([a, b, later, other], later)?.id).toBe(b.id);
    expect(previousExamView([a, b, later, other], other)).toBeUndefined();
  });

  it('compares with the previous exam\'s own default metric when it lacks the subject', () => {
    const before = view([row('甲', { 语文: 70 })], { examDate: '2025-02-01', subjects: ['语文'] });
    const now = view([row('甲', { 数学: 80 })]);
    expect(compareWithPrevious([before, now], now)).toMatchObject({ improved: 1, averageDelta: 10 });
  });

  it('lists sibling classes of the same exam in zh-CN order', () => {
    const mine = view([], { examId: 'x', classId: 'a', classLabel: '2班' });
    const same = view([], { examId: 'x', classId: 'b', classLabel: '2班' });
    const z = view([], { examId: 'x', classId: 'c', classLabel: '张班' });
    const a = view([], { examId: 'x', classId: 'd', classLabel: '艾班' });
    const elsewhere = view([], { examId: 'y', classId: 'e', classLabel: '3班' });
    expect(siblingClassViews([mine, same, z, a, elsewhere], mine).map((v) => v.classLabel)).toEqual(['艾班', '张班']);
  });
});

describe('students across exams', () => {
  const two = { subjects: ['数学', '语文'], fullScores: { 数学: 100, 语文: 100 } };
  const e1 = view([row('甲', { 数学: 80, 语文: 70 }, '01'), row('乙', { 数学: 90, 语文: 90 }, '02')], { ...two, examId: 'E1', examDate: '2025-01-10', examKind: '期中' });
  const e2 = view([row('甲', { 数学: 95 }, '01'), row('乙', { 数学: 85 }, '02')], { examId: 'E2', examDate: '2025-02-10' });
  const e3 = view([row('甲同学', { 数学: 70, 语文: 90 }, '01'), row('乙', { 数学: 100, 语文: 100 }, '02'), row('丙', { 数学: 60, 语文: 60 })], { ...two, examId: 'E3', examDate: '2025-03-10', examKind: '期末' });
  const elsewhere = view([row('甲', { 数学: 10 }, '01')], { classLabel: '2班', examDate: '2025-02-20' });
  const all = [e3, elsewhere, e2, e1];

  it('the series of a class for a metric, oldest first', () => {
    expect(classExamSeries(all, '1班', '数学', '全部').map((v) => v.examId)).toEqual(['E1', 'E2', 'E3']);
    expect(classExamSeries(all, '1班', 'total', '全部').map((v) => v.examId)).toEqual(['E1', 'E3']);
    expect(classExamSeries(all, '1班', '数学', '期末').map((v) => v.examId)).toEqual(['E3']);
  });

  it('the history of one student, found by number across a rename', () => {
    const h = studentHistory(all, '1班', '数学', { studentNumber: '01', studentName: '甲' }, '全部');
    expect(h.map((e) => [e.examId, e.score, e.rank, e.scoreDelta, e.rankDelta, e.classAverage])).toEqual([
      ['E1', 80, 2, null, null, 85],
      ['E2', 95, 1, 15, 1, 90],
      ['E3', 70, 2, -25, -1, 230 / 3],
    ]);
  });

  it('the board against the member before the current one, and against a chosen baseline', () => {
    const board = studentBoard(all, '1班', '数学', 'E3');
    expect(board.map((r) => [r.key, r.rank, r.score, r.prevScore, r.scoreDelta, r.rankDelta])).toEqual([
      ['n:02', 1, 100, 85, 15, 1],
      ['n:01', 2, 70, 95, -25, -1],
      ['name:丙', 3, 60, null, null, null],
    ]);
    expect(board[1]!.trend).toEqual([80, 95, 70]);
    expect(board[1]!.volatility).toBe(20);
    expect(board[2]!.volatility).toBe(0);
    const vsFirst = studentBoard(all, '1班', '数学', 'E3::' + e3.classId, 'E1');
    expect(vsFirst.map((r) => r.scoreDelta)).toEqual([10, -10, null]);
    // The newest member when nothing is asked for; a baseline equal to it falls back.
    expect(studentBoard(all, '1班', '数学', null, 'E3').map((r) => r.prevScore)).toEqual([85, 95, null]);
    expect(studentBoard(all, '1班', '数学', 'E1').map((r) => r.prevScore)).toEqual([null, null]);
    expect(studentBoard(all, '9班', '数学')).toEqual([]);
  });

  function boardRow(name: string, rank: number, score: number, scoreDelta: number | null, rankDelta: number | null, volatility = 0): StudentBoardRow {
    return { key: `name:${name}`, name, studentNumber: '', rank, score, prevScore: null, scoreDelta, rankDelta, trend: [], history: [], volatility };
  }
  const rows = [boardRow('甲', 1, 95, 5, 0), boardRow('乙', 2, 90, -8, -1), boardRow('丙', 2, 90, 12, 3), boardRow('丁', 4, 70, null, null, 4), boardRow('戊', 5, 60, 0, 2)];
  const names = (list: StudentBoardRow[]) => list.map((r) => r.name).join('');

  it.each<[string, Parameters<typeof filterAndSortBoard>[1], Parameters<typeof filterAndSortBoard>[2], Parameters<typeof filterAndSortBoard>[3], string]>([
    ['all by score, high first; equal scores by rank then name', 'all', 'score', 'desc', '甲丙乙丁戊'],
    ['all by score, low first', 'all', 'score', 'asc', '戊丁丙乙甲'],
    ['all by rank, best first', 'all', 'rank', 'desc', '甲丙乙丁戊'],
    ['all by rank, asc puts the last rank first', 'all', 'rank', 'asc', '戊丁丙乙甲'],
    ['up by score', 'up', 'score', 'desc', '丙甲'],
    ['up by rank', 'up', 'rank', 'desc', '丙戊'],
    ['down by score', 'down', 'score', 'desc', '乙'],
    ['volatile by score uses the volatility where the change is 0', 'volatile', 'score', 'desc', '丙乙甲丁'],
    ['volatile by rank', 'volatile', 'rank', 'asc', '乙戊丙'],
  ])('%s', (_name, tab, sortBy, direction, expected) => {
    expect(names(filterAndSortBoard(rows, tab, sortBy, direction))).toBe(expected);
  });
});

describe('insight', () => {
  function entries(scores: Array<number | null>, ranks: Array<number | null> = []): StudentHistoryEntry[] {
    return scores.map((score, i) => {
      const prev = i > 0 ? scores[i - 1] : null;
      return {
        examId: `e${i}`, title: `第${i + 1}次`, examDate: '', examKind: '平时', score, status: 'scored', classAverage: null,
        rank: ranks[i] ?? null, scoreDelta: prev != null && score !== null ? score - prev : null, rankDelta: null,
      };
    });
  }

  it.each<[number[], string]>([
    [[70], '不足'], [[70, 70], '回升'], [[80, 70], '下滑'], [[85, 85, 85], '回升'], [[80, 90, 82], '平稳'], [[80, 90, 85], '回升'], [[90, 80, 86], '下滑'], [[90, 85, 80], '下滑'], [[1, 2, 60, 70, 65], '回升'],
  ])('trend of %j is %s', (scores, expected) => {
    expect(recentTrendOf(scores)).toBe(expected);
  });

  it('figures and bullets of a history', () => {
    const i = studentInsight(entries([70, 85.5, null, 60, 75], [5, 2, null, 9, 4]));
    // The gap after the missing score gives the fourth entry no change.
    expect(i).toMatchObject({ maxScore: 85.5, minScore: 60, rankRange: "2-9", recentAvg3: (85.5 + 60 + 75) / 3, maxUp: 15.5, maxUpLabel: '第1次 → 第2次', maxDown: null });
    expect(i.bullets).toEqual(['最大单次进步：+16（第1次 → 第2次）', '名次区间：2-9 名', '近 3 次趋势：下滑']);
    const down = studentInsight(entries([90, 80]));
    expect(down.bullets).toEqual(['最大单次退步：-10（第1次 → 第2次）', '近 3 次趋势：下滑']);
    expect(studentInsight([])).toMatchObject({ maxScore: null, average: null, rankRange: '—', recentTrend: '不足', bullets: [] });
  });
});

describe('formatting', () => {
  it.each<[number | null, number | undefined, string]>([
    [85.0, 1, '85'], [85.5, 1, '85.5'], [84.5, 0, '85'], [84.45, 1, '84.5'], [null, 1, '—'], [NaN, 1, '—'], [-0.2, 0, '0'], [-2.5, 0, '-2'], [1 / 3, undefined, '0.3'],
  ])('formatNumber(%j, %j) is %s', (value, decimals, text) => {
    expect(formatNumber(value, decimals)).toBe(text);
  });

  it.each<[number | null, string]>([[0.666, '67%'], [1, '100%'], [0, '0%'], [null, '—'], [Infinity, '—']])('formatPercent(%j) is %s', (value, text) => {
    expect(formatPercent(value)).toBe(text);
  });

  it.each<[string[], string]>([
    [[], '成绩'], [['数学'], '数学'], [['语文', '数学', '英语', '物理'], '语文、数学、英语、物理'], [['语文', '数学', '英语', '物理', '化学'], '语文、数学、英语 等5科'],
  ])('subjectsLabel of %j', (subjects, text) => {
    expect(subjectsLabel({ subjects })).toBe(text);
  });
});
