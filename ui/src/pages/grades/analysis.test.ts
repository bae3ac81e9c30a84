import { describe, expect, it } from 'vitest';
import { allClassViews, normalise } from '../../documents/grades';
import { defaultBands, type StudentBoardRow } from '../../documents/gradesStats';
import {
  bandsHint,
  boardFileName,
  boardRows,
  chooseCurrentExam,
  editBand,
  INITIAL_SELECTION,
  lineFromRatio,
  noteAtFromField,
  noteTimeLabel,
  readLineInput,
  resolveSelection,
  screenFullScore,
  subjectOptions,
  withExtraBand,
} from './analysis';

const exam = { subjects: ['数学', '语文'], fullScore: 100, fullScores: { 数学: 150, 语文: 100 } };

describe('the class analysis lines', () => {
  it.each<[string, number]>([['total', 250], ['数学', 150], ['物理', 100]])('the full score of %s', (metric, c) => {
    expect(screenFullScore(exam, metric)).toBe(c);
  });

  it('a pass line of 100 on a 150-point subject shows as 66 on a 100-point one and reads back as 100', () => {
    const ratio = 100 / 150;
    expect(lineFromRatio(150, ratio, 'pass')).toBe(100);
    expect(lineFromRatio(100, ratio, 'pass')).toBe(66);
    // Stored ratios that do not survive the multiplication exactly.
    expect(lineFromRatio(100, 0.57, 'pass')).toBe(57);
    expect(lineFromRatio(100, 0.29, 'excellent')).toBe(29);
  });

  it.each<[number, 'pass' | 'excellent', number]>([[0, 'pass', 60], [0, 'excellent', 90]])('a ratio of %j counts as the default for %s', (ratio, kind, line) => {
    expect(lineFromRatio(100, ratio, kind)).toBe(line);
  });

  it.each<[string, number]>([['', 0], ['-5', 0], ['abc', 0], ['72.8', 72], ['500', 150]])('the typed line %j is %j', (text, line) => {
    expect(readLineInput(text, 150)).toBe(line);
  });

  it.each<[number, string, string]>([
    [45, '数学', '满分 45 · 默认 5 档（每 10 分一档）'],
    [300, 'total', '满分 300 · 默认 5 档（最高档 270-300，再每 10 分一档，最低 0-…）'],
    [150, '数学', '满分 150 · 默认 5 档（最高档 140-150，…，最低 0-110）'],
  ])('the band hint for %j', (c, metric, text) => {
    expect(bandsHint(c, metric, 5)).toBe(text);
  });

  it('adds a band up to the full score only when there is room, at most twelve', () => {
    const bands = defaultBands(100);
    expect(withExtraBand(bands, 100)).toEqual(bands);
    const short = bands.slice(0, 4);
    expect(withExtraBand(short, 100)[4]).toEqual({ min: 90, max: 100, label: '90-100分' });
    const twelve = Array.from({ length: 12 }, (_, i) => ({ min: i, max: i + 1, label: '' }));
    expect(withExtraBand(twelve, 100)).toHaveLength(12);
  });

  it('rebuilds a band label from its bounds when they change', () => {
    expect(editBand(defaultBands(100), 0, 'max', '55')[0]).toEqual({ min: 0, max: 55, label: '0-55分' });
    expect(editBand(defaultBands(100), 1, 'min', 'x')[1]).toEqual({ min: 0, max: 70, label: '0-70分' });
  });
});

describe('the student analysis choices', () => {
  const doc = normalise({
    exams: [
      { id: 'A', title: '一月', examDate: '2025-01-10', classes: [{ classLabel: '1班', rows: [{ studentName: '甲', bySubject: { 数学: { score: 80 }, 语文: { score: 70 } } }] }] },
      { id: 'B', title: '二月', examDate: '2025-02-10', classes: [{ classLabel: '1班', rows: [{ studentName: '甲', bySubject: { 数学: { score: 90 } } }] }] },
      { id: 'C', title: '三月', examDate: '2025-03-10', classes: [{ classLabel: '2班', rows: [{ studentName: '乙', bySubject: { 英语: { score: 60 } } }] }, { classLabel: '1班', rows: [] }], subjects: ['数学'] },
    ],
  });
  const views = allClassViews(doc.exams);

  it('offers the class subjects and the total when a view has several', () => {
    // The exam of March lists 英语 for every class, since one of its classes has it.
    expect(subjectOptions(views, '1班')).toEqual(['数学', '英语', '语文', 'total']);
    expect(subjectOptions(views, '2班')).toEqual(['数学', '英语', 'total']);
    expect(subjectOptions(views.filter((v) => v.examId === 'B'), '')).toEqual(['数学']);
  });

  it('fills the class, the subject and the newest exams on entering', () => {
    const sel = resolveSelection(views, { ...INITIAL_SELECTION, subject: '' });
    expect(sel.classLabel).toBe('2班');
    expect(sel.subject).toBe('数学');
    expect([sel.currentExamId, sel.baselineExamId]).toEqual(['C', null]);
    const first = resolveSelection(views, { ...INITIAL_SELECTION, classLabel: '1班' });
    expect([first.subject, first.currentExamId, first.baselineExamId]).toEqual(['数学', 'C', 'B']);
    // A valid choice stays as it is.
    expect(resolveSelection(views, first)).toBe(first);
    const badBaseline = resolveSelection(views, { ...first, currentExamId: 'B', baselineExamId: 'gone' });
    expect(badBaseline.baselineExamId).toBe('A');
  });

  it('choosing a current exam moves the baseline and clears the student', () => {
    const sel = { ...resolveSelection(views, { ...INITIAL_SELECTION, classLabel: '1班' }), selectedKey: 'name:甲' };
    expect(chooseCurrentExam(views, sel, 'B')).toMatchObject({ currentExamId: 'B', baselineExamId: 'A', selectedKey: null });
    expect(chooseCurrentExam(views, sel, 'A').baselineExamId).toBeNull();
  });
});

describe('the board export', () => {
  it.each<[Parameters<typeof boardFileName>[0], string]>([
    [{ classLabel: '高一(3)班', subject: 'total', currentTitle: '期中', baselineTitle: '月考', tab: 'up' }, '高一(3)班+total+期中+月考+进步榜.xlsx'],
    [{ classLabel: '', subject: '', currentTitle: 'a/b:c', baselineTitle: '', tab: 'all' }, '班级+学科+a_b_c+基准考试+全部.xlsx'],
    [{ classLabel: '"x"', subject: '数学', currentTitle: 'q?', baselineTitle: '<>|*\\', tab: 'volatile' }, '_x_+数学+q_+_____+波动较大.xlsx'],
  ])('file name %#', (parts, name) => {
    expect(boardFileName(parts)).toBe(name);
  });

  const row = (name: string, rank: number, score: number, prev: number | null): StudentBoardRow => ({
    key: name, name, studentNumber: '007', rank, score, prevScore: prev, scoreDelta: prev === null ? null : score - prev, rankDelta: prev === null ? null : 1, trend: [], history: [], volatility: 0,
  });

  it('writes the rank on the 全部 tab and the position on the others, empty texts where a value is missing', () => {
    const rows = [row('甲', 3, 90, 80), row('乙', 1, 95, null)];
    expect(boardRows(rows, 'all')).toEqual([
      ['排名', '姓名', '学号', '本次分数', '基准分数', '分差', '名次变化'],
      [3, '甲', '007', 90, 80, 10, 1],
      [1, '乙', '007', 95, '', '', ''],
    ]);
    expect(boardRows(rows, 'up').slice(1).map((r) => r[0])).toEqual([1, 2]);
  });
});

describe('note times', () => {
  it('stores the field read as local time in UTC, and shows the stored text', () => {
    expect(noteAtFromField('2025-03-01T08:30')).toBe(new Date(2025, 2, 1, 8, 30).toISOString().slice(0, 19));
    expect(noteAtFromField('')).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/);
    expect(noteTimeLabel('2025-03-01T08:30:15')).toBe('2025-03-01 08:30');
  });
});
