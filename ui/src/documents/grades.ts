// The grade book: one JSON document under the setting "grades.workspace.v1". The copilot
// and the phone sync change the same stored value, so every load and every save passes it
// through `normalise`, and the edit operations below return new values without touching
// their inputs.

export const GRADES_SETTING_KEY = 'grades.workspace.v1';
export const GRADES_SCHEMA_VERSION = 3;
export const DEFAULT_SUBJECT = '成绩';
export const UNNAMED_CLASS = '未命名班级';
export const RECENT_LIMIT = 30;
export const RECENT_CLASS_LABELS_ON_UPSERT = 20;
export const NOTES_LIMIT = 2000;
export const DEFAULT_PASS_RATIO = 0.6;
export const DEFAULT_EXCELLENT_RATIO = 0.9;

export type GradeStatus = 'scored' | 'absent' | 'excused' | 'missing';
export type ExamKind = '期中' | '期末' | '平时';
export const EXAM_KINDS: readonly ExamKind[] = ['期中', '期末', '平时'];

export interface GradeCell {
  status: GradeStatus;
  score?: number;
  note?: string;
}

export interface GradeRow {
  id: string;
  studentName: string;
  studentNumber: string;
  bySubject: Record<string, GradeCell>;
  totalScore?: number;
  totalStatus?: GradeStatus;
  note: string;
}

export interface GradeClass {
  id: string;
  classLabel: string;
  manualRank?: number;
  rows: GradeRow[];
}

export interface GradeExam {
  id: string;
  title: string;
  examKind: ExamKind;
  examDate: string;
  subjects: string[];
  fullScore: number;
  fullScores: Record<string, number>;
  passLineRatio: number;
  excellentLineRatio: number;
  classes: GradeClass[];
  createdAt: string;
  updatedAt: string;
}

export interface StudentNote {
  id: string;
  studentKey: string;
  classLabel: string;
  content: string;
  noteAt: string;
  createdAt: string;
  updatedAt: string;
}

export interface GradesDocument {
  schemaVersion: number;
  exams: GradeExam[];
  recentClassLabels: string[];
  recentSubjects: string[];
  studentNotes: StudentNote[];
}

export interface GradeClassView {
  id: string;
  examId: string;
  classId: string;
  title: string;
  examKind: ExamKind;
  subjects: string[];
  classLabel: string;
  manualRank?: number;
  examDate: string;
  fullScore: number;
  fullScores: Record<string, number>;
  passLineRatio: number;
  excellentLineRatio: number;
  rows: GradeRow[];
  createdAt: string;
  updatedAt: string;
}

// ---- value readers -----------------------------------------------------------------

type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A missing value, null, false, 0 and "" give ""; anything else its text.
export function textOrEmpty(value: unknown): string {
  if (value === undefined || value === null || value === false || value === 0 || value === '') return '';
  return String(value);
}

export function trimmed(value: unknown): string {
  return textOrEmpty(value).trim();
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

// A number as it is; a decimal text; true → 1; null and "" → 0; anything else NaN.
export function numberOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (value === true) return 1;
  if (value === null) return 0;
  if (typeof value === 'string') {
    const t = value.trim();
    if (t === '') return 0;
    return DECIMAL.test(t) ? Number(t) : NaN;
  }
  return NaN;
}

export function nowText(): string {
  return new Date().toISOString();
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

export function localDateText(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function newId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  let tail = '';
  for (let i = 0; i < 7; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `g-${Date.now()}-${tail}`;
}

function keptId(value: unknown): string {
  const id = textOrEmpty(value);
  return id === '' ? newId() : id;
}

function clamp01(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function uniqueTexts(values: Iterable<string>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const v of values) {
    if (v === '' || seen.has(v)) continue;
    seen.add(v);
    out.push(v);
  }
  return out;
}

// ---- statuses, kinds, cells ----------------------------------------------------------

const STATUS_SYNONYMS: Record<string, GradeStatus> = {
  absent: 'absent',
  缺考: 'absent',
  excused: 'excused',
  免考: 'excused',
  missing: 'missing',
  未录: 'missing',
  未录入: 'missing',
  scored: 'scored',
  已考: 'scored',
};

export function readStatus(value: unknown): GradeStatus {
  return STATUS_SYNONYMS[trimmed(value).toLowerCase()] ?? 'missing';
}

export function resolveExamKind(kind: unknown, title: string): ExamKind {
  const k = typeof kind === 'string' ? kind.trim() : '';
  if (k === '期中' || k === '期末' || k === '平时') return k;
  if (title.includes('期中')) return '期中';
  if (title.includes('期末')) return '期末';
  return '平时';
}

function normaliseCell(stored: Json, withNote: boolean): GradeCell {
  let status = readStatus(stored.status);
  const raw = stored.score;
  let score: number | undefined;
  if (raw !== undefined && raw !== null && raw !== '') {
    const n = numberOf(raw);
    if (Number.isFinite(n)) score = n;
  }
  if (status === 'missing' && score !== undefined) status = 'scored';
  const cell: GradeCell = { status };
  if (status === 'scored' && score !== undefined) cell.score = score;
  if (withNote && stored.note !== undefined && stored.note !== null) cell.note = trimmed(stored.note);
  return cell;
}

// ---- rows, classes, exams ----------------------------------------------------------

export function normaliseRow(value: unknown): GradeRow | null {
  if (!isObject(value)) return null;
  const studentName = trimmed(value.studentName);
  if (studentName === '') return null;
  const row: GradeRow = {
    id: keptId(value.id),
    studentName,
    studentNumber: trimmed(value.studentNumber),
    bySubject: {},
    note: trimmed(value.note),
  };
  if (isObject(value.bySubject)) {
    for (const [key, cell] of Object.entries(value.bySubject)) {
      if (isObject(cell)) row.bySubject[key] = normaliseCell(cell, true);
    }
    const total = value.totalScore;
    if (total !== undefined && total !== null && total !== '') {
      const n = numberOf(total);
      if (Number.isFinite(n)) row.totalScore = n;
    }
    if (textOrEmpty(value.totalStatus) !== '') row.totalStatus = readStatus(value.totalStatus);
  } else {
    row.bySubject[DEFAULT_SUBJECT] = normaliseCell({ score: value.score, status: value.status }, false);
  }
  return orderRow(row);
}

// Keys in their declared order.
function orderRow(row: GradeRow): GradeRow {
  const out: GradeRow = {
    id: row.id,
    studentName: row.studentName,
    studentNumber: row.studentNumber,
    bySubject: row.bySubject,
  } as GradeRow;
  if (row.totalScore !== undefined) out.totalScore = row.totalScore;
  if (row.totalStatus !== undefined) out.totalStatus = row.totalStatus;
  out.note = row.note;
  return out;
}

function normaliseRows(value: unknown): GradeRow[] {
  if (!Array.isArray(value)) return [];
  return value.map(normaliseRow).filter((r): r is GradeRow => r !== null);
}

function validRank(value: unknown): number | undefined {
  if (value === undefined || value === null || value === '' || typeof value === 'boolean') return undefined;
  const n = numberOf(value);
  return Number.isInteger(n) && n > 0 ? n : undefined;
}

function normaliseClass(value: unknown): GradeClass | null {
  if (!isObject(value)) return null;
  const classLabel = trimmed(value.classLabel);
  if (classLabel === '') return null;
  const cls: GradeClass = { id: keptId(value.id), classLabel, rows: normaliseRows(value.rows) };
  const rank = validRank(value.manualRank);
  return rank === undefined ? cls : { id: cls.id, classLabel, manualRank: rank, rows: cls.rows };
}

export function subjectKeysOfRows(rows: readonly GradeRow[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    for (const key of Object.keys(row.bySubject)) {
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(key);
    }
  }
  return out;
}

function joinSubjects(first: readonly string[], more: readonly string[]): string[] {
  const out = [...first];
  for (const s of more) if (!out.includes(s)) out.push(s);
  return out;
}

export function readFullScore(value: unknown): number {
  const n = numberOf(value);
  if (!Number.isFinite(n) || n === 0) return 100;
  return Math.max(1, n);
}

// Valid stored entries under trimmed keys (names that are no subject stay), then every
// subject without an entry gets the default.
export function completeFullScores(stored: unknown, subjects: readonly string[], fallback: number): Record<string, number> {
  const out: Record<string, number> = {};
  if (isObject(stored)) {
    for (const [key, value] of Object.entries(stored)) {
      const k = key.trim();
      const n = numberOf(value);
      if (k !== '' && Number.isFinite(n) && n > 0) out[k] = n;
    }
  }
  for (const s of subjects) if (!(s in out)) out[s] = fallback;
  return out;
}

function readRatio(value: unknown, fallback: number): number {
  const n = numberOf(value);
  return Number.isFinite(n) ? clamp01(n) : fallback;
}

function normaliseExam(value: unknown): GradeExam | null {
  if (!isObject(value)) return null;
  const title = trimmed(value.title);
  if (title === '') return null;
  let classes: GradeClass[];
  let subjects: string[];
  const storedSubjects = Array.isArray(value.subjects) ? uniqueTexts(value.subjects.map(trimmed)) : [];
  if (Array.isArray(value.classes)) {
    classes = value.classes.map(normaliseClass).filter((c): c is GradeClass => c !== null);
    if (classes.length === 0) return null;
    subjects = joinSubjects(storedSubjects, subjectKeysOfRows(classes.flatMap((c) => c.rows)));
  } else if (Array.isArray(value.rows) || Array.isArray(value.subjects)) {
    const rows = normaliseRows(value.rows);
    subjects = joinSubjects(storedSubjects, subjectKeysOfRows(rows));
    classes = [{ id: newId(), classLabel: trimmed(value.classLabel) || UNNAMED_CLASS, rows }];
  } else if (Array.isArray(value.scores)) {
    const subject = trimmed(value.subject) || DEFAULT_SUBJECT;
    const rows: GradeRow[] = [];
    for (const entry of value.scores) {
      if (!isObject(entry)) continue;
      const studentName = trimmed(entry.studentName);
      if (studentName === '') continue;
      rows.push({
        id: keptId(entry.id),
        studentName,
        studentNumber: trimmed(entry.studentNumber),
        bySubject: { [subject]: normaliseCell(entry, true) },
        note: trimmed(entry.note),
      });
    }
    subjects = [subject];
    classes = [{ id: newId(), classLabel: trimmed(value.classLabel) || UNNAMED_CLASS, rows }];
  } else {
    return null;
  }
  if (subjects.length === 0) subjects = [DEFAULT_SUBJECT];
  const fullScore = readFullScore(value.fullScore);
  const createdAt = textOrEmpty(value.createdAt) || nowText();
  return {
    id: keptId(value.id),
    title,
    examKind: resolveExamKind(value.examKind, title),
    examDate: textOrEmpty(value.examDate).slice(0, 10) || localDateText(),
    subjects,
    fullScore,
    fullScores: completeFullScores(value.fullScores, subjects, fullScore),
    passLineRatio: readRatio(value.passLineRatio, DEFAULT_PASS_RATIO),
    excellentLineRatio: readRatio(value.excellentLineRatio, DEFAULT_EXCELLENT_RATIO),
    classes,
    createdAt,
    updatedAt: textOrEmpty(value.updatedAt) || nowText(),
  };
}

// A later exam of the same title goes into the first one.
function mergeExams(first: GradeExam, later: GradeExam): GradeExam {
  const byLabel = new Map<string, GradeClass>();
  for (const c of first.classes) byLabel.set(c.classLabel, c);
  for (const c of later.classes) if (!byLabel.has(c.classLabel)) byLabel.set(c.classLabel, c);
  const classes = [...byLabel.values()];
  const subjects = joinSubjects(first.subjects, subjectKeysOfRows(classes.flatMap((c) => c.rows)));
  return {
    ...first,
    subjects,
    fullScores: completeFullScores({ ...first.fullScores, ...later.fullScores }, subjects, first.fullScore),
    classes,
    updatedAt: later.updatedAt > first.updatedAt ? later.updatedAt : first.updatedAt,
  };
}

export function sortExams(exams: readonly GradeExam[]): GradeExam[] {
  return [...exams].sort((a, b) => {
    if (a.examDate !== b.examDate) return a.examDate < b.examDate ? 1 : -1;
    if (a.updatedAt !== b.updatedAt) return a.updatedAt < b.updatedAt ? 1 : -1;
    return 0;
  });
}

function isEmptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === '' || value === false || value === 0 || (Array.isArray(value) && value.length === 0);
}

function recentList(stored: unknown, derived: () => string[]): string[] {
  let source: unknown[];
  if (Array.isArray(stored) && stored.length > 0) source = stored;
  else if (!isEmptyValue(stored)) source = [];
  else source = derived();
  return uniqueTexts(source.map(trimmed)).slice(0, RECENT_LIMIT);
}

function normaliseNote(value: unknown): StudentNote | null {
  if (!isObject(value)) return null;
  const studentKey = trimmed(value.studentKey);
  if (studentKey === '') return null;
  const storedCreated = textOrEmpty(value.createdAt);
  const storedNoteAt = textOrEmpty(value.noteAt);
  const base = storedCreated || storedNoteAt || nowText();
  return {
    id: keptId(value.id),
    studentKey,
    classLabel: trimmed(value.classLabel),
    content: trimmed(value.content),
    noteAt: (storedNoteAt || base).slice(0, 19),
    createdAt: base,
    updatedAt: textOrEmpty(value.updatedAt) || base,
  };
}

export function emptyDocument(): GradesDocument {
  return { schemaVersion: GRADES_SCHEMA_VERSION, exams: [], recentClassLabels: [], recentSubjects: [], studentNotes: [] };
}

export function normalise(value: unknown): GradesDocument {
  if (!isObject(value)) return emptyDocument();
  const merged: GradeExam[] = [];
  const byTitle = new Map<string, number>();
  for (const stored of Array.isArray(value.exams) ? value.exams : []) {
    const exam = normaliseExam(stored);
    if (!exam) continue;
    const at = byTitle.get(exam.title);
    if (at === undefined) {
      byTitle.set(exam.title, merged.length);
      merged.push(exam);
    } else {
      merged[at] = mergeExams(merged[at]!, exam);
    }
  }
  const exams = sortExams(merged);
  const notes = Array.isArray(value.studentNotes)
    ? value.studentNotes.map(normaliseNote).filter((n): n is StudentNote => n !== null).slice(0, NOTES_LIMIT)
    : [];
  return {
    schemaVersion: GRADES_SCHEMA_VERSION,
    exams,
    recentClassLabels: recentList(value.recentClassLabels, () => exams.flatMap((e) => e.classes.map((c) => c.classLabel))),
    recentSubjects: recentList(value.recentSubjects, () => exams.flatMap((e) => e.subjects)),
    studentNotes: notes,
  };
}

// ---- the store -----------------------------------------------------------------------

export type InvokeFn = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export async function loadGrades(invoke: InvokeFn): Promise<GradesDocument> {
  const entry = await invoke<{ value?: unknown } | null>('setting_get', { key: GRADES_SETTING_KEY });
  if (entry === null || entry === undefined) return emptyDocument();
  return normalise(entry.value);
}

export async function saveGrades(invoke: InvokeFn, doc: GradesDocument): Promise<void> {
  await invoke('setting_set', { key: GRADES_SETTING_KEY, value: normalise(doc) });
}

// ---- document operations -------------------------------------------------------------

export function findExamByTitle(doc: GradesDocument, title: string): GradeExam | undefined {
  const t = title.trim();
  return doc.exams.find((e) => e.title === t);
}

export function upsertExam(doc: GradesDocument, exam: GradeExam): GradesDocument {
  const stamped: GradeExam = { ...exam, updatedAt: nowText() };
  const at = doc.exams.findIndex((e) => e.id === exam.id);
  const exams = at >= 0 ? doc.exams.map((e, i) => (i === at ? stamped : e)) : [stamped, ...doc.exams];
  let labels = [...doc.recentClassLabels];
  for (const c of exam.classes) labels = [c.classLabel, ...labels.filter((l) => l !== c.classLabel)];
  const subjects = [...exam.subjects, ...doc.recentSubjects.filter((s) => !exam.subjects.includes(s))];
  return {
    ...doc,
    exams,
    recentClassLabels: labels.slice(0, RECENT_CLASS_LABELS_ON_UPSERT),
    recentSubjects: subjects.slice(0, RECENT_LIMIT),
  };
}

export function deleteExam(doc: GradesDocument, examId: string): GradesDocument {
  return { ...doc, exams: doc.exams.filter((e) => e.id !== examId) };
}

function positiveFullScore(value: number | null | undefined): number {
  if (value === undefined || value === null || !Number.isFinite(value) || value === 0) return 100;
  return Math.max(1, value);
}

export function newExam(input: { title: string; examKind?: string; examDate: string; fullScore?: number | null }): GradeExam {
  const title = input.title.trim();
  const now = nowText();
  return {
    id: newId(),
    title,
    examKind: resolveExamKind(input.examKind, title),
    examDate: input.examDate.slice(0, 10),
    subjects: [],
    fullScore: positiveFullScore(input.fullScore),
    fullScores: {},
    passLineRatio: DEFAULT_PASS_RATIO,
    excellentLineRatio: DEFAULT_EXCELLENT_RATIO,
    classes: [],
    createdAt: now,
    updatedAt: now,
  };
}

export function newClass(label: string, rows: GradeRow[]): GradeClass {
  return { id: newId(), classLabel: label.trim(), rows };
}

export interface ImportedClassInput {
  title: string;
  examKind?: string;
  examDate: string;
  classLabel: string;
  subjects: readonly string[];
  rows: GradeRow[];
  fullScore?: number;
  fullScores?: Record<string, number>;
}

export function createExamFromImport(input: ImportedClassInput): GradeExam {
  const exam = newExam({ ...input, fullScore: Math.max(1, input.fullScore ?? 100) });
  let subjects = joinSubjects(uniqueTexts(input.subjects.map((s) => s.trim())), subjectKeysOfRows(input.rows));
  if (subjects.length === 0) subjects = [DEFAULT_SUBJECT];
  return {
    ...exam,
    subjects,
    fullScores: completeFullScores(input.fullScores ?? {}, subjects, exam.fullScore),
    classes: [newClass(input.classLabel, input.rows)],
  };
}

export function classExistsMessage(label: string): string {
  return `班级「${label}」已在本场考试中，请选择覆盖或改用其他班级名。`;
}

export function putClassRows(
  exam: GradeExam,
  classLabel: string,
  rows: GradeRow[],
  options: { replace?: boolean; fullScores?: Record<string, number> } = {},
): GradeExam {
  const label = classLabel.trim();
  const subjects = joinSubjects(exam.subjects, subjectKeysOfRows(rows));
  const at = exam.classes.findIndex((c) => c.classLabel === label);
  let classes: GradeClass[];
  if (at >= 0) {
    if (!options.replace) throw new Error(classExistsMessage(label));
    classes = exam.classes.map((c, i) => (i === at ? { ...c, rows } : c));
  } else {
    classes = [...exam.classes, newClass(label, rows)];
  }
  return {
    ...exam,
    subjects,
    fullScores: completeFullScores({ ...exam.fullScores, ...(options.fullScores ?? {}) }, subjects, positiveFullScore(exam.fullScore)),
    classes,
    updatedAt: nowText(),
  };
}

export function deleteClass(exam: GradeExam, classId: string): GradeExam {
  const classes = exam.classes.filter((c) => c.id !== classId);
  const keys = subjectKeysOfRows(classes.flatMap((c) => c.rows));
  return { ...exam, classes, subjects: keys.length > 0 ? keys : exam.subjects, updatedAt: nowText() };
}

export interface ExamMetaChange {
  title?: string;
  examKind?: string;
  examDate?: string;
  fullScores?: Record<string, unknown>;
  passLineRatio?: unknown;
  excellentLineRatio?: unknown;
}

export function updateExamMeta(exam: GradeExam, change: ExamMetaChange): GradeExam {
  const out: GradeExam = { ...exam, updatedAt: nowText() };
  if (change.title !== undefined && change.title.trim() !== '') out.title = change.title.trim();
  if (change.examKind !== undefined) {
    out.examKind = resolveExamKind(change.examKind, change.title !== undefined ? change.title.trim() : exam.title);
  }
  if (change.examDate !== undefined) out.examDate = change.examDate.slice(0, 10);
  if (change.fullScores !== undefined) {
    out.fullScores = completeFullScores(change.fullScores, exam.subjects, positiveFullScore(exam.fullScore));
  }
  if (change.passLineRatio !== undefined) {
    const n = numberOf(change.passLineRatio);
    if (Number.isFinite(n)) out.passLineRatio = clamp01(n);
  }
  if (change.excellentLineRatio !== undefined) {
    const n = numberOf(change.excellentLineRatio);
    if (Number.isFinite(n)) out.excellentLineRatio = clamp01(n);
  }
  return out;
}

export function renameClass(exam: GradeExam, classId: string, newLabel: string): GradeExam {
  const label = newLabel.trim();
  if (label === '') throw new Error('班级名称不能为空');
  const target = exam.classes.find((c) => c.id === classId);
  if (!target) throw new Error('班级不存在');
  if (target.classLabel === label) return exam;
  if (exam.classes.some((c) => c.id !== classId && c.classLabel === label)) throw new Error(`班级「${label}」已存在`);
  return {
    ...exam,
    classes: exam.classes.map((c) => (c.id === classId ? { ...c, classLabel: label } : c)),
    updatedAt: nowText(),
  };
}

export function setManualRank(exam: GradeExam, classId: string, rank: number | null | undefined): GradeExam {
  if (!exam.classes.some((c) => c.id === classId)) throw new Error('班级不存在');
  if (rank !== null && rank !== undefined && !(Number.isInteger(rank) && rank >= 1)) {
    throw new Error('班级排名必须是大于 0 的整数');
  }
  return {
    ...exam,
    classes: exam.classes.map((c) => {
      if (c.id !== classId) return c;
      const { manualRank: _old, ...rest } = c;
      void _old;
      return rank === null || rank === undefined ? rest : { id: c.id, classLabel: c.classLabel, manualRank: rank, rows: c.rows };
    }),
    updatedAt: nowText(),
  };
}

function viewOf(exam: GradeExam, cls: GradeClass): GradeClassView {
  const view: GradeClassView = {
    id: `${exam.id}::${cls.id}`,
    examId: exam.id,
    classId: cls.id,
    title: exam.title,
    examKind: exam.examKind,
    subjects: exam.subjects,
    classLabel: cls.classLabel,
    examDate: exam.examDate,
    fullScore: exam.fullScore,
    fullScores: { ...exam.fullScores },
    passLineRatio: exam.passLineRatio,
    excellentLineRatio: exam.excellentLineRatio,
    rows: cls.rows,
    createdAt: exam.createdAt,
    updatedAt: exam.updatedAt,
  };
  if (cls.manualRank !== undefined) view.manualRank = cls.manualRank;
  return view;
}

export function classView(exam: GradeExam, classLabel?: string): GradeClassView | undefined {
  if (exam.classes.length === 0) return undefined;
  const cls = (classLabel !== undefined ? exam.classes.find((c) => c.classLabel === classLabel) : undefined) ?? exam.classes[0]!;
  return viewOf(exam, cls);
}

export function allClassViews(exams: readonly GradeExam[]): GradeClassView[] {
  return exams.flatMap((e) => e.classes.map((c) => viewOf(e, c)));
}

export function rowTotal(row: GradeRow): number | undefined {
  let sum = 0;
  let any = false;
  for (const cell of Object.values(row.bySubject)) {
    if (cell.status === 'scored' && typeof cell.score === 'number') {
      sum += cell.score;
      any = true;
    }
  }
  return any ? sum : undefined;
}

export function withRecomputedTotal(row: GradeRow): GradeRow {
  const total = rowTotal(row);
  const { totalScore: _t, totalStatus: _s, note, ...rest } = row;
  void _t;
  void _s;
  return total === undefined
    ? { ...rest, totalStatus: 'missing', note }
    : { ...rest, totalScore: total, totalStatus: 'scored', note };
}
