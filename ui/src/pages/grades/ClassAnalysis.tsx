// The class analysis of one class in one exam: figures with editable lines, score bands
// with an editor and a chart, the rank table and the comparisons.
import { useEffect, useMemo, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { classView, type GradeClassView, type GradeExam } from '../../documents/grades';
import {
  compareWithPrevious,
  defaultBands,
  defaultTotalBands,
  formatNumber,
  formatPercent,
  metricLabel,
  rankRows,
  sanitiseBands,
  siblingClassViews,
  summarise,
  TOTAL,
  type Metric,
  type ScoreBand,
} from '../../documents/gradesStats';
import { ColumnChart } from './Charts';
import { GradeIcon } from './GradeIcon';
import { bandsHint, editBand, lineFromRatio, MAX_BANDS, readLineInput, screenFullScore, withExtraBand } from './analysis';
import { dateLabel, subjectPalette } from './gradesUi';

const RISE = 'var(--color-success, #12a66a)';
const FALL = 'var(--color-danger, #f04b5b)';
const MEDALS = ['medal-gold', 'medal-silver', 'medal-bronze'];

export interface ClassAnalysisProps {
  exam: GradeExam;
  classLabel: string;
  views: readonly GradeClassView[];
  initialMetric: Metric;
  onBack: () => void;
  onEdit: () => void;
  onStudentAnalysis: (metric: Metric) => void;
  onSaveLines: (passRatio: number, excellentRatio: number) => void;
}

export function ClassAnalysis({ exam, classLabel, views, initialMetric, onBack, onEdit, onStudentAnalysis, onSaveLines }: ClassAnalysisProps) {
  const [metric, setMetric] = useState<Metric>(initialMetric);
  const view = classView(exam, classLabel);
  const c = screenFullScore(exam, metric);
  const defaults = (m: Metric, full: number) => (m === TOTAL ? defaultTotalBands(full) : defaultBands(full));
  const [bands, setBands] = useState<ScoreBand[]>(() => defaults(metric, c));
  const [editorOpen, setEditorOpen] = useState(false);
  const [passLine, setPassLine] = useState(() => lineFromRatio(c, exam.passLineRatio, 'pass'));
  const [excellentLine, setExcellentLine] = useState(() => lineFromRatio(c, exam.excellentLineRatio, 'excellent'));
  const [compareLabel, setCompareLabel] = useState('');
  const [lineDialog, setLineDialog] = useState<{ which: 'pass' | 'excellent'; text: string } | null>(null);

  useEffect(() => {
    setMetric(initialMetric);
  }, [initialMetric]);
  useEffect(() => {
    setBands(defaults(metric, c));
    setEditorOpen(false);
  }, [c, exam.id, metric]);
  useEffect(() => {
    setPassLine(lineFromRatio(c, exam.passLineRatio, 'pass'));
    setExcellentLine(lineFromRatio(c, exam.excellentLineRatio, 'excellent'));
  }, [c, exam.id, exam.passLineRatio, exam.excellentLineRatio, metric]);
  useEffect(() => {
    setCompareLabel('');
  }, [exam.id, classLabel]);

  const sanitised = useMemo(() => sanitiseBands(bands, c), [bands, c]);
  if (!view) return null;
  const withLines = (v: GradeClassView): GradeClassView => ({ ...v, passLineRatio: passLine / c, excellentLineRatio: excellentLine / c });
  const summary = summarise(withLines(view), metric, sanitised);
  const ranking = rankRows(view, metric);
  const comparison = compareWithPrevious(views, view, metric);
  const siblings = siblingClassViews(views, view);
  const other = siblings.find((v) => v.classLabel === compareLabel);
  const otherSummary = other ? summarise(withLines(other), metric, sanitised) : null;
  const palette = subjectPalette(metric);
  const several = exam.subjects.length > 1;

  const cards: Array<{ label: string; value: string; icon: string; tooltip?: string; line?: 'pass' | 'excellent' }> = [
    { label: '平均分', value: formatNumber(summary.average, 1), icon: 'average-trend' },
    { label: '最高分', value: formatNumber(summary.max, 0), icon: 'trophy' },
    { label: '最低分', value: formatNumber(summary.min, 0), icon: 'minimum-trend' },
    { label: '中位数', value: formatNumber(summary.median, 1), icon: 'median-distribution', tooltip: '排序后中间位置的分数，与平均分不同' },
    { label: '及格率', value: formatPercent(summary.passRate), icon: 'pass-check', line: 'pass' },
    { label: '优秀率', value: formatPercent(summary.excellentRate), icon: 'excellent-star', line: 'excellent' },
  ];

  return (
    <div className="gr-analysis">
      <header className="gr-view-head">
        <div>
          <h2 className="gr-view-head__title">成绩分析 · {exam.title}</h2>
          <p className="gr-muted">
            {metricLabel(metric)} · {classLabel} · {dateLabel(exam.examDate)} · 满分 {c}
          </p>
        </div>
        <div className="gr-view-head__actions">
          <button type="button" className="button" onClick={onBack}>
            返回
          </button>
          <button type="button" className="button" onClick={onEdit}>
            <GradeIcon group="actions" name="edit-pencil" />
            编辑
          </button>
          <button type="button" className="button button--primary" onClick={() => onStudentAnalysis(metric)}>
            <GradeIcon group="exam" name="student-analysis" />
            学生分析
          </button>
        </div>
      </header>

      {several ? (
        <div className="gr-metric-strip" role="group" aria-label="学科">
          {[...exam.subjects, TOTAL].map((m) => (
            <button key={m} type="button" className={`gr-metric${m === metric ? ' is-active' : ''}`} aria-pressed={m === metric} onClick={() => setMetric(m)}>
              <strong>{metricLabel(m)}</strong>
              <small>均分 {formatNumber(summarise(view, m).average, 1)}</small>
            </button>
          ))}
        </div>
      ) : null}

      <dl className="gr-figures gr-figures--six">
        {cards.map((card) => (
          <div key={card.label} className="gr-figure" title={card.tooltip}>
            <dt>
              <GradeIcon group="metrics" name={card.icon} size={18} />
              {card.label}
              {card.line ? (
                <button
                  type="button"
                  className="gr-figure__edit"
                  title={card.line === 'pass' ? '设置及格线' : '设置优秀线'}
                  aria-label={card.line === 'pass' ? '设置及格线' : '设置优秀线'}
                  onClick={() => setLineDialog({ which: card.line!, text: String(card.line === 'pass' ? passLine : excellentLine) })}
                >
                  <GradeIcon group="actions" name="edit-pencil" size={14} />
                </button>
              ) : null}
            </dt>
            <dd>
              {card.value}
              {card.line ? <small>线 {card.line === 'pass' ? passLine : excellentLine} 分</small> : null}
            </dd>
          </div>
        ))}
      </dl>

      {comparison.previous ? (
        <p className="gr-compare-line">
          较上次「{comparison.previous.title}」：均分
          <span style={{ color: comparison.averageDelta === null || comparison.averageDelta >= 0 ? RISE : FALL }}>
            {comparison.averageDelta === null ? '—' : comparison.averageDelta >= 0 ? `+${formatNumber(comparison.averageDelta, 1)}` : formatNumber(comparison.averageDelta, 1)}
          </span>
          ，进步 {comparison.improved} 人，退步 {comparison.declined} 人
        </p>
      ) : null}

      <div className="gr-analysis__grid">
        <section className="gr-panel">
          <header className="gr-panel__head">
            <h3>
              <GradeIcon group="charts" name="bar-chart" />
              分数段分布
            </h3>
            <div className="gr-panel__actions">
              <button type="button" className="gr-link" onClick={() => setEditorOpen((o) => !o)}>
                {editorOpen ? '收起编辑' : '编辑分数段'}
              </button>
              <button type="button" className="gr-link" onClick={() => setBands(defaults(metric, c))}>
                恢复默认
              </button>
            </div>
          </header>
          <p className="gr-hint">{bandsHint(c, metric, bands.length)}</p>
          {editorOpen ? (
            <div className="gr-bands">
              {bands.map((b, i) => (
                <div key={i} className="gr-bands__row">
                  <span>第 {i + 1} 档</span>
                  <label>
                    从
                    <input type="number" min={0} max={c} aria-label={`第 ${i + 1} 档从`} value={b.min} onChange={(e) => setBands(editBand(bands, i, 'min', e.target.value))} />
                  </label>
                  <label>
                    到
                    <input type="number" min={0} max={c} aria-label={`第 ${i + 1} 档到`} value={b.max} onChange={(e) => setBands(editBand(bands, i, 'max', e.target.value))} />
                  </label>
                  <span className="gr-muted">{b.label}</span>
                  <button type="button" className="gr-link gr-link--danger" disabled={bands.length <= 1} onClick={() => setBands(bands.filter((_, j) => j !== i))}>
                    删除
                  </button>
                </div>
              ))}
              <div className="gr-bands__foot">
                <button type="button" className="button gr-button--small" disabled={bands.length >= MAX_BANDS} onClick={() => setBands(withExtraBand(bands, c))}>
                  增加一档
                </button>
                <span className="gr-hint">可改区间，也可增减档数（最多 12 档）</span>
              </div>
            </div>
          ) : null}
          <ColumnChart labels={summary.buckets.map((b) => b.label)} series={[{ name: classLabel, color: palette.accent, counts: summary.buckets.map((b) => b.count) }]} height={260} title={null} />
        </section>

        <section className="gr-panel">
          <header className="gr-panel__head">
            <h3>
              <GradeIcon group="metrics" name="trophy" />
              名次表
            </h3>
          </header>
          {ranking.length === 0 ? (
            <p className="gr-empty-line">暂无</p>
          ) : (
            <div className="gr-table-wrap gr-rank-table">
              <table className="gr-table">
                <thead>
                  <tr>
                    <th>名次</th>
                    <th>姓名</th>
                    <th>学号</th>
                    <th>分数</th>
                  </tr>
                </thead>
                <tbody>
                  {ranking.map((r) => (
                    <tr key={r.rowId}>
                      <td>{r.rank <= 3 ? <GradeIcon group="student" name={MEDALS[r.rank - 1]!} className={`gr-medal gr-medal--${r.rank}`} size={20} /> : r.rank}</td>
                      <td>{r.name}</td>
                      <td>{r.studentNumber || '—'}</td>
                      <td>{r.score}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>
      </div>

      <section className="gr-panel">
        <header className="gr-panel__head">
          <h3>
            <GradeIcon group="charts" name="compare" />
            班级对比
          </h3>
          <span className="gr-muted">同一场考试 · 只选对比班级</span>
          <label className="gr-inline-field">
            对比班级
            <select className="gr-select" value={compareLabel} disabled={siblings.length === 0} onChange={(e) => setCompareLabel(e.target.value)}>
              <option value="">{siblings.length === 0 ? '暂无其他班级' : '选择班级…'}</option>
              {siblings.map((v) => (
                <option key={v.id} value={v.classLabel}>
                  {v.classLabel}
                </option>
              ))}
            </select>
          </label>
        </header>
        {other && otherSummary ? (
          <>
            <dl className="gr-figures">
              {[
                ['平均分', formatNumber(summary.average, 1), formatNumber(otherSummary.average, 1)],
                ['最高分', formatNumber(summary.max, 0), formatNumber(otherSummary.max, 0)],
                ['最低分', formatNumber(summary.min, 0), formatNumber(otherSummary.min, 0)],
                ['及格率', formatPercent(summary.passRate), formatPercent(otherSummary.passRate)],
              ].map(([label, mine, theirs]) => (
                <div key={label} className="gr-figure">
                  <dt>{label}</dt>
                  <dd>
                    {mine} vs {theirs}
                  </dd>
                </div>
              ))}
            </dl>
            <ColumnChart
              title="分数段对比"
              labels={summary.buckets.map((b) => b.label)}
              series={[
                { name: classLabel, color: palette.accent, counts: summary.buckets.map((b) => b.count) },
                { name: other.classLabel, color: '#94a3b8', counts: otherSummary.buckets.map((b) => b.count) },
              ]}
            />
          </>
        ) : null}
      </section>

      {lineDialog ? (
        <Dialog title={lineDialog.which === 'pass' ? '设置及格线' : '设置优秀线'} onClose={() => setLineDialog(null)} className="gr-dialog gr-dialog--narrow">
          <p className="gr-dialog__intro">
            按分数设置（满分 {c}）。默认{lineDialog.which === 'pass' ? '60' : '90'}%下取整。
          </p>
          <label className="gr-form__field">
            <span>分数线</span>
            <input type="number" min={0} max={c} value={lineDialog.text} onChange={(e) => setLineDialog({ ...lineDialog, text: e.target.value })} />
          </label>
          <div className="gr-dialog__actions">
            <button type="button" className="button" onClick={() => setLineDialog(null)}>
              取消
            </button>
            <button
              type="button"
              className="button button--primary"
              onClick={() => {
                const line = readLineInput(lineDialog.text, c);
                const pass = lineDialog.which === 'pass' ? line : passLine;
                const excellent = lineDialog.which === 'excellent' ? line : excellentLine;
                setPassLine(pass);
                setExcellentLine(excellent);
                setLineDialog(null);
                onSaveLines(pass / c, excellent / c);
              }}
            >
              保存
            </button>
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}
