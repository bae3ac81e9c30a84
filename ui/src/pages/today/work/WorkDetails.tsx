// The work tags and summary of the timetable card, and the "工作记录明细" dialog.
import { useMemo, useState } from 'react';
import { dateKey } from '../../../documents/calendarDates';
import { columnDates, type ScheduleModel } from '../../../documents/timetable';
import {
  WORK_TYPES,
  categoryLabel,
  formatDuration,
  isClassBound,
  occurrencesBetween,
  termCounts,
  termOf,
  toggleCancelled,
  type NonTeachingRecord,
  type Occurrence,
  type WorkType,
} from '../../../documents/workRecords';
import { Dialog } from '../../../shell/Dialog';
import { errorText } from '../../../shell/errorText';
import { useShell } from '../../../shell/ShellContext';
import { NON_TEACHING } from './WorkRecordDialog';
import type { WorkData } from './useWorkData';

const TAG_STYLE: Partial<Record<WorkType, string>> = { 代课: 'substitute', 延时服务: 'extended', 社团: 'club' };

// The occurrences of the week the card shows (Monday to its last shown weekday).
export function weekOccurrences(model: ScheduleModel, records: WorkData['doc']['records'], today: Date): Occurrence[] {
  const dates = columnDates(model, today);
  return occurrencesBetween(records, dates[0]!, dates[dates.length - 1]!);
}

export function WorkTags({
  occurrences,
  date,
  period,
  onOpen,
}: {
  occurrences: readonly Occurrence[];
  date: string;
  period: number;
  onOpen: () => void;
}) {
  const here = occurrences.filter((o) => o.date === date && o.record.period === period && isClassBound(o.record.type));
  if (here.length === 0) return null;
  return (
    <span className="work-tags">
      {here.map((o) => (
        <button
          key={`${o.record.id}-${o.date}`}
          type="button"
          className={`work-tag work-tag--${TAG_STYLE[o.record.type] ?? 'other'}${o.cancelled ? ' work-tag--cancelled' : ''}`}
          title={o.cancelled ? '本次已取消，点击查看明细' : `${o.record.type}记录，点击查看明细`}
          onClick={onOpen}
        >
          {o.record.type}·{o.record.className ?? ''}
        </button>
      ))}
    </span>
  );
}

export function WorkSummary({ work, today, onDetails }: { work: WorkData; today: Date; onDetails: () => void }) {
  const counts = termCounts(work.doc.records, dateKey(today));
  return (
    <div className="work-summary">
      <span>
        本学期代课：<strong>{counts.代课}</strong>节； 延时服务：<strong>{counts.延时服务}</strong>节
      </span>
      <button type="button" className="tt-link" aria-label="查看工作记录明细" onClick={onDetails}>
        查看明细
      </button>
    </div>
  );
}

type Filter = '全部' | WorkType | typeof NON_TEACHING;

export interface WorkDetailsDialogProps {
  work: WorkData;
  model: ScheduleModel;
  today: Date;
  onClose: () => void;
  onEditNonTeaching: (record: NonTeachingRecord) => void;
}

export function WorkDetailsDialog({ work, model, today, onClose, onEditNonTeaching }: WorkDetailsDialogProps) {
  const { setToast } = useShell();
  const [filter, setFilter] = useState<Filter>('全部');
  const [saving, setSaving] = useState(false);
  const todayKey = dateKey(today);
  const term = termOf(todayKey);
  const weekDates = columnDates(model, today);
  const weekEnd = weekDates[weekDates.length - 1]!;
  const until = weekEnd > todayKey ? weekEnd : todayKey;
  const counts = termCounts(work.doc.records, todayKey);
  const largest = Math.max(1, ...WORK_TYPES.map((t) => counts[t]));
  const termNonTeaching = useMemo(
    () => work.nonTeaching.filter((r) => r.recordDate >= term.start && r.recordDate <= term.end && r.recordDate <= todayKey),
    [work.nonTeaching, term.start, term.end, todayKey],
  );
  const totalMinutes = termNonTeaching.reduce((sum, r) => sum + r.durationMinutes, 0);
  const occurrences =
    filter === NON_TEACHING
      ? []
      : occurrencesBetween(work.doc.records, term.start, until).filter((o) => filter === '全部' || o.record.type === filter);
  const showNonTeaching = filter === '全部' || filter === NON_TEACHING;
  const rowsEmpty = occurrences.length === 0 && (!showNonTeaching || termNonTeaching.length === 0);

  const pick = (f: Filter) => setFilter((cur) => (cur === f ? '全部' : f));

  const saveRecords = async (records: WorkData['doc']['records'], done: string) => {
    setSaving(true);
    try {
      await work.saveDoc({ ...work.doc, records });
      setToast({ kind: 'success', text: done });
    } catch (e) {
      setToast({ kind: 'error', text: `工作记录保存失败：${errorText(e)}` });
    } finally {
      setSaving(false);
    }
  };

  const toggle = (o: Occurrence) =>
    saveRecords(
      work.doc.records.map((r) => (r.id === o.record.id ? toggleCancelled(r, o.date, new Date().toISOString()) : r)),
      '本次记录状态已更新',
    );

  const remove = (o: Occurrence) => {
    const repeating = o.record.repeatWeeklyUntil !== undefined;
    const question = repeating ? '将删除这一组每周重复记录及其取消留痕，是否继续？' : '将删除这条工作记录，是否继续？';
    if (!window.confirm(question)) return;
    void saveRecords(
      work.doc.records.filter((r) => r.id !== o.record.id),
      repeating ? '重复记录已删除' : '工作记录已删除',
    );
  };

  const removeNonTeaching = async (r: NonTeachingRecord) => {
    if (!window.confirm(`将删除非教学记录「${r.title}」，是否继续？`)) return;
    setSaving(true);
    try {
      await work.deleteNonTeaching(r.id);
      setToast({ kind: 'success', text: '非教学记录已删除' });
    } catch (e) {
      setToast({ kind: 'error', text: `非教学记录删除失败：${errorText(e)}` });
    } finally {
      setSaving(false);
    }
  };

  const state = (o: Occurrence) => (o.cancelled ? '已取消' : o.date > todayKey ? '待进行' : '已记录');

  return (
    <Dialog title="工作记录明细" className="work-details" dismissible={!saving} onClose={onClose}>
      <p className="work-details__intro">
        每周重复的记录会提前出现在所在周的课表里，工作量按记录日期计入；每周重复记录的单次可以取消，取消后不再计入；非教学用时按本学期累计。
      </p>
      <section className="work-metrics" aria-label="本学期工作量">
        <header>
          <h3>本学期工作量</h3>
          <span>截至今日，已取消记录不计</span>
          <label>
            类型筛选
            <select value={filter} onChange={(e) => setFilter(e.target.value as Filter)}>
              {(['全部', ...WORK_TYPES, NON_TEACHING] as Filter[]).map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          </label>
        </header>
        <div className="work-metrics__grid">
          {WORK_TYPES.map((t) => (
            <button key={t} type="button" className={`work-metric${filter === t ? ' work-metric--on' : ''}`} onClick={() => pick(t)}>
              <span>{t}</span>
              <strong>{counts[t]}</strong>
              <span className="work-metric__bar">
                <span style={{ width: `${(counts[t] / largest) * 100}%` }} />
              </span>
            </button>
          ))}
          <button
            type="button"
            className={`work-metric${filter === NON_TEACHING ? ' work-metric--on' : ''}`}
            onClick={() => pick(NON_TEACHING)}
          >
            <span>非教学总用时</span>
            <strong>{formatDuration(totalMinutes)}</strong>
            <span className="work-metric__bar">
              <span style={{ width: totalMinutes !== 0 ? '100%' : '0%' }} />
            </span>
          </button>
        </div>
      </section>
      {rowsEmpty ? (
        <p className="today-card__empty">{filter === '全部' ? '本学期还没有工作记录。' : `本学期还没有${filter}记录。`}</p>
      ) : (
        <div className="work-table__scroll">
          <table className="work-table">
            <thead>
              <tr>
                {['日期', '类型', '节次', '班级', '备注', '状态', '操作'].map((h) => (
                  <th key={h} scope="col">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {occurrences.map((o) => (
                <tr key={`${o.record.id}-${o.date}`} className={o.cancelled ? 'work-table__cancelled' : undefined}>
                  <td>{o.date}</td>
                  <td>{o.record.type}</td>
                  <td>{o.record.period ? `第${o.record.period}节` : '—'}</td>
                  <td>{o.record.className || '—'}</td>
                  <td>{o.record.note || '—'}</td>
                  <td>{state(o)}</td>
                  <td className="work-table__actions">
                    {o.record.repeatWeeklyUntil !== undefined ? (
                      <>
                        <button type="button" className="tt-link" disabled={saving} onClick={() => void toggle(o)}>
                          {o.cancelled ? '恢复本次' : '本次取消'}
                        </button>
                        <button type="button" className="tt-link" disabled={saving} onClick={() => remove(o)}>
                          删除整组
                        </button>
                      </>
                    ) : (
                      <button type="button" className="tt-link" disabled={saving} onClick={() => remove(o)}>
                        删除
                      </button>
                    )}
                  </td>
                </tr>
              ))}
              {showNonTeaching
                ? termNonTeaching.map((r) => (
                    <tr key={r.id}>
                      <td>{r.recordDate}</td>
                      <td>{NON_TEACHING}</td>
                      <td>{formatDuration(r.durationMinutes)}</td>
                      <td>{categoryLabel(r.category)}</td>
                      <td>{r.note ? `${r.title} · ${r.note}` : r.title}</td>
                      <td>已记录</td>
                      <td className="work-table__actions">
                        <button type="button" className="tt-link" disabled={saving} onClick={() => onEditNonTeaching(r)}>
                          编辑
                        </button>
                        <button type="button" className="tt-link" disabled={saving} onClick={() => void removeNonTeaching(r)}>
                          删除
                        </button>
                      </td>
                    </tr>
                  ))
                : null}
            </tbody>
          </table>
        </div>
      )}
    </Dialog>
  );
}
