// The analysis screens' own rules: the screen's full score and lines, the band editor,
// the student analysis choices, the board export and the note times.
import { DEFAULT_EXCELLENT_RATIO, DEFAULT_PASS_RATIO, nowText, type GradeClassView, type GradeExam } from '../../documents/grades';
import { classExamSeries, round, TOTAL, type Metric, type ScoreBand, type StudentBoardRow, type BoardTab } from '../../documents/gradesStats';

// ---- class analysis --------------------------------------------------------------------

function subjectFull(exam: Pick<GradeExam, 'fullScore' | 'fullScores'>, subject: string): number {
  const own = exam.fullScores[subject];
  if (typeof own === 'number' && Number.isFinite(own)) return own;
  return Number.isFinite(exam.fullScore) ? exam.fullScore : 100;
}

// The full score c the class analysis works with.
export function screenFullScore(exam: Pick<GradeExam, 'subjects' | 'fullScore' | 'fullScores'>, metric: Metric): number {
  const raw = metric === TOTAL ? exam.subjects.reduce((sum, s) => sum + subjectFull(exam, s), 0) : subjectFull(exam, metric);
  return Math.max(1, round(raw));
}

// A line in points from a stored ratio; 0 or none counts as the default. The small
// allowance keeps a ratio stored as 57 ÷ 100 reading back as 57, not 56.
export function lineFromRatio(c: number, ratio: number | null | undefined, kind: 'pass' | 'excellent'): number {
  const r = ratio ? ratio : kind === 'pass' ? DEFAULT_PASS_RATIO : DEFAULT_EXCELLENT_RATIO;
  return Math.floor(c * r + 1e-9);
}

// The typed line: floor of the entry (not a number counts as 0), within 0..c.
export function readLineInput(text: string, c: number): number {
  const n = Number(text.trim());
  const v = text.trim() === '' || !Number.isFinite(n) ? 0 : Math.floor(n);
  return Math.min(c, Math.max(0, v));
}

export function bandsHint(c: number, metric: Metric, count: number): string {
  const head = `满分 ${c} · 默认 ${count} 档`;
  if (c < 50) return `${head}（每 10 分一档）`;
  if (metric === TOTAL) return `${head}（最高档 ${round(c * 0.9)}-${c}，再每 10 分一档，最低 0-…）`;
  return `${head}（最高档 ${c - 10}-${c}，…，最低 0-${c - 40}）`;
}

export const MAX_BANDS = 12;

export function bandLabelOf(min: number, max: number): string {
  return `${min}-${max}分`;
}

// "增加一档": from the last band's end to the full score, when there is room.
export function withExtraBand(bands: readonly ScoreBand[], c: number): ScoreBand[] {
  if (bands.length >= MAX_BANDS) return [...bands];
  const last = bands[bands.length - 1];
  const from = last ? last.max : 0;
  if (from >= c) return [...bands];
  return [...bands, { min: from, max: c, label: bandLabelOf(from, c) }];
}

export function editBand(bands: readonly ScoreBand[], index: number, field: 'min' | 'max', text: string): ScoreBand[] {
  const n = Number(text);
  const value = text.trim() === '' || !Number.isFinite(n) ? 0 : n;
  return bands.map((b, i) => {
    if (i !== index) return b;
    const next = { ...b, [field]: value };
    return { ...next, label: bandLabelOf(next.min, next.max) };
  });
}

// ---- student analysis ------------------------------------------------------------------

export interface StudentSelection {
  subject: Metric;
  classLabel: string;
  currentExamId: string | null;
  baselineExamId: string | null;
  tab: BoardTab;
  sortBy: 'score' | 'rank';
  direction: 'desc' | 'asc';
  trendKind: string;
  rankKind: string;
  selectedKey: string | null;
}

export const INITIAL_SELECTION: StudentSelection = {
  subject: '数学',
  classLabel: '',
  currentExamId: null,
  baselineExamId: null,
  tab: 'all',
  sortBy: 'score',
  direction: 'desc',
  trendKind: '全部',
  rankKind: '全部',
  selectedKey: null,
};

export function classOptions(views: readonly GradeClassView[]): string[] {
  return [...new Set(views.map((v) => v.classLabel))];
}

export function subjectOptions(views: readonly GradeClassView[], classLabel: string): Metric[] {
  const pool = classLabel ? views.filter((v) => v.classLabel === classLabel) : views;
  const subjects = [...new Set(pool.flatMap((v) => v.subjects))];
  return pool.some((v) => v.subjects.length > 1) ? [...subjects, TOTAL] : subjects;
}

// The exam choices, oldest first, one per exam.
export function examOptions(views: readonly GradeClassView[], classLabel: string, subject: Metric): GradeClassView[] {
  return classExamSeries(views, classLabel, subject, '全部');
}

// Fills what is missing or no longer offered, as entering the view does.
export function resolveSelection(views: readonly GradeClassView[], sel: StudentSelection): StudentSelection {
  const classes = classOptions(views);
  const classLabel = sel.classLabel && classes.includes(sel.classLabel) ? sel.classLabel : classes[0] ?? '';
  const subjects = subjectOptions(views, classLabel);
  const subject = sel.subject && subjects.includes(sel.subject) ? sel.subject : subjects[0] ?? '';
  const options = examOptions(views, classLabel, subject);
  const ids = options.map((v) => v.examId);
  let { currentExamId, baselineExamId } = sel;
  if (!currentExamId || !ids.includes(currentExamId)) {
    currentExamId = ids[ids.length - 1] ?? null;
    baselineExamId = ids.length >= 2 ? ids[ids.length - 2]! : null;
  } else if (baselineExamId !== null && !ids.includes(baselineExamId)) {
    const at = ids.indexOf(currentExamId);
    baselineExamId = at > 0 ? ids[at - 1]! : null;
  }
  if (classLabel === sel.classLabel && subject === sel.subject && currentExamId === sel.currentExamId && baselineExamId === sel.baselineExamId) return sel;
  return { ...sel, classLabel, subject, currentExamId, baselineExamId };
}

// Choosing a current exam also moves the baseline to the exam before it.
export function chooseCurrentExam(views: readonly GradeClassView[], sel: StudentSelection, examId: string): StudentSelection {
  const ids = examOptions(views, sel.classLabel, sel.subject).map((v) => v.examId);
  const at = ids.indexOf(examId);
  return { ...sel, currentExamId: examId, baselineExamId: at > 0 ? ids[at - 1]! : null, selectedKey: null };
}

// ---- the board export ------------------------------------------------------------------

export const TAB_LABELS: Record<BoardTab, string> = { all: '全部', up: '进步榜', down: '退步榜', volatile: '波动较大' };

export function boardFileName(parts: { classLabel: string; subject: string; currentTitle: string; baselineTitle: string; tab: BoardTab }): string {
  const name = [parts.classLabel || '班级', parts.subject || '学科', parts.currentTitle || '本次考试', parts.baselineTitle || '基准考试', TAB_LABELS[parts.tab]].join('+');
  return `${name.replace(/[\\/:*?<>|"]/g, '_')}.xlsx`;
}

export function boardRows(rows: readonly StudentBoardRow[], tab: BoardTab): Array<Array<string | number>> {
  const cell = (v: number | null) => (v === null ? '' : v);
  return [
    ['排名', '姓名', '学号', '本次分数', '基准分数', '分差', '名次变化'],
    ...rows.map((r, i) => [tab === 'all' ? r.rank : i + 1, r.name, r.studentNumber, r.score, cell(r.prevScore), cell(r.scoreDelta), cell(r.rankDelta)]),
  ];
}

// ---- note times ------------------------------------------------------------------------

// The form's start value: the current UTC time cut to minutes.
export function noteFieldNow(now: Date = new Date()): string {
  return now.toISOString().slice(0, 16);
}

// What a note stores: the field read as local time, as UTC text cut to 19 characters.
export function noteAtFromField(field: string): string {
  const t = field.trim();
  if (t === '') return nowText().slice(0, 19);
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? nowText().slice(0, 19) : d.toISOString().slice(0, 19);
}

export function noteTimeLabel(noteAt: string): string {
  return noteAt.replace('T', ' ').slice(0, 16);
}
