import { describe, expect, it } from 'vitest';
import { dueAtFromDateTimeField, localDateTimeField, quickTask, sundayDueAt } from './quickAdd';

describe('quick add', () => {
  it.each([
    ['a Monday', new Date(2026, 2, 9, 8, 0), new Date(2026, 2, 15, 23, 59)],
    ['a Wednesday', new Date(2026, 2, 11, 8, 0), new Date(2026, 2, 15, 23, 59)],
    ['the Sunday itself, late', new Date(2026, 2, 15, 23, 30), new Date(2026, 2, 15, 23, 59)],
    ['across a month end', new Date(2026, 3, 29, 10, 0), new Date(2026, 4, 3, 23, 59)],
  ])('is due on the Sunday of the week of %s', (_name, now, sunday) => {
    expect(sundayDueAt(now)).toBe(sunday.toISOString());
  });

  it('makes a normal task without a reminder, and nothing of a blank input', () => {
    const now = new Date(2026, 2, 11, 8, 0);
    expect(quickTask('  交周报  ', now)).toEqual({
      content: '交周报',
      description: '[[priority:normal]]\n[[remind:0]]',
      dueAt: new Date(2026, 2, 15, 23, 59).toISOString(),
      sourceNotificationId: null,
      isMaterialSubmission: false,
    });
    expect(quickTask('   ', now)).toBeNull();
    expect(quickTask('字'.repeat(260), now)?.content).toHaveLength(200);
  });
});

describe('the task dialog due field', () => {
  it('round-trips a local date and time at minute precision', () => {
    const due = new Date(2026, 2, 8, 7, 5, 42).toISOString();
    expect(localDateTimeField(due)).toBe('2026-03-08T07:05');
    expect(dueAtFromDateTimeField('2026-03-08T07:05')).toBe(new Date(2026, 2, 8, 7, 5).toISOString());
    expect(localDateTimeField(null)).toBe('');
    expect(dueAtFromDateTimeField('')).toBeNull();
  });
});
