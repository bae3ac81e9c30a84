import { describe, expect, it } from 'vitest';
import { normalise } from '../../documents/grades';
import { cellFromInput, dateLabel, filterExams, INITIAL_FILTERS, passesTimeFilter, readFullScoreInput, readRankInput, subjectPalette } from './gradesUi';

describe('the time filter', () => {
  const jan15 = new Date(2025, 0, 15, 9, 0);
  const mar10 = new Date(2025, 2, 10, 9, 0);
  const oct1 = new Date(2025, 9, 1, 9, 0);

  it.each<[Date, string, boolean]>([
    [jan15, '2025-01-01', true],
    [jan15, '2025-01-31', true],
    [jan15, '2024-08-01', true],
    [jan15, '2024-12-31', true],
    [jan15, '2024-07-31', false],
    [jan15, '2025-02-01', false],
    [mar10, '2025-02-01', true],
    [mar10, '2025-07-31', true],
    [mar10, '2025-01-31', false],
    [mar10, '2025-08-01', false],
    [oct1, '2025-08-01', true],
    [oct1, '2025-07-31', false],
    [oct1, '2024-09-01', false],
    [oct1, 'not a date', true],
  ])('本学期 on %s keeps %s: %s', (now, date, expected) => {
    expect(passesTimeFilter(date, '本学期', now)).toBe(expected);
  });

  it.each<[string, string, boolean]>([
    ['近30天', '2025-02-09', true],
    ['近30天', '2025-02-07', false],
    ['近90天', '2024-12-11', true],
    ['近90天', '2024-12-09', false],
    ['本年', '2025-12-31', true],
    ['本年', '2024-12-31', false],
    ['全部时间', '1999-01-01', true],
  ])('%s on 10 March keeps %s: %s', (filter, date, expected) => {
    expect(passesTimeFilter(date, filter as '近30天', new Date(2025, 2, 10, 9, 0))).toBe(expected);
  });
});

describe('the exam filters', () => {
  const doc = normalise({
    exams: [
      { title: '高一期末联考', examKind: '??', examDate: '2025-01-10', classes: [{ classLabel: '1班', rows: [] }] },
      { title: '三月月考', examKind: '平时', examDate: '2025-03-01', classes: [{ classLabel: '2班', rows: [] }, { classLabel: '1班', rows: [] }] },
    ],
  });
  const titles = (f: Partial<typeof INITIAL_FILTERS>) => filterExams(doc.exams, { ...INITIAL_FILTERS, ...f }).map((e) => e.title);

  it.each<[Partial<typeof INITIAL_FILTERS>, string[]]>([
    [{ kind: '期末' }, ['高一期末联考']],
    [{ kind: '平时' }, ['三月月考']],
    [{ classLabel: '2班' }, ['三月月考']],
    [{ classLabel: '1班' }, ['三月月考', '高一期末联考']],
    [{ search: ' 月考 ' }, ['三月月考']],
    [{ search: '期中' }, []],
  ])('%j', (f, expected) => {
    expect(titles(f)).toEqual(expected);
  });
});

describe('page helpers', () => {
  it.each<[string, string]>([
    ['', '—'], ['2025-03-09', '2025-03-09（周日）'], ['2025-03-10T08:00', '2025-03-10（周一）'], ['2025-13-40', '2025-13-40'], ['上周', '上周'],
  ])('date label of %j', (date, label) => {
    expect(dateLabel(date)).toBe(label);
  });

  it.each<[string | null, string]>([
    ['数学', 'math'], ['高等数理', 'math'], ['作文', 'chinese'], ['日语', 'english'], ['道德与法治', 'politics'], ['总分', subjectPalette('total').key], [null, 'default'],
  ])('the palette of %j', (subject, key) => {
    expect(subjectPalette(subject).key).toBe(key);
  });

  it('other names hash into the first nine palettes', () => {
    // 音 U+97F3 = 38899, 乐 U+4E50 = 20048: (38899 × 1) mod 9 = 1, (1 + 20048 × 2) mod 9 = 2 → english.
    expect(subjectPalette('音乐').key).toBe('english');
  });

  it.each<[string, unknown]>([
    ['', { status: 'missing' }], ['0', { status: 'scored', score: 0 }], [' 88.5 ', { status: 'scored', score: 88.5 }], ['abc', null],
  ])('score input %j', (text, cell) => {
    expect(cellFromInput(text)).toEqual(cell);
  });

  it.each<[string, unknown]>([
    ['', { ok: true, rank: null }], ['3', { ok: true, rank: 3 }], ['2.5', { ok: false }], ['0', { ok: false }], ['-1', { ok: false }],
  ])('rank input %j', (text, read) => {
    expect(readRankInput(text)).toEqual(read);
  });

  it.each<[string, number]>([['', 100], ['0', 100], ['0.5', 1], ['150', 150], ['x', 100]])('full score input %j', (text, n) => {
    expect(readFullScoreInput(text)).toBe(n);
  });
});
