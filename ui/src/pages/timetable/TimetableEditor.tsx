// The timetable editor: period counts, weekend and morning-reading switches, the grid of
// inputs, the import template, the import from a sheet or a photo, and saving.
import { useState } from 'react';
import { invoke, openDialog } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { errorText } from '../../shell/errorText';
import { saveExportFile } from '../../shell/exportFile';
import { useShell } from '../../shell/ShellContext';
import { buildXlsx } from '../../shell/xlsx';
import {
  ScheduleError,
  TEMPLATE_FILE_NAME,
  TEMPLATE_ROWS,
  TEMPLATE_SHEET_NAME,
  cloneSchedule,
  columnCount,
  displayRows,
  isPhotoPath,
  normalizeSchedule,
  parseImportedRows,
  periodCounts,
  rebuildPeriods,
  setCell,
  setMorningReading,
  setWeekendDay,
  weekdayLabels,
  type PeriodCounts,
  type ScheduleModel,
} from '../../documents/timetable';

const COLOR_RULE =
  '建议写成「初一1班 语文」这种格式，班级在前、学科在后，中间用空格分开。同一写法颜色才稳定：不同班的同一节课、同一个班的不同课，颜色都会不同；同一格里班级和学科同色。';

const IMPORT_EXTENSIONS = ['xlsx', 'xls', 'csv', 'png', 'jpg', 'jpeg', 'webp', 'bmp'];

export interface TimetableEditorProps {
  initial: ScheduleModel;
  weekNumber: number;
  save: (model: ScheduleModel, typedWeek: string) => Promise<void>;
  onClose: () => void;
}

interface RecognitionReply {
  rows?: unknown;
  warnings?: unknown;
}

async function readImport(path: string): Promise<{ model: ScheduleModel; warning: string | null }> {
  let rows: unknown;
  let warning: string | null = null;
  if (isPhotoPath(path)) {
    const reply = await invoke<RecognitionReply>('ai_parse_schedule_image', { filePath: path });
    rows = reply?.rows;
    if (!Array.isArray(rows) || rows.length === 0) {
      throw new ScheduleError('没有从图片中识别到课表，请换一张更清晰的照片或改用 Excel。');
    }
    const warnings = Array.isArray(reply.warnings) ? reply.warnings.filter((w): w is string => typeof w === 'string' && w !== '') : [];
    warning = warnings[0] ?? null;
  } else {
    rows = await invoke<unknown>('homeroom_import_table', { filePath: path });
  }
  const list = Array.isArray(rows) ? rows.filter((r): r is unknown[] => Array.isArray(r)) : [];
  return { model: parseImportedRows(list), warning };
}

export function TimetableEditor({ initial, weekNumber, save, onClose }: TimetableEditorProps) {
  const { setToast } = useShell();
  const [draft, setDraft] = useState<ScheduleModel>(() => cloneSchedule(initial));
  const [week, setWeek] = useState(String(weekNumber));
  const [saving, setSaving] = useState(false);
  const [importing, setImporting] = useState<null | 'photo' | 'table'>(null);
  const working = saving || importing !== null;
  const counts = periodCounts(draft);
  const labels = weekdayLabels(draft);

  const changeCount = (key: keyof PeriodCounts, value: string) => {
    const next: PeriodCounts = { ...counts, [key]: Number(value) };
    setDraft((d) => rebuildPeriods(d, next));
  };

  const setPeriod = (index: number, field: 'start' | 'end' | 'label', value: string) =>
    setDraft((d) => ({
      ...d,
      periods: d.periods.map((p, i) => {
        if (i !== index) return p;
        const next = { ...p, [field]: value };
        if (field === 'label' && value === '') delete next.label;
        return next;
      }),
    }));

  const setClassCell = (row: number, column: number, text: string) =>
    setDraft((d) => ({ ...d, classes: d.classes.map((r, i) => (i === row ? setCell(r, column, text) : r)) }));

  const onSave = async () => {
    setSaving(true);
    try {
      await save(draft, week);
      setToast({ kind: 'success', text: '课表已保存' });
      onClose();
    } catch (e) {
      setToast({ kind: 'error', text: `课表保存失败：${errorText(e)}` });
    } finally {
      setSaving(false);
    }
  };

  const onTemplate = async () => {
    try {
      const bytes = await buildXlsx(TEMPLATE_ROWS, TEMPLATE_SHEET_NAME);
      const written = await saveExportFile(TEMPLATE_FILE_NAME, [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], bytes);
      if (written) setToast({ kind: 'success', text: '课表模板已保存' });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    }
  };

  const onImport = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: false, filters: [{ name: '课表', extensions: IMPORT_EXTENSIONS }] });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setImporting(isPhotoPath(path) ? 'photo' : 'table');
    try {
      const { model, warning } = await readImport(path);
      setDraft(normalizeForDisplay(model));
      setToast({ kind: 'success', text: warning ?? '已导入课表，确认后请保存' });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    } finally {
      setImporting(null);
    }
  };

  const cellInputs = (list: readonly string[], onChange: (column: number, text: string) => void, rowName: string) =>
    labels.map((label, c) => (
      <td key={label}>
        <input
          className="tt-edit__cell"
          aria-label={`${rowName}${label}`}
          value={list[c] ?? ''}
          disabled={working}
          onChange={(e) => onChange(c, e.target.value)}
        />
      </td>
    ));

  const timeInputs = (start: string, end: string, onStart: (v: string) => void, onEnd: (v: string) => void, rowName: string) => (
    <>
      <td>
        <input type="time" aria-label={`${rowName}开始`} value={start} disabled={working} onChange={(e) => onStart(e.target.value)} />
      </td>
      <td>
        <input type="time" aria-label={`${rowName}结束`} value={end} disabled={working} onChange={(e) => onEnd(e.target.value)} />
      </td>
    </>
  );

  const sessionMark = { morning: '上', afternoon: '下', evening: '晚' } as const;

  return (
    <Dialog title="编辑课表" className="tt-editor" dismissible={!working} onClose={onClose}>
      <p className="tt-editor__rule">{COLOR_RULE}</p>
      <div className="tt-editor__counts">
        <label>
          上午节数
          <input type="number" min={0} max={10} value={counts.morning} disabled={working} onChange={(e) => changeCount('morning', e.target.value)} />
        </label>
        <label>
          下午节数
          <input type="number" min={0} max={10} value={counts.afternoon} disabled={working} onChange={(e) => changeCount('afternoon', e.target.value)} />
        </label>
        <label>
          晚间节数
          <input type="number" min={0} max={8} value={counts.evening} disabled={working} onChange={(e) => changeCount('evening', e.target.value)} />
        </label>
        <label>
          本周是第几周
          <input type="number" min={1} max={99} value={week} disabled={working} onChange={(e) => setWeek(e.target.value)} />
        </label>
      </div>
      <div className="tt-editor__toggles">
        <button type="button" className="button" disabled={working} onClick={() => setDraft((d) => setMorningReading(d, !d.showMorningReading))}>
          {draft.showMorningReading ? '隐藏早读' : '显示早读'}
        </button>
        <button type="button" className="button" disabled={working} onClick={() => setDraft((d) => setWeekendDay(d, 'saturday', !d.showSaturday))}>
          {draft.showSaturday ? '隐藏周六' : '显示周六'}
        </button>
        <button type="button" className="button" disabled={working} onClick={() => setDraft((d) => setWeekendDay(d, 'sunday', !d.showSunday))}>
          {draft.showSunday ? '隐藏周日' : '显示周日'}
        </button>
        <span className="tt-editor__spacer" />
        <button type="button" className="button" disabled={working} onClick={() => void onTemplate()}>
          下载导入模板
        </button>
        <button type="button" className="button" disabled={working} onClick={() => void onImport()}>
          导入课表
        </button>
      </div>
      <div className="tt-editor__grid">
        <table className="tt-edit">
          <thead>
            <tr>
              <th scope="col">节次</th>
              <th scope="col">名称</th>
              <th scope="col">开始</th>
              <th scope="col">结束</th>
              {labels.map((l) => (
                <th key={l} scope="col">
                  {l}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {displayRows(draft).map((row, i) => {
              if (row.kind === 'band') {
                return (
                  <tr key={`band-${i}`} className="tt-band">
                    <td colSpan={labels.length + 4}>{row.label}</td>
                  </tr>
                );
              }
              if (row.kind === 'morningReading') {
                return (
                  <tr key="reading">
                    <th scope="row">早读</th>
                    <td className="tt-edit__fixed">早读</td>
                    {timeInputs(
                      draft.morningReadingStart,
                      draft.morningReadingEnd,
                      (v) => setDraft((d) => ({ ...d, morningReadingStart: v })),
                      (v) => setDraft((d) => ({ ...d, morningReadingEnd: v })),
                      '早读',
                    )}
                    {cellInputs(draft.morningReading, (c, t) => setDraft((d) => ({ ...d, morningReading: setCell(d.morningReading, c, t) })), '早读')}
                  </tr>
                );
              }
              if (row.kind === 'lunch') {
                return (
                  <tr key="lunch">
                    <th scope="row">午休</th>
                    <td className="tt-edit__fixed">午休</td>
                    {timeInputs(
                      draft.lunchStart,
                      draft.lunchEnd,
                      (v) => setDraft((d) => ({ ...d, lunchStart: v })),
                      (v) => setDraft((d) => ({ ...d, lunchEnd: v })),
                      '午休',
                    )}
                    {cellInputs(draft.lunch, (c, t) => setDraft((d) => ({ ...d, lunch: setCell(d.lunch, c, t) })), '午休')}
                  </tr>
                );
              }
              const p = draft.periods[row.index]!;
              const head = `${sessionMark[p.session]}${row.index + 1}`;
              return (
                <tr key={`p-${row.index}`}>
                  <th scope="row">{head}</th>
                  <td>
                    <input
                      aria-label={`${head}名称`}
                      placeholder={p.session === 'evening' ? '如晚自习一' : '可选'}
                      value={p.label ?? ''}
                      maxLength={40}
                      disabled={working}
                      onChange={(e) => setPeriod(row.index, 'label', e.target.value)}
                    />
                  </td>
                  {timeInputs(p.start, p.end, (v) => setPeriod(row.index, 'start', v), (v) => setPeriod(row.index, 'end', v), head)}
                  {cellInputs(draft.classes[row.index] ?? [], (c, t) => setClassCell(row.index, c, t), head)}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="tt-actions">
        <button type="button" className="button" disabled={working} onClick={onClose}>
          取消
        </button>
        <button type="button" className="button button--primary" disabled={working} onClick={() => void onSave()}>
          {saving ? '正在保存…' : '保存课表'}
        </button>
      </div>
      {importing ? (
        <div className="tt-import-overlay" role="alert" aria-live="assertive">
          <strong>{importing === 'photo' ? '正在识别课表照片' : '正在读取课表'}</strong>
          <span>{importing === 'photo' ? '识别需要一点时间，请稍候，不要关闭窗口。' : '请稍候…'}</span>
          <span className="tt-progress" aria-hidden="true">
            <span />
          </span>
        </div>
      ) : null}
    </Dialog>
  );
}

// An imported timetable as the editor shows it: validated where it can be, else as read.
function normalizeForDisplay(model: ScheduleModel): ScheduleModel {
  try {
    return normalizeSchedule(model);
  } catch {
    const columns = columnCount(model);
    return { ...model, classes: model.periods.map((_, i) => (model.classes[i] ?? []).slice(0, columns)) };
  }
}
