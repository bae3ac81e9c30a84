// 统计台账: figures per student over daily records and events, with a person panel
// and the spreadsheet export.
import { useState } from 'react';
import { saveExportFile } from '../../shell/exportFile';
import { buildXlsx } from '../../shell/xlsx';
import { classLabel, type HomeroomClass } from '../../documents/homeroom';
import { useHomeroom } from './HomeroomContext';
import { HOMEWORK_LABELS, TYPE_LABELS, localDate, monthDay, recordSummary, typeLabel, type DailyRecord, type HomeworkStatus } from './daily';
import {
  DEFAULT_STATS_FILTER,
  filterSummary,
  filteredEvents,
  filteredRecords,
  sortEventsNewest,
  statisticsExportRows,
  statisticsFileName,
  statusLabel,
  studentStatistics,
  type StatsFilter,
  type StatsRange,
  type StatsSort,
  type StudentEvent,
} from './events';
import { sortRoster } from './roster';

const SORTS: [StatsSort, string][] = [
  ['homeworkIssues', '作业问题'],
  ['attendanceIssues', '出勤异常'],
  ['plus', '加分'],
  ['minus', '扣分'],
  ['net', '净得分'],
  ['eventCount', '事件处置'],
  ['name', '姓名'],
];

const RANGES: [StatsRange, string][] = [
  ['today', '今日'],
  ['week', '本周'],
  ['month', '本月'],
  ['semester', '本学期'],
  ['custom', '自定义'],
];

function value(r: DailyRecord): number {
  const v = Number(r.pointsValue);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

export default function StatsTab({ room }: { room: HomeroomClass }) {
  const { runAction, notify, busy } = useHomeroom();
  const [filter, setFilter] = useState<StatsFilter>(DEFAULT_STATS_FILTER);
  const [search, setSearch] = useState('');
  const [person, setPerson] = useState<string | null>(null);
  const now = new Date();
  const records = room.studentDailyRecords as DailyRecord[];
  const events = room.studentEvents as StudentEvent[];
  const rows = studentStatistics(room.students, records, filter, events, now);
  const q = search.trim().toLowerCase();
  const shown = q === '' ? rows : rows.filter((r) => `${r.studentNumber} ${r.name}`.toLowerCase().includes(q));
  const set = (patch: Partial<StatsFilter>) => setFilter((f) => ({ ...f, ...patch }));

  let homework = 0;
  let attendance = 0;
  let plus = 0;
  let minus = 0;
  for (const r of records) {
    const n = (r.studentIds ?? []).length;
    if (r.type === 'homework') homework += n;
    if (r.type === 'attendance') attendance += n;
    if ((r.type === 'points' || r.type === 'award') && r.pointsDirection === 'plus') plus += value(r) * n;
    if ((r.type === 'points' && r.pointsDirection === 'minus') || r.type === 'redeem') minus += value(r) * n;
  }

  const exportSheet = async () => {
    let path: string | null = null;
    const ok = await runAction(
      '导出学生表现',
      async () => {
        const sheet = statisticsExportRows(classLabel(room), filter, shown, records, events, room.students, now);
        const bytes = await buildXlsx(sheet, '学生表现');
        path = await saveExportFile(statisticsFileName(classLabel(room), filter, localDate(now)), [{ name: 'Excel', extensions: ['xlsx'] }], bytes);
      },
      true,
    );
    if (ok) notify(path ? 'success' : 'info', path ? `已导出：${path}` : '已取消导出');
  };

  const personRow = person ? rows.find((r) => r.studentId === person) ?? studentStatistics(room.students, records, { ...filter, studentId: person }, events, now)[0] : undefined;

  return (
    <div className="hr-stats">
      <div className="hr-figures">
        <div className="hr-figure">
          <span>学生总数</span>
          <strong>{room.students.length}</strong>
        </div>
        <div className="hr-figure">
          <span>作业记录</span>
          <strong>{homework}</strong>
        </div>
        <div className="hr-figure">
          <span>出勤记录</span>
          <strong>{attendance}</strong>
        </div>
        <div className="hr-figure">
          <span>加分总数</span>
          <strong>{plus}</strong>
        </div>
        <div className="hr-figure">
          <span>扣分总数</span>
          <strong>{minus}</strong>
        </div>
      </div>
      <div className="hr-card">
        <div className="hr-toolbar">
          <label className="hr-field hr-field--inline">
            <span>时间</span>
            <select value={filter.range} onChange={(e) => set({ range: e.target.value as StatsRange })}>
              {RANGES.map(([k, l]) => (
                <option key={k} value={k}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          {filter.range === 'custom' ? (
            <>
              <input type="date" aria-label="开始日期" value={filter.customFrom} onChange={(e) => set({ customFrom: e.target.value })} />
              <input type="date" aria-label="结束日期" value={filter.customTo} onChange={(e) => set({ customTo: e.target.value })} />
            </>
          ) : null}
          <label className="hr-field hr-field--inline">
            <span>学生</span>
            <select
              value={filter.studentId}
              onChange={(e) => {
                set({ studentId: e.target.value });
                setPerson(e.target.value === 'all' ? null : e.target.value);
              }}
            >
              <option value="all">全班</option>
              {sortRoster(room.students).map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
          <label className="hr-field hr-field--inline">
            <span>类型</span>
            <select value={filter.type} onChange={(e) => set({ type: e.target.value })}>
              <option value="all">全部类型</option>
              {(['homework', 'attendance', 'points', 'other', 'redeem'] as const).map((t) => (
                <option key={t} value={t}>
                  {TYPE_LABELS[t]}
                </option>
              ))}
            </select>
          </label>
          <label className="hr-field hr-field--inline">
            <span>排序</span>
            <select value={filter.sort} onChange={(e) => set({ sort: e.target.value as StatsSort })}>
              {SORTS.map(([k, l]) => (
                <option key={k} value={k}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label className="hr-field hr-field--inline">
            <span>方向</span>
            <select value={filter.sortDir} onChange={(e) => set({ sortDir: e.target.value as 'asc' | 'desc' })}>
              <option value="desc">从高到低</option>
              <option value="asc">从低到高</option>
            </select>
          </label>
          <button type="button" className="button hr-button--small" disabled={busy} onClick={() => void exportSheet()}>
            导出 Excel
          </button>
        </div>
        <div className="hr-card__head">
          <div>
            <h2>学生表现总表</h2>
            <p className="hr-muted">
              {filterSummary(filter)} · {shown.length} 人
            </p>
          </div>
          <input className="hr-picker__search" placeholder="在总表中搜索姓名或学号" aria-label="在总表中搜索姓名或学号" value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {shown.length === 0 ? (
          <p className="hr-empty">当前筛选下没有学生数据。可调整时间或类型，或先在「日常记录 / 事件处置」中录入。</p>
        ) : (
          <div className="hr-table-wrap">
            <table className="hr-table hr-table--click">
              <thead>
                <tr>
                  <th>学生</th>
                  <th>作业问题</th>
                  <th>出勤异常</th>
                  <th>事件处置</th>
                  <th>加分</th>
                  <th>扣分</th>
                  <th>净得分</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((r) => (
                  <tr key={r.studentId} onClick={() => setPerson(r.studentId)} className={person === r.studentId ? 'is-selected' : undefined}>
                    <td>
                      {r.name} <span className="hr-muted">{r.studentNumber || '无学号'}</span>
                    </td>
                    <td>{r.homeworkIssues}</td>
                    <td>{r.attendanceIssues}</td>
                    <td>{r.eventCount}</td>
                    <td>{r.plus}</td>
                    <td>{r.minus}</td>
                    <td>{r.net}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <p className="hr-muted">
          作业问题 = 未交+迟交+未完成+未订正；出勤异常 = 事假+病假+迟到+早退+缺勤；净得分 = 加分 − 扣分；事件处置 = 关联事件条数。点击行查看个人时间线与事件类型；导出继承当前筛选。
        </p>
      </div>
      {personRow ? (
        <div className="hr-card hr-person">
          <div className="hr-card__head">
            <div>
              <h2>{personRow.name}</h2>
              <p className="hr-muted">
                学号 {personRow.studentNumber || '未设置'} · {filterSummary(filter)}
              </p>
            </div>
            <button type="button" className="hr-link" onClick={() => setPerson(null)}>
              关闭
            </button>
          </div>
          <div className="hr-figures">
            <div className="hr-figure">
              <span>作业问题</span>
              <strong>{personRow.homeworkIssues}</strong>
            </div>
            <div className="hr-figure">
              <span>出勤异常</span>
              <strong>{personRow.attendanceIssues}</strong>
            </div>
            <div className="hr-figure">
              <span>事件处置</span>
              <strong>{personRow.eventCount}</strong>
            </div>
            <div className="hr-figure">
              <span>加分</span>
              <strong>{personRow.plus}</strong>
            </div>
            <div className="hr-figure">
              <span>扣分</span>
              <strong>{personRow.minus}</strong>
            </div>
            <div className="hr-figure">
              <span>净得分</span>
              <strong>{personRow.net}</strong>
            </div>
          </div>
          {(() => {
            const mine = sortEventsNewest(filteredEvents(events, filter, now).filter((e) => (e.studentIds ?? []).includes(personRow.studentId)));
            const daily = filteredRecords(records, filter, now)
              .filter((r) => (r.studentIds ?? []).includes(personRow.studentId))
              .sort((a, b) => (a.date === b.date ? (a.createdAt < b.createdAt ? 1 : -1) : a.date < b.date ? 1 : -1));
            return (
              <>
                <h3>事件处置（{mine.length}）</h3>
                <ul className="hr-pair-list">
                  {mine.map((e) => (
                    <li key={e.id}>
                      <span>
                        {e.type} · {statusLabel(e.status)}
                      </span>
                      <span className="hr-muted">
                        {e.occurredDate} {e.occurredTime}
                      </span>
                      <span>{e.description}</span>
                    </li>
                  ))}
                </ul>
                <h3>日常记录时间线</h3>
                <div className="hr-cards">
                  {daily.map((r) => (
                    <div key={r.id} className="hr-mini-card">
                      <span className="hr-muted">
                        {monthDay(r.date)} · {typeLabel(r.type)}
                      </span>
                      <strong>{recordSummary(r)}</strong>
                      <span className="hr-muted">
                        {r.note || (r.type === 'homework' ? HOMEWORK_LABELS[r.homeworkStatus as HomeworkStatus] : '') || '已记入学生档案'}
                      </span>
                    </div>
                  ))}
                </div>
              </>
            );
          })()}
        </div>
      ) : null}
    </div>
  );
}
