// What the grades screens show around the figures: exam kind styles, subject colours,
// the date label and the list filters.
import { resolveExamKind, type GradeExam } from '../../documents/grades';

export interface KindStyle {
  key: 'midterm' | 'final' | 'usual';
  icon: string;
  accent: string;
  soft: string;
  chip: string;
}

export const KIND_STYLES: Record<'期中' | '期末' | '平时', KindStyle> = {
  期中: { key: 'midterm', icon: 'exam-paper', accent: '#3b82f6', soft: '#eaf2ff', chip: '#dbeafe' },
  期末: { key: 'final', icon: 'exam-paper-check', accent: '#6e63f4', soft: '#f1f0ff', chip: '#e9e7ff' },
  平时: { key: 'usual', icon: 'score-entry', accent: '#f47b20', soft: '#fff2e8', chip: '#ffe8d6' },
};

export interface Palette {
  key: string;
  accent: string;
  soft: string;
  chip: string;
}

const PALETTES: Palette[] = [
  { key: 'math', accent: '#5b5ce2', soft: '#efefff', chip: '#e2e2fb' },
  { key: 'chinese', accent: '#3b82f6', soft: '#eaf2ff', chip: '#dbeafe' },
  { key: 'english', accent: '#12a66a', soft: '#e7f7ef', chip: '#d2f0e1' },
  { key: 'physics', accent: '#6e63f4', soft: '#f1f0ff', chip: '#e9e7ff' },
  { key: 'chem', accent: '#f47b20', soft: '#fff2e8', chip: '#ffe8d6' },
  { key: 'bio', accent: '#1aa88a', soft: '#e6f6f2', chip: '#d0efe7' },
  { key: 'history', accent: '#c45c2a', soft: '#fbefe8', chip: '#f5ddd0' },
  { key: 'geo', accent: '#2fb8c7', soft: '#e7f8fa', chip: '#d1f1f5' },
  { key: 'politics', accent: '#b84d8a', soft: '#f8edf3', chip: '#f0d9e6' },
];

const PATTERNS: Array<[RegExp, number]> = [
  [/数学|数理/, 0],
  [/语文|汉语|作文/, 1],
  [/英语|外语|日语|俄语/, 2],
  [/物理/, 3],
  [/化学/, 4],
  [/生物/, 5],
  [/历史/, 6],
  [/地理/, 7],
  [/政治|道法|道德/, 8],
];

// The tenth palette follows the theme's primary colour.
export const DEFAULT_PALETTE: Palette = {
  key: 'default',
  accent: 'var(--color-primary, #6d5efc)',
  soft: 'color-mix(in srgb, var(--color-primary, #6d5efc) 10%, white)',
  chip: 'color-mix(in srgb, var(--color-primary, #6d5efc) 18%, white)',
};

export function subjectPalette(subject: string | null | undefined): Palette {
  if (!subject) return DEFAULT_PALETTE;
  const name = subject === 'total' ? '总分' : subject;
  for (const [pattern, index] of PATTERNS) if (pattern.test(name)) return PALETTES[index]!;
  let h = 0;
  for (let i = 0; i < name.length; i += 1) h = (h + name.charCodeAt(i) * (i + 1)) % 9;
  return PALETTES[h]!;
}

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];

// The exam date read as local noon, or null when it cannot be read.
export function localNoon(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.slice(0, 10));
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0);
  if (d.getMonth() !== Number(m[2]) - 1) return null;
  return d;
}

export function dateLabel(date: string): string {
  if (date === '') return '—';
  const d = localNoon(date);
  if (!d) return date.slice(0, 10);
  return `${date.slice(0, 10)}（周${WEEKDAYS[d.getDay()]}）`;
}

export const TIME_FILTERS = ['全部时间', '本学期', '近30天', '近90天', '本年'] as const;
export type TimeFilter = (typeof TIME_FILTERS)[number];
export const KIND_FILTERS = ['全部', '期中', '期末', '平时'] as const;
export const ALL_CLASSES = '全部';

const DAY_MS = 24 * 60 * 60 * 1000;

export function passesTimeFilter(examDate: string, filter: TimeFilter, now: Date = new Date()): boolean {
  if (filter === '全部时间') return true;
  const d = localNoon(examDate);
  if (!d) return true;
  const year = now.getFullYear();
  const month = now.getMonth() + 1;
  const dy = d.getFullYear();
  const dm = d.getMonth() + 1;
  switch (filter) {
    case '本年':
      return dy === year;
    case '近30天':
      return d.getTime() >= now.getTime() - 30 * DAY_MS;
    case '近90天':
      return d.getTime() >= now.getTime() - 90 * DAY_MS;
    case '本学期':
      if (month >= 8) return dy === year && dm >= 8;
      if (month === 1) return (dy === year && dm === 1) || (dy === year - 1 && dm >= 8);
      return dy === year && dm >= 2 && dm <= 7;
  }
}

export interface ExamFilters {
  kind: string;
  classLabel: string;
  time: TimeFilter;
  search: string;
}

export const INITIAL_FILTERS: ExamFilters = { kind: '全部', classLabel: ALL_CLASSES, time: '全部时间', search: '' };

export function filterExams(exams: readonly GradeExam[], filters: ExamFilters, now: Date = new Date()): GradeExam[] {
  const search = filters.search.trim().toLowerCase();
  return exams.filter((exam) => {
    if (filters.kind !== '全部' && resolveExamKind(exam.examKind, exam.title) !== filters.kind) return false;
    if (filters.classLabel !== ALL_CLASSES && !exam.classes.some((c) => c.classLabel === filters.classLabel)) return false;
    if (!passesTimeFilter(exam.examDate, filters.time, now)) return false;
    return search === '' || exam.title.toLowerCase().includes(search);
  });
}

export function examClassLabels(exams: readonly GradeExam[]): string[] {
  const out: string[] = [];
  for (const e of exams) for (const c of e.classes) if (!out.includes(c.classLabel)) out.push(c.classLabel);
  return out;
}

// A score input of the entry screen: empty → missing, a finite number → scored (0
// included), anything else leaves the cell alone.
export function cellFromInput(text: string): { status: 'missing' } | { status: 'scored'; score: number } | null {
  const t = text.trim();
  if (t === '') return { status: 'missing' };
  const n = Number(t);
  return Number.isFinite(n) ? { status: 'scored', score: n } : null;
}

// The class-rank field: empty clears, an integer of at least 1 sets, anything else is refused.
export function readRankInput(text: string): { ok: true; rank: number | null } | { ok: false } {
  const t = text.trim();
  if (t === '') return { ok: true, rank: null };
  if (!/^\d+$/.test(t)) return { ok: false };
  const n = Number(t);
  return n >= 1 ? { ok: true, rank: n } : { ok: false };
}

// A full-score field of the edit and import dialogs: empty or 0 → 100, below 1 → 1.
export function readFullScoreInput(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n) || n === 0) return 100;
  return Math.max(1, n);
}
