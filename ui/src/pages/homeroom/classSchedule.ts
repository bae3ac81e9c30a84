// The class's own Monday-to-Friday timetable: the rows it shows, the editor's period
// rebuild, validation, the conversion of an imported timetable and the template.
import {
  defaultClassSchedule,
  normalizeClassSchedule,
  type ClassSchedule,
  type SchedulePeriodSlot,
} from '../../documents/homeroom';
import type { ScheduleModel } from '../../documents/timetable';

export type ClassRow =
  | { kind: 'morningReading' }
  | { kind: 'lunch' }
  | { kind: 'period'; index: number };

// The morning reading when shown, every period, and a lunch row before each change of session.
export function classRows(s: ClassSchedule): ClassRow[] {
  const rows: ClassRow[] = [];
  if (s.showMorningReading) rows.push({ kind: 'morningReading' });
  s.periods.forEach((p, i) => {
    if (i > 0 && p.session !== s.periods[i - 1]!.session) rows.push({ kind: 'lunch' });
    rows.push({ kind: 'period', index: i });
  });
  return rows;
}

export function periodCountsOf(s: ClassSchedule): { morning: number; afternoon: number } {
  return {
    morning: s.periods.filter((p) => p.session === 'morning').length,
    afternoon: s.periods.filter((p) => p.session === 'afternoon').length,
  };
}

function count(v: number): number {
  return Number.isFinite(v) && v >= 1 ? Math.floor(v) : 1;
}

// That many morning periods then that many afternoon ones, times and rows kept by position.
export function rebuildClassPeriods(s: ClassSchedule, morning: number, afternoon: number): ClassSchedule {
  const m = count(morning);
  const a = count(afternoon);
  const periods: SchedulePeriodSlot[] = [];
  const classes: string[][] = [];
  for (let i = 0; i < m + a; i++) {
    const old = s.periods[i];
    periods.push({ start: old?.start ?? '', end: old?.end ?? '', session: i < m ? 'morning' : 'afternoon' });
    classes.push(s.classes[i] ? [...s.classes[i]!] : ['', '', '', '', '']);
  }
  return { ...s, periods, classes };
}

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

function okTime(t: string): boolean {
  return t === '' || TIME.test(t);
}

function minutes(t: string): number {
  return Number(t.slice(0, 2)) * 60 + Number(t.slice(3, 5));
}

// The first failure of the timetable, or null.
export function validateClassSchedule(s: ClassSchedule): string | null {
  let prev: SchedulePeriodSlot | null = null;
  let afternoon = false;
  for (let i = 0; i < s.periods.length; i++) {
    const p = s.periods[i]!;
    if (!okTime(p.start)) return '开始时间格式无效';
    if (!okTime(p.end)) return '结束时间格式无效';
    if (p.start && p.end && minutes(p.start) >= minutes(p.end)) return '结束时间必须晚于开始时间';
    if (p.session === 'afternoon') afternoon = true;
    else if (afternoon) return '上午课程不能排在下午课程之后';
    if (prev && p.start) {
      if (prev.start && minutes(p.start) < minutes(prev.start)) return '节次必须按开始时间从早到晚排列';
      if (prev.end && minutes(p.start) < minutes(prev.end)) return `第 ${i + 1} 节与上一节时间重叠`;
    }
    prev = p;
  }
  const pair = (start: string, end: string, name: string): string | null => {
    if (!okTime(start)) return `${name}开始时间格式无效`;
    if (!okTime(end)) return `${name}结束时间格式无效`;
    if (start && end && minutes(start) >= minutes(end)) return `${name}结束时间必须晚于开始时间`;
    return null;
  };
  return pair(s.morningReadingStart, s.morningReadingEnd, '早读') ?? pair(s.lunchStart, s.lunchEnd, '午休');
}

export class ClassScheduleImportError extends Error {}

export function toClassSchedule(model: ScheduleModel, parseWarnings: readonly string[] = []): { schedule: ClassSchedule; warnings: string[] } {
  const kept: number[] = [];
  model.periods.forEach((p, i) => {
    if (p.session !== 'evening') kept.push(i);
  });
  if (kept.length === 0) throw new ClassScheduleImportError('班级课表不支持晚间节次，请至少导入上午或下午课程。');
  const five = (cells: readonly string[] | undefined) => Array.from({ length: 5 }, (_, d) => cells?.[d] ?? '');
  const base = defaultClassSchedule();
  const schedule = normalizeClassSchedule({
    ...base,
    periods: kept.map((i) => ({ start: model.periods[i]!.start, end: model.periods[i]!.end, session: model.periods[i]!.session === 'afternoon' ? 'afternoon' : 'morning' })),
    classes: kept.map((i) => five(model.classes[i])),
    showMorningReading: model.showMorningReading,
    morningReading: five(model.morningReading),
    lunch: five(model.lunch),
    morningReadingStart: model.morningReadingStart,
    morningReadingEnd: model.morningReadingEnd,
    lunchStart: model.lunchStart,
    lunchEnd: model.lunchEnd,
  });
  const warnings = [...parseWarnings];
  if (kept.length < model.periods.length) warnings.push('班级课表已忽略晚间节次。');
  return { schedule, warnings };
}

export function classTimetableTemplateRows(): string[][] {
  return [
    ['节次', '开始', '结束', '周一', '周二', '周三', '周四', '周五'],
    ['早读', '07:20', '07:50', '', '', '', '', ''],
    ['上1', '08:10', '08:55', '语文', '数学', '英语', '物理', '语文'],
    ['上2', '09:05', '09:50', '数学', '英语', '语文', '数学', '英语'],
    ['午休', '11:45', '13:00', '', '', '', '', ''],
    ['下1', '13:00', '13:45', '历史', '地理', '生物', '历史', '体育'],
  ];
}

// The class timetable in the shape the chip colouring reads.
export function asScheduleModel(s: ClassSchedule): ScheduleModel {
  return {
    schemaVersion: 1,
    periods: s.periods.map((p) => ({ ...p })),
    classes: s.classes,
    showSaturday: false,
    showSunday: false,
    showMorningReading: s.showMorningReading,
    morningReading: s.morningReading,
    morningReadingStart: s.morningReadingStart,
    morningReadingEnd: s.morningReadingEnd,
    lunch: s.lunch,
    lunchStart: s.lunchStart,
    lunchEnd: s.lunchEnd,
  };
}
