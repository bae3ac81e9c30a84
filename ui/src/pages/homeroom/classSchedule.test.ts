import { describe, expect, it } from 'vitest';
import { defaultClassSchedule, type ClassSchedule } from '../../documents/homeroom';
import { parseImportedRows } from '../../documents/timetable';
import { classRows, classTimetableTemplateRows, rebuildClassPeriods, toClassSchedule, validateClassSchedule } from './classSchedule';

function withPeriods(periods: [string, string, 'morning' | 'afternoon'][], patch: Partial<ClassSchedule> = {}): ClassSchedule {
  return {
    ...defaultClassSchedule(),
    periods: periods.map(([start, end, session]) => ({ start, end, session })),
    classes: periods.map(() => ['', '', '', '', '']),
    ...patch,
  };
}

describe('class timetable validation', () => {
  it.each<[string, ClassSchedule, string | null]>([
    ['the default timetable', defaultClassSchedule(), null],
    ['empty times pass', withPeriods([['', '', 'morning'], ['', '', 'afternoon']]), null],
    ['an overlap names the period', withPeriods([['08:00', '08:45', 'morning'], ['08:40', '09:20', 'morning']]), '第 2 节与上一节时间重叠'],
    ['a bad start', withPeriods([['8:00', '08:45', 'morning']]), '开始时间格式无效'],
    ['a bad end', withPeriods([['08:00', '24:00', 'morning']]), '结束时间格式无效'],
    ['an end before the start', withPeriods([['09:00', '08:45', 'morning']]), '结束时间必须晚于开始时间'],
    ['morning after afternoon', withPeriods([['13:00', '13:45', 'afternoon'], ['14:00', '14:45', 'morning']]), '上午课程不能排在下午课程之后'],
    ['starts out of order', withPeriods([['10:00', '10:45', 'morning'], ['09:00', '09:45', 'morning']]), '节次必须按开始时间从早到晚排列'],
    ['bad morning reading', withPeriods([], { morningReadingStart: '7:20' }), '早读开始时间格式无效'],
    ['morning reading reversed', withPeriods([], { morningReadingStart: '08:00', morningReadingEnd: '07:50' }), '早读结束时间必须晚于开始时间'],
    ['bad lunch end', withPeriods([], { lunchEnd: '13:61' }), '午休结束时间格式无效'],
  ])('%s', (_name, schedule, message) => {
    expect(validateClassSchedule(schedule)).toBe(message);
  });
});

describe('editing and showing the class timetable', () => {
  it('five morning and five afternoon periods keep the first four times and add an empty fifth morning period', () => {
    const s = { ...defaultClassSchedule(), classes: defaultClassSchedule().classes.map((_, i) => [`课${i}`, '', '', '', '']) };
    const next = rebuildClassPeriods(s, 5, 5);
    expect(next.periods.slice(0, 4)).toEqual(s.periods.slice(0, 4));
    expect(next.periods[4]).toEqual({ start: '13:00', end: '13:45', session: 'morning' });
    expect(next.periods.filter((p) => p.session === 'afternoon')).toHaveLength(5);
    expect(next.classes[4]![0]).toBe('课4');
    expect(next.classes[9]).toEqual(['', '', '', '', '']);
    expect(rebuildClassPeriods(s, 0, Number.NaN).periods.map((p) => p.session)).toEqual(['morning', 'afternoon']);
  });

  it('the morning reading, the periods and a lunch row at the change of session', () => {
    const rows = classRows({ ...defaultClassSchedule(), showMorningReading: true });
    expect(rows.map((r) => (r.kind === 'period' ? r.index : r.kind))).toEqual(['morningReading', 0, 1, 2, 3, 'lunch', 4, 5, 6, 7, 8]);
  });
});

describe('importing a timetable for the class', () => {
  const header = ['节次', '开始', '结束', '周一', '周二', '周三', '周四', '周五', '周六'];
  it('drops evening periods and a Saturday column', () => {
    const model = parseImportedRows([
      header,
      ['上1', '08:10', '08:55', '语文', '数学', '英语', '物理', '语文', '补课'],
      ['下1', '13:00', '13:45', '历史', '', '', '', '体育', ''],
      ['晚1', '18:30', '19:15', '自习', '', '', '', '', ''],
      ['晚2', '19:25', '20:10', '自习', '', '', '', '', ''],
    ]);
    const { schedule, warnings } = toClassSchedule(model);
    expect(schedule.periods).toEqual([
      { start: '08:10', end: '08:55', session: 'morning' },
      { start: '13:00', end: '13:45', session: 'afternoon' },
    ]);
    expect(schedule.classes[0]).toEqual(['语文', '数学', '英语', '物理', '语文']);
    expect(warnings).toEqual(['班级课表已忽略晚间节次。']);
  });

  it('only evening periods fail', () => {
    const model = parseImportedRows([header, ['晚1', '18:30', '19:15', '自习', '', '', '', '', '']]);
    expect(() => toClassSchedule(model)).toThrow('班级课表不支持晚间节次，请至少导入上午或下午课程。');
  });

  it('the template reads back as the class timetable it shows', () => {
    const { schedule, warnings } = toClassSchedule(parseImportedRows(classTimetableTemplateRows()));
    expect(warnings).toEqual([]);
    expect(schedule.showMorningReading).toBe(true);
    expect(schedule.periods.map((p) => p.session)).toEqual(['morning', 'morning', 'afternoon']);
    expect(schedule.classes[2]).toEqual(['历史', '地理', '生物', '历史', '体育']);
    expect([schedule.lunchStart, schedule.lunchEnd]).toEqual(['11:45', '13:00']);
  });
});
