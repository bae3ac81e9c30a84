import { describe, expect, it } from 'vitest';
import type { HomeroomStudent } from '../../documents/homeroom';
import type { DailyRecord } from './daily';
import {
  DEFAULT_STATS_FILTER,
  addFollowUp,
  attachmentEntryName,
  closeEvent,
  createEvent,
  editEvent,
  editTimeline,
  eventExportRows,
  eventInRange,
  eventPackageName,
  eventStudentNames,
  fileSizeText,
  filterEvents,
  filterSummary,
  inDateRange,
  latestFollowUp,
  needsParentContact,
  reopenEvent,
  statisticsExportRows,
  statisticsFileName,
  studentStatistics,
  type EventForm,
  type StatsFilter,
  type StudentEvent,
} from './events';

const student = (id: string, name: string, studentNumber = ''): HomeroomStudent => ({ id, name, gender: 'unknown', studentNumber, note: '', tags: [] });
const roster = [student('a', '甲', '2'), student('b', '乙', '10'), student('c', '丙')];

const form: EventForm = {
  studentIds: ['a'],
  type: '同学冲突',
  occurredDate: '2026-09-18',
  occurredTime: '10:20',
  description: ' 课间推搡 ',
  immediateAction: ' 分开并谈话 ',
  parentContacted: false,
  reportedToLeader: false,
  closed: false,
};

function event(patch: Partial<StudentEvent>): StudentEvent {
  return { ...createEvent(form, roster, []), ...patch };
}

describe('the event list', () => {
  const sept20 = new Date(2026, 8, 20, 9, 0);
  it.each<[string, 'all' | '7d' | '30d' | 'semester', boolean]>([
    ['2026-07-01', 'semester', false],
    ['2026-08-01', 'semester', true],
    ['2026-09-14', '7d', true],
    ['2026-09-13', '7d', false],
    ['2026-08-22', '30d', true],
    ['2026-08-21', '30d', false],
    ['2020-01-01', 'all', true],
  ])('%s within %s on 20 September', (date, range, inside) => {
    expect(eventInRange(date, range, sept20)).toBe(inside);
  });

  it('the semester before August starts on 1 August of the previous year', () => {
    expect(eventInRange('2025-08-01', 'semester', new Date(2026, 2, 1))).toBe(true);
    expect(eventInRange('2025-07-31', 'semester', new Date(2026, 2, 1))).toBe(false);
  });

  it('searches names (stored ones for removed students), texts and follow-ups; sorts newest first', () => {
    const events = [
      event({ id: 'e1', occurredDate: '2026-09-01', occurredTime: '', studentIds: ['gone'], studentNames: { gone: '丁' } }),
      event({ id: 'e2', occurredDate: '2026-09-01', occurredTime: '08:00', followUps: [{ id: 'f', occurredAt: 'x', content: '家访完成', parentContacted: true }] }),
      event({ id: 'e3', occurredDate: '2026-09-02', type: '安全情况', status: 'closed' }),
    ];
    const run = (patch: Partial<Parameters<typeof filterEvents>[2]>) =>
      filterEvents(events, roster, { query: '', type: 'all', status: 'all', dateRange: 'all', ...patch }, sept20).map((e) => e.id);
    expect(run({})).toEqual(['e3', 'e2', 'e1']);
    expect(run({ query: '丁' })).toEqual(['e1']);
    expect(run({ query: '已移除' })).toEqual(['e1']);
    expect(run({ query: '家访' })).toEqual(['e2']);
    expect(run({ status: 'open' })).toEqual(['e2', 'e1']);
    expect(run({ status: 'closed', type: '安全情况' })).toEqual(['e3']);
    expect(eventStudentNames(events[0]!, roster)).toEqual(['丁']);
  });
});

describe('recording and following up events', () => {
  it('creation trims texts, takes roster names and closes at once when ticked', () => {
    const e = createEvent({ ...form, studentIds: ['a', 'x'], closed: true, parentContacted: true }, roster, []);
    expect(e).toMatchObject({ description: '课间推搡', immediateAction: '分开并谈话', status: 'closed', closureOutcome: '已解决', parentContactRequired: false, studentNames: { a: '甲', x: '学生' } });
    expect(e.id).toMatch(/^student-event-/);
    expect(e.closedAt).toEqual(expect.any(String));
  });

  it('an edit without 已结束 reopens a closed event as pending; ticking again closes it anew', () => {
    const closed = event({ status: 'closed', closedAt: '2026-09-18T03:00:00.000Z', closureOutcome: '持续观察' });
    const open = editEvent(closed, { ...form, closed: false }, roster, []);
    expect(open.status).toBe('pending');
    expect(open).not.toHaveProperty('closedAt');
    expect(open).not.toHaveProperty('closureOutcome');
    const again = editEvent(open, { ...form, closed: true }, roster, []);
    expect(again.status).toBe('closed');
    expect(again.closureOutcome).toBe('已解决');
    expect(again.closedAt! > '2026-09-18T03:00:00.000Z').toBe(true);
    expect(editEvent(closed, { ...form, closed: true }, roster, []).closureOutcome).toBe('持续观察');
    const following = editEvent(event({ status: 'following' }), { ...form, closed: false }, roster, []);
    expect(following.status).toBe('following');
  });

  it('follow-ups, closing, reopening and the timeline', () => {
    let e = addFollowUp(event({}), ' 与家长通话 ', true);
    expect(e).toMatchObject({ status: 'following', parentContacted: true });
    expect(latestFollowUp(e)?.content).toBe('与家长通话');
    e = closeEvent(e, '持续观察', '  ');
    expect(e).toMatchObject({ status: 'closed', closureOutcome: '持续观察' });
    expect(e).not.toHaveProperty('closureNote');
    e = reopenEvent(e);
    expect(e.status).toBe('following');
    expect(e).not.toHaveProperty('closedAt');
    const edited = editTimeline(e, { [e.followUps[0]!.id]: '  ' }, [], '');
    expect(edited.followUps).toEqual([]);
    expect(edited.status).toBe('following');
    expect(editTimeline(e, {}, [], ' 再次谈话 ').followUps.map((f) => [f.content, f.parentContacted])).toEqual([
      ['与家长通话', true],
      ['再次谈话', false],
    ]);
  });

  it('a closed event without follow-ups shows its closure as latest progress', () => {
    expect(latestFollowUp(event({ status: 'closed', closedAt: 't' }))).toEqual({ occurredAt: 't', content: '已结束' });
    expect(latestFollowUp(event({}))).toBeNull();
  });

  it.each<[Partial<StudentEvent>, boolean]>([
    [{}, true],
    [{ parentContacted: true }, false],
    [{ parentContactRequired: false }, false],
    [{ status: 'closed' }, false],
    [{ followUps: [{ id: 'f', occurredAt: '', content: 'x', parentContacted: true }] }, false],
  ])('needs parent contact: %j', (patch, needed) => {
    expect(needsParentContact(event({ ...patch, parentContacted: patch.parentContacted ?? false, parentContactRequired: patch.parentContactRequired ?? true }))).toBe(needed);
  });
});

describe('event export', () => {
  it('names attachments by event and cleans file names', () => {
    expect(attachmentEntryName('student-event-1', 'a/b:c?.png')).toBe('student-event-1_a-b-c-.png');
    expect(eventPackageName('2026—2027学年第一学期｜七年级（1）班', '学生-甲', '2026-09-20')).toBe('2026—2027学年第一学期｜七年级（1）班-事件导出-学生-甲-2026-09-20.zip');
    expect(eventPackageName('a/:b', '全部', 'd')).toBe('a-b-事件导出-全部-d.zip');
  });

  it('one sheet row per event with numbers of students still in the roster', () => {
    const e = event({ studentIds: ['a', 'gone'], studentNames: { a: '甲', gone: '丁' }, attachments: [{ id: '1', name: 'x.png', absolutePath: '/x', sizeBytes: 1, createdAt: '' }, { id: '2', name: 'y.pdf', absolutePath: '/y', sizeBytes: 1, createdAt: '' }], reportedToLeader: true });
    const rows = eventExportRows([e], roster);
    expect(rows[1]).toEqual(['2026-09-18', '10:20', '甲、丁', '2', '同学冲突', '处理中', '课间推搡', '分开并谈话', '否', '是', 2, 'x.png；y.pdf']);
  });

  it.each<[number, string]>([
    [1023, '1023 B'],
    [1536, '2 KB'],
    [5 * 1024 * 1024 + 1, '5.0 MB'],
  ])('%d bytes read as %s', (bytes, shown) => {
    expect(fileSizeText(bytes)).toBe(shown);
  });
});

function daily(patch: Partial<DailyRecord>): DailyRecord {
  return { id: 'r', type: 'homework', date: '2026-09-21', studentIds: ['a'], studentNames: {}, content: '', createdAt: '', updatedAt: '', ...patch };
}

describe('ledger statistics', () => {
  const monday = new Date(2026, 8, 21, 10, 0);
  it.each<[string, StatsFilter['range'], boolean]>([
    ['2026-09-21', 'week', true],
    ['2026-09-20', 'week', false],
    ['2026-09-21', 'today', true],
    ['2026-09-01', 'month', true],
    ['2026-08-31', 'month', false],
    ['2020-01-01', 'semester', true],
  ])('%s within %s on a Monday', (date, range, inside) => {
    expect(inDateRange(date, range, monday)).toBe(inside);
  });

  it.each<[string, string, string, boolean]>([
    ['2026-09-10', '2026-09-01', '', true],
    ['2026-09-10', '', '2026-09-09', false],
    ['2026-09-10', '', '', true],
  ])('custom range: %s from %j to %j', (date, from, to, inside) => {
    expect(inDateRange(date, 'custom', monday, from, to)).toBe(inside);
  });

  it('counts issues, points and events per student, with a row for a removed student', () => {
    const records = [
      daily({ homeworkStatus: 'missing', studentIds: ['a', 'b'] }),
      daily({ type: 'attendance', attendanceStatus: 'sick_leave' }),
      daily({ type: 'points', pointsDirection: 'plus', pointsValue: 5, studentIds: ['b'] }),
      daily({ type: 'redeem', pointsDirection: 'minus', pointsValue: 2, studentIds: ['b'] }),
      daily({ type: 'award', pointsValue: 3, studentIds: ['gone'], studentNames: { gone: '丁' } }),
      daily({ date: '2026-09-20', homeworkStatus: 'late' }),
    ];
    const events = [event({ occurredDate: '2026-09-21', studentIds: ['a'] })];
    const rows = studentStatistics(roster, records, { ...DEFAULT_STATS_FILTER, sort: 'name', sortDir: 'asc' }, events, monday);
    const by = Object.fromEntries(rows.map((r) => [r.name, r]));
    expect(by['甲']).toMatchObject({ homeworkIssues: 1, missingHomework: 1, attendanceIssues: 1, leave: 1, eventCount: 1, records: 2 });
    expect(by['乙']).toMatchObject({ plus: 5, minus: 2, net: 3, homeworkIssues: 1 });
    expect(by['丁']).toMatchObject({ plus: 3, studentNumber: '' });
    expect(rows).toHaveLength(4);
    const week = studentStatistics(roster, records, { ...DEFAULT_STATS_FILTER, range: 'week', studentId: 'a' }, events, monday);
    expect(week.map((r) => [r.name, r.homeworkIssues])).toEqual([['甲', 1]]);
    const semester = studentStatistics(roster, records, { ...DEFAULT_STATS_FILTER, range: 'semester' }, events, monday);
    expect(semester[0]).toMatchObject({ name: '甲', homeworkIssues: 2 });
    expect(semester.map((r) => r.name)).toEqual(['甲', '乙', '丙', '丁']);
  });

  it('the summary, the file name and the export rows follow the filter', () => {
    const filter: StatsFilter = { ...DEFAULT_STATS_FILTER, range: 'custom', customFrom: '2026-09-01', type: 'homework', studentId: 'a' };
    expect(filterSummary(filter)).toBe('自定义2026-09-01~… · 作业 · 指定学生');
    expect(filterSummary(DEFAULT_STATS_FILTER)).toBe('今日 · 全部类型');
    expect(statisticsFileName('七年级（1）班', filter, '2026-09-21')).toBe('七年级（1）班-日常表现-自定义2026-09-01~…-作业-指定学生-2026-09-21.xlsx');
    const records = [daily({ homeworkStatus: 'missing', studentIds: ['a', 'b'], note: '周末补交' })];
    const rows = studentStatistics(roster, records, filter, [], monday);
    const sheet = statisticsExportRows('七年级（1）班', filter, rows, records, [], roster, monday);
    expect(sheet.slice(0, 2)).toEqual([
      ['班级', '七年级（1）班'],
      ['筛选条件', '自定义2026-09-01~… · 作业 · 指定学生'],
    ]);
    expect(sheet).toContainEqual(['2', '甲', 1, 0, 0, 0, 0, 0]);
    expect(sheet).toContainEqual(['2026-09-21', '作业', '2', '甲', '作业', '未交', '周末补交']);
    expect(sheet.filter((r) => r[3] === '乙')).toEqual([]);
  });
});
