import { describe, expect, it } from 'vitest';
import { dueAtFromFields, dueLabel, isDueToday, localDateField, urgencyOf } from './dueTime';

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min, 0, 0);

describe('due time from the dialog fields', () => {
  it.each([
    ['reminder with a time', '2026-03-08', '14:30', true, local(2026, 3, 8, 14, 30)],
    ['one-digit hour', '2026-03-08', '7:05', true, local(2026, 3, 8, 7, 5)],
    ['no reminder: end of the day', '2026-03-08', '14:30', false, local(2026, 3, 8, 23, 59)],
    ['reminder without a usable time form', '2026-03-08', '下午', true, local(2026, 3, 8, 23, 59)],
  ])('%s', (_name, date, time, remind, expected) => {
    expect(dueAtFromFields(date, time, remind)).toBe(expected.toISOString());
  });

  it.each([
    ['no date', '', '09:00', true],
    ['not a date', '2026/03/08', '09:00', true],
    ['no such day', '2026-02-30', '09:00', true],
    ['no such hour', '2026-03-08', '25:00', true],
    ['no such minute', '2026-03-08', '09:60', true],
  ])('%s gives none', (_name, date, time, remind) => {
    expect(dueAtFromFields(date, time, remind)).toBeNull();
  });

  it('writes UTC text with milliseconds', () => {
    expect(dueAtFromFields('2026-03-08', '09:00', true)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
  });
});

describe('due label', () => {
  const due = local(2026, 3, 8, 9, 5).toISOString();
  it.each([
    ['with the reminder wish: month, day, hour and minute', due, true, '3月8日 09:05'],
    ['without it: month and day', due, false, '3月8日'],
    ['no due time', null, true, '未设置日期'],
    ['an unreadable one', 'soon', false, '未设置日期'],
  ])('%s', (_name, dueTime, remind, expected) => {
    expect(dueLabel(dueTime, remind)).toBe(expected);
  });
});

describe('urgency against now', () => {
  const now = local(2026, 3, 8, 12, 0);
  it.each([
    ['earlier today is overdue', local(2026, 3, 8, 8, 0), 'overdue'],
    ['later today', local(2026, 3, 8, 23, 59), 'today'],
    ['tomorrow', local(2026, 3, 9, 0, 0), 'normal'],
    ['yesterday', local(2026, 3, 7, 23, 0), 'overdue'],
  ])('%s', (_name, at, expected) => {
    expect(urgencyOf(at.toISOString(), now)).toBe(expected);
  });

  it('counts a due time on today as today even when it has passed', () => {
    expect(isDueToday(local(2026, 3, 8, 8, 0).toISOString(), now)).toBe(true);
    expect(isDueToday(null, now)).toBe(false);
    expect(localDateField(now)).toBe('2026-03-08');
  });
});
