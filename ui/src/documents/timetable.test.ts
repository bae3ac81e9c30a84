import { describe, expect, it } from 'vitest';
import {
  chipColorKey,
  chipColorMap,
  colorOfIndex,
  columnOfDate,
  defaultSchedule,
  displayRows,
  nextLesson,
  normalizeSchedule,
  parseChipText,
  parseImportedRows,
  periodTitle,
  readSchoolWeek,
  rebuildPeriods,
  schoolWeekRecord,
  setWeekendDay,
  weekLabel,
  type ScheduleModel,
} from './timetable';
import { TimetableStore } from './timetableStore';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);

function withPeriods(periods: unknown[], extra: Record<string, unknown> = {}) {
  return { schemaVersion: 1, periods, ...extra };
}

describe('timetable validation', () => {
  it.each([
    ['not an object', 'x', '课表数据不是有效对象'],
    ['another version', { schemaVersion: 2 }, '课表版本暂不受支持'],
    ['21 periods', withPeriods(Array.from({ length: 21 }, () => ({ start: '', end: '', session: 'morning' }))), '课表最多支持 20 节课'],
    ['a period that is no object', withPeriods([3]), '课表节次结构无效'],
    ['a numeric start', withPeriods([{ start: 800, end: '08:45' }]), '开始时间必须是文本'],
    ['an unknown session', withPeriods([{ start: '08:00', end: '08:45', session: 'night' }]), '课表时段无效'],
    ['hour 24', withPeriods([{ start: '24:00', end: '24:30' }]), '课表时间格式无效'],
    ['end before start', withPeriods([{ start: '09:00', end: '08:45' }]), '课表结束时间必须晚于开始时间'],
    ['a long label', withPeriods([{ start: '', end: '', label: '节'.repeat(41) }]), '节次名称不能超过 40 个字符'],
    [
      'overlap',
      withPeriods([
        { start: '08:00', end: '08:45', session: 'morning' },
        { start: '08:40', end: '09:20', session: 'morning' },
      ]),
      '第 2 节与上一节时间重叠',
    ],
    [
      'afternoon before morning',
      withPeriods([
        { start: '13:00', end: '13:45', session: 'afternoon' },
        { start: '14:00', end: '14:45', session: 'morning' },
      ]),
      '课表时段顺序无效，须按上午→下午→晚间排列',
    ],
    [
      'starts out of order',
      withPeriods([
        { start: '09:00', end: '', session: 'morning' },
        { start: '08:00', end: '08:45', session: 'morning' },
      ]),
      '课表节次必须按开始时间从早到晚排列',
    ],
    ['classes not a list', withPeriods([], { classes: {} }), '课程表格结构无效'],
    ['a row not a list', withPeriods([], { classes: ['语文'] }), '课程行结构无效'],
    ['a numeric cell', withPeriods([], { classes: [[1]] }), '课程名称必须是文本'],
    ['a long cell', withPeriods([], { classes: [['课'.repeat(201)]] }), '单个课程名称不能超过 200 个字符'],
    ['lunch ending first', withPeriods([], { lunchStart: '13:00', lunchEnd: '12:00' }), '午休结束时间必须晚于开始时间'],
    ['morning reading end no text', withPeriods([], { morningReadingEnd: 750 }), '早读结束时间必须是文本'],
  ])('%s fails', (_name, value, message) => {
    expect(() => normalizeSchedule(value)).toThrow(message);
  });

  it('counts code points, so 200 characters outside the basic plane pass', () => {
    const cell = '𠀀'.repeat(200);
    expect(normalizeSchedule(withPeriods([], { classes: [[cell]] })).classes[0]![0]).toBe(cell);
  });

  it('fills in defaults, sessions by position, and fits every row to the shown days', () => {
    const periods = Array.from({ length: 5 }, () => ({}));
    const m = normalizeSchedule({
      periods,
      showSunday: true,
      classes: [['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'], ['x']],
      lunch: ['午'],
      morningReadingStart: '',
    });
    expect(m.schemaVersion).toBe(1);
    expect(m.periods.map((p) => p.session)).toEqual(['morning', 'morning', 'morning', 'morning', 'afternoon']);
    expect(m.classes).toHaveLength(5);
    expect(m.classes[0]).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    expect(m.classes[1]).toEqual(['x', '', '', '', '', '']);
    expect(m.classes[4]).toEqual(['', '', '', '', '', '']);
    expect(m.lunch).toEqual(['午', '', '', '', '', '']);
    expect([m.morningReadingStart, m.morningReadingEnd, m.lunchStart, m.lunchEnd]).toEqual(['07:20', '07:50', '11:45', '13:00']);
  });

  it('takes the default periods for an empty list and trims or drops labels', () => {
    expect(normalizeSchedule({ periods: [] }).periods).toEqual(defaultSchedule().periods);
    const m = normalizeSchedule(withPeriods([{ label: '  早自习 ' }, { label: '   ' }]));
    expect(m.periods[0]!.label).toBe('早自习');
    expect('label' in m.periods[1]!).toBe(false);
  });
});

describe('timetable store', () => {
  function store(replies: Record<string, unknown>, legacy: string | null = null) {
    const calls: Array<[string, unknown]> = [];
    const s = new TimetableStore({
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const r = replies[cmd];
        if (r instanceof Error) throw r;
        return r as T;
      },
      readLocal: () => legacy,
    });
    return { s, calls };
  }

  it('shows the default for an invalid stored timetable without overwriting it', async () => {
    const tooMany = withPeriods(Array.from({ length: 21 }, () => ({})));
    const { s, calls } = store({ schedule_get: tooMany });
    expect(await s.load()).toEqual(defaultSchedule());
    expect(calls.map((c) => c[0])).toEqual(['schedule_get']);
    await expect(s.save(tooMany)).rejects.toThrow('课表最多支持 20 节课');
  });

  it('takes over the legacy copy when nothing is stored and saves it', async () => {
    const legacy = JSON.stringify(withPeriods([{ start: '08:00', end: '08:40' }], { classes: [['语文']] }));
    const { s, calls } = store({ schedule_get: null, schedule_save: null }, legacy);
    const m = await s.load();
    expect(m.periods).toEqual([{ start: '08:00', end: '08:40', session: 'morning' }]);
    expect(calls[1]).toEqual(['schedule_save', { schedule: m }]);
  });

  it('gives the default when the read fails, and never saves it', async () => {
    const { s, calls } = store({ schedule_get: new Error('DB: 坏了') });
    expect(await s.load()).toEqual(defaultSchedule());
    expect(calls).toHaveLength(1);
  });
});

describe('timetable display', () => {
  it('puts lunch between morning and afternoon and a band before the evening', () => {
    const m = normalizeSchedule(
      withPeriods(
        [
          { start: '08:00', end: '08:45', session: 'morning' },
          { start: '13:00', end: '13:45', session: 'afternoon' },
          { start: '18:30', end: '19:15', session: 'evening' },
          { start: '19:25', end: '20:10', session: 'evening', label: '晚修' },
        ],
        { showMorningReading: true },
      ),
    );
    expect(displayRows(m).map((r) => (r.kind === 'period' ? r.index : r.kind === 'band' ? r.label : r.kind))).toEqual([
      'morningReading',
      0,
      'lunch',
      1,
      '晚间',
      2,
      3,
    ]);
    expect([0, 1, 2, 3].map((i) => periodTitle(m.periods, i))).toEqual(['第1节', '第2节', '晚自习1', '晚修']);
  });

  it.each([
    ['Monday', at(2026, 7, 13), { showSaturday: false, showSunday: false }, 0],
    ['Saturday hidden', at(2026, 7, 18), { showSaturday: false, showSunday: false }, null],
    ['Saturday shown', at(2026, 7, 18), { showSaturday: true, showSunday: false }, 5],
    ['Sunday alone', at(2026, 7, 19), { showSaturday: false, showSunday: true }, 5],
    ['Sunday after Saturday', at(2026, 7, 19), { showSaturday: true, showSunday: true }, 6],
    ['Sunday hidden', at(2026, 7, 19), { showSaturday: true, showSunday: false }, null],
  ])('%s falls in column %s', (_n, date, flags, column) => {
    expect(columnOfDate(flags, date)).toBe(column);
  });

  it('labels the week with its dates and school week number', () => {
    expect(weekLabel(at(2026, 7, 15), 20)).toBe('7月13日 – 7月19日（第20周）');
  });
});

describe('timetable chips', () => {
  it.each([
    ['初一1班 语文', '初一1班', '语文', '初一1班', '语文'],
    ['语文 初一1班', '语文', '初一1班', '初一1班', '语文'],
    ['道德与法治（初二3班）', '道德与法治', '初二3班', '初二3班', '道德与法治'],
    ['数学·高一3班', '数学', '高一3班', '高一3班', '数学'],
    ['班会(七年级-2)', '班会', '七年级-2', '七年级-2', '班会'],
    ['Coding（初一5班）', 'Coding', '初一5班', '初一5班', 'Coding'],
    ['初一(2)班', '初一(2)班', undefined, '初一2班', undefined],
    ['社团活动', '社团活动', undefined, undefined, '社团活动'],
    ['第一行\n  第二行 \n第三行', '第一行', '第二行 第三行', '第二行第三行', '第一行'],
  ])('%s', (cell, primary, secondary, className, subject) => {
    expect(parseChipText(cell)).toEqual({
      primary,
      ...(secondary !== undefined ? { secondary } : {}),
      ...(className !== undefined ? { className } : {}),
      ...(subject !== undefined ? { subject } : {}),
    });
  });

  it('gives blank cells no chip', () => {
    expect(parseChipText('  \n ')).toBeNull();
  });

  it('colours by class and subject, whatever their order or parentheses', () => {
    const key = (t: string) => chipColorKey(parseChipText(t)!);
    expect(key('初一1班 语文')).toBe(key('语文 初一1班'));
    expect(key('语文')).not.toBe(key('初一1班 语文'));
    expect(key('初一(2)班 数学')).toBe(key('初一（2）班 数学'));
  });

  it('numbers the keys in zh-CN order and derives colours beyond the palette', () => {
    const m = normalizeSchedule(withPeriods([{}, {}], { classes: [['数学', '语文'], ['数学 初一1班', '']] }));
    const map = chipColorMap(m);
    expect([...map.keys()]).toEqual(['初一1班\u0000数学', '数学', '语文']);
    expect(map.get('数学')).toEqual(colorOfIndex(1));
    expect(colorOfIndex(0)).toEqual({ background: '#eee4fa', text: '#704b99', border: '#d8c5ef' });
    expect(colorOfIndex(20)).toEqual({ background: 'hsl(230 72% 92%)', border: 'hsl(230 42% 76%)', text: 'hsl(230 40% 32%)' });
  });
});

describe('next lesson', () => {
  function day(extra: Record<string, unknown>): ScheduleModel {
    return normalizeSchedule({
      periods: [
        { start: '08:10', end: '08:55', session: 'morning' },
        { start: '09:05', end: '09:50', session: 'morning' },
        { start: '13:00', end: '13:45', session: 'afternoon' },
      ],
      classes: [['语文'], [''], ['数学']],
      ...extra,
    });
  }

  it.each([
    ['before the first lesson', at(2026, 7, 13, 7, 40), { title: '语文', state: 'upcoming', minutesRemaining: 30, progress: 0, slotLabel: '第1节' }],
    ['during it', at(2026, 7, 13, 8, 30), { title: '语文', state: 'ongoing', minutesRemaining: 25, slotLabel: '第1节' }],
    ['skipping an empty period', at(2026, 7, 13, 9, 0), { title: '数学', state: 'upcoming', periodIndex: 2 }],
    ['at the last minute of a lesson', at(2026, 7, 13, 13, 44), { title: '数学', state: 'ongoing', minutesRemaining: 1 }],
  ])('%s', (_n, now, expected) => {
    expect(nextLesson(day({}), now)).toMatchObject(expected);
  });

  it('counts morning reading and lunch as slots', () => {
    const m = day({ showMorningReading: true, morningReading: ['早读英语'], lunch: ['', '', '', '', '午休值班'] });
    expect(nextLesson(m, at(2026, 7, 13, 7, 0))).toMatchObject({ title: '早读英语', slotLabel: '早读', start: '07:20' });
    expect(nextLesson(m, at(2026, 7, 17, 12, 0))).toMatchObject({ title: '午休值班', slotLabel: '午休', session: 'afternoon', state: 'ongoing' });
  });

  it('looks at Sunday only when Sunday is shown', () => {
    const m = day({ showSunday: true, classes: [['', '', '', '', '', '周日课']] });
    expect(nextLesson(m, at(2026, 7, 19, 7, 0))).toMatchObject({ title: '周日课' });
    expect(nextLesson(day({}), at(2026, 7, 19, 7, 0))).toBeNull();
    expect(nextLesson(day({}), at(2026, 7, 13, 14, 0))).toBeNull();
  });
});

describe('editor period rebuild', () => {
  it('follows the counts 0/0/0, then 4/4/2, then 4/5/1 from the default timetable', () => {
    const one = rebuildPeriods(defaultSchedule(), { morning: 0, afternoon: 0, evening: 0 });
    expect(one.periods).toEqual([{ start: '08:10', end: '08:55', session: 'evening', label: '晚自习1' }]);

    const ten = rebuildPeriods(defaultSchedule(), { morning: 4, afternoon: 4, evening: 2 });
    expect(ten.periods.slice(8)).toEqual([
      { start: '16:55', end: '18:00', session: 'evening', label: '晚自习1' },
      { start: '19:25', end: '20:10', session: 'evening', label: '晚自习2' },
    ]);
    expect(ten.classes).toHaveLength(10);

    const back = rebuildPeriods(ten, { morning: 4, afternoon: 5, evening: 1 });
    expect(back.periods.slice(8)).toEqual([
      { start: '16:55', end: '18:00', session: 'afternoon' },
      { start: '19:25', end: '20:10', session: 'evening', label: '晚自习2' },
    ]);
  });

  it('gives a first new evening period 18:30–19:15 and keeps class rows by position', () => {
    const base = normalizeSchedule(withPeriods([{ start: '08:00', end: '08:45' }], { classes: [['语文', '数学']] }));
    const m = rebuildPeriods(base, { morning: 1.7, afternoon: -3, evening: 1 });
    expect(m.periods).toEqual([
      { start: '08:00', end: '08:45', session: 'morning' },
      { start: '18:30', end: '19:15', session: 'evening', label: '晚自习1' },
    ]);
    expect(m.classes).toEqual([['语文', '数学', '', '', ''], ['', '', '', '', '']]);
  });

  it('resizes rows at their end when a weekend day is switched', () => {
    const base = normalizeSchedule(withPeriods([{}], { showSaturday: true, showSunday: true, classes: [['1', '2', '3', '4', '5', '六', '日']] }));
    const m = setWeekendDay(base, 'saturday', false);
    expect(m.classes[0]).toEqual(['1', '2', '3', '4', '5', '六']);
    expect(m.morningReading).toHaveLength(6);
    expect(setWeekendDay(m, 'saturday', true).classes[0]).toEqual(['1', '2', '3', '4', '5', '六', '']);
  });
});

describe('timetable import', () => {
  const head = ['节次', '开始', '结束', '周一', '周二', '周三', '周四', '周五', '周六', '周日', '名称'];

  it('reads the template rows', () => {
    const m = parseImportedRows([
      head,
      ['早读', '7：20', '7:50', '英语', '', '', '', '', '', '', ''],
      ['上1', '08:10', '08:55', '初一1班 语文', '', '', '', '', '', '', ''],
      ['', '', '', '', '', '', '', '', '', '', ''],
      ['午休', '11:45', '13:00', '值班', '', '', '', '', '', '', ''],
      ['下午1', '', '', '历史', '', '', '', '', '', '', ''],
      ['晚1', '18:30', '19:15', '', '', '', '', '', '', '', '晚自习一'],
      ['晚2', '19:25', '20:10', '', '', '', '', '', '', '', ''],
    ]);
    expect(m.showMorningReading).toBe(true);
    expect([m.morningReadingStart, m.morningReading[0]]).toEqual(['07:20', '英语']);
    expect(m.lunch[0]).toBe('值班');
    expect(m.periods).toEqual([
      { start: '08:10', end: '08:55', session: 'morning' },
      { start: '', end: '', session: 'afternoon' },
      { start: '18:30', end: '19:15', session: 'evening', label: '晚自习一' },
      { start: '19:25', end: '20:10', session: 'evening' },
    ]);
    expect(m.showSaturday || m.showSunday).toBe(false);
    expect(m.classes[0]).toEqual(['初一1班 语文', '', '', '', '']);
  });

  it('accepts a sheet without 节次 and moves unmarked rows after noon to the afternoon', () => {
    const m = parseImportedRows([
      ['星期一', '开始时间', '结束时间'],
      ['语文', '08:00', '08:45'],
      ['数学', '14:00', '14:45'],
      ['英语', '15:00', '15:45'],
    ]);
    expect(m.periods.map((p) => p.session)).toEqual(['morning', 'afternoon', 'afternoon']);
    expect(m.classes.map((r) => r[0])).toEqual(['语文', '数学', '英语']);
  });

  it('turns a row labelled 3 starting at 14:00 after morning rows into an afternoon period', () => {
    const m = parseImportedRows([head, ['1', '08:00', '08:45', '语文'], ['3', '14:00', '14:45', '数学']]);
    expect(m.periods.map((p) => p.session)).toEqual(['morning', 'afternoon']);
  });

  it('keeps Sunday cells in column 5 when Saturday is empty', () => {
    const m = parseImportedRows([head, ['上1', '08:00', '08:45', '', '', '', '', '', '', '周日课', '']]);
    expect([m.showSaturday, m.showSunday]).toEqual([false, true]);
    expect(m.classes[0]).toEqual(['', '', '', '', '', '周日课']);
  });

  it.each([
    ['one row only', [head], '课表文件没有可读取的节次行。'],
    ['no slot and no start column', [['课程', '周一'], ['语文', '']], '未找到「节次」或「开始」列，请使用下载的课表模板。'],
    ['only morning reading and lunch', [head, ['早读', '', ''], ['午餐', '', '']], '没有识别到上课节次。早读和午休以外至少需要一行。'],
  ])('%s fails', (_n, rows, message) => {
    expect(() => parseImportedRows(rows)).toThrow(message);
  });
});

describe('school week number', () => {
  const record = (weekKey: string, weekNumber: unknown) => JSON.stringify({ weekKey, weekNumber });

  it.each([
    ['the same week', record('2026-07-13', 12), 12, null],
    ['two Mondays later', record('2026-06-29', 12), 14, { weekKey: '2026-07-13', weekNumber: 14 }],
    ['a record from the future', record('2026-08-03', 12), 12, { weekKey: '2026-07-13', weekNumber: 12 }],
    ['a rounded number', record('2026-07-13', 11.6), 12, null],
    ['out of range', record('2026-07-13', 120), 29, { weekKey: '2026-07-13', weekNumber: 29 }],
    ['no record', null, 29, { weekKey: '2026-07-13', weekNumber: 29 }],
  ])('%s', (_n, stored, number, write) => {
    expect(readSchoolWeek(stored, at(2026, 7, 15))).toEqual({ weekNumber: number, write });
  });

  it.each([
    [0, 1],
    [150, 99],
    ['abc', 1],
    [7.4, 7],
  ])('setting %s records %s', (value, expected) => {
    expect(schoolWeekRecord(value, at(2026, 7, 15))).toEqual({ weekKey: '2026-07-13', weekNumber: expected });
  });
});
