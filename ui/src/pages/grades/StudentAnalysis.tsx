// The student analysis: the board of one class for one subject or the total between a
// current and a baseline exam, and for the chosen student the trend, the ranks, the
// history, the insight and the teacher's notes.
import { useEffect, useState } from 'react';
import { newId, nowText, type GradeClassView, type GradesDocument, type StudentNote } from '../../documents/grades';
import {
  filterAndSortBoard,
  filterHistoryByKind,
  formatNumber,
  metricLabel,
  studentBoard,
  studentInsight,
  type BoardTab,
  type StudentBoardRow,
} from '../../documents/gradesStats';
import { Sparkline, TrendChart } from './Charts';
import { GradeIcon } from './GradeIcon';
import { chooseCurrentExam, classOptions, examOptions, noteAtFromField, noteFieldNow, noteTimeLabel, subjectOptions, TAB_LABELS, type StudentSelection } from './analysis';
import { dateLabel, subjectPalette } from './gradesUi';

const RISE = 'var(--color-success, #12a66a)';
const FALL = 'var(--color-danger, #f04b5b)';
const KINDS = ['全部', '平时', '期中', '期末'];
const MEDALS = ['medal-gold', 'medal-silver', 'medal-bronze'];

function signed(value: number | null, decimals = 0): string {
  if (value === null) return '—';
  return value > 0 ? `+${formatNumber(value, decimals)}` : formatNumber(value, decimals);
}

function rankChange(value: number | null) {
  if (value === null || value === 0) return <span>—</span>;
  return value > 0 ? <span style={{ color: RISE }}>↑ {value}</span> : <span style={{ color: FALL }}>↓ {-value}</span>;
}

export interface StudentAnalysisProps {
  doc: GradesDocument;
  views: readonly GradeClassView[];
  selection: StudentSelection;
  onSelection: (sel: StudentSelection) => void;
  onBack: () => void;
  onExport: (rows: StudentBoardRow[]) => void;
  onSaveNotes: (notes: StudentNote[]) => Promise<boolean>;
}

export function StudentAnalysis({ doc, views, selection: sel, onSelection, onBack, onExport, onSaveNotes }: StudentAnalysisProps) {
  const classes = classOptions(views);
  const subjects = subjectOptions(views, sel.classLabel);
  const options = examOptions(views, sel.classLabel, sel.subject);
  const newestFirst = [...options].reverse();
  const all = studentBoard(views, sel.classLabel, sel.subject, sel.currentExamId, sel.baselineExamId);
  const rows = filterAndSortBoard(all, sel.tab, sel.sortBy, sel.direction);
  const selected = rows.find((r) => r.key === sel.selectedKey) ?? all.find((r) => r.key === sel.selectedKey) ?? rows[0];
  const palette = subjectPalette(sel.subject);
  const change = (patch: Partial<StudentSelection>) => onSelection({ ...sel, ...patch });

  const [noteText, setNoteText] = useState('');
  const [noteTime, setNoteTime] = useState(() => noteFieldNow());
  const [editingNote, setEditingNote] = useState<string | null>(null);
  const selectedKey = selected?.key ?? null;
  useEffect(() => {
    setNoteText('');
    setNoteTime(noteFieldNow());
    setEditingNote(null);
  }, [selectedKey]);

  const notes = selected
    ? doc.studentNotes
        .filter((n) => n.studentKey === selected.key && (n.classLabel === '' || n.classLabel === sel.classLabel))
        .sort((a, b) => (a.noteAt < b.noteAt ? 1 : a.noteAt > b.noteAt ? -1 : 0))
    : [];

  const saveNote = async () => {
    if (!selected) return;
    const content = noteText.trim();
    let next: StudentNote[];
    if (editingNote) {
      next = doc.studentNotes.map((n) => (n.id === editingNote ? { ...n, content, noteAt: noteAtFromField(noteTime), updatedAt: nowText() } : n));
    } else {
      if (content === '') return;
      const now = nowText();
      next = [{ id: newId(), studentKey: selected.key, classLabel: sel.classLabel, content, noteAt: noteAtFromField(noteTime), createdAt: now, updatedAt: now }, ...doc.studentNotes];
    }
    if (await onSaveNotes(next)) {
      setNoteText('');
      setNoteTime(noteFieldNow());
      setEditingNote(null);
    }
  };

  const history = selected?.history ?? [];
  const trendHistory = filterHistoryByKind(history, sel.trendKind);
  const rankHistory = filterHistoryByKind(history, sel.rankKind).slice(-6);
  const insight = studentInsight(history);
  const trendFull = Math.max(100, ...trendHistory.flatMap((h) => [h.score, h.classAverage]).filter((v): v is number => v !== null));
  const rankFull = Math.max(1, ...rankHistory.flatMap((h) => (h.rank === null ? [] : [h.rank])));

  return (
    <div className="gr-analysis gr-students">
      <header className="gr-view-head">
        <h2 className="gr-view-head__title">学生分析</h2>
        <div className="gr-view-head__actions">
          <button type="button" className="button" onClick={onBack}>
            返回
          </button>
        </div>
      </header>

      <div className="gr-toolbar">
        <label className="gr-inline-field">
          学科
          <select className="gr-select" value={sel.subject} onChange={(e) => change({ subject: e.target.value, selectedKey: null })}>
            {subjects.length === 0 ? <option value="">暂无学科</option> : null}
            {subjects.map((s) => (
              <option key={s} value={s}>
                {metricLabel(s)}
              </option>
            ))}
          </select>
        </label>
        <label className="gr-inline-field">
          班级
          <select className="gr-select" value={sel.classLabel} onChange={(e) => change({ classLabel: e.target.value, selectedKey: null })}>
            {classes.length === 0 ? <option value="">暂无班级</option> : null}
            {classes.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
        <label className="gr-inline-field">
          本次考试
          <select className="gr-select" value={sel.currentExamId ?? ''} onChange={(e) => onSelection(chooseCurrentExam(views, sel, e.target.value))}>
            {newestFirst.length === 0 ? <option value="">暂无考试</option> : null}
            {newestFirst.map((v) => (
              <option key={v.id} value={v.examId}>
                {v.title}
              </option>
            ))}
          </select>
        </label>
        <label className="gr-inline-field">
          基准考试
          <select className="gr-select" value={sel.baselineExamId ?? ''} onChange={(e) => change({ baselineExamId: e.target.value || null, selectedKey: null })}>
            <option value="">（无对比）</option>
            {newestFirst.map((v) => (
              <option key={v.id} value={v.examId} disabled={v.examId === sel.currentExamId}>
                {v.title}
              </option>
            ))}
          </select>
        </label>
      </div>

      <section className="gr-panel">
        <header className="gr-panel__head">
          <h3>
            <GradeIcon group="student" name="rank-up" />
            学生排名
          </h3>
          <div className="gr-segments" role="group" aria-label="排序依据">
            {(['score', 'rank'] as const).map((s) => (
              <button key={s} type="button" className={sel.sortBy === s ? 'is-active' : undefined} aria-pressed={sel.sortBy === s} onClick={() => change({ sortBy: s })}>
                {s === 'score' ? '分数' : '名次'}
              </button>
            ))}
          </div>
          <div className="gr-segments" role="group" aria-label="顺序">
            <button type="button" className={sel.direction === 'desc' ? 'is-active' : undefined} aria-pressed={sel.direction === 'desc'} title="倒序（分数高/进步大/名次靠前在前）" onClick={() => change({ direction: 'desc' })}>
              倒序
            </button>
            <button type="button" className={sel.direction === 'asc' ? 'is-active' : undefined} aria-pressed={sel.direction === 'asc'} onClick={() => change({ direction: 'asc' })}>
              正序
            </button>
          </div>
          <div className="gr-tabs" role="tablist">
            {(Object.keys(TAB_LABELS) as BoardTab[]).map((t) => (
              <button key={t} type="button" role="tab" aria-selected={sel.tab === t} className={sel.tab === t ? 'is-active' : undefined} onClick={() => change({ tab: t })}>
                {TAB_LABELS[t]}
              </button>
            ))}
          </div>
          <span className="gr-toolbar__spacer" />
          <button type="button" className="button gr-button--small" onClick={() => onExport(rows)}>
            <GradeIcon group="actions" name="download-export" size={16} />
            导出此excel表格
          </button>
        </header>
        {rows.length === 0 ? (
          <p className="gr-empty-line">当前筛选下没有学生成绩。请先导入该班该科的考试成绩。</p>
        ) : (
          <div className="gr-table-wrap gr-board">
            <table className="gr-table">
              <thead>
                <tr>
                  <th>排名</th>
                  <th>姓名</th>
                  <th>学号</th>
                  <th>本次分数</th>
                  <th>基准分数</th>
                  <th>分差</th>
                  <th>名次变化</th>
                  <th>趋势</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((r, i) => (
                  <tr key={r.key} className={`is-clickable${selected?.key === r.key ? ' is-selected' : ''}`} onClick={() => change({ selectedKey: r.key })}>
                    <td>
                      {i < 3 ? (
                        <span title={`第 ${i + 1} 名`}>
                          <GradeIcon group="student" name={MEDALS[i]!} className={`gr-medal gr-medal--${i + 1}`} size={20} />
                        </span>
                      ) : (
                        i + 1
                      )}
                    </td>
                    <td>
                      <strong>{r.name}</strong>
                    </td>
                    <td>{r.studentNumber || '—'}</td>
                    <td>{formatNumber(r.score, 0)}</td>
                    <td>{formatNumber(r.prevScore, 0)}</td>
                    <td style={{ color: r.scoreDelta === null || r.scoreDelta >= 0 ? RISE : FALL }}>{signed(r.scoreDelta)}</td>
                    <td>{rankChange(r.rankDelta)}</td>
                    <td>
                      <Sparkline values={r.trend} width={80} height={28} color={palette.accent} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>

      <div className="gr-students__detail">
        <section className="gr-panel">
          {selected ? (
            <>
              <header className="gr-panel__head">
                <h3>
                  <GradeIcon group="student" name="avatar-student" />
                  {selected.name}
                </h3>
                <span className="gr-muted">班级：{sel.classLabel}</span>
                <span className="gr-muted">学科：{metricLabel(sel.subject)}</span>
                <span className="gr-toolbar__spacer" />
                <label className="gr-inline-field">
                  折线类型
                  <select className="gr-select" value={sel.trendKind} onChange={(e) => change({ trendKind: e.target.value })}>
                    {KINDS.map((k) => (
                      <option key={k}>{k}</option>
                    ))}
                  </select>
                </label>
                <span className="gr-muted">最多显示最近 6 场</span>
              </header>
              <TrendChart
                entries={trendHistory.map((h) => ({ label: h.title, value: h.score, average: h.classAverage }))}
                accent={palette.accent}
                fullScore={trendFull}
                height={120}
                labelSize={4}
              />
              <dl className="gr-figures gr-figures--six">
                {[
                  ['历次最高', formatNumber(insight.maxScore, 0)],
                  ['历次最低', formatNumber(insight.minScore, 0)],
                  ['平均', formatNumber(insight.average, 1)],
                  ['最大单次进步', signed(insight.maxUp)],
                  ['最大单次退步', signed(insight.maxDown)],
                  ['名次区间', insight.rankRange],
                ].map(([label, value]) => (
                  <div key={label} className="gr-figure">
                    <dt>{label}</dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
              {history.length === 0 ? (
                <p className="gr-empty-line">暂无考试记录</p>
              ) : (
                <div className="gr-table-wrap">
                  <table className="gr-table">
                    <thead>
                      <tr>
                        <th>考试名称</th>
                        <th>日期</th>
                        <th>分数</th>
                        <th>班均分</th>
                        <th>名次</th>
                        <th>较上次分差</th>
                        <th>较上次名次变化</th>
                      </tr>
                    </thead>
                    <tbody>
                      {[...history].reverse().map((h) => (
                        <tr key={h.examId}>
                          <td>{h.title}</td>
                          <td>{dateLabel(h.examDate)}</td>
                          <td>{formatNumber(h.score, 0)}</td>
                          <td>{formatNumber(h.classAverage, 1)}</td>
                          <td>{h.rank ?? '—'}</td>
                          <td style={{ color: h.scoreDelta === null || h.scoreDelta >= 0 ? RISE : FALL }}>{signed(h.scoreDelta)}</td>
                          <td>{rankChange(h.rankDelta)}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              )}
            </>
          ) : (
            <p className="gr-empty-line">点击上方学生查看个人成绩趋势与历次明细</p>
          )}
        </section>

        <aside className="gr-panel gr-students__side">
          {selected ? (
            <>
              <h3 className="gr-side__name">{selected.name}</h3>
              <p className="gr-muted">学号：{selected.studentNumber || '—'}</p>
              <p className="gr-muted">班级：{sel.classLabel}</p>
              <p className="gr-muted">学科：{metricLabel(sel.subject)}</p>
              <p>
                当前名次：第 {selected.rank} 名
                {selected.rankDelta !== null && selected.rankDelta !== 0 ? (
                  <span style={{ color: selected.rankDelta > 0 ? RISE : FALL }}>
                    ({selected.rankDelta > 0 ? '↑' : '↓'}
                    {Math.abs(selected.rankDelta)})
                  </span>
                ) : null}
              </p>
              <p>近 3 次平均：{formatNumber(insight.recentAvg3, 0)}</p>
              <div className="gr-side__block">
                <header className="gr-panel__head">
                  <h4>最近名次变化</h4>
                  <select className="gr-select" aria-label="名次类型" value={sel.rankKind} onChange={(e) => change({ rankKind: e.target.value })}>
                    {KINDS.map((k) => (
                      <option key={k}>{k}</option>
                    ))}
                  </select>
                </header>
                <p className="gr-hint">点上数字 = 班级名次（第几名）· 上小下大 · 最近 6 次</p>
                {rankHistory.some((h) => h.rank !== null) ? (
                  <TrendChart
                    entries={rankHistory.map((h) => ({ label: h.title, value: h.rank, pointLabel: h.rank === null ? undefined : String(h.rank) }))}
                    mode="rank"
                    fullScore={rankFull}
                    height={110}
                    hint="名次"
                    labelSize={8}
                    accent={palette.accent}
                  />
                ) : (
                  <p className="gr-empty-line">暂无记录</p>
                )}
              </div>
              <div className="gr-side__block">
                <h4>近期表现</h4>
                {insight.bullets.length === 0 ? (
                  <p className="gr-muted">数据不足，暂无对比</p>
                ) : (
                  <ul className="gr-bullets">
                    {insight.bullets.map((b) =>
                      b.startsWith('近 3 次趋势：') ? (
                        <li key={b}>
                          近 3 次趋势：
                          <span className={`gr-tag gr-tag--${insight.recentTrend === '回升' ? 'up' : insight.recentTrend === '下滑' ? 'down' : 'flat'}`}>{insight.recentTrend}</span>
                        </li>
                      ) : (
                        <li key={b}>{b}</li>
                      ),
                    )}
                  </ul>
                )}
              </div>
              <div className="gr-side__block">
                <h4>备注</h4>
                {notes.length === 0 ? (
                  <p className="gr-muted">暂无备注</p>
                ) : (
                  <ul className="gr-notes">
                    {notes.map((n) => (
                      <li key={n.id}>
                        <time>{noteTimeLabel(n.noteAt)}</time>
                        <p>{n.content}</p>
                        <button
                          type="button"
                          className="gr-link"
                          onClick={() => {
                            setEditingNote(n.id);
                            setNoteText(n.content);
                            setNoteTime(n.noteAt.slice(0, 16));
                          }}
                        >
                          改
                        </button>
                        <button type="button" className="gr-link gr-link--danger" onClick={() => void onSaveNotes(doc.studentNotes.filter((x) => x.id !== n.id))}>
                          删
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
                <div className="gr-form">
                  <textarea aria-label="教师备注" placeholder="填写教师备注…" rows={3} value={noteText} onChange={(e) => setNoteText(e.target.value)} />
                  <label className="gr-form__field">
                    <span>备注时间</span>
                    <input type="datetime-local" value={noteTime} onChange={(e) => setNoteTime(e.target.value)} />
                  </label>
                  <div className="gr-dialog__actions">
                    {editingNote ? (
                      <button
                        type="button"
                        className="button gr-button--small"
                        onClick={() => {
                          setEditingNote(null);
                          setNoteText('');
                          setNoteTime(noteFieldNow());
                        }}
                      >
                        取消编辑
                      </button>
                    ) : null}
                    <button type="button" className="button button--primary gr-button--small" onClick={() => void saveNote()}>
                      {editingNote ? '保存修改' : '增加备注'}
                    </button>
                  </div>
                </div>
              </div>
            </>
          ) : (
            <p className="gr-empty-line">选择学生查看详情</p>
          )}
        </aside>
      </div>
    </div>
  );
}

