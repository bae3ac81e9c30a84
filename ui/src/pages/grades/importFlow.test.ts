import { describe, expect, it } from 'vitest';
import { createExamFromImport, emptyDocument, upsertExam, type GradesDocument } from '../../documents/grades';
import { detectImportPlan } from '../../documents/gradesImport';
import { applyImport, fileClassLabel, type ImportedFile } from './importFlow';

function file(name: string, rows: string[][], classLabel: string | null): ImportedFile {
  return { path: `C:\\成绩\\${name}`, fileName: name, plan: detectImportPlan(rows), classLabel };
}

const threeOne = [['姓名', '数学'], ['张三', '90'], ['李四', '80']];
const twoClasses = [['姓名', '班级', '数学'], ['张三', '3班', '90'], ['李四', '4班', '80']];
const values = { title: '期中', examKind: '期中', examDate: '2025-04-20', typedClass: '' };

function withExam(): GradesDocument {
  const exam = createExamFromImport({ title: '期中', examDate: '2025-04-20', classLabel: '3班', subjects: ['数学'], rows: [] });
  return upsertExam(emptyDocument(), exam);
}

describe('the class a file is imported as', () => {
  it.each<[string, string[][], string, number, string | null]>([
    ['a typed class with one file', twoClasses, ' 9班 ', 1, '9班'],
    ['several classes in the file', twoClasses, '', 1, null],
    ['a typed class with several files is not used', twoClasses, '9班', 2, null],
    ['one class in the file', [['姓名', '班级'], ['张三', '3班'], ['李四', '3班']], '', 2, '3班'],
    ['no class column: the file name without extension', threeOne, '', 1, '高一(5)班'],
  ])('%s', (_name, rows, typed, count, expected) => {
    expect(fileClassLabel(detectImportPlan(rows), '高一(5)班.XLSX', typed, count)).toBe(expected);
  });
});

describe('placing the confirmed batches', () => {
  it('a new exam takes the first batch and the file split into classes', () => {
    const out = applyImport(emptyDocument(), { kind: 'new' }, values, [file('a.xlsx', twoClasses, null)], { 数学: '150' }, () => true);
    if (!('doc' in out)) throw new Error('no outcome');
    expect(out.text).toBe('已创建考试「期中」，导入 3班、4班');
    const exam = out.doc.exams[0]!;
    expect(exam.id).toBe(out.examId);
    expect(exam.classes.map((c) => c.classLabel)).toEqual(['3班', '4班']);
    expect(exam.fullScores).toEqual({ 数学: 150 });
    expect(exam.classes[0]!.rows[0]).toMatchObject({ totalScore: 90, totalStatus: 'scored' });
  });

  it('a typed class takes all rows of a file with several classes', () => {
    const out = applyImport(emptyDocument(), { kind: 'new' }, { ...values, typedClass: '高一(1)班' }, [file('a.xlsx', twoClasses, null)], {}, () => true);
    if (!('doc' in out)) throw new Error('no outcome');
    expect(out.doc.exams[0]!.classes.map((c) => [c.classLabel, c.rows.length])).toEqual([['高一(1)班', 2]]);
  });

  it('asks before overwriting a class; declining every class imports nothing', () => {
    const doc = withExam();
    const asked: string[] = [];
    const out = applyImport(doc, { kind: 'more', exam: doc.exams[0]! }, values, [file('3班.xlsx', threeOne, '3班')], {}, (label) => {
      asked.push(label);
      return false;
    });
    expect(asked).toEqual(['3班']);
    expect(out).toEqual({ nothing: true });
  });

  it('an accepted overwrite replaces the rows of that class', () => {
    const doc = withExam();
    const out = applyImport(doc, { kind: 'more', exam: doc.exams[0]! }, values, [file('x.xlsx', threeOne, '3班'), file('y.xlsx', threeOne, '5班')], {}, () => true);
    if (!('doc' in out)) throw new Error('no outcome');
    expect(out.text).toBe('已导入班级「3班、5班」');
    expect(out.doc.exams[0]!.classes.map((c) => [c.classLabel, c.rows.length])).toEqual([['3班', 2], ['5班', 2]]);
  });

  it.each<[string, () => GradesDocument, 'new' | 'more', string]>([
    ['a title taken meanwhile', withExam, 'new', '考试名称已存在'],
    ['a vanished exam', emptyDocument, 'more', '考试不存在'],
  ])('stops at %s', (_name, makeDoc, kind, message) => {
    const target = kind === 'new' ? ({ kind: 'new' } as const) : ({ kind: 'more', exam: withExam().exams[0]! } as const);
    expect(() => applyImport(makeDoc(), target, values, [file('a.xlsx', threeOne, '7班')], {}, () => true)).toThrow(message);
  });

  it('no batch at all reports the first error', () => {
    const out = applyImport(emptyDocument(), { kind: 'new' }, values, [file('a.xlsx', [['姓名', '数学'], ['合计', '1']], '3班')], {}, () => true);
    expect(out).toEqual({ error: '没有有效学生行。' });
  });
});
