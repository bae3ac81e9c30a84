// The geometry of the three small charts of the analysis screens, kept apart from the
// drawing so that axes, ticks and bars can be checked without a browser.

export interface Point {
  x: number;
  y: number;
}

// ---- sparkline ---------------------------------------------------------------------------

export type SparklineShape = { kind: 'flat'; from: Point; to: Point } | { kind: 'line'; points: Point[]; last: Point };

export function sparklineShape(values: readonly (number | null | undefined)[], width = 72, height = 28): SparklineShape {
  const finite = values.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
  if (finite.length < 2) return { kind: 'flat', from: { x: 8, y: height / 2 }, to: { x: width - 8, y: height / 2 } };
  const inset = 3;
  const lo = Math.min(...finite);
  const hi = Math.max(...finite);
  const range = Math.max(1, hi - lo);
  const points = finite.map((v, i) => ({
    x: inset + (i * (width - 2 * inset)) / (finite.length - 1),
    y: inset + (height - 2 * inset) * (1 - (v - lo) / range),
  }));
  return { kind: 'line', points, last: points[points.length - 1]! };
}

// ---- trend chart -------------------------------------------------------------------------

export interface TrendEntry {
  label: string;
  value: number | null;
  average?: number | null;
  pointLabel?: string;
}

export interface TrendOptions {
  height?: number;
  maxPoints?: number;
  labelSize?: number;
  fullScore?: number;
  mode?: 'value' | 'rank';
  hint?: string;
}

export interface TrendLayout {
  width: number;
  height: number;
  left: number;
  right: number;
  top: number;
  bottom: number;
  tickSize: number;
  labelSize: number;
  ticks: number[];
  entries: TrendEntry[];
  xs: number[];
  y: (value: number) => number;
  hintText: string | null;
}

function clamp(value: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, value));
}

function finiteValues(list: ReadonlyArray<number | null | undefined>): number[] {
  return list.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
}

export function valueAxis(top: number): { top: number; ticks: number[] } {
  const step = top <= 50 ? 10 : top <= 120 ? 20 : top <= 300 ? 50 : 100;
  const ticks: number[] = [];
  for (let t = 0; t <= top; t += step) ticks.push(t);
  return { top, ticks };
}

export function rankAxis(bottom: number): number[] {
  const step = bottom <= 10 ? 1 : bottom <= 30 ? 5 : bottom <= 60 ? 10 : 20;
  const ticks: number[] = [];
  for (let t = 1; t <= bottom; t += step) ticks.push(t);
  if (ticks[ticks.length - 1] !== bottom) ticks.push(bottom);
  return ticks;
}

export function trendLayout(all: readonly TrendEntry[], options: TrendOptions = {}): TrendLayout {
  const height = options.height ?? 200;
  const maxPoints = options.maxPoints ?? 6;
  const labelSize = clamp(options.labelSize ?? 5, 4, 14);
  const tickSize = clamp(labelSize + 3, 7, 10);
  const entries = all.slice(-maxPoints);
  const width = Math.max(480, 88 * entries.length + 40);
  const left = 34;
  const right = 14;
  const top = 18;
  const bottom = Math.max(28, 2 * (labelSize + 1) + 12);
  const plotH = height - top - bottom;
  const plotW = width - left - right;
  const values = finiteValues(entries.map((e) => e.value));
  const full = options.fullScore ?? 0;
  let ticks: number[];
  let y: (v: number) => number;
  if (options.mode === 'rank') {
    const axisBottom = Math.max(1, Math.ceil(Math.max(full, ...values)));
    ticks = rankAxis(axisBottom);
    y = (v) => top + (axisBottom === 1 ? 0 : (plotH * (v - 1)) / (axisBottom - 1));
  } else {
    const averages = finiteValues(entries.map((e) => e.average));
    const axisTop = Math.ceil(1.06 * Math.max(full, ...values, ...averages, 1));
    ticks = valueAxis(axisTop).ticks;
    y = (v) => top + plotH * (1 - v / axisTop);
  }
  const xs = entries.map((_, i) => left + ((i + 0.5) * plotW) / Math.max(1, entries.length));
  const leftOut = all.length > entries.length;
  let hintText: string | null = null;
  if (leftOut || options.hint) {
    const count = leftOut ? `仅最近 ${entries.length} 场（共 ${all.length}）` : `最多 ${maxPoints} 场`;
    hintText = `${options.hint ? `${options.hint} · ` : ''}${count}`;
  }
  return { width, height, left, right, top, bottom, tickSize, labelSize, ticks, entries, xs, y, hintText };
}

// The runs of consecutive present values: a missing value breaks the line.
export function lineRuns(values: ReadonlyArray<number | null | undefined>): number[][] {
  const runs: number[][] = [];
  let run: number[] = [];
  values.forEach((v, i) => {
    if (typeof v === 'number' && Number.isFinite(v)) run.push(i);
    else if (run.length > 0) {
      runs.push(run);
      run = [];
    }
  });
  if (run.length > 0) runs.push(run);
  return runs;
}

// An exam title under the axis: up to 10 characters, then the next 10, or 9 and "…" when
// the title is longer than 20.
export function titleLines(title: string): [string, string] {
  const t = title === '' ? '—' : title;
  const first = t.slice(0, 10);
  const rest = t.length > 20 ? `${t.slice(10, 19)}…` : t.slice(10, 20);
  return [first, rest];
}

// ---- column chart ------------------------------------------------------------------------

export interface ColumnSeries {
  name: string;
  color: string;
  counts: readonly number[];
}

export interface ColumnBar {
  x: number;
  y: number;
  width: number;
  height: number;
  count: number;
  color: string;
}

export interface ColumnLayout {
  width: number;
  height: number;
  plotTop: number;
  plotBottom: number;
  yTop: number;
  grid: number[];
  groups: Array<{ label: string; centre: number; bars: ColumnBar[] }>;
}

export const COLUMN_WIDTH = 560;
const PLOT_LEFT = 40;
const PLOT_RIGHT = 544;

export function columnLayout(labels: readonly string[], series: readonly ColumnSeries[], height = 240): ColumnLayout {
  const plotTop = 28;
  const plotBottom = height - 40;
  const largest = Math.max(0, ...series.flatMap((s) => s.counts));
  const yTop = Math.max(5, Math.ceil(largest / 5) * 5);
  const grid = [0, 1, 2, 3, 4, 5].map((i) => Math.round((yTop * i) / 5));
  const groupWidth = (PLOT_RIGHT - PLOT_LEFT) / Math.max(1, labels.length);
  const n = Math.max(1, series.length);
  const barWidth = Math.max(1, Math.min(36, (groupWidth - 16) / n - 4));
  const used = n * barWidth + (n - 1) * 4;
  const groups = labels.map((label, g) => {
    const centre = PLOT_LEFT + groupWidth * (g + 0.5);
    const start = centre - used / 2;
    const bars = series.map((s, i) => {
      const count = s.counts[g] ?? 0;
      const h = ((plotBottom - plotTop) * count) / yTop;
      return { x: start + i * (barWidth + 4), y: plotBottom - h, width: barWidth, height: h, count, color: s.color };
    });
    return { label, centre, bars };
  });
  return { width: COLUMN_WIDTH, height, plotTop, plotBottom, yTop, grid, groups };
}
