import { describe, expect, it } from 'vitest';
import {
  NonTeachingStore,
  WorkRecordStore,
  customMinutes,
  formatDuration,
  newWorkRecord,
  nonTeachingArgs,
  nonTeachingProblem,
  normalizeWorkDocument,
  normalizeWorkRecord,
  occurrencesBetween,
  termCounts,
  termOf,
  toggleCancelled,
  type NonTeachingForm,
  type NonTeachingRecord,
  type WorkRecord,
} from './workRecords';

const NOW = () => '2026-09-01T00:00:00.000Z';

describe('work record normalisation', () => {
  it.each([
    ['not an object', 'x'],
    ['another version', { schemaVersion: 2, records: [{ id: 'a', type: '代课', date: '2026-09-01' }] }],
    ['records not a list', { schemaVersion: 1, records: {} }],
  ])('%s reads as the empty document', (_n, value) => {
    expect(normalizeWorkDocument(value)).toEqual({ schemaVersion: 1, records: [] });
  });

  it('drops records without id, known type or a date of the right form', () => {
    const doc = normalizeWorkDocument(
      {
        schemaVersion: 1,
        records: [
          { id: 'ok', type: '值餐', date: '2026-09-01' },
          { type: '值餐', date: '2026-09-01' },
          { id: 'b', type: '开会', date: '2026-09-01' },
          { id: 'c', type: '值餐', date: '2026-9-1' },
          7,
        ],
      },
      NOW,
    );
    expect(doc.records.map((r) => r.id)).toEqual(['ok']);
  });

  it.each<[string, Record<string, unknown>, Partial<WorkRecord>]>([
    ['护岗 keeps no period, class or note', { type: '护岗', period: 2, className: '七（2）班', note: 'x' }, {}],
    ['代课 with period 0 loses its period', { type: '代课', period: 0, className: ' 七（2）班 ' }, { className: '七（2）班' }],
    ['a fractional period is dropped', { type: '代课', period: 1.5 }, {}],
    ['a repeat before the date is dropped', { type: '社团', repeatWeeklyUntil: '2026-08-01' }, {}],
    ['a repeat on a non-repeatable type is dropped', { type: '代课', repeatWeeklyUntil: '2026-12-01' }, {}],
    ['a long class name is cut', { type: '社团', className: '班'.repeat(90) }, { className: '班'.repeat(80) }],
  ])('%s', (_n, fields, expected) => {
    const r = normalizeWorkRecord({ id: 'w', date: '2026-09-07', createdAt: 'c', ...fields }, NOW)!;
    const { id, type, date, cancelledDates, createdAt, updatedAt, ...rest } = r;
    expect([id, type, date, cancelledDates, createdAt, updatedAt]).toEqual(['w', fields.type, '2026-09-07', [], 'c', 'c']);
    expect(rest).toEqual(expected);
  });

  it('cleans cancelled dates and fills the times', () => {
    const r = normalizeWorkRecord(
      { id: 'w', type: '延时服务', date: '2026-09-07', cancelledDates: ['2026-09-14', '2026-09-14', 'x', 3] },
      NOW,
    )!;
    expect(r.cancelledDates).toEqual(['2026-09-14']);
    expect([r.createdAt, r.updatedAt]).toEqual([NOW(), NOW()]);
  });
});

describe('school term', () => {
  it.each([
    ['2026-01-15', { start: '2025-08-01', end: '2026-01-31' }],
    ['2026-02-01', { start: '2026-02-01', end: '2026-07-31' }],
    ['2026-07-31', { start: '2026-02-01', end: '2026-07-31' }],
    ['2026-08-01', { start: '2026-08-01', end: '2027-01-31' }],
  ])('%s', (date, term) => {
    expect(termOf(date)).toEqual(term);
  });
});

describe('occurrences and term counts', () => {
  const weekly = newWorkRecord(
    { type: '延时服务', date: '2026-09-07', period: 8, className: '七（2）班', note: '', repeat: true },
    'work-1',
    '2026-09-01T00:00:00.000Z',
  );

  it('repeats weekly to the end of the term', () => {
    expect(weekly.repeatWeeklyUntil).toBe('2027-01-31');
    const dates = occurrencesBetween([weekly], '2026-08-01', '2027-01-31').map((o) => o.date);
    expect(dates).toHaveLength(21);
    expect(dates[0]).toBe('2027-01-25');
    expect(dates.at(-1)).toBe('2026-09-07');
    expect(dates.every((d) => new Date(`${d}T12:00`).getDay() === 1)).toBe(true);
  });

  it('leaves a cancelled date out of the counts and shows it as cancelled', () => {
    const cancelled = toggleCancelled(weekly, '2026-09-14', 'later');
    expect(termCounts([cancelled], '2026-09-21').延时服务).toBe(2);
    const list = occurrencesBetween([cancelled], '2026-09-14', '2026-09-14');
    expect(list).toEqual([{ record: cancelled, date: '2026-09-14', cancelled: true }]);
    expect(toggleCancelled(cancelled, '2026-09-14', 'again').cancelledDates).toEqual([]);
  });

  it('restarts the counts with a new term', () => {
    const jan = newWorkRecord({ type: '代课', date: '2026-01-20', period: 1, className: '1班', note: '', repeat: false }, 'a', 't');
    expect(termCounts([jan], '2026-01-31').代课).toBe(1);
    expect(termCounts([jan], '2026-02-01')).toEqual({ 代课: 0, 延时服务: 0, 社团: 0, 护岗: 0, 值餐: 0, 晚自习: 0, 其他: 0 });
  });

  it('sorts newest date first, then period, then creation', () => {
    const r = (id: string, date: string, period: number | undefined, createdAt: string): WorkRecord => ({
      id,
      type: '代课',
      date,
      ...(period !== undefined ? { period } : {}),
      cancelledDates: [],
      createdAt,
      updatedAt: createdAt,
    });
    const list = occurrencesBetween(
      [r('a', '2026-09-01', 3, '1'), r('b', '2026-09-02', 2, '1'), r('c', '2026-09-01', undefined, '2'), r('d', '2026-09-01', 3, '0')],
      '2026-09-01',
      '2026-09-30',
    );
    expect(list.map((o) => o.record.id)).toEqual(['b', 'c', 'd', 'a']);
  });
});

describe('work record store', () => {
  it('writes the normalised document whole', async () => {
    const calls: unknown[] = [];
    const store = new WorkRecordStore({ invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => (calls.push([cmd, args]), null as T) });
    const saved = await store.save({ schemaVersion: 1, records: [{ id: 'x', type: '护岗', date: '2026-09-01', period: 3, cancelledDates: [], createdAt: 'c', updatedAt: 'c' }] });
    expect(calls).toEqual([['setting_set', { key: 'work.records.v1', value: saved }]]);
    expect(saved.records[0]).not.toHaveProperty('period');
    expect(await store.load()).toEqual({ schemaVersion: 1, records: [] });
  });
});

describe('non-teaching log', () => {
  const form = (over: Partial<NonTeachingForm>): NonTeachingForm => ({
    title: '填写安全排查表',
    category: 'material_submission',
    durationMinutes: 30,
    recordDate: '2026-09-01',
    note: '',
    ...over,
  });

  it.each([
    [{ title: '   ' }, '请填写事项名称。'],
    [{ title: ` ${'字'.repeat(121)} ` }, '事项名称不能超过120字。'],
    [{ category: 'lunch' }, '请选择任务分类。'],
    [{ durationMinutes: 0 }, '请选择或填写有效耗时。'],
    [{ durationMinutes: customMinutes(24.1, 'hours') }, '单项耗时不能超过24小时。'],
    [{ recordDate: '2026-02-30' }, '请选择有效日期。'],
    [{ note: '注'.repeat(501) }, '补充说明不能超过500字。'],
    [{ title: ` ${'字'.repeat(120)} `, durationMinutes: 1440 }, null],
  ])('%j → %s', (over, message) => {
    expect(nonTeachingProblem(form(over))).toBe(message);
  });

  it.each([
    [customMinutes(1.5, 'hours'), '1小时30分钟'],
    [customMinutes(59.6, 'minutes'), '1小时'],
    [45, '45分钟'],
    [120, '2小时'],
  ])('%s minutes show as %s', (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });

  it('leaves an empty note out of the command', () => {
    expect(nonTeachingArgs(form({ title: ' 值班 ', note: '  ' }))).toEqual({
      title: '值班',
      category: 'material_submission',
      durationMinutes: 30,
      recordDate: '2026-09-01',
    });
  });

  it('lists a range month by month without duplicates, newest first', async () => {
    const rec = (id: string, recordDate: string, createdAt = 't1'): NonTeachingRecord => ({
      id, title: id, category: 'other', durationMinutes: 10, recordDate, createdAt, updatedAt: createdAt,
    });
    const months: Record<string, NonTeachingRecord[]> = {
      '2025-12': [rec('early', '2025-12-01'), rec('a', '2025-12-20')],
      '2026-01': [rec('b', '2026-01-03', 't1'), rec('c', '2026-01-03', 't2'), rec('a', '2025-12-20')],
      '2026-02': [rec('late', '2026-02-10')],
    };
    const asked: string[] = [];
    const store = new NonTeachingStore({
      invoke: async <T,>(_cmd: string, args?: Record<string, unknown>) => {
        asked.push(args!.month as string);
        return (months[args!.month as string] ?? []) as T;
      },
    });
    const list = await store.listBetween('2025-12-10', '2026-02-01');
    expect(asked).toEqual(['2025-12', '2026-01', '2026-02']);
    expect(list.map((r) => r.id)).toEqual(['c', 'b', 'a']);
  });
});
