// The analysis screens' charts, drawn as SVG: the sparkline of a student's trend, the
// trend chart of scores or ranks, and the column chart of score bands.
import { formatNumber } from '../../documents/gradesStats';
import { columnLayout, lineRuns, sparklineShape, titleLines, trendLayout, type ColumnSeries, type TrendEntry, type TrendOptions } from './chartGeometry';

export function Sparkline({ values, width = 72, height = 28, color = '#6d5efc' }: { values: ReadonlyArray<number | null>; width?: number; height?: number; color?: string }) {
  const shape = sparklineShape(values, width, height);
  return (
    <svg className="gr-sparkline" width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden="true">
      {shape.kind === 'flat' ? (
        <line x1={shape.from.x} y1={shape.from.y} x2={shape.to.x} y2={shape.to.y} stroke="#e5e7eb" strokeWidth={2} strokeLinecap="round" />
      ) : (
        <>
          <polyline points={shape.points.map((p) => `${p.x},${p.y}`).join(' ')} fill="none" stroke={color} strokeWidth={2} strokeLinejoin="round" strokeLinecap="round" />
          <circle cx={shape.last.x} cy={shape.last.y} r={2.5} fill={color} />
        </>
      )}
    </svg>
  );
}

export function TrendChart({ entries, accent = '#5b5ce2', ...options }: { entries: readonly TrendEntry[]; accent?: string } & TrendOptions) {
  const l = trendLayout(entries, options);
  const runs = lineRuns(l.entries.map((e) => e.value));
  const averageRuns = lineRuns(l.entries.map((e) => e.average ?? null));
  const path = (run: number[], pick: (e: TrendEntry) => number | null | undefined) => run.map((i) => `${l.xs[i]},${l.y(pick(l.entries[i]!) as number)}`).join(' ');
  const rank = options.mode === 'rank';
  return (
    <figure className="gr-trend">
      {l.hintText ? <figcaption className="gr-muted">{l.hintText}</figcaption> : null}
      <svg viewBox={`0 0 ${l.width} ${l.height}`} width="100%" role="img" aria-label={rank ? '名次变化图' : '成绩趋势图'}>
        {l.ticks.map((t) => (
          <g key={t}>
            <line x1={l.left} x2={l.width - l.right} y1={l.y(t)} y2={l.y(t)} stroke="#eef0f4" />
            <text x={l.left - 6} y={l.y(t) + l.tickSize / 3} textAnchor="end" fontSize={l.tickSize} fill="#94a3b8">
              {t}
            </text>
          </g>
        ))}
        {averageRuns.map((run) => (
          <polyline key={`a${run[0]}`} points={path(run, (e) => e.average)} fill="none" stroke="#94a3b8" strokeWidth={1.5} strokeDasharray="4 4" />
        ))}
        {runs.map((run) => (
          <polyline key={`v${run[0]}`} points={path(run, (e) => e.value)} fill="none" stroke={accent} strokeWidth={2} strokeLinejoin="round" />
        ))}
        {l.entries.map((e, i) => {
          const x = l.xs[i]!;
          const [one, two] = titleLines(e.label);
          return (
            <g key={i}>
              {e.value !== null && Number.isFinite(e.value) ? (
                <>
                  <circle cx={x} cy={l.y(e.value)} r={3.5} fill="#fff" stroke={accent} strokeWidth={2} />
                  <text x={x} y={l.y(e.value) - 7} textAnchor="middle" fontSize={l.tickSize + 1} fontWeight={600} fill={accent}>
                    {e.pointLabel ?? formatNumber(e.value, 1)}
                  </text>
                </>
              ) : null}
              <text x={x} y={l.height - l.bottom + l.tickSize + 6} textAnchor="middle" fontSize={l.tickSize} fill="#64748b">
                <title>{e.label || '—'}</title>
                <tspan x={x}>{one}</tspan>
                {two ? (
                  <tspan x={x} dy={l.tickSize + 2}>
                    {two}
                  </tspan>
                ) : null}
              </text>
            </g>
          );
        })}
      </svg>
    </figure>
  );
}

export function ColumnChart({
  labels,
  series,
  height = 240,
  yLabel = '人数分布（人）',
  title = '分数段分布',
}: {
  labels: readonly string[];
  series: readonly ColumnSeries[];
  height?: number;
  yLabel?: string;
  title?: string | null;
}) {
  const l = columnLayout(labels, series, height);
  const y = (v: number) => l.plotBottom - ((l.plotBottom - l.plotTop) * v) / l.yTop;
  return (
    <figure className="gr-columns">
      {title ? <figcaption className="gr-columns__title">{title}</figcaption> : null}
      <svg viewBox={`0 0 ${l.width} ${l.height}`} width="100%" style={{ maxWidth: l.width }} role="img" aria-label={title ?? yLabel}>
        <text x={4} y={14} fontSize={11} fill="#94a3b8">
          {yLabel}
        </text>
        {l.grid.map((g, i) => (
          <g key={i}>
            <line x1={40} x2={544} y1={y(g)} y2={y(g)} stroke="#eef0f4" />
            <text x={34} y={y(g) + 4} textAnchor="end" fontSize={10} fill="#94a3b8">
              {g}
            </text>
          </g>
        ))}
        {l.groups.map((group) => (
          <g key={group.label}>
            {group.bars.map((bar, i) => (
              <g key={i}>
                {bar.height > 0 ? <rect x={bar.x} y={bar.y} width={bar.width} height={bar.height} rx={6} fill={bar.color} opacity={0.92} /> : null}
                {bar.count > 0 ? (
                  <text x={bar.x + bar.width / 2} y={bar.y - 5} textAnchor="middle" fontSize={11} fontWeight={600} fill="#475569">
                    {bar.count}
                  </text>
                ) : null}
              </g>
            ))}
            <text x={group.centre} y={l.plotBottom + 18} textAnchor="middle" fontSize={11} fill="#64748b">
              {group.label}
            </text>
          </g>
        ))}
      </svg>
      {series.length > 1 ? (
        <ul className="gr-legend">
          {series.map((s) => (
            <li key={s.name}>
              <span className="gr-legend__swatch" style={{ background: s.color }} />
              {s.name}
            </li>
          ))}
        </ul>
      ) : null}
    </figure>
  );
}
