// Reading a teacher's score sheet: which row holds the column names, what each column
// means (name, student number, class, a subject's score, the total, a note, or nothing of
// use), and the class batches that become exams of the grade book.
import { DEFAULT_SUBJECT, newId, UNNAMED_CLASS, type GradeCell, type GradeRow, type InvokeFn } from './grades';

export type ColumnRole = 'name' | 'number' | 'class' | 'note' | 'total' | 'score' | 'ignore';
export type ImportMode = 'multi' | 'single' | 'roster';

export interface ImportColumn {
  index: number;
  header: string;
  role: ColumnRole;
  scoreLabel: string;
  confidence: number;
}

export interface ImportPlan {
  matrix: string[][];
  headerRowIndex: number;
  dataStartRow: number;
  columns: ImportColumn[];
  mode: ImportMode;
  messages: string[];
  sampleRows: string[][];
  suggestedClassLabel: string;
}

export interface ClassBatch {
  title: string;
  subjects: string[];
  classLabel: string;
  examDate: string;
  fullScore: number;
  rows: GradeRow[];
}

export interface BuildOptions {
  classLabel?: string;
  examTitle?: string;
  examDate?: string;
  fullScore?: number;
  singleSubject?: string;
}

export const NAME_LIST = ['姓名', '学生姓名', '名字', '学生', '学员', 'name', '学生名'];
export const NUMBER_LIST = ['学号', '考号', '编号', '学籍号', '准考证号', 'studentnumber', '座位号'];
export const CLASS_LIST = ['班级', '班别', '所在班级', '行政班', 'class', '班级名称'];
export const NOTE_LIST = ['备注', '说明', 'note', '注释', '情况'];
export const SCORE_LIST = ['分数', '成绩', '得分', 'score', '分', '卷面', '笔试'];
export const TOTAL_LIST = ['总分', '合计', '总成绩', '总分值', '总得分', 'total'];
export const KNOWN_SUBJECTS = ['语文', '数学', '英语', '外语', '物理', '化学', '生物', '政治', '道德与法治', '道法', '历史', '地理', '体育', '音乐', '美术', '信息技术', '科学', '日语', '俄语'];

export const NO_DATA_MESSAGE = '文件中没有可读取的数据。';
const SAMPLE_LIMIT = 40;
const HEADER_CANDIDATES = 12;
const SAMPLE_ROWS_AFTER_HEADER = 24;

// ---- matching --------------------------------------------------------------------------

export function normaliseForMatch(text: string): string {
  return text.replace(/[\s（）()[\]【】_\-·.．]/g, '').toLowerCase();
}

export function matchesList(header: string, list: readonly string[]): boolean {
  const n = normaliseForMatch(header);
  if (n === '') return false;
  return list.some((entry) => {
    const e = normaliseForMatch(entry);
    return n === e || n.includes(e);
  });
}

function knownSubjectIn(text: string): string | undefined {
  return KNOWN_SUBJECTS.find((s) => text.includes(s));
}

const NAME_BLOCKERS = ['缺考', '请假', '合计', '平均', '总分', '班级', '姓名', '学号'];

export function isNameLike(text: string): boolean {
  const t = text.trim();
  if (t.length > 12 || /^\d+$/.test(t)) return false;
  if (NAME_BLOCKERS.some((w) => t.includes(w))) return false;
  return /^[\u4e00-\u9fff·•]{2,6}$/.test(t) || /^[A-Za-z][A-Za-z .-]{1,20}$/.test(t);
}

export function isNumberLike(text: string): boolean {
  const t = text.trim();
  return /^[A-Za-z0-9][A-Za-z0-9-]{1,24}$/.test(t) && /\d/.test(t);
}

const GRADE_WORDS = ['优秀', '良好', '中等', '及格', '不及格', '合格', '不合格', '待定'];

export function isGradeLevelLike(text: string): boolean {
  const t = text.trim();
  return /^[A-Ea-e][+-]?$/.test(t) || /^[优良好差中]$/.test(t) || GRADE_WORDS.includes(t);
}

const SCORE_WORDS = /缺考|请假|免考|未考|病假|事假|缓考|absent|excused|miss/i;
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

function stripScoreText(text: string): string {
  return text.replace(/[分,，\s]/g, '');
}

export function isScoreLike(text: string): boolean {
  const t = text.trim();
  if (isGradeLevelLike(t)) return false;
  if (SCORE_WORDS.test(t)) return true;
  const s = stripScoreText(t);
  if (s === '') return true;
  if (/^[A-Za-z]+$/.test(s) || !DECIMAL.test(s)) return false;
  const n = Number(s);
  return n >= 0 && n <= 2000;
}

export function isClassLike(text: string): boolean {
  const t = text.trim();
  if (t.length <= 20 && /[年级班]/.test(t)) return true;
  return /^\d{1,2}[（(]?\d+[）)]?班?$/.test(t);
}

export function isSummaryRow(row: readonly string[]): boolean {
  return /合计|总计|平均分|班级均分|满分说明|以下空白/.test(row.join(''));
}

function isPlainNumber(text: string): boolean {
  return /^\d+(\.\d+)?$/.test(text);
}

interface ColumnSample {
  nonEmpty: number;
  name: number;
  number: number;
  class: number;
  grade: number;
  score: number;
}

function sampleColumn(matrix: readonly string[][], col: number, start: number): ColumnSample {
  const s: ColumnSample = { nonEmpty: 0, name: 0, number: 0, class: 0, grade: 0, score: 0 };
  for (const row of matrix.slice(start, start + SAMPLE_LIMIT)) {
    const cell = row[col] ?? '';
    if (cell === '') continue;
    s.nonEmpty += 1;
    if (isNameLike(cell)) s.name += 1;
    if (isNumberLike(cell)) s.number += 1;
    if (isClassLike(cell)) s.class += 1;
    const grade = isGradeLevelLike(cell);
    if (grade) s.grade += 1;
    if (!grade && isScoreLike(cell)) s.score += 1;
  }
  return s;
}

function ratio(s: ColumnSample, count: number): number {
  return s.nonEmpty === 0 ? 0 : count / s.nonEmpty;
}

// ---- the plan --------------------------------------------------------------------------

export function tableMatrix(rows: ReadonlyArray<ReadonlyArray<unknown>>): string[][] {
  const texts = rows
    .map((row) => (Array.isArray(row) ? row.map((c) => (c === null || c === undefined ? '' : String(c).trim())) : []))
    .filter((row) => row.some((c) => c !== ''));
  const width = Math.max(1, ...texts.map((r) => r.length));
  return texts.map((r) => [...r, ...Array<string>(width - r.length).fill('')]);
}

function headerRowScore(matrix: readonly string[][], i: number): number {
  const cells = matrix[i]!.filter((c) => c !== '');
  if (cells.length === 0) return -100;
  if (cells.length === 1 && cells[0]!.length >= 8) return -20;
  let score = 2 * cells.length;
  let matched = false;
  for (const c of cells) {
    const hits: Array<[boolean, number]> = [
      [matchesList(c, NAME_LIST), 12],
      [matchesList(c, NUMBER_LIST), 10],
      [matchesList(c, CLASS_LIST), 8],
      [matchesList(c, SCORE_LIST), 10],
      [matchesList(c, NOTE_LIST), 4],
      [knownSubjectIn(c) !== undefined, 9],
    ];
    for (const [hit, points] of hits) {
      if (!hit) continue;
      score += points;
      matched = true;
    }
    if (isPlainNumber(c)) score -= 3;
  }
  const next = matrix[i + 1];
  if (next) {
    const shaped = next.filter((c) => c !== '' && (isNameLike(c) || isNumberLike(c) || isScoreLike(c))).length;
    score += Math.min(12, 2 * shaped);
  }
  if (!matched) score -= 5;
  return score;
}

function isGradeHeader(h: string): boolean {
  if (/等第|等级|档次/.test(h) || /level/i.test(h)) return true;
  return KNOWN_SUBJECTS.some((s) => h === `${s}.1` || h === `${s}．1` || h === `${s}1` || h.startsWith(`${s}.`) || h.startsWith(`${s}．`));
}

function decideColumn(h: string, index: number, s: ColumnSample): ImportColumn {
  const col = (role: ColumnRole, confidence: number, scoreLabel = '', header = h): ImportColumn => ({ index, header, role, scoreLabel, confidence });
  if (matchesList(h, NAME_LIST)) return col('name', 0.95);
  if (matchesList(h, NUMBER_LIST)) return col('number', 0.92);
  if (matchesList(h, CLASS_LIST)) return col('class', 0.9);
  if (matchesList(h, NOTE_LIST)) return col('note', 0.85);
  const gradeRatio = ratio(s, s.grade);
  const scoreRatio = ratio(s, s.score);
  if (matchesList(h, TOTAL_LIST) || h === '总分' || h === '总成' || h === '总绩') {
    return s.nonEmpty >= 2 && gradeRatio >= 0.45 ? col('ignore', 0.85) : col('total', 0.93, '总分');
  }
  if (isGradeHeader(h) || (s.nonEmpty >= 2 && gradeRatio >= 0.45)) return col('ignore', 0.9);
  const subject = knownSubjectIn(h);
  if (matchesList(h, SCORE_LIST) || subject !== undefined) {
    if (s.nonEmpty >= 2 && gradeRatio >= 0.4) return col('ignore', 0.88);
    if (s.nonEmpty >= 3 && scoreRatio < 0.45) return col('ignore', 0.55);
    return col('score', 0.88, subject ?? (matchesList(h, SCORE_LIST) ? DEFAULT_SUBJECT : h));
  }
  const byContent = h === '' ? `第${index + 1}列` : h;
  const nameRatio = ratio(s, s.name);
  if (s.nonEmpty >= 3 && nameRatio >= 0.55 && scoreRatio < 0.85) return col('name', 0.62, '', byContent);
  if (s.nonEmpty >= 3 && ratio(s, s.number) >= 0.55 && nameRatio < 0.4) return col('number', 0.6, '', byContent);
  if (s.nonEmpty >= 3 && ratio(s, s.class) >= 0.45) return col('class', 0.58, '', byContent);
  if (s.nonEmpty >= 3 && scoreRatio >= 0.7 && gradeRatio < 0.2) return col('score', 0.65, h || `成绩${index + 1}`, byContent);
  if (h === '' && s.nonEmpty === 0) return col('ignore', 0.9);
  if (h !== '' && s.nonEmpty >= 2 && scoreRatio >= 0.55 && gradeRatio < 0.25) return col('score', 0.55, h);
  return col('ignore', 0.3, '', byContent);
}

function modeOf(columns: readonly ImportColumn[]): ImportMode {
  const scores = columns.filter((c) => c.role === 'score').length;
  return scores >= 2 ? 'multi' : scores === 1 ? 'single' : 'roster';
}

function mostFrequent(values: readonly string[]): string {
  const counts = new Map<string, number>();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  let best = '';
  let bestCount = 0;
  for (const [v, n] of counts) {
    if (n > bestCount) {
      best = v;
      bestCount = n;
    }
  }
  return best;
}

function classColumnValues(matrix: readonly string[][], dataStart: number, columns: readonly ImportColumn[]): string[] {
  const classCol = columns.find((c) => c.role === 'class');
  if (!classCol) return [];
  return matrix
    .slice(dataStart)
    .filter((row) => !isSummaryRow(row))
    .map((row) => row[classCol.index] ?? '')
    .filter((v) => v !== '');
}

export function detectImportPlan(rows: ReadonlyArray<ReadonlyArray<unknown>>): ImportPlan {
  const matrix = tableMatrix(rows);
  if (matrix.length === 0) {
    return { matrix: [], headerRowIndex: 0, dataStartRow: 1, columns: [], mode: 'roster', messages: [NO_DATA_MESSAGE], sampleRows: [], suggestedClassLabel: '' };
  }
  let headerRowIndex = 0;
  let best = -Infinity;
  for (let i = 0; i < Math.min(HEADER_CANDIDATES, matrix.length); i += 1) {
    const score = headerRowScore(matrix, i);
    if (score > best) {
      best = score;
      headerRowIndex = i;
    }
  }
  const dataStartRow = headerRowIndex + 1;
  const header = matrix[headerRowIndex]!;
  const columns = header.map((cell, index) => decideColumn(cell.trim(), index, sampleColumn(matrix, index, dataStartRow)));

  // One column per single role: the most confident keeps it.
  for (const role of ['name', 'number', 'class', 'total'] as const) {
    const holders = columns.filter((c) => c.role === role);
    if (holders.length < 2) continue;
    const keeper = holders.reduce((a, b) => (b.confidence > a.confidence ? b : a));
    for (const c of holders) {
      if (c === keeper) continue;
      if (role !== 'total' && (matchesList(c.header, SCORE_LIST) || knownSubjectIn(c.header) !== undefined)) {
        columns[c.index] = { ...c, role: 'score', scoreLabel: c.header, confidence: c.confidence * 0.9 };
      } else {
        columns[c.index] = { ...c, role: 'ignore', scoreLabel: '' };
      }
    }
  }

  const messages: string[] = [];
  if (!columns.some((c) => c.role === 'name') && columns.length > 0) {
    let bestCol = -1;
    let bestRatio = -1;
    columns.forEach((c) => {
      const s = sampleColumn(matrix, c.index, dataStartRow);
      const r = ratio(s, s.name);
      if (r > bestRatio) {
        bestRatio = r;
        bestCol = c.index;
      }
    });
    if (bestCol >= 0 && bestRatio >= 0.4) {
      const c = columns[bestCol]!;
      columns[bestCol] = { ...c, role: 'name', confidence: bestRatio, header: c.header === '' ? '姓名' : c.header, scoreLabel: '' };
      messages.push('未识别到标准「姓名」表头，已根据列内容推测姓名列，请在预览中确认。');
    }
  }

  const mode = modeOf(columns);
  if (columns.some((c) => c.role === 'name')) {
    if (mode === 'roster') messages.push('未识别到成绩列，将仅导入名单（分数需后补）。');
    else if (columns.some((c) => c.role !== 'ignore' && c.confidence < 0.7)) messages.push('部分列置信度一般，请核对映射是否正确。');
  } else {
    messages.push('未能可靠识别姓名列，请手动指定。');
  }
  if (headerRowIndex > 0) messages.push(`已跳过前 ${headerRowIndex} 行标题/说明，以第 ${headerRowIndex + 1} 行作为列名。`);
  if (mode === 'multi') messages.push(`识别为多科成绩表，将作为 1 场考试导入（含 ${columns.filter((c) => c.role === 'score').length} 门学科）。`);
  if (columns.some((c) => c.role === 'total')) messages.push('已识别总分列，将一并保存。');

  return {
    matrix,
    headerRowIndex,
    dataStartRow,
    columns,
    mode,
    messages,
    sampleRows: matrix.slice(headerRowIndex, headerRowIndex + 1 + SAMPLE_ROWS_AFTER_HEADER),
    suggestedClassLabel: mostFrequent(classColumnValues(matrix, dataStartRow, columns)),
  };
}

export function setColumnRole(plan: ImportPlan, columnIndex: number, role: ColumnRole): ImportPlan {
  const single = role === 'name' || role === 'number' || role === 'class' || role === 'total';
  const columns = plan.columns.map((c) => {
    if (c.index === columnIndex) {
      const fallback = role === 'score' ? `成绩${c.index + 1}` : role === 'total' ? '总分' : '';
      return { ...c, role, confidence: 1, scoreLabel: c.scoreLabel || c.header || fallback };
    }
    if (single && c.role === role) return { ...c, role: 'ignore' as const };
    return c;
  });
  return { ...plan, columns, mode: modeOf(columns) };
}

export function classValuesOf(plan: ImportPlan): string[] {
  return [...new Set(classColumnValues(plan.matrix, plan.dataStartRow, plan.columns))];
}

// ---- cells, classes, batches -----------------------------------------------------------

export function parseScoreCell(text: string, fullScore: number): GradeCell {
  const t = text.trim();
  if (t === '') return { status: 'missing' };
  if (/缺考|请假|absent/i.test(t)) return { status: 'absent' };
  if (/免考|excused/i.test(t)) return { status: 'excused' };
  const s = stripScoreText(t);
  const n = DECIMAL.test(s) ? Number(s) : NaN;
  if (Number.isFinite(n)) return { status: 'scored', score: Math.min(3 * fullScore, Math.max(0, n)) };
  return { status: 'missing', note: t };
}

export interface ClassImportResult {
  batch: ClassBatch | null;
  errors: string[];
  skipped: number;
}

export function buildClassImport(plan: ImportPlan, options: BuildOptions): ClassImportResult {
  const nameCol = plan.columns.find((c) => c.role === 'name');
  if (!nameCol) return { batch: null, errors: ['请指定姓名列后再导入。'], skipped: 0 };
  const single = options.singleSubject || DEFAULT_SUBJECT;
  const fullScore = options.fullScore ?? 100;
  const scoreCols = plan.columns.filter((c) => c.role === 'score');
  const subjectOf = (c: ImportColumn) => c.scoreLabel || c.header || `科目${c.index + 1}`;
  const subjects = scoreCols.length > 0 ? [...new Set(scoreCols.map((c) => c.scoreLabel || c.header || single))] : [single];
  const numberCol = plan.columns.find((c) => c.role === 'number');
  const noteCol = plan.columns.find((c) => c.role === 'note');
  const totalCol = plan.columns.find((c) => c.role === 'total');
  const dataRows = plan.matrix.slice(plan.dataStartRow);

  const classLabel =
    (options.classLabel ?? '').trim() || mostFrequent(classColumnValues(plan.matrix, plan.dataStartRow, plan.columns)) || plan.suggestedClassLabel || UNNAMED_CLASS;

  const rows: GradeRow[] = [];
  const errors: string[] = [];
  const seen = new Set<string>();
  let skipped = 0;
  for (const cells of dataRows) {
    // Rows blanked for another class of the same file.
    if (cells.every((c) => c === '')) continue;
    const name = (cells[nameCol.index] ?? '').trim();
    if (name === '' || isSummaryRow(cells)) {
      skipped += 1;
      continue;
    }
    const number = numberCol ? (cells[numberCol.index] ?? '').trim() : '';
    const key = `${name}|${number}`;
    if (seen.has(key)) {
      skipped += 1;
      errors.push(`「${name}」重复，已保留首次。`);
      continue;
    }
    seen.add(key);
    const bySubject: GradeRow['bySubject'] = {};
    if (scoreCols.length === 0) bySubject[single] = { status: 'missing' };
    for (const c of scoreCols) bySubject[subjectOf(c)] = parseScoreCell(cells[c.index] ?? '', fullScore);
    const row: GradeRow = { id: newId(), studentName: name, studentNumber: number, bySubject, note: '' };
    if (totalCol) {
      const total = parseScoreCell(cells[totalCol.index] ?? '', fullScore * Math.max(1, subjects.length));
      if (total.score !== undefined) row.totalScore = total.score;
      row.totalStatus = total.status;
    }
    row.note = noteCol ? (cells[noteCol.index] ?? '').trim() : '';
    rows.push(row);
  }
  if (rows.length === 0) return { batch: null, errors: errors.length > 0 ? errors : ['没有有效学生行。'], skipped };
  return {
    batch: {
      title: (options.examTitle ?? '').trim() || '导入考试',
      subjects,
      classLabel,
      examDate: options.examDate ?? '',
      fullScore,
      rows,
    },
    errors,
    skipped,
  };
}

export interface ImportsResult {
  batches: ClassBatch[];
  errors: string[];
  skipped: number;
}

export function buildImports(plan: ImportPlan, options: BuildOptions): ImportsResult {
  const collect = (results: ClassImportResult[]): ImportsResult => ({
    batches: results.flatMap((r) => (r.batch ? [r.batch] : [])),
    errors: results.flatMap((r) => r.errors),
    skipped: results.reduce((n, r) => n + r.skipped, 0),
  });
  if ((options.classLabel ?? '').trim() !== '') return collect([buildClassImport(plan, options)]);
  const values = classValuesOf(plan);
  const classCol = plan.columns.find((c) => c.role === 'class');
  if (values.length === 0 || !classCol) {
    return collect([buildClassImport(plan, { ...options, classLabel: plan.suggestedClassLabel || UNNAMED_CLASS })]);
  }
  return collect(
    values.map((value) => {
      const matrix = plan.matrix.map((row, i) => {
        if (i < plan.dataStartRow || isSummaryRow(row) || (row[classCol.index] ?? '') === value) return row;
        return row.map(() => '');
      });
      return buildClassImport({ ...plan, matrix }, { ...options, classLabel: value });
    }),
  );
}

export async function readTableFile(invoke: InvokeFn, path: string): Promise<string[][]> {
  return invoke<string[][]>('homeroom_import_table', { filePath: path });
}

// ---- the spreadsheets this area writes ---------------------------------------------------

export const TEMPLATE_FILE_NAME = '成绩导入模板.xlsx';
export const TEMPLATE_SHEET = '成绩表';

export function templateRows(): Array<Array<string | number>> {
  return [
    ['学号', '姓名', '班级', '语文', '数学', '英语', '总分'],
    ['20240101', '张三', '高一(3)班', 90, 88, 92, 270],
    ['20240102', '李四', '高一(3)班', 85, 79, 80, 244],
    ['20240103', '王五', '高一(4)班', 91, 84, 88, 263],
  ];
}
