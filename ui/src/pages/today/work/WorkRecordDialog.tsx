// "记录工作": a teaching work record, or a non-teaching entry through the same dialog.
import { useState } from 'react';
import { dateKey } from '../../../documents/calendarDates';
import { periodOptionLabel, type SchedulePeriod } from '../../../documents/timetable';
import {
  NON_TEACHING_CATEGORIES,
  QUICK_DURATIONS,
  WORK_NOTE_MAX,
  WORK_TYPES,
  customMinutes,
  formatDuration,
  isClassBound,
  isRepeatable,
  newWorkRecord,
  nonTeachingProblem,
  type NonTeachingRecord,
  type WorkType,
} from '../../../documents/workRecords';
import { Dialog } from '../../../shell/Dialog';
import { errorText } from '../../../shell/errorText';
import { useShell } from '../../../shell/ShellContext';
import type { WorkData } from './useWorkData';

export const NON_TEACHING = '非教学';
type DialogType = WorkType | typeof NON_TEACHING;

export type WorkDialogMode = { kind: 'new' } | { kind: 'editNonTeaching'; record: NonTeachingRecord };

interface NtForm {
  title: string;
  category: string;
  quick: number | 'custom' | null;
  customValue: string;
  customUnit: 'minutes' | 'hours';
  note: string;
}

const EMPTY_NT: NtForm = { title: '', category: '', quick: null, customValue: '', customUnit: 'minutes', note: '' };

function ntFromRecord(r: NonTeachingRecord): NtForm {
  const quick = QUICK_DURATIONS.some((q) => q.minutes === r.durationMinutes) ? r.durationMinutes : 'custom';
  return {
    title: r.title,
    category: r.category,
    quick,
    customValue: quick === 'custom' ? String(r.durationMinutes) : '',
    customUnit: 'minutes',
    note: r.note ?? '',
  };
}

function ntMinutes(f: NtForm): number {
  if (f.quick === null) return 0;
  if (f.quick !== 'custom') return f.quick;
  const v = Number(f.customValue);
  return f.customValue.trim() === '' || !Number.isFinite(v) ? 0 : customMinutes(v, f.customUnit);
}

export interface WorkRecordDialogProps {
  mode: WorkDialogMode;
  periods: readonly SchedulePeriod[];
  work: WorkData;
  onClose: () => void;
}

export function WorkRecordDialog({ mode, periods, work, onClose }: WorkRecordDialogProps) {
  const { setToast } = useShell();
  const editing = mode.kind === 'editNonTeaching' ? mode.record : null;
  const [type, setType] = useState<DialogType>(editing ? NON_TEACHING : '代课');
  const [date, setDate] = useState(editing ? editing.recordDate : dateKey(new Date()));
  const [period, setPeriod] = useState(1);
  const [className, setClassName] = useState('');
  const [note, setNote] = useState('');
  const [repeat, setRepeat] = useState(false);
  const [nt, setNt] = useState<NtForm>(editing ? ntFromRecord(editing) : EMPTY_NT);
  const [saving, setSaving] = useState(false);

  const changeType = (next: DialogType) => {
    setType(next);
    if (next !== '延时服务' && next !== '社团') setRepeat(false);
    if (next === NON_TEACHING && !editing) setNt(EMPTY_NT);
  };

  const confirm = async () => {
    if (!date) return setToast({ kind: 'info', text: '请选择日期' });
    if (type === NON_TEACHING) {
      const form = { title: nt.title, category: nt.category, durationMinutes: ntMinutes(nt), recordDate: date, note: nt.note };
      const problem = nonTeachingProblem(form);
      if (problem) return setToast({ kind: 'info', text: problem });
      setSaving(true);
      try {
        const saved = await work.saveNonTeaching(form, editing?.id ?? null);
        setToast({ kind: 'success', text: `已记录：${saved.title} · ${formatDuration(saved.durationMinutes)}` });
        onClose();
      } catch (e) {
        setToast({ kind: 'error', text: `非教学记录保存失败：${errorText(e)}` });
      } finally {
        setSaving(false);
      }
      return;
    }
    if (isClassBound(type) && className.trim() === '') return setToast({ kind: 'info', text: '请填写班级' });
    const now = new Date().toISOString();
    const record = newWorkRecord({ type, date, period, className, note, repeat }, `work-${crypto.randomUUID()}`, now);
    setSaving(true);
    try {
      await work.saveDoc({ ...work.doc, records: [...work.doc.records, record] });
      setToast({ kind: 'success', text: '工作记录已保存' });
      onClose();
    } catch (e) {
      setToast({ kind: 'error', text: `工作记录保存失败：${errorText(e)}` });
    } finally {
      setSaving(false);
    }
  };

  const title = type === NON_TEACHING ? (editing ? '编辑非教学' : '记录非教学') : '记录工作';
  const classBound = type !== NON_TEACHING && isClassBound(type);

  return (
    <Dialog title={title} className="work-dialog" dismissible={!saving} onClose={onClose}>
      <div className="work-form">
        <label className="work-field">
          <span>类型</span>
          <select value={type} disabled={saving} onChange={(e) => changeType(e.target.value as DialogType)}>
            {[...WORK_TYPES, NON_TEACHING].map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <label className="work-field">
          <span>日期</span>
          <input type="date" value={date} disabled={saving} onChange={(e) => setDate(e.target.value)} />
        </label>
        {classBound ? (
          <>
            <label className="work-field">
              <span>节次</span>
              <select value={period} disabled={saving} onChange={(e) => setPeriod(Number(e.target.value))}>
                {periods.map((p, i) => (
                  <option key={i} value={i + 1}>
                    {periodOptionLabel(p, i)}
                  </option>
                ))}
              </select>
            </label>
            <label className="work-field">
              <span>班级</span>
              <input value={className} placeholder="例如：七（2）班" disabled={saving} onChange={(e) => setClassName(e.target.value)} />
            </label>
            <label className="work-field work-field--wide">
              <span>备注（可选）</span>
              <textarea value={note} maxLength={WORK_NOTE_MAX} rows={2} disabled={saving} onChange={(e) => setNote(e.target.value)} />
            </label>
            {isRepeatable(type) ? (
              <label className="work-check">
                <input type="checkbox" checked={repeat} disabled={saving} onChange={(e) => setRepeat(e.target.checked)} />
                每周重复至本学期结束
              </label>
            ) : null}
          </>
        ) : null}
        {type === NON_TEACHING ? (
          <>
            <label className="work-field work-field--wide">
              <span>事项名称</span>
              <input
                value={nt.title}
                maxLength={120}
                placeholder="例如：填写学生安全排查表"
                disabled={saving}
                onChange={(e) => setNt({ ...nt, title: e.target.value })}
              />
            </label>
            <div className="work-field work-field--wide" role="group" aria-label="任务分类">
              <span>任务分类</span>
              <div className="work-choices">
                {NON_TEACHING_CATEGORIES.map((c) => (
                  <button
                    key={c.id}
                    type="button"
                    className={`work-choice${nt.category === c.id ? ' work-choice--on' : ''}`}
                    aria-pressed={nt.category === c.id}
                    disabled={saving}
                    onClick={() => setNt({ ...nt, category: c.id })}
                  >
                    {c.label}
                  </button>
                ))}
              </div>
            </div>
            <div className="work-field work-field--wide" role="group" aria-label="花费时间">
              <span>花费时间</span>
              <div className="work-choices">
                {QUICK_DURATIONS.map((q) => (
                  <button
                    key={q.minutes}
                    type="button"
                    className={`work-choice${nt.quick === q.minutes ? ' work-choice--on' : ''}`}
                    aria-pressed={nt.quick === q.minutes}
                    disabled={saving}
                    onClick={() => setNt({ ...nt, quick: q.minutes })}
                  >
                    {q.label}
                  </button>
                ))}
                <button
                  type="button"
                  className={`work-choice${nt.quick === 'custom' ? ' work-choice--on' : ''}`}
                  aria-pressed={nt.quick === 'custom'}
                  disabled={saving}
                  onClick={() => setNt({ ...nt, quick: 'custom' })}
                >
                  自定义
                </button>
              </div>
              {nt.quick === 'custom' ? (
                <div className="work-custom">
                  <input
                    type="number"
                    aria-label="自定义时长"
                    min={nt.customUnit === 'hours' ? 0.1 : 1}
                    max={nt.customUnit === 'hours' ? 24 : 1440}
                    step={nt.customUnit === 'hours' ? 0.1 : 1}
                    value={nt.customValue}
                    disabled={saving}
                    onChange={(e) => setNt({ ...nt, customValue: e.target.value })}
                  />
                  <select
                    aria-label="时长单位"
                    value={nt.customUnit}
                    disabled={saving}
                    onChange={(e) => setNt({ ...nt, customUnit: e.target.value as NtForm['customUnit'] })}
                  >
                    <option value="minutes">分钟</option>
                    <option value="hours">小时</option>
                  </select>
                </div>
              ) : null}
            </div>
            <label className="work-field work-field--wide">
              <span>补充说明（可选）</span>
              <textarea
                value={nt.note}
                rows={2}
                maxLength={500}
                placeholder="选填，最多500字"
                disabled={saving}
                onChange={(e) => setNt({ ...nt, note: e.target.value })}
              />
            </label>
          </>
        ) : null}
      </div>
      <div className="tt-actions">
        <button type="button" className="button" disabled={saving} onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={saving} onClick={() => void confirm()}>
          {saving ? '正在保存…' : '确认'}
        </button>
      </div>
    </Dialog>
  );
}
