import { describe, expect, it } from 'vitest';
import {
  CountdownStore,
  effectiveCountdown,
  festivalLabel,
  lunarDayName,
  lunarLabel,
  monthCells,
  normalizeCountdowns,
  qingmingDay,
  shiftMonth,
  upcomingCountdowns,
  type Countdown,
} from './calendar';

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12);

describe('festivals and lunar labels', () => {
  it.each([
    [2024, 4],
    [2025, 4],
    [2026, 5],
  ])('Qingming %i falls on 4/%i', (year, d) => {
    expect(qingmingDay(year)).toBe(d);
    expect(festivalLabel(day(year, 4, d))).toBe('清明节');
  });

  it.each([
    [day(2026, 1, 1), '元旦'],
    [day(2026, 2, 17), '春节'],
    [day(2026, 5, 1), '劳动节'],
    [day(2026, 6, 19), '端午节'],
    [day(2026, 9, 25), '中秋节'],
    [day(2026, 10, 1), '国庆节'],
    [day(2026, 10, 2), null],
  ])('%s is %s', (date, label) => {
    expect(festivalLabel(date)).toBe(label);
  });

  it.each([
    [1, '初一'],
    [10, '初十'],
    [11, '十一'],
    [19, '十九'],
    [20, '二十'],
    [21, '廿一'],
    [29, '廿九'],
    [30, '三十'],
  ])('lunar day %i is %s', (n, name) => {
    expect(lunarDayName(n)).toBe(name);
  });

  it('names the month on its first day, leap months as the platform does', () => {
    expect(lunarLabel({ month: '闰六月', day: 1 })).toBe('闰六月');
    expect(lunarLabel({ month: '五月', day: 5 })).toBe('初五');
  });

  it('lays out 42 cells from the Monday on or before the first', () => {
    const cells = monthCells('2026-07', '2026-07-15', '2026-07-20');
    expect(cells).toHaveLength(42);
    expect(cells[0]).toMatchObject({ date: '2026-06-29', isCurrentMonth: false });
    expect(cells.find((c) => c.isToday)?.date).toBe('2026-07-15');
    expect(cells.find((c) => c.isSelected)?.date).toBe('2026-07-20');
    expect(shiftMonth('2026-01', -1)).toBe('2025-12');
    expect(shiftMonth('2026-12', 1)).toBe('2027-01');
  });
});

describe('countdowns', () => {
  it('collapses duplicates, drops blank names and bad dates, sorts by date then name', () => {
    expect(
      normalizeCountdowns([
        { name: ' 期末考试 ', date: '2026-07-01' },
        { name: '期末考试', date: '2026-07-01' },
        { name: '  ', date: '2026-07-02' },
        { name: '运动会', date: '2026-7-3' },
        'x',
        { name: '开学', date: '2026-06-01' },
      ]),
    ).toEqual([
      { name: '开学', date: '2026-06-01' },
      { name: '期末考试', date: '2026-07-01' },
    ]);
    expect(normalizeCountdowns({})).toEqual([]);
  });

  it('shows the nearest three still to come', () => {
    const list = ['2026-05-01', '2026-05-02', '2026-05-03', '2026-05-04', '2026-04-30'].map((date) => ({ name: date, date }));
    expect(upcomingCountdowns(list, '2026-05-01').map((c) => c.date)).toEqual(['2026-05-01', '2026-05-02', '2026-05-03']);
  });

  it.each([
    ['a custom entry first', [{ name: '运动会', date: '2026-05-12' }], day(2026, 5, 2), { name: '运动会', days: 10, source: 'custom' }],
    ['the next festival without custom entries', [], day(2026, 5, 2), { name: '端午节', date: '2026-06-19', days: 48, source: 'holiday' }],
    ['the festival day itself', [], day(2026, 10, 1), { name: '国庆节', days: 0, source: 'holiday' }],
    ['an impossible custom date is ignored', [{ name: '坏日期', date: '2026-02-30' }], day(2026, 2, 20), { source: 'holiday', name: '清明节' }],
  ])('%s', (_n, list, today, expected) => {
    expect(effectiveCountdown(list as Countdown[], today)).toMatchObject(expected);
  });
});

describe('countdown store', () => {
  function fixture(settings: Record<string, unknown>, local: Record<string, string> = {}, failing: string[] = []) {
    const writes: Array<[string, unknown]> = [];
    const store = new CountdownStore({
      getSetting: async (key) => {
        if (failing.includes(`get:${key}`)) throw new Error('DB: 读取失败');
        return key in settings ? { value: settings[key] } : null;
      },
      setSetting: async (key, value) => {
        if (failing.includes(`set:${key}`)) throw new Error('DB: 写入失败');
        writes.push([key, value]);
        settings[key] = value;
      },
      readLocal: (key) => local[key] ?? null,
      writeLocal: (key, value) => {
        local[key] = value;
      },
      removeLocal: (key) => {
        delete local[key];
      },
      today: () => '2026-05-02',
    });
    return { store, writes, local, settings };
  }

  it('lets an empty v2 list win over a stored single countdown, which becomes null', async () => {
    const f = fixture(
      { 'calendar.customCountdowns.v2': [], 'calendar.customCountdown.v1': { name: '运动会', date: '2026-05-12' } },
      { 'quorvane-custom-countdown': '{"name":"运动会","date":"2026-05-12"}' },
    );
    expect(await f.store.load()).toEqual([]);
    expect(f.settings['calendar.customCountdown.v1']).toBeNull();
    expect(f.local).toEqual({ 'quorvane-custom-countdowns': '[]' });
  });

  it('moves a single stored countdown into the list', async () => {
    const f = fixture({ 'calendar.customCountdown.v1': { name: ' 运动会', date: '2026-05-12' } });
    expect(await f.store.load()).toEqual([{ name: '运动会', date: '2026-05-12' }]);
    expect(f.writes).toEqual([['calendar.customCountdowns.v2', [{ name: '运动会', date: '2026-05-12' }]]]);
    expect(JSON.parse(f.local['quorvane-custom-countdown']!)).toEqual({ name: '运动会', date: '2026-05-12' });
  });

  it('empties the list when the single countdown is null', async () => {
    const f = fixture({ 'calendar.customCountdown.v1': null }, { 'quorvane-custom-countdown': '{}' });
    expect(await f.store.load()).toEqual([]);
    expect(f.local).toEqual({ 'quorvane-custom-countdowns': '[]' });
  });

  it('falls back to the mirrors when reading fails, and writes them back', async () => {
    const mirror = JSON.stringify([{ name: '期末', date: '2026-06-30' }]);
    const f = fixture({}, { 'quorvane-custom-countdowns': mirror }, ['get:calendar.customCountdowns.v2']);
    expect(await f.store.load()).toEqual([{ name: '期末', date: '2026-06-30' }]);
    expect(f.writes.map((w) => w[0])).toEqual(['calendar.customCountdowns.v2', 'calendar.customCountdown.v1']);
  });

  it('saves the list and the nearest upcoming entry, and fails when a setting write fails', async () => {
    const f = fixture({});
    const list = [
      { name: '已过', date: '2026-04-01' },
      { name: '运动会', date: '2026-05-12' },
    ];
    await f.store.save(list);
    expect(f.settings['calendar.customCountdown.v1']).toEqual({ name: '运动会', date: '2026-05-12' });
    const broken = fixture({}, {}, ['set:calendar.customCountdowns.v2']);
    await expect(broken.store.save(list)).rejects.toThrow('写入失败');
  });
});
