import { describe, expect, it } from 'vitest';
import { DEFAULT_PET_SETTINGS, emptyLedger, normalizeLedger, normalizePetSettings, type PetLedger } from './petStore';
import { chooseReminder, inQuietHours, lessonSlots, petLayout, recordReminder, type ReminderInput } from './reminders';

// Local times of Wednesday 2026-12-16.
const at = (hhmm: string, day = 16) => {
  const [h, m] = hhmm.split(':').map(Number);
  return new Date(2026, 11, day, h, m, 0);
};

const schedule = {
  periods: [
    { start: '08:10', end: '08:55', session: 'morning' },
    { start: '10:00', end: '10:45', session: 'morning' },
    { start: '13:00', end: '13:45', session: 'afternoon' },
  ],
  // Wednesday is column 2.
  classes: [
    ['', '', ' 初一3班 语文 ', '', ''],
    ['', '', '数学', '', ''],
    ['', '', '  ', '', ''],
  ],
  showMorningReading: true,
  morningReading: ['', '', '早读', '', ''],
  lunch: ['', '', '午休值班', '', ''],
};

function input(overrides: Partial<ReminderInput> = {}): ReminderInput {
  return {
    now: at('15:00'),
    settings: { ...DEFAULT_PET_SETTINGS },
    ledger: emptyLedger(),
    schedule: null,
    tasks: [],
    activeMinutes: 0,
    ...overrides,
  };
}

describe('pet settings and ledger as stored', () => {
  it.each([
    [null, DEFAULT_PET_SETTINGS],
    ['nonsense', DEFAULT_PET_SETTINGS],
    [{ enabled: 0, eyeCareEnabled: false, quietStart: '24:00', quietEnd: '7:00' }, { ...DEFAULT_PET_SETTINGS, eyeCareEnabled: false }],
    [{ enabled: false, quietStart: '22:15', quietEnd: '06:45' }, { ...DEFAULT_PET_SETTINGS, enabled: false, quietStart: '22:15', quietEnd: '06:45' }],
  ])('settings %j', (stored, settings) => {
    expect(normalizePetSettings(stored)).toEqual(settings);
  });

  it('a ledger with fields of the wrong type reads as empty parts', () => {
    expect(normalizeLedger({ entries: [1], lastMessageAt: 5, dailyCounts: { '2026-12-16': { eyeCare: 'x', encouragement: 1 } } })).toEqual({
      entries: {},
      lastMessageAt: null,
      dailyCounts: { '2026-12-16': { eyeCare: 0, encouragement: 1 } },
    });
  });
});

describe('quiet hours', () => {
  it.each([
    ['21:30', '08:00', '23:00', true],
    ['21:30', '08:00', '07:59', true],
    ['21:30', '08:00', '08:00', false],
    ['21:30', '08:00', '21:29', false],
    ['08:00', '08:00', '08:00', false],
    ['08:00', '12:00', '09:00', true],
    ['08:00', '12:00', '23:00', false],
  ])('%s–%s at %s: %s', (quietStart, quietEnd, now, quiet) => {
    expect(inQuietHours({ quietStart, quietEnd }, at(now))).toBe(quiet);
  });
});

describe('lesson slots', () => {
  it('takes the morning reading, the filled periods and the lunch entry, in that order', () => {
    expect(lessonSlots(schedule, at('07:00'))).toEqual([
      { slot: 'morningReading', start: '07:20', course: '早读' },
      { slot: '0', start: '08:10', course: '初一3班 语文' },
      { slot: '1', start: '10:00', course: '数学' },
      { slot: 'lunch', start: '11:45', course: '午休值班' },
    ]);
  });

  it.each([
    ['Saturday, not shown', { ...schedule }, 19, []],
    ['Sunday, shown alone: column 5', { ...schedule, showSunday: true, classes: [['', '', '', '', '', '周日课']] }, 20, ['周日课']],
    ['a missing period list takes the default periods', { classes: [['', '', 'x']] }, 16, ['x']],
  ])('%s', (_name, s, day, courses) => {
    expect(lessonSlots({ ...s, showMorningReading: false }, at('07:00', day)).map((l) => l.course)).toEqual(courses);
  });
});

describe('choosing a reminder', () => {
  const due = (hhmm: string, day = 16) => at(hhmm, day).toISOString();

  it.each([
    ['09:45', '数学'],
    ['09:59', '数学'],
    ['10:00', null],
    ['09:44', null],
  ])('a lesson at 10:00 seen at %s', (now, course) => {
    const m = chooseReminder(input({ now: at(now), schedule }));
    expect(m?.kind === 'class' ? m.text : null).toBe(course ? `快上课啦，下一节是「${course}」，准备一下吧。` : null);
  });

  it('a task due in 90 minutes gives the 2h reminder once; 23 hours before, the 24h one', () => {
    const tasks = [{ id: 't1', content: '交教案', dueAt: due('16:30') }];
    const first = chooseReminder(input({ now: at('15:00'), tasks }));
    expect(first).toMatchObject({
      id: 'deadline:t1:2h',
      priority: 100,
      action: 'open-task',
      targetId: 't1',
      text: '「交教案」快截止啦，先把最关键的一步完成吧。',
    });
    const ledger = recordReminder(emptyLedger(), first!, at('15:00'));
    expect(chooseReminder(input({ now: at('15:01'), tasks, ledger }))?.id).not.toBe('deadline:t1:2h');

    const early = chooseReminder(input({ now: at('17:30', 15), tasks }));
    expect(early).toMatchObject({ id: 'deadline:t1:24h', priority: 90, text: '「交教案」明天就要截止啦，可以先完成一部分。' });
  });

  it('of several deadlines the higher priority wins, then the earlier due time', () => {
    const tasks = [
      { id: 'late24', content: 'a', dueAt: due('12:00', 17) },
      { id: 'soon2b', content: 'b', dueAt: due('16:50') },
      { id: 'soon2a', content: 'c', dueAt: due('16:10') },
    ];
    expect(chooseReminder(input({ now: at('15:00'), tasks }))?.targetId).toBe('soon2a');
  });

  it('a 2h deadline beats the lesson at the same tick, and the lesson follows at the next', () => {
    const tasks = [{ id: 't', content: 'x', dueAt: due('10:30') }];
    const first = chooseReminder(input({ now: at('09:50'), tasks, schedule }))!;
    expect(first.kind).toBe('deadline');
    const ledger = recordReminder(emptyLedger(), first, at('09:50'));
    expect(chooseReminder(input({ now: at('09:51'), tasks, schedule, ledger }))?.kind).toBe('class');
  });

  it('nothing is shown in the quiet hours, and a switched-off rule does not run', () => {
    const tasks = [{ id: 't', content: 'x', dueAt: due('23:30') }];
    expect(chooseReminder(input({ now: at('23:00'), tasks }))).toBeNull();
    const settings = { ...DEFAULT_PET_SETTINGS, deadlineReminderEnabled: false, encouragementEnabled: false };
    expect(chooseReminder(input({ now: at('22:00'), tasks, settings: { ...settings, quietStart: '23:00' } }))).toBeNull();
  });

  it('eye care after 50 active minutes, at most four a day', () => {
    expect(chooseReminder(input({ activeMinutes: 49, settings: { ...DEFAULT_PET_SETTINGS, encouragementEnabled: false } }))).toBeNull();
    let ledger: PetLedger = emptyLedger();
    const ids: string[] = [];
    for (let i = 0; i < 5; i++) {
      const m = chooseReminder(input({ activeMinutes: 50, ledger, settings: { ...DEFAULT_PET_SETTINGS, encouragementEnabled: false } }));
      if (!m) break;
      ids.push(m.id);
      ledger = recordReminder(ledger, m, at('15:00'));
    }
    expect(ids).toEqual(['eye-care:2026-12-16:1', 'eye-care:2026-12-16:2', 'eye-care:2026-12-16:3', 'eye-care:2026-12-16:4']);
  });

  it.each([
    ['07:59', null, null],
    ['08:00', null, true],
    ['21:30', null, true],
    ['21:31', null, null],
    ['15:00', at('13:30').toISOString(), null],
    ['15:00', at('13:00').toISOString(), true],
  ])('encouragement at %s after a reminder at %s', (now, lastMessageAt, shown) => {
    // Quiet hours out of the way: the rule's own day window counts here.
    const settings = { ...DEFAULT_PET_SETTINGS, quietStart: '23:00', quietEnd: '06:00' };
    const ledger = { ...emptyLedger(), lastMessageAt };
    const m = chooseReminder(input({ now: at(now), ledger, settings }));
    expect(m?.kind === 'encouragement' ? true : null).toBe(shown);
  });

  it('encouragement changes its line with the day and stops after two a day', () => {
    const first = chooseReminder(input({ now: at('09:00', 16) }))!;
    // (16 + 0) mod 4 = 0; on the 17th the line moves on.
    expect(first.text).toBe('辛苦啦，喝口水再继续吧。');
    expect(chooseReminder(input({ now: at('09:00', 17) }))?.text).toBe('今天也在认真工作，记得对自己温柔一点。');
    let ledger = recordReminder(emptyLedger(), first, at('09:00'));
    const second = chooseReminder(input({ now: at('11:00'), ledger }))!;
    expect(second).toMatchObject({ id: 'encouragement:2026-12-16:2', text: '今天也在认真工作，记得对自己温柔一点。' });
    ledger = recordReminder(ledger, second, at('11:00'));
    expect(chooseReminder(input({ now: at('14:00'), ledger }))).toBeNull();
  });
});

describe('the ledger after a reminder', () => {
  it('drops entries and daily counts older than 30 days, so an old key can match again', () => {
    const old: PetLedger = {
      entries: { 'deadline:t:2h': new Date(2026, 10, 10).toISOString(), 'class:2026-12-01:0': new Date(2026, 11, 1).toISOString() },
      lastMessageAt: null,
      dailyCounts: { '2026-11-10': { eyeCare: 4, encouragement: 2 }, '2026-12-01': { eyeCare: 1, encouragement: 0 } },
    };
    const next = recordReminder(old, { id: 'eye-care:2026-12-16:1', kind: 'eye-care', text: '', priority: 60, action: 'none' }, at('10:00'));
    expect(Object.keys(next.entries).sort()).toEqual(['class:2026-12-01:0', 'eye-care:2026-12-16:1']);
    expect(next.dailyCounts).toEqual({ '2026-12-01': { eyeCare: 1, encouragement: 0 }, '2026-12-16': { eyeCare: 1, encouragement: 0 } });
    expect(next.lastMessageAt).toBe(at('10:00').toISOString());
  });
});

describe('window layouts', () => {
  it.each([
    [true, true, true, 'menu'],
    [false, true, true, 'chat'],
    [false, true, false, 'composer'],
    [false, false, true, 'bubble'],
    [false, false, false, 'compact'],
  ])('menu %s, composer %s, bubble %s → %s', (menu, composer, bubble, layout) => {
    expect(petLayout(menu, composer, bubble)).toBe(layout);
  });
});
