// Figures over class views of the grade book: which scores count, the summary of one
// class for one metric, score bands, competition ranking, the comparison with the class's
// previous exam, a student's history across exams, the student board and its insight.
// Pure functions: nothing here keeps state or writes.
import { rowTotal, type GradeClassView, type GradeRow, type GradeStatus } from './grades';

// A subject name, or "total" for the sum over the subjects.
export type Metric = string;
export const TOTAL: Metric = 'total';
export const ALL_KINDS = '全部';

export interface ScoreBand {
  min: number;
  max: number;
  label: string;
}

export interface BandCount {
  label: string;
  count: number;
}

export interface GradeSummary {
  metric: Metric;
  metricLabel: string;
  total: number;
  scoredCount: number;
  average: number | null;
  max: number | null;
  min: number | null;
  median: number | null;
  passRate: number | null;
  excellentRate: number | null;
  buckets: BandCount[];
}

export interface RankEntry {
  rank: number;
  name: string;
  studentNumber: string;
  score: number;
  rowId: string;
}

export interface StudentHistoryEntry {
  examId: string;
  title: string;
  examDate: string;
  examKind: string;
  score: number | null;
  status: GradeStatus;
  classAverage: number | null;
  rank: number | null;
  scoreDelta: number | null;
  rankDelta: number | null;
}

export interface StudentBoardRow {
  key: string;
  name: string;
  studentNumber: string;
  rank: number;
  score: number;
  prevScore: number | null;
  scoreDelta: number | null;
  rankDelta: number | null;
  trend: number[];
  history: StudentHistoryEntry[];
  volatility: number;
}

export interface StudentInsight {
  maxScore: number | null;
  minScore: number | null;
  average: number | null;
  maxUp: number | null;
  maxDown: number | null;
  maxUpLabel: string;
  maxDownLabel: string;
  rankRange: string;
  recentAvg3: number | null;
  recentTrend: string;
  bullets: string[];
}

export type BoardTab = 'all' | 'up' | 'down' | 'volatile';
export type BoardSort = 'score' | 'rank';
export type SortDirection = 'desc' | 'asc';

const collator = new Intl.Collator('zh-CN');
export function compareNames(a: string, b: string): number {
  return collator.compare(a, b);
}

export function round(value: number): number {
  return Math.floor(value + 0.5);
}

// ---- metrics ---------------------------------------------------------------------------

export function metricLabel(metric: Metric): string {
  return metric === TOTAL ? '总分' : metric;
}

export function defaultMetric(view: Pick<GradeClassView, 'subjects'>): Metric {
  if (view.subjects.length > 1) return TOTAL;
  return view.subjects[0] ?? '成绩';
}

export interface MetricCell {
  score?: number;
  status: GradeStatus;
}

export function cellFor(row: GradeRow, metric: Metric): MetricCell {
  if (metric === TOTAL) {
    const total = rowTotal(row);
    if (total !== undefined) return { score: total, status: 'scored' };
    if (typeof row.totalScore === 'number') return { score: row.totalScore, status: row.totalStatus ?? 'scored' };
    return { status: 'missing' };
  }
  const cell = row.bySubject[metric];
  if (!cell) return { status: 'missing' };
  return cell.score === undefined ? { status: cell.status } : { score: cell.score, status: cell.status };
}

type FullScoreSource = Pick<GradeClassView, 'subjects' | 'fullScore' | 'fullScores'>;

// A subject's full score as stored: its own entry, else the exam's, else 100.
export function storedSubjectFullScore(view: FullScoreSource, subject: string): number {
  const own = view.fullScores[subject];
  if (typeof own === 'number' && Number.isFinite(own)) return own;
  if (typeof view.fullScore === 'number' && Number.isFinite(view.fullScore)) return view.fullScore;
  return 100;
}

export function metricFullScore(view: FullScoreSource, metric: Metric): number {
  if (metric !== TOTAL) return Math.max(1, storedSubjectFullScore(view, metric));
  if (view.subjects.length === 0) return Math.max(1, view.fullScore * 1);
  return Math.max(1, view.subjects.reduce((sum, s) => sum + Math.max(1, storedSubjectFullScore(view, s)), 0));
}

export function isCountedScore(score: number | undefined | null, status?: GradeStatus): boolean {
  if (status !== undefined && status !== 'scored') return false;
  return typeof score === 'number' && Number.isFinite(score) && score !== 0;
}

export function isAnomalousRow(row: GradeRow, subjects: readonly string[]): boolean {
  const list = subjects.length > 0 ? subjects : Object.keys(row.bySubject);
  if (list.length === 0) return true;
  return list.some((s) => {
    const cell = row.bySubject[s];
    if (!cell) return true;
    if (cell.status === 'missing' || cell.status === 'absent' || cell.status === 'excused') return true;
    return !(typeof cell.score === 'number' && Number.isFinite(cell.score) && cell.score !== 0);
  });
}

export function countAnomalousRows(rows: readonly GradeRow[], subjects: readonly string[]): number {
  return rows.filter((r) => isAnomalousRow(r, subjects)).length;
}

// ---- bands -----------------------------------------------------------------------------

function bandLabel(min: number, max: number): string {
  return `${min}-${max}分`;
}

export function defaultBands(fullScore: number, forTotal = false): ScoreBand[] {
  const n = Math.max(1, round(fullScore));
  const bands: ScoreBand[] = [];
  if (n < 50) {
    for (let lo = 0; lo < n; lo += 10) {
      const hi = Math.min(lo + 10, n);
      bands.push({ min: lo, max: hi, label: bandLabel(lo, hi) });
    }
  } else {
    const c4 = forTotal ? n - round(n * 0.1) : n - 10;
    const bounds = [0, c4 - 30, c4 - 20, c4 - 10, c4, n].map((b) => Math.max(0, b));
    for (let i = 1; i < bounds.length; i += 1) {
      if (bounds[i]! <= bounds[i - 1]!) bounds[i] = bounds[i - 1]! + 1;
      bounds[i] = Math.min(bounds[i]!, n);
    }
    for (let i = 1; i < bounds.length; i += 1) {
      const lo = bounds[i - 1]!;
      const hi = bounds[i]!;
      if (hi > lo) bands.push({ min: lo, max: hi, label: bandLabel(lo, hi) });
    }
  }
  return bands.length > 0 ? bands : [{ min: 0, max: n, label: bandLabel(0, n) }];
}

export function defaultTotalBands(fullScore: number): ScoreBand[] {
  return defaultBands(fullScore, true);
}

function numberOrZero(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

export function sanitiseBands(bands: ReadonlyArray<Partial<ScoreBand>> | null | undefined, fullScore: number): ScoreBand[] {
  const n = Math.max(1, round(fullScore));
  if (!bands || bands.length === 0) return defaultBands(n);
  const out: ScoreBand[] = [];
  for (const band of bands) {
    const a = Math.min(n, Math.max(0, numberOrZero(band.min)));
    const b = Math.min(n, Math.max(0, numberOrZero(band.max)));
    const min = Math.min(a, b);
    let max = Math.max(a, b);
    if (max === 0) max = n;
    if (max <= min) continue;
    const label = typeof band.label === 'string' ? band.label.trim() : '';
    out.push({ min, max, label: label || bandLabel(min, max) });
  }
  out.sort((x, y) => x.min - y.min || x.max - y.max);
  return out.length > 0 ? out : defaultBands(n);
}

export function countInBands(scores: readonly number[], bands: readonly ScoreBand[]): BandCount[] {
  return bands.map((band, i) => {
    const last = i === bands.length - 1;
    const count = scores.filter((s) => s >= band.min && (last ? s <= band.max : s < band.max)).length;
    return { label: band.label || bandLabel(band.min, band.max), count };
  });
}

// ---- summary ---------------------------------------------------------------------------

export function summarise(view: GradeClassView, metric?: Metric | null, bands?: readonly ScoreBand[] | null): GradeSummary {
  const m = metric ?? defaultMetric(view);
  const full = metricFullScore(view, m);
  const passLine = full * view.passLineRatio;
  const excellentLine = full * view.excellentLineRatio;
  const scores: number[] = [];
  for (const row of view.rows) {
    if (m === TOTAL && isAnomalousRow(row, view.subjects)) continue;
    const cell = cellFor(row, m);
    if (isCountedScore(cell.score, cell.status)) scores.push(cell.score!);
  }
  scores.sort((a, b) => a - b);
  const count = scores.length;
  const mid = Math.floor(count / 2);
  const has = count > 0;
  return {
    metric: m,
    metricLabel: metricLabel(m),
    total: view.rows.length,
    scoredCount: count,
    average: has ? scores.reduce((s, x) => s + x, 0) / count : null,
    max: has ? scores[count - 1]! : null,
    min: has ? scores[0]! : null,
    median: has ? (count % 2 === 1 ? scores[mid]! : (scores[mid - 1]! + scores[mid]!) / 2) : null,
    passRate: has ? scores.filter((s) => s >= passLine).length / count : null,
    excellentRate: has ? scores.filter((s) => s >= excellentLine).length / count : null,
    buckets: countInBands(scores, bands ?? defaultBands(full, false)),
  };
}

// ---- ranking and comparison ------------------------------------------------------------

function scoredValue(cell: MetricCell): number | null {
  return cell.status === 'scored' && typeof cell.score === 'number' && Number.isFinite(cell.score) ? cell.score : null;
}

export function rankRows(view: GradeClassView, metric?: Metric | null): RankEntry[] {
  const m = metric ?? defaultMetric(view);
  const scored: Array<{ row: GradeRow; score: number }> = [];
  for (const row of view.rows) {
    const score = scoredValue(cellFor(row, m));
    if (score !== null) scored.push({ row, score });
  }
  scored.sort((a, b) => b.score - a.score || compareNames(a.row.studentName, b.row.studentName));
  const out: RankEntry[] = [];
  scored.forEach((s, i) => {
    const prev = out[i - 1];
    const rank = prev && prev.score === s.score ? prev.rank : i + 1;
    out.push({ rank, name: s.row.studentName, studentNumber: s.row.studentNumber, score: s.score, rowId: s.row.id });
  });
  return out;
}

export function studentKey(studentNumber: string, studentName: string): string {
  const number = studentNumber.trim();
  return number !== '' ? `n:${number}` : `name:${studentName.trim()}`;
}

export function studentKeys(studentNumber: string, studentName: string): string[] {
  const keys: string[] = [];
  if (studentNumber.trim() !== '') keys.push(`n:${studentNumber.trim()}`);
  if (studentName.trim() !== '') keys.push(`name:${studentName.trim()}`);
  return keys;
}

function keyedMap<T>(items: Iterable<{ number: string; name: string; value: T }>): Map<string, T> {
  const map = new Map<string, T>();
  for (const item of items) {
    for (const key of studentKeys(item.number, item.name)) if (!map.has(key)) map.set(key, item.value);
  }
  return map;
}

function lookup<T>(map: Map<string, T>, number: string, name: string): T | undefined {
  for (const key of studentKeys(number, name)) {
    const found = map.get(key);
    if (found !== undefined) return found;
  }
  return undefined;
}

export function previousExamView(views: readonly GradeClassView[], view: GradeClassView): GradeClassView | undefined {
  let best: GradeClassView | undefined;
  for (const v of views) {
    if (v.id === view.id || v.classLabel !== view.classLabel || v.examDate > view.examDate) continue;
    if (!best || v.examDate > best.examDate || (v.examDate === best.examDate && v.updatedAt > best.updatedAt)) best = v;
  }
  return best;
}

export interface Comparison {
  previous?: GradeClassView;
  averageDelta: number | null;
  improved: number;
  declined: number;
  metric: Metric;
}

export function compareWithPrevious(views: readonly GradeClassView[], view: GradeClassView, metric?: Metric | null): Comparison {
  const m = metric ?? defaultMetric(view);
  const previous = previousExamView(views, view);
  if (!previous) return { improved: 0, declined: 0, averageDelta: null, metric: m };
  const prevMetric = m === TOTAL || previous.subjects.includes(m) ? m : defaultMetric(previous);
  const nowAvg = summarise(view, m).average;
  const prevAvg = summarise(previous, prevMetric).average;
  const scoreMap = (v: GradeClassView, metricOf: Metric) =>
    keyedMap(
      v.rows.flatMap((row) => {
        const value = scoredValue(cellFor(row, metricOf));
        return value === null ? [] : [{ number: row.studentNumber, name: row.studentName, value }];
      }),
    );
  const current = scoreMap(view, m);
  const before = scoreMap(previous, prevMetric);
  let improved = 0;
  let declined = 0;
  for (const row of view.rows) {
    const now = lookup(current, row.studentNumber, row.studentName);
    const then = lookup(before, row.studentNumber, row.studentName);
    if (now === undefined || then === undefined) continue;
    const diff = now - then;
    if (diff > 0.05) improved += 1;
    else if (diff < -0.05) declined += 1;
  }
  return {
    previous,
    averageDelta: nowAvg !== null && prevAvg !== null ? nowAvg - prevAvg : null,
    improved,
    declined,
    metric: m,
  };
}

export function siblingClassViews(views: readonly GradeClassView[], view: GradeClassView): GradeClassView[] {
  return views
    .filter((v) => v.examId === view.examId && v.classId !== view.classId && v.classLabel !== view.classLabel)
    .sort((a, b) => compareNames(a.classLabel, b.classLabel));
}

// ---- students across exams -------------------------------------------------------------

export function classExamSeries(views: readonly GradeClassView[], classLabel: string, metric: Metric, kind: string): GradeClassView[] {
  return views
    .filter((v) => v.classLabel === classLabel)
    .filter((v) => kind === ALL_KINDS || v.examKind === kind)
    .filter((v) => (metric === TOTAL ? v.subjects.length > 1 : v.subjects.includes(metric) || defaultMetric(v) === metric))
    .sort((a, b) => (a.examDate !== b.examDate ? (a.examDate < b.examDate ? -1 : 1) : a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
}

export interface StudentRef {
  studentNumber?: string;
  studentName?: string;
}

function findStudentRow(view: GradeClassView, student: StudentRef): GradeRow | undefined {
  const number = (student.studentNumber ?? '').trim();
  const name = (student.studentName ?? '').trim();
  if (number !== '') {
    const byNumber = view.rows.find((r) => r.studentNumber.trim() === number);
    if (byNumber) return byNumber;
  }
  if (name !== '') {
    const byName = view.rows.find((r) => r.studentName.trim() === name);
    if (byName) return byName;
  }
  const key = studentKey(number, name);
  return view.rows.find((r) => studentKey(r.studentNumber, r.studentName) === key);
}

function metricInView(view: GradeClassView, metric: Metric): Metric {
  if (metric === TOTAL && view.subjects.length > 1) return TOTAL;
  if (view.subjects.includes(metric)) return metric;
  return defaultMetric(view);
}

export function studentHistory(
  views: readonly GradeClassView[],
  classLabel: string,
  metric: Metric,
  student: StudentRef,
  kind: string,
): StudentHistoryEntry[] {
  const out: StudentHistoryEntry[] = [];
  for (const view of classExamSeries(views, classLabel, metric, kind)) {
    const row = findStudentRow(view, student);
    if (!row) continue;
    const m = metricInView(view, metric);
    const cell = cellFor(row, m);
    const ranking = rankRows(view, m);
    const key = studentKey(row.studentNumber, row.studentName);
    const ranked =
      ranking.find((r) => r.rowId === row.id) ??
      ranking.find((r) => (row.studentNumber.trim() !== '' && r.studentNumber.trim() === row.studentNumber.trim()) || r.name.trim() === row.studentName.trim()) ??
      ranking.find((r) => studentKey(r.studentNumber, r.name) === key);
    const score = scoredValue(cell);
    const rank = ranked ? ranked.rank : null;
    const prev = out[out.length - 1];
    out.push({
      examId: view.examId,
      title: view.title,
      examDate: view.examDate,
      examKind: view.examKind,
      score,
      status: cell.status,
      classAverage: summarise(view, m).average,
      rank,
      scoreDelta: prev && prev.score !== null && score !== null ? score - prev.score : null,
      rankDelta: prev && prev.rank !== null && rank !== null ? prev.rank - rank : null,
    });
  }
  return out;
}

function findInSeries(series: readonly GradeClassView[], id: string | null | undefined): number {
  if (!id) return -1;
  return series.findIndex((v) => v.examId === id || v.id === id || v.id.startsWith(`${id}::`));
}

export function studentBoard(
  views: readonly GradeClassView[],
  classLabel: string,
  metric: Metric,
  currentExamId?: string | null,
  baselineExamId?: string | null,
): StudentBoardRow[] {
  const series = classExamSeries(views, classLabel, metric, ALL_KINDS);
  if (series.length === 0) return [];
  let ci = findInSeries(series, currentExamId);
  if (ci < 0) ci = series.length - 1;
  let bi = findInSeries(series, baselineExamId);
  if (bi < 0) bi = ci - 1;
  if (bi === ci) bi = ci - 1;
  const current = series[ci]!;
  const baseline = bi >= 0 ? series[bi] : undefined;
  const ranking = rankRows(current, metric);
  let baseRanks = new Map<string, number>();
  let baseScores = new Map<string, number>();
  if (baseline) {
    const baseRanking = rankRows(baseline, metric);
    baseRanks = keyedMap(baseRanking.map((r) => ({ number: r.studentNumber, name: r.name, value: r.rank })));
    baseScores = keyedMap(
      baseline.rows.flatMap((row) => {
        const value = scoredValue(cellFor(row, metric));
        return value === null ? [] : [{ number: row.studentNumber, name: row.studentName, value }];
      }),
    );
  }
  return ranking.map((entry) => {
    const history = studentHistory(views, classLabel, metric, { studentNumber: entry.studentNumber, studentName: entry.name }, ALL_KINDS);
    const trend = history.flatMap((h) => (h.score === null ? [] : [h.score]));
    let prevScore: number | null = null;
    let baseRank: number | null = null;
    if (baseline) {
      prevScore = lookup(baseScores, entry.studentNumber, entry.name) ?? null;
      baseRank = lookup(baseRanks, entry.studentNumber, entry.name) ?? null;
      if (prevScore === null || baseRank === null) {
        const fromHistory = history.find((h) => h.examId === baseline.examId);
        if (fromHistory) {
          if (prevScore === null) prevScore = fromHistory.score;
          if (baseRank === null) baseRank = fromHistory.rank;
        }
      }
    }
    const scoreDelta = prevScore !== null ? entry.score - prevScore : null;
    const rankDelta = baseRank !== null ? baseRank - entry.rank : null;
    let volatility = 0;
    if (trend.length >= 2) {
      let sum = 0;
      for (let i = 1; i < trend.length; i += 1) sum += Math.abs(trend[i]! - trend[i - 1]!);
      volatility = sum / (trend.length - 1);
    } else if (scoreDelta !== null) {
      volatility = Math.abs(scoreDelta);
    }
    return {
      key: studentKey(entry.studentNumber, entry.name),
      name: entry.name,
      studentNumber: entry.studentNumber,
      rank: entry.rank,
      score: entry.score,
      prevScore,
      scoreDelta,
      rankDelta,
      trend,
      history,
      volatility,
    };
  });
}

export function filterAndSortBoard(rows: readonly StudentBoardRow[], tab: BoardTab, sortBy: BoardSort, direction: SortDirection): StudentBoardRow[] {
  const d = direction === 'asc' ? 1 : -1;
  const delta = (r: StudentBoardRow) => (sortBy === 'score' ? r.scoreDelta ?? 0 : r.rankDelta ?? 0);
  const byRankThenName = (a: StudentBoardRow, b: StudentBoardRow) => a.rank - b.rank || compareNames(a.name, b.name);
  let kept: StudentBoardRow[];
  switch (tab) {
    case 'up':
      kept = rows.filter((r) => delta(r) > 0);
      break;
    case 'down':
      kept = rows.filter((r) => delta(r) < 0);
      break;
    case 'volatile':
      kept = rows.filter((r) => (sortBy === 'score' ? Math.abs(r.scoreDelta ?? 0) > 0 || r.volatility > 0 : Boolean(r.rankDelta)));
      break;
    default:
      kept = [...rows];
  }
  if (tab === 'all') {
    if (sortBy === 'score') return kept.sort((a, b) => (a.score !== b.score ? (a.score - b.score) * d : byRankThenName(a, b)));
    return kept.sort((a, b) => (a.rank !== b.rank ? (direction === 'desc' ? a.rank - b.rank : b.rank - a.rank) : compareNames(a.name, b.name)));
  }
  if (tab === 'up' || tab === 'down') {
    return kept.sort((a, b) => (delta(a) !== delta(b) ? (delta(a) - delta(b)) * d : byRankThenName(a, b)));
  }
  const volatileKey = (r: StudentBoardRow) => {
    if (sortBy === 'rank') return Math.abs(r.rankDelta ?? 0);
    const abs = Math.abs(r.scoreDelta ?? 0);
    return abs === 0 ? r.volatility : abs;
  };
  return kept.sort((a, b) => (volatileKey(a) !== volatileKey(b) ? (volatileKey(a) - volatileKey(b)) * d : byRankThenName(a, b)));
}

export function filterHistoryByKind(history: readonly StudentHistoryEntry[], kind: string): StudentHistoryEntry[] {
  return kind === ALL_KINDS ? [...history] : history.filter((h) => h.examKind === kind);
}

// ---- insight ---------------------------------------------------------------------------

function mean(values: readonly number[]): number | null {
  return values.length === 0 ? null : values.reduce((s, x) => s + x, 0) / values.length;
}

export function recentTrendOf(scores: readonly number[]): string {
  if (scores.length < 2) return '不足';
  if (scores.length === 2) return scores[1]! >= scores[0]! ? '回升' : '下滑';
  const [a, b, c] = scores.slice(-3) as [number, number, number];
  if (c >= b && b >= a) return '回升';
  if (c <= b && b <= a) return '下滑';
  if (Math.abs(c - a) <= 3) return '平稳';
  return c > a ? '回升' : '下滑';
}

export function studentInsight(history: readonly StudentHistoryEntry[]): StudentInsight {
  const scores = history.flatMap((h) => (h.score === null ? [] : [h.score]));
  const ranks = history.flatMap((h) => (h.rank === null ? [] : [h.rank]));
  let maxUp: number | null = null;
  let maxDown: number | null = null;
  let maxUpLabel = '';
  let maxDownLabel = '';
  for (let i = 1; i < history.length; i += 1) {
    const delta = history[i]!.scoreDelta;
    if (delta === null) continue;
    const label = `${history[i - 1]!.title} → ${history[i]!.title}`;
    if (delta > 0 && (maxUp === null || delta > maxUp)) {
      maxUp = delta;
      maxUpLabel = label;
    }
    if (delta < 0 && (maxDown === null || delta < maxDown)) {
      maxDown = delta;
      maxDownLabel = label;
    }
  }
  const rankRange = ranks.length > 0 ? `${Math.min(...ranks)}-${Math.max(...ranks)}` : '—';
  const recentTrend = recentTrendOf(scores);
  const bullets: string[] = [];
  if (maxUp !== null && maxUp > 0) bullets.push(`最大单次进步：+${formatNumber(maxUp, 0)}${maxUpLabel ? `（${maxUpLabel}）` : ''}`);
  if (maxDown !== null && maxDown < 0) bullets.push(`最大单次退步：${formatNumber(maxDown, 0)}${maxDownLabel ? `（${maxDownLabel}）` : ''}`);
  if (ranks.length > 0) bullets.push(`名次区间：${rankRange} 名`);
  if (scores.length >= 2) bullets.push(`近 3 次趋势：${recentTrend}`);
  return {
    maxScore: scores.length > 0 ? Math.max(...scores) : null,
    minScore: scores.length > 0 ? Math.min(...scores) : null,
    average: mean(scores),
    maxUp,
    maxDown,
    maxUpLabel,
    maxDownLabel,
    rankRange,
    recentAvg3: mean(scores.slice(-3)),
    recentTrend,
    bullets,
  };
}

// ---- formatting ------------------------------------------------------------------------

export function formatNumber(value: number | null | undefined, decimals = 1): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  const f = 10 ** decimals;
  // toPrecision first, so that 84.45 × 10 counts as 844.5 and not 844.4999….
  const rounded = round(Number((value * f).toPrecision(12))) / f;
  const text = rounded.toFixed(decimals);
  const clean = text.endsWith('.0') ? text.slice(0, -2) : text;
  return clean === '-0' ? '0' : clean;
}

export function formatPercent(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  return `${round(value * 100)}%`;
}

export function subjectsLabel(exam: { subjects: readonly string[] }): string {
  const s = exam.subjects;
  if (s.length <= 1) return s[0] ?? '成绩';
  if (s.length <= 4) return s.join('、');
  return `${s.slice(0, 3).join('、')} 等${s.length}科`;
}
