import { describe, expect, it } from 'vitest';
import {
  createExamFromImport,
  deleteClass,
  loadGrades,
  newExam,
  normalise,
  numberOf,
  putClassRows,
  renameClass,
  saveGrades,
  setManualRank,
  textOrEmpty,
  updateExamMeta,
  upsertExam,
  withRecomputedTotal,
  type GradeExam,
  type GradeRow,
  type InvokeFn,
} from './grades';

// One stored exam with one class of the given rows.
function storedExam(extra: Record<string, unknown> = {}, rows: unknown[] = [{ studentName: '张三', bySubject: { 数学: { score: 90 } } }]) {
  return { id: 'e1', title: '月考', examDate: '2025-03-01', updatedAt: '2025-03-01T00:00:00.000Z', classes: [{ id: 'c1', classLabel: '1班', rows }], ...extra };
}

function loadOne(extra: Record<string, unknown> = {}, rows?: unknown[]): GradeExam {
  const doc = normalise({ exams: [storedExam(extra, rows)] });
  expect(doc.exams).toHaveLength(1);
  return doc.exams[0]!;
}

function firstCell(rows: unknown[], subject = '数学') {
  return loadOne({}, rows).classes[0]!.rows[0]!.bySubject[subject];
}

describe('value readers', () => {
  it.each<[unknown, string]>([
    [undefined, ''], [null, ''], [false, ''], [0, ''], ['', ''], [20240101, '20240101'], [1.5, '1.5'], [true, 'true'], ['x', 'x'],
  ])('text or empty of %j is %j', (value, text) => {
    expect(textOrEmpty(value)).toBe(text);
  });

  it.each<[unknown, number]>([
    [12.5, 12.5], [' 88 ', 88], ['-3.5', -3.5], [true, 1], [null, 0], ['', 0],
  ])('number of %j is %j', (value, n) => {
    expect(numberOf(value)).toBe(n);
  });

  it.each<[unknown]>([['abc'], ['12abc'], [undefined], [{}], [false]])('%j gives no number', (value) => {
    expect(Number.isNaN(numberOf(value))).toBe(true);
  });
});

describe('normalising the document', () => {
  it.each<[string, unknown]>([
    ['null', null], ['a number', 42], ['an array', [1, 2]], ['a text', 'grades'],
  ])('%s loads as the empty document', (_name, value) => {
    expect(normalise(value)).toEqual({ schemaVersion: 3, exams: [], recentClassLabels: [], recentSubjects: [], studentNotes: [] });
  });

  it('merges exams whose titles differ only by surrounding spaces', () => {
    const doc = normalise({
      exams: [
        storedExam({ title: ' 月考 ', updatedAt: '2025-03-01T00:00:00.000Z' }),
        {
          ...storedExam({ id: 'e2', title: '月考\u3000', updatedAt: '2025-03-05T00:00:00.000Z', fullScores: { 英语: 150 } }),
          classes: [
            { id: 'c9', classLabel: '1班', rows: [{ studentName: '重复', bySubject: { 物理: { score: 1 } } }] },
            { id: 'c2', classLabel: '2班', rows: [{ studentName: '李四', bySubject: { 英语: { score: 120 } } }] },
          ],
        },
      ],
    });
    expect(doc.exams).toHaveLength(1);
    const exam = doc.exams[0]!;
    expect(exam.id).toBe('e1');
    expect(exam.classes.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(exam.subjects).toEqual(['数学', '英语']);
    // The later exam's map overlays the first one's; an entry for a subject that is gone stays.
    expect(exam.fullScores).toEqual({ 数学: 100, 英语: 150, 物理: 100 });
    expect(exam.updatedAt).toBe('2025-03-05T00:00:00.000Z');
  });

  it.each<[string, unknown]>([
    ['every class lacks a label', storedExam({ classes: [{ classLabel: '  ', rows: [] }, { rows: [] }] })],
    ['the classes array is empty', storedExam({ classes: [] })],
    ['the title is empty', storedExam({ title: ' ' })],
    ['it has neither classes, rows, subjects nor scores', { title: '旧考试' }],
  ])('drops an exam when %s', (_name, exam) => {
    expect(normalise({ exams: [exam] }).exams).toEqual([]);
  });

  it.each<[string, unknown, unknown]>([
    ['a bare score is scored', { score: 88 }, { status: 'scored', score: 88 }],
    ['an absent cell keeps no score', { status: '缺考', score: 50 }, { status: 'absent' }],
    ['已考 without score', { status: '已考' }, { status: 'scored' }],
    ['an empty score text is missing', { score: '' }, { status: 'missing' }],
    ['a text score is read', { score: ' 91.5 ', status: ' Scored ' }, { status: 'scored', score: 91.5 }],
    ['免考 is excused', { status: '免考', note: ' 病假 ' }, { status: 'excused', note: '病假' }],
    ['未录入 is missing', { status: '未录入' }, { status: 'missing' }],
    ['an unknown status with no score is missing', { status: '?' }, { status: 'missing' }],
  ])('cell: %s', (_name, stored, cell) => {
    expect(firstCell([{ studentName: '张三', bySubject: { 数学: stored } }])).toEqual(cell);
  });

  it('drops rows without a name and cells that are no objects; keeps bySubject keys untrimmed', () => {
    const rows = loadOne({}, [
      { studentName: '  ', bySubject: { 数学: { score: 1 } } },
      { studentName: ' 王五 ', studentNumber: 7, bySubject: { ' 数学': { score: 70 }, 语文: 5 }, totalScore: null, totalStatus: '' },
    ]).classes[0]!.rows;
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ studentName: '王五', studentNumber: '7', bySubject: { ' 数学': { status: 'scored', score: 70 } } });
    expect(rows[0]).not.toHaveProperty('totalScore');
    expect(rows[0]).not.toHaveProperty('totalStatus');
  });

  it.each<[string, unknown, number]>([
    ['1.5', 1.5, 1], ['-1', -1, 0], ['null', null, 0], ['an empty text', '', 0], ['missing', undefined, 0.6], ['a word', 'x', 0.6],
  ])('a stored passLineRatio of %s loads as %j', (_name, ratio, expected) => {
    expect(loadOne(ratio === undefined ? {} : { passLineRatio: ratio }).passLineRatio).toBe(expected);
  });

  it.each<[unknown, number]>([[0, 100], ['abc', 100], [-5, 1], [150, 150], [undefined, 100]])('a stored fullScore of %j loads as %j', (full, expected) => {
    expect(loadOne({ fullScore: full }).fullScore).toBe(expected);
  });

  it('drops invalid fullScores entries and gives the subjects the exam full score', () => {
    const exam = loadOne({ fullScore: 120, fullScores: { 数学: 0, 语文: -3, '': 50, ' 英语 ': '150', 物理: 'x' }, subjects: ['数学', '语文'] });
    expect(exam.fullScores).toEqual({ 英语: 150, 数学: 120, 语文: 120 });
  });

  it.each<[unknown, number | undefined]>([[3, 3], ['3', 3], [0, undefined], [2.5, undefined], ['x', undefined], [true, undefined]])(
    'manualRank %j loads as %j',
    (rank, expected) => {
      const cls = loadOne({ classes: [{ id: 'c1', classLabel: '1班', manualRank: rank, rows: [] }] }).classes[0]!;
      expect(cls.manualRank).toBe(expected);
      expect('manualRank' in cls).toBe(expected !== undefined);
    },
  );

  it.each<[string, unknown, string]>([
    ['期中期末联考', 'x', '期中'], ['期末考试', undefined, '期末'], ['周测', '', '平时'], ['周测', ' 期末 ', '期末'],
  ])('the kind of %s stored as %j is %s', (title, kind, expected) => {
    expect(loadOne({ title, examKind: kind }).examKind).toBe(expected);
  });

  it('sorts by date, then updatedAt, both descending', () => {
    const doc = normalise({
      exams: [
        storedExam({ id: 'a', title: 'A', examDate: '2025-01-01', updatedAt: '2025-01-02' }),
        storedExam({ id: 'b', title: 'B', examDate: '2025-02-01T08:00', updatedAt: '2025-01-01' }),
        storedExam({ id: 'c', title: 'C', examDate: '2025-01-01', updatedAt: '2025-01-09' }),
      ],
    });
    expect(doc.exams.map((e) => e.id)).toEqual(['b', 'c', 'a']);
    expect(doc.exams[0]!.examDate).toBe('2025-02-01');
  });

  it('converts the older shapes into one class', () => {
    const doc = normalise({
      exams: [
        { title: '旧一', classLabel: ' 3班 ', subjects: ['语文'], rows: [{ studentName: '甲', score: 80, status: '', note: ' n ' }] },
        { title: '旧二', subject: ' 数学 ', scores: [{ studentName: '乙', score: '75', note: '好' }, { studentName: '' }, 7] },
        { title: '旧三', rows: [] },
      ],
    });
    const [one, two, three] = ['旧一', '旧二', '旧三'].map((t) => doc.exams.find((e) => e.title === t)!);
    expect(one!.classes[0]!.classLabel).toBe('3班');
    expect(one!.subjects).toEqual(['语文', '成绩']);
    expect(one!.classes[0]!.rows[0]).toMatchObject({ studentName: '甲', bySubject: { 成绩: { status: 'scored', score: 80 } }, note: 'n' });
    expect(two!.subjects).toEqual(['数学']);
    expect(two!.classes[0]!.classLabel).toBe('未命名班级');
    expect(two!.classes[0]!.rows).toHaveLength(1);
    expect(two!.classes[0]!.rows[0]!.bySubject).toEqual({ 数学: { status: 'scored', score: 75, note: '好' } });
    expect(three!.subjects).toEqual(['成绩']);
  });

  it('keeps the first 2,000 notes, drops those without a key and keeps empty contents', () => {
    const notes = Array.from({ length: 2001 }, (_, i) => ({ id: `n${i}`, studentKey: 'n:1', content: i === 0 ? '' : 'x', noteAt: '2025-03-01T10:20:30.123Z' }));
    const doc = normalise({ studentNotes: [{ content: 'no key' }, ...notes] });
    expect(doc.studentNotes).toHaveLength(2000);
    expect(doc.studentNotes[0]).toMatchObject({ id: 'n0', content: '', noteAt: '2025-03-01T10:20:30', createdAt: '2025-03-01T10:20:30.123Z' });
    expect(doc.studentNotes[1999]!.id).toBe('n1999');
  });

  it.each<[string, unknown, string[]]>([
    ['a stored list is trimmed and made unique', [' 1班', '1班', '', 2], ['1班', '2']],
    ['an empty list is derived from the exams', [], ['1班']],
    ['a missing list is derived from the exams', undefined, ['1班']],
    ['a non-empty value that is no list is empty', 'x', []],
  ])('recent class labels: %s', (_name, stored, expected) => {
    expect(normalise({ exams: [storedExam()], recentClassLabels: stored }).recentClassLabels).toEqual(expected);
  });
});

describe('the store', () => {
  it('loads a missing setting as the empty document and saves the normalised form', async () => {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    const invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return null;
    }) as InvokeFn;
    expect((await loadGrades(invoke)).exams).toEqual([]);
    await saveGrades(invoke, { schemaVersion: 1, exams: [storedExam({ title: ' 月考 ' }) as unknown as GradeExam], recentClassLabels: [], recentSubjects: [], studentNotes: [] });
    expect(calls[0]).toEqual(['setting_get', { key: 'grades.workspace.v1' }]);
    const saved = calls[1]![1]!.value as { schemaVersion: number; exams: GradeExam[] };
    expect(calls[1]![1]!.key).toBe('grades.workspace.v1');
    expect(saved.schemaVersion).toBe(3);
    expect(saved.exams[0]!.title).toBe('月考');
  });

  it('passes a failing command on', async () => {
    const invoke = (async () => {
      throw new Error('WORKSPACE_NOT_INITIALIZED: 工作区未初始化。');
    }) as InvokeFn;
    await expect(loadGrades(invoke)).rejects.toThrow('WORKSPACE_NOT_INITIALIZED');
  });
});

function row(name: string, cells: Record<string, number | undefined>, number = ''): GradeRow {
  const bySubject: GradeRow['bySubject'] = {};
  for (const [s, v] of Object.entries(cells)) bySubject[s] = v === undefined ? { status: 'missing' } : { status: 'scored', score: v };
  return { id: `r-${name}`, studentName: name, studentNumber: number, bySubject, note: '' };
}

describe('edit operations', () => {
  const base = (): GradeExam =>
    createExamFromImport({ title: ' 期末考试 ', examDate: '2025-06-30T00:00', classLabel: ' 1班 ', subjects: ['语文', ' '], rows: [row('甲', { 数学: 90 })], fullScore: 0, fullScores: { 语文: 120 } });

  it('creates an exam from an import', () => {
    const exam = base();
    expect(exam).toMatchObject({ title: '期末考试', examKind: '期末', examDate: '2025-06-30', subjects: ['语文', '数学'], fullScore: 1, fullScores: { 语文: 120, 数学: 1 } });
    expect(exam.classes.map((c) => c.classLabel)).toEqual(['1班']);
    expect(createExamFromImport({ title: 't', examDate: '', classLabel: 'x', subjects: [], rows: [] }).subjects).toEqual(['成绩']);
  });

  it('refuses an existing class label without replace and keeps id and rank with it', () => {
    const first = base();
    const exam = setManualRank(first, first.classes[0]!.id, 2);
    const classId = exam.classes[0]!.id;
    expect(() => putClassRows(exam, '1班 ', [])).toThrow('班级「1班」已在本场考试中，请选择覆盖或改用其他班级名。');
    const replaced = putClassRows(exam, '1班', [row('乙', { 英语: 80 })], { replace: true, fullScores: { 英语: 150 } });
    expect(replaced.classes).toEqual([{ id: classId, classLabel: '1班', manualRank: 2, rows: [row('乙', { 英语: 80 })] }]);
    expect(replaced.subjects).toEqual(['语文', '数学', '英语']);
    expect(replaced.fullScores).toEqual({ 语文: 120, 数学: 1, 英语: 150 });
    const appended = putClassRows(exam, ' 2班', []);
    expect(appended.classes.map((c) => c.classLabel)).toEqual(['1班', '2班']);
  });

  it('upsertExam puts a new exam first and moves its class labels to the front, cut to 20', () => {
    const labels = Array.from({ length: 30 }, (_, i) => `旧${i}`);
    const exam = putClassRows(base(), '高一(3)班', []);
    const doc = upsertExam({ schemaVersion: 3, exams: [newExam({ title: 'x', examDate: '2025-01-01' })], recentClassLabels: labels, recentSubjects: ['物理', '数学'], studentNotes: [] }, exam);
    expect(doc.exams[0]!.id).toBe(exam.id);
    expect(doc.recentClassLabels[0]).toBe('高一(3)班');
    expect(doc.recentClassLabels[1]).toBe('1班');
    expect(doc.recentClassLabels).toHaveLength(20);
    expect(doc.recentSubjects).toEqual(['语文', '数学', '物理']);
    // The same id is replaced in place.
    const again = upsertExam(doc, { ...exam, title: '改名' });
    expect(again.exams.map((e) => e.title)).toEqual(['改名', 'x']);
  });

  it('deleteClass recomputes the subjects from the remaining rows, or keeps them', () => {
    let exam = putClassRows(base(), '2班', [row('乙', { 英语: 80 })]);
    exam = deleteClass(exam, exam.classes[0]!.id);
    expect(exam.subjects).toEqual(['英语']);
    exam = putClassRows(exam, '3班', []);
    const onlyEmpty = deleteClass(exam, exam.classes[0]!.id);
    expect(onlyEmpty.subjects).toEqual(['英语']);
  });

  it('updateExamMeta keeps what is not given and clamps ratios', () => {
    const exam = updateExamMeta(base(), { examKind: '?', examDate: '2025-07-01T09:00', fullScores: { 语文: 0, 数学: 150 }, passLineRatio: 2, excellentLineRatio: 'x' });
    expect(exam).toMatchObject({ title: '期末考试', examKind: '期末', examDate: '2025-07-01', fullScores: { 数学: 150, 语文: 1 }, passLineRatio: 1, excellentLineRatio: 0.9 });
    expect(updateExamMeta(base(), { title: '周测', examKind: '?' }).examKind).toBe('平时');
    expect(updateExamMeta(base(), { title: '  ' }).title).toBe('期末考试');
  });

  it.each<[string, string, string]>([
    ['an empty label', ' ', '班级名称不能为空'],
    ['an unknown class', 'x', '班级不存在'],
    ['a label of another class', '2班', '班级「2班」已存在'],
  ])('renameClass refuses %s', (name, label, message) => {
    const exam = putClassRows(base(), '2班', []);
    expect(() => renameClass(exam, name === 'an unknown class' ? 'nope' : exam.classes[0]!.id, label)).toThrow(message);
  });

  it('renaming to the same label returns the exam unchanged', () => {
    const exam = { ...base(), updatedAt: 'old' };
    expect(renameClass(exam, exam.classes[0]!.id, ' 1班 ')).toBe(exam);
    expect(renameClass(exam, exam.classes[0]!.id, '4班').classes[0]!.classLabel).toBe('4班');
  });

  it.each<[number | null, string | undefined]>([[2.5, '班级排名必须是大于 0 的整数'], [0, '班级排名必须是大于 0 的整数'], [999, undefined], [null, undefined]])(
    'setManualRank %j',
    (rank, message) => {
      const first = base();
      const exam = setManualRank(first, first.classes[0]!.id, 5);
      const id = exam.classes[0]!.id;
      if (message) expect(() => setManualRank(exam, id, rank)).toThrow(message);
      else expect(setManualRank(exam, id, rank).classes[0]!.manualRank).toBe(rank ?? undefined);
    },
  );

  it.each<[string, GradeRow, number | undefined, string]>([
    ['sums scored cells', row('a', { 数学: 90, 语文: 0.5, 英语: undefined }), 90.5, 'scored'],
    ['no scored cell', row('b', { 数学: undefined }), undefined, 'missing'],
  ])('recomputed total: %s', (_name, r, total, status) => {
    const out = withRecomputedTotal({ ...r, totalScore: 7, totalStatus: 'absent' });
    expect(out.totalScore).toBe(total);
    expect(out.totalStatus).toBe(status);
    expect('totalScore' in out).toBe(total !== undefined);
  });
});
