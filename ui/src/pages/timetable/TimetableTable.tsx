// The week grid of a timetable: heads, the display rows and one chip per filled cell.
import { Fragment, useMemo, type ReactNode } from 'react';
import {
  chipColorKey,
  chipColorMap,
  displayRows,
  parseChipText,
  periodHead,
  periodTitle,
  weekdayLabels,
  type ScheduleModel,
} from '../../documents/timetable';

export function Chip({ text, colors }: { text: string; colors: ReturnType<typeof chipColorMap> }) {
  const chip = parseChipText(text);
  if (!chip) return null;
  const color = colors.get(chipColorKey(chip));
  return (
    <span
      className="tt-chip"
      title={text}
      style={color ? { background: color.background, color: color.text, borderColor: color.border } : undefined}
    >
      <span className="tt-chip__primary">{chip.primary}</span>
      {chip.secondary ? <span className="tt-chip__secondary">{chip.secondary}</span> : null}
    </span>
  );
}

export interface TimetableTableProps {
  model: ScheduleModel;
  // Extra content of a period cell (work tags), by column and period index.
  cellExtras?: (column: number, periodIndex: number) => ReactNode;
  todayColumn?: number | null;
}

export function TimetableTable({ model, cellExtras, todayColumn }: TimetableTableProps) {
  const colors = useMemo(() => chipColorMap(model), [model]);
  const labels = weekdayLabels(model);
  const rows = displayRows(model);
  const columns = labels.length;
  const cells = (list: readonly string[], periodIndex: number | null) =>
    labels.map((_, c) => (
      <td key={c} className={`tt-cell${c === todayColumn ? ' tt-cell--today' : ''}`}>
        <Chip text={list[c] ?? ''} colors={colors} />
        {periodIndex !== null && cellExtras ? cellExtras(c, periodIndex) : null}
      </td>
    ));
  return (
    <table className="tt-table">
      <thead>
        <tr>
          <th scope="col">节次</th>
          <th scope="col">时间</th>
          {labels.map((l, c) => (
            <th key={l} scope="col" className={c === todayColumn ? 'tt-head--today' : undefined}>
              {l}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, i) => {
          if (row.kind === 'band') {
            return (
              <tr key={`band-${i}`} className="tt-band">
                <td colSpan={columns + 2}>{row.label}</td>
              </tr>
            );
          }
          if (row.kind === 'morningReading' || row.kind === 'lunch') {
            const reading = row.kind === 'morningReading';
            return (
              <tr key={row.kind} className={`tt-row tt-row--${reading ? 'reading' : 'lunch'}`}>
                <th scope="row">{reading ? '早读' : '午休'}</th>
                <td className="tt-time">
                  <span>{reading ? model.morningReadingStart : model.lunchStart}</span>
                  <span>{reading ? model.morningReadingEnd : model.lunchEnd}</span>
                </td>
                {cells(reading ? model.morningReading : model.lunch, null)}
              </tr>
            );
          }
          const p = model.periods[row.index]!;
          return (
            <Fragment key={`p-${row.index}`}>
              <tr className={`tt-row tt-row--${p.session}${row.sessionStart ? ' tt-row--session-start' : ''}`}>
                <th scope="row" title={periodTitle(model.periods, row.index)}>
                  {periodHead(model.periods, row.index)}
                </th>
                <td className="tt-time">
                  <span>{p.start}</span>
                  <span>{p.end}</span>
                </td>
                {cells(model.classes[row.index] ?? [], row.index)}
              </tr>
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}
