// 班级课表: the class's own Monday-to-Friday timetable, independent of the teacher's.
import { Fragment, useMemo, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, openDialog } from '../../shell/bridge';
import { saveExportFile } from '../../shell/exportFile';
import { buildXlsx } from '../../shell/xlsx';
import { normalizeClassSchedule, type ClassSchedule, type HomeroomClass } from '../../documents/homeroom';
import { chipColorKey, chipColorMap, isPhotoPath, parseImportedRows, parseChipText } from '../../documents/timetable';
import { useHomeroom } from './HomeroomContext';
import {
  asScheduleModel,
  classRows,
  classTimetableTemplateRows,
  periodCountsOf,
  rebuildClassPeriods,
  toClassSchedule,
  validateClassSchedule,
} from './classSchedule';
import { failureMessage } from './workspaceOps';

const DAYS = ['周一', '周二', '周三', '周四', '周五'];

function CellChip({ text, colors }: { text: string; colors: ReturnType<typeof chipColorMap> }) {
  const chip = parseChipText(text);
  if (!chip) return null;
  const color = colors.get(chipColorKey(chip));
  return (
    <span className="hr-course" title={text} style={color ? { background: color.background, color: color.text, borderColor: color.border } : undefined}>
      {chip.primary}
      {chip.secondary ? <small>{chip.secondary}</small> : null}
    </span>
  );
}

export default function SchedulePage() {
  const { room, updateRoom, notify } = useHomeroom();
  const [editing, setEditing] = useState(false);
  const schedule = room?.classSchedule;
  const colors = useMemo(() => (schedule ? chipColorMap(asScheduleModel(schedule)) : new Map()), [schedule]);
  if (!room || !schedule) return null;

  return (
    <section className="hr-card hr-schedule" aria-label="班级课表">
      <div className="hr-card__head">
        <div>
          <h2>班级课表</h2>
          <p className="hr-muted">维护当前班级的完整课表，便于排座位与班务安排时对照。 与「今日」中的个人任课课表相互独立，不会进入今日节奏。</p>
        </div>
        <button type="button" className="button button--primary hr-button--small" onClick={() => setEditing(true)}>
          编辑课表
        </button>
      </div>
      <div className="hr-classroom__title">
        <strong>
          本班一周课表 · {room.grade}
          {room.className}
        </strong>
        <span>
          {room.schoolYear}
          {room.semester}
        </span>
      </div>
      <div className="hr-table-wrap">
        <table className="hr-table hr-schedule-table">
          <thead>
            <tr>
              <th>节次</th>
              <th>时间</th>
              {DAYS.map((d) => (
                <th key={d}>{d}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {classRows(schedule).map((row, i) => {
              const [name, start, end, cells] =
                row.kind === 'morningReading'
                  ? ['早读', schedule.morningReadingStart, schedule.morningReadingEnd, schedule.morningReading]
                  : row.kind === 'lunch'
                    ? ['午休', schedule.lunchStart, schedule.lunchEnd, schedule.lunch]
                    : [`第${row.index + 1}节`, schedule.periods[row.index]!.start, schedule.periods[row.index]!.end, schedule.classes[row.index]!];
              return (
                <tr key={i} className={row.kind !== 'period' ? 'hr-schedule-table__break' : undefined}>
                  <th scope="row">{name}</th>
                  <td className="hr-muted">{start || end ? `${start}–${end}` : '—'}</td>
                  {DAYS.map((_, d) => (
                    <td key={d}>
                      <CellChip text={cells[d] ?? ''} colors={colors} />
                    </td>
                  ))}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="hr-muted">提示：此处课表只保存在当前班级数据中，切换班级会显示对应班级的课表；不会同步到首页「今日节奏」或个人任课表。</p>
      {editing ? (
        <ScheduleEditor
          room={room}
          onSave={(next) => {
            updateRoom((r) => ({ ...r, classSchedule: next }));
            setEditing(false);
            notify('success', '班级课表已保存（仅本班维护，不影响今日节奏）');
          }}
          onClose={() => setEditing(false)}
        />
      ) : null}
    </section>
  );
}

function ScheduleEditor({ room, onSave, onClose }: { room: HomeroomClass; onSave: (s: ClassSchedule) => void; onClose: () => void }) {
  const { notify } = useHomeroom();
  const [copy, setCopy] = useState<ClassSchedule>(() => structuredClone(room.classSchedule));
  const [error, setError] = useState('');
  const [importing, setImporting] = useState<null | 'photo' | 'table'>(null);
  const counts = periodCountsOf(copy);

  const setPeriod = (i: number, key: 'start' | 'end', value: string) =>
    setCopy((c) => ({ ...c, periods: c.periods.map((p, j) => (j === i ? { ...p, [key]: value } : p)) }));
  const setCell = (i: number, d: number, value: string) =>
    setCopy((c) => ({ ...c, classes: c.classes.map((row, j) => (j === i ? row.map((x, k) => (k === d ? value : x)) : row)) }));
  const setRowCell = (key: 'morningReading' | 'lunch', d: number, value: string) =>
    setCopy((c) => ({ ...c, [key]: c[key].map((x, k) => (k === d ? value : x)) }));

  const save = () => {
    const next = normalizeClassSchedule(copy);
    const problem = validateClassSchedule(next);
    if (problem) {
      setError(problem);
      return;
    }
    onSave(next);
  };

  const template = async () => {
    try {
      const bytes = await buildXlsx(classTimetableTemplateRows(), '课表模板');
      const path = await saveExportFile('班级课表导入模板.xlsx', [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], bytes);
      if (path) notify('success', '课表模板已保存');
    } catch (e) {
      notify('error', e instanceof Error && e.message ? failureMessage(e) : '下载模板失败');
    }
  };

  const importFile = async () => {
    const chosen = await openDialog({ multiple: false, filters: [{ name: '课表', extensions: ['xlsx', 'xls', 'csv', 'png', 'jpg', 'jpeg', 'webp', 'bmp'] }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const photo = isPhotoPath(path);
    setImporting(photo ? 'photo' : 'table');
    try {
      let rows: unknown;
      let readWarning: string | null = null;
      if (photo) {
        const reply = await invoke<{ rows?: unknown; warnings?: unknown }>('ai_parse_schedule_image', { filePath: path });
        rows = reply?.rows;
        const warnings = Array.isArray(reply?.warnings) ? reply.warnings.filter((w): w is string => typeof w === 'string' && w !== '') : [];
        readWarning = warnings[0] ?? null;
      } else {
        rows = await invoke<unknown>('homeroom_import_table', { filePath: path });
      }
      const list = Array.isArray(rows) ? rows.filter((r): r is unknown[] => Array.isArray(r)) : [];
      const { schedule, warnings } = toClassSchedule(parseImportedRows(list));
      setCopy(schedule);
      setError('');
      notify('info', warnings[0] ?? readWarning ?? '已导入班级课表，确认后请保存');
    } catch (e) {
      notify('error', e instanceof Error && e.message ? failureMessage(e) : '导入失败');
    } finally {
      setImporting(null);
    }
  };

  const timeInput = (value: string, onChange: (v: string) => void, label: string) => (
    <input type="time" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />
  );

  return (
    <Dialog title="编辑班级课表" onClose={importing ? undefined : onClose} dismissible={!importing} className="hr-dialog--wide">
      <div className="hr-toolbar">
        <label className="hr-field hr-field--inline">
          <span>上午节数</span>
          <input type="number" min={1} max={12} value={counts.morning} onChange={(e) => setCopy((c) => rebuildClassPeriods(c, Number(e.target.value), counts.afternoon))} />
        </label>
        <label className="hr-field hr-field--inline">
          <span>下午节数</span>
          <input type="number" min={1} max={12} value={counts.afternoon} onChange={(e) => setCopy((c) => rebuildClassPeriods(c, counts.morning, Number(e.target.value)))} />
        </label>
        <button type="button" className="button hr-button--small" onClick={() => setCopy((c) => ({ ...c, showMorningReading: !c.showMorningReading }))}>
          {copy.showMorningReading ? '隐藏早读' : '显示早读'}
        </button>
        <button type="button" className="button hr-button--small" onClick={() => void template()}>
          下载模板
        </button>
        <button type="button" className="button hr-button--small" disabled={importing !== null} onClick={() => void importFile()}>
          导入课表
        </button>
      </div>
      {importing ? (
        <div className="hr-overlay" role="status">
          <strong>{importing === 'photo' ? '正在识别课表照片' : '正在读取课表'}</strong>
          <span>{importing === 'photo' ? '识别需要一点时间，请稍候，不要关闭窗口。' : '请稍候…'}</span>
        </div>
      ) : null}
      <div className="hr-table-wrap hr-table-wrap--scroll">
        <table className="hr-table hr-schedule-edit">
          <thead>
            <tr>
              <th>节次</th>
              <th>开始</th>
              <th>结束</th>
              {DAYS.map((d) => (
                <th key={d}>{d}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {copy.showMorningReading ? (
              <tr>
                <th scope="row">早读</th>
                <td>{timeInput(copy.morningReadingStart, (v) => setCopy((c) => ({ ...c, morningReadingStart: v })), '早读开始')}</td>
                <td>{timeInput(copy.morningReadingEnd, (v) => setCopy((c) => ({ ...c, morningReadingEnd: v })), '早读结束')}</td>
                {DAYS.map((d, k) => (
                  <td key={d}>
                    <input aria-label={`早读${d}`} value={copy.morningReading[k] ?? ''} onChange={(e) => setRowCell('morningReading', k, e.target.value)} />
                  </td>
                ))}
              </tr>
            ) : null}
            {copy.periods.map((p, i) => (
              <Fragment key={i}>
                {i > 0 && p.session !== copy.periods[i - 1]!.session ? (
                  <tr>
                    <th scope="row">午休</th>
                    <td>{timeInput(copy.lunchStart, (v) => setCopy((c) => ({ ...c, lunchStart: v })), '午休开始')}</td>
                    <td>{timeInput(copy.lunchEnd, (v) => setCopy((c) => ({ ...c, lunchEnd: v })), '午休结束')}</td>
                    {DAYS.map((d, k) => (
                      <td key={d}>
                        <input aria-label={`午休${d}`} value={copy.lunch[k] ?? ''} onChange={(e) => setRowCell('lunch', k, e.target.value)} />
                      </td>
                    ))}
                  </tr>
                ) : null}
                <tr>
                  <th scope="row">
                    {p.session === 'morning' ? '上午' : '下午'} 第{i + 1}节
                  </th>
                  <td>{timeInput(p.start, (v) => setPeriod(i, 'start', v), `第${i + 1}节开始`)}</td>
                  <td>{timeInput(p.end, (v) => setPeriod(i, 'end', v), `第${i + 1}节结束`)}</td>
                  {DAYS.map((d, k) => (
                    <td key={d}>
                      <input aria-label={`第${i + 1}节${d}`} value={copy.classes[i]?.[k] ?? ''} onChange={(e) => setCell(i, k, e.target.value)} />
                    </td>
                  ))}
                </tr>
              </Fragment>
            ))}
          </tbody>
        </table>
      </div>
      {error ? (
        <p className="hr-warning" role="alert">
          {error}
        </p>
      ) : null}
      <div className="hr-dialog-actions">
        <button type="button" className="button" onClick={onClose} disabled={importing !== null}>
          取消
        </button>
        <button type="button" className="button button--primary" onClick={save} disabled={importing !== null}>
          保存课表
        </button>
      </div>
    </Dialog>
  );
}
