// The import's steps that need no screen: the file's class, and placing the confirmed
// batches into the grade book.
import {
  createExamFromImport,
  findExamByTitle,
  putClassRows,
  upsertExam,
  withRecomputedTotal,
  type GradeExam,
  type GradesDocument,
} from '../../documents/grades';
import { buildImports, classValuesOf, type ClassBatch, type ImportPlan } from '../../documents/gradesImport';
import { readFullScoreInput } from './gradesUi';

export type ImportTarget = { kind: 'new' } | { kind: 'more'; exam: GradeExam };

export interface ImportedFile {
  path: string;
  fileName: string;
  plan: ImportPlan;
  // null: the file's class column holds several classes, one class each.
  classLabel: string | null;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || '成绩表';
}

export function withoutExtension(name: string): string {
  return name.replace(/\.(xlsx|xls|csv)$/i, '');
}

// The class a file is imported as, fixed when it is read.
export function fileClassLabel(plan: ImportPlan, fileName: string, typedClass: string, fileCount: number): string | null {
  if (fileCount === 1 && typedClass.trim() !== '') return typedClass.trim();
  const values = classValuesOf(plan);
  if (values.length === 1) return values[0]!;
  if (values.length >= 2) return null;
  return withoutExtension(fileName);
}

export function subjectOfColumn(c: { scoreLabel: string; header: string }): string {
  return c.scoreLabel || c.header;
}

export interface ImportOutcome {
  doc: GradesDocument;
  examId: string;
  text: string;
}

// Places every batch of the confirmed files; throws the stop messages.
export function applyImport(
  doc: GradesDocument,
  target: ImportTarget,
  values: { title: string; examKind: string; examDate: string; typedClass: string },
  files: readonly ImportedFile[],
  fullScoreTexts: Record<string, string>,
  confirmReplace: (label: string) => boolean,
): ImportOutcome | { nothing: true } | { error: string } {
  const batches: ClassBatch[] = [];
  const errors: string[] = [];
  for (const f of files) {
    const result = buildImports(f.plan, {
      classLabel: f.classLabel ?? values.typedClass,
      examTitle: values.title,
      examDate: values.examDate,
      fullScore: 100,
      singleSubject: '成绩',
    });
    batches.push(...result.batches);
    errors.push(...result.errors);
  }
  if (batches.length === 0) return { error: errors[0] ?? '未能生成成绩' };
  let current = doc;
  let examId = target.kind === 'more' ? target.exam.id : '';
  const labels: string[] = [];
  for (const batch of batches) {
    const rows = batch.rows.map(withRecomputedTotal);
    const fullScores: Record<string, number> = {};
    for (const s of batch.subjects) fullScores[s] = fullScoreTexts[s] !== undefined ? readFullScoreInput(fullScoreTexts[s]!) : 100;
    if (target.kind === 'new' && examId === '') {
      if (findExamByTitle(current, values.title)) throw new Error('考试名称已存在');
      const exam = createExamFromImport({
        title: values.title,
        examKind: values.examKind,
        examDate: values.examDate,
        classLabel: batch.classLabel,
        subjects: batch.subjects,
        rows,
        fullScore: 100,
        fullScores,
      });
      examId = exam.id;
      current = upsertExam(current, exam);
      labels.push(exam.classes[0]!.classLabel);
      continue;
    }
    const exam = current.exams.find((e) => e.id === examId);
    if (!exam) throw new Error('考试不存在');
    const label = batch.classLabel.trim();
    if (exam.classes.some((c) => c.classLabel === label) && !confirmReplace(label)) continue;
    current = upsertExam(current, putClassRows(exam, label, rows, { replace: true, fullScores }));
    labels.push(label);
  }
  if (labels.length === 0) return { nothing: true };
  const text = target.kind === 'new' ? `已创建考试「${values.title}」，导入 ${labels.join('、')}` : `已导入班级「${labels.join('、')}」`;
  return { doc: current, examId, text };
}

