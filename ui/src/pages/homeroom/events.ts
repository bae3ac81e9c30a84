// Student events and the ledger statistics over daily records and events.
import { newId, nowTimestamp, type HomeroomStudent, type TimedRecord } from '../../documents/homeroom';
import { ATTENDANCE_LABELS, HOMEWORK_LABELS, localDate, recordSummary, typeLabel, type DailyRecord } from './daily';
import { compareStudentsByNumber } from './roster';

export const EVENT_TYPES = ['同学冲突', '课堂纪律', '行为规范', '作业问题', '心理情绪', '安全情况', '身体不适', '家长反映', '其他'] as const;
export const CLOSURE_OUTCOMES = ['已解决', '持续观察', '已转交处理'] as const;
export type EventStatus = 'pending' | 'following' | 'closed';

export interface EventAttachment {
  id: string;
  name: string;
  absolutePath: string;
  sizeBytes: number;
  createdAt: string;
}

export interface FollowUp {
  id: string;
  occurredAt: string;
  content: string;
  parentContacted: boolean;
}

export interface StudentEvent extends TimedRecord {
  studentIds: string[];
  studentNames: Record<string, string>;
  type: string;
  occurredDate: string;
  occurredTime: string;
  description: string;
  immediateAction: string;
  status: EventStatus | string;
  parentContacted: boolean;
  reportedToLeader: boolean;
  parentContactRequired: boolean;
  attachments: EventAttachment[];
  followUps: FollowUp[];
  closedAt?: string;
  closureOutcome?: string;
  closureNote?: string;
  createdAt: string;
  updatedAt: string;
}

const TONES: Record<string, string> = {
  同学冲突: 'orange',
  行为规范: 'orange',
  课堂纪律: 'blue',
  家长反映: 'blue',
  作业问题: 'purple',
  心理情绪: 'green',
  安全情况: 'red',
  身体不适: 'red',
};

export function eventTone(type: string): string {
  return TONES[type] ?? 'grey';
}

export function statusLabel(status: unknown): string {
  return status === 'closed' ? '已结束' : '处理中';
}

function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function eventStamp(e: Partial<StudentEvent>): string {
  return `${text(e.occurredDate)}T${text(e.occurredTime) || '00:00'}`;
}

export function sortEventsNewest<T extends Partial<StudentEvent>>(events: readonly T[]): T[] {
  return [...events].sort((a, b) => (eventStamp(a) < eventStamp(b) ? 1 : eventStamp(a) > eventStamp(b) ? -1 : 0));
}

// The names of an event's students: current roster names, else the stored name, else "已移除学生".
export function eventStudentNames(e: Partial<StudentEvent>, roster: readonly HomeroomStudent[]): string[] {
  return list<string>(e.studentIds).map((id) => roster.find((s) => s.id === id)?.name ?? e.studentNames?.[id] ?? '已移除学生');
}

export type EventDateRange = 'all' | '7d' | '30d' | 'semester';

function parseLocalDate(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export function eventInRange(date: string, range: EventDateRange, now: Date): boolean {
  if (range === 'all') return true;
  const d = parseLocalDate(date);
  if (!d) return false;
  let from: Date;
  if (range === '7d') from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 6);
  else if (range === '30d') from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 29);
  else from = new Date(now.getMonth() >= 7 ? now.getFullYear() : now.getFullYear() - 1, 7, 1);
  return d.getTime() >= from.getTime();
}

export interface EventFilter {
  query: string;
  type: string;
  status: 'all' | 'open' | 'closed';
  dateRange: EventDateRange;
}

export function filterEvents(
  events: readonly StudentEvent[],
  roster: readonly HomeroomStudent[],
  filter: EventFilter,
  now: Date,
): StudentEvent[] {
  const q = filter.query.trim().toLowerCase();
  return sortEventsNewest(
    events.filter((e) => {
      if (filter.type !== 'all' && e.type !== filter.type) return false;
      if (filter.status === 'open' && e.status === 'closed') return false;
      if (filter.status === 'closed' && e.status !== 'closed') return false;
      if (!eventInRange(text(e.occurredDate), filter.dateRange, now)) return false;
      if (q === '') return true;
      const haystack = [
        ...list<string>(e.studentIds).flatMap((id) => [roster.find((s) => s.id === id)?.name ?? '', e.studentNames?.[id] ?? '']),
        list<string>(e.studentIds).some((id) => !roster.some((s) => s.id === id)) ? '已移除学生' : '',
        e.type,
        e.description,
        e.immediateAction,
        e.closureOutcome,
        e.closureNote,
        ...list<FollowUp>(e.followUps).map((f) => f.content),
      ];
      return haystack.some((h) => text(h).toLowerCase().includes(q));
    }),
  );
}

export function latestFollowUp(e: Partial<StudentEvent>): { occurredAt: string; content: string } | null {
  const follows = list<FollowUp>(e.followUps);
  if (follows.length > 0) return follows.reduce((a, b) => (text(b.occurredAt) > text(a.occurredAt) ? b : a));
  if (e.status === 'closed' && e.closedAt) return { occurredAt: e.closedAt, content: e.closureOutcome || '已结束' };
  return null;
}

export function hasParentContact(e: Partial<StudentEvent>): boolean {
  return e.parentContacted === true || list<FollowUp>(e.followUps).some((f) => f.parentContacted);
}

export function needsParentContact(e: Partial<StudentEvent>): boolean {
  return e.status !== 'closed' && !hasParentContact(e) && e.parentContactRequired !== false;
}

export function fileSizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// ---- recording ------------------------------------------------------------------------------

export interface EventForm {
  studentIds: string[];
  type: string;
  occurredDate: string;
  occurredTime: string;
  description: string;
  immediateAction: string;
  parentContacted: boolean;
  reportedToLeader: boolean;
  closed: boolean;
}

export function eventFormReady(f: EventForm): boolean {
  return f.studentIds.length > 0 && f.occurredDate !== '' && f.occurredTime !== '' && f.description.trim() !== '' && f.immediateAction.trim() !== '';
}

function namesFor(ids: readonly string[], roster: readonly HomeroomStudent[], stored: Record<string, string> = {}): Record<string, string> {
  const out: Record<string, string> = {};
  for (const id of ids) out[id] = roster.find((s) => s.id === id)?.name ?? stored[id] ?? '学生';
  return out;
}

export function createEvent(f: EventForm, roster: readonly HomeroomStudent[], attachments: EventAttachment[], id = newId('student-event')): StudentEvent {
  const now = nowTimestamp();
  const e: StudentEvent = {
    id,
    studentIds: [...f.studentIds],
    studentNames: namesFor(f.studentIds, roster),
    type: f.type,
    occurredDate: f.occurredDate,
    occurredTime: f.occurredTime,
    description: f.description.trim().slice(0, 500),
    immediateAction: f.immediateAction.trim().slice(0, 500),
    status: f.closed ? 'closed' : 'pending',
    parentContacted: f.parentContacted,
    reportedToLeader: f.reportedToLeader,
    parentContactRequired: !f.parentContacted,
    attachments,
    followUps: [],
    createdAt: now,
    updatedAt: now,
  };
  if (f.closed) {
    e.closedAt = now;
    e.closureOutcome = '已解决';
  }
  return e;
}

export function editEvent(e: StudentEvent, f: EventForm, roster: readonly HomeroomStudent[], added: EventAttachment[]): StudentEvent {
  const now = nowTimestamp();
  const next: StudentEvent = {
    ...e,
    studentIds: [...f.studentIds],
    studentNames: namesFor(f.studentIds, roster, e.studentNames),
    type: f.type,
    occurredDate: f.occurredDate,
    occurredTime: f.occurredTime,
    description: f.description.trim().slice(0, 500),
    immediateAction: f.immediateAction.trim().slice(0, 500),
    parentContacted: f.parentContacted,
    reportedToLeader: f.reportedToLeader,
    parentContactRequired: !f.parentContacted,
    attachments: [...list<EventAttachment>(e.attachments), ...added],
    updatedAt: now,
  };
  if (f.closed) {
    next.status = 'closed';
    next.closedAt = e.closedAt ?? now;
    next.closureOutcome = e.closureOutcome ?? '已解决';
  } else if (e.status === 'closed') {
    next.status = 'pending';
    delete next.closedAt;
    delete next.closureOutcome;
  }
  return next;
}

export function eventFormOf(e: StudentEvent): EventForm {
  return {
    studentIds: list<string>(e.studentIds),
    type: e.type,
    occurredDate: e.occurredDate,
    occurredTime: e.occurredTime,
    description: e.description,
    immediateAction: e.immediateAction,
    parentContacted: hasParentContact(e),
    reportedToLeader: e.reportedToLeader === true,
    closed: e.status === 'closed',
  };
}

export function addFollowUp(e: StudentEvent, content: string, parentContacted: boolean): StudentEvent {
  const follow: FollowUp = { id: newId('follow-up'), occurredAt: nowTimestamp(), content: content.trim().slice(0, 500), parentContacted };
  return {
    ...e,
    followUps: [...list<FollowUp>(e.followUps), follow],
    status: 'following',
    parentContacted: parentContacted ? true : e.parentContacted,
    updatedAt: nowTimestamp(),
  };
}

export function closeEvent(e: StudentEvent, outcome: string, note: string): StudentEvent {
  const next: StudentEvent = { ...e, status: 'closed', closureOutcome: outcome, closedAt: nowTimestamp(), updatedAt: nowTimestamp() };
  const n = note.trim().slice(0, 300);
  if (n) next.closureNote = n;
  else delete next.closureNote;
  return next;
}

export function reopenEvent(e: StudentEvent): StudentEvent {
  const next: StudentEvent = { ...e, status: 'following', updatedAt: nowTimestamp() };
  delete next.closedAt;
  return next;
}

export function editTimeline(e: StudentEvent, contents: Record<string, string>, removed: readonly string[], added: string): StudentEvent {
  const follows = list<FollowUp>(e.followUps)
    .filter((f) => !removed.includes(f.id))
    .map((f) => ({ ...f, content: (contents[f.id] ?? f.content).trim() }))
    .filter((f) => f.content !== '');
  const extra = added.trim();
  if (extra) follows.push({ id: newId('follow-up'), occurredAt: nowTimestamp(), content: extra.slice(0, 500), parentContacted: false });
  const status = e.status === 'closed' ? 'closed' : follows.length > 0 ? 'following' : e.status;
  return { ...e, followUps: follows, status, updatedAt: nowTimestamp() };
}

// ---- event export -------------------------------------------------------------------------

const BAD_FILE_CHARS = /[\\/:*?"<>|]/g;

export function attachmentEntryName(eventId: string, name: string): string {
  return `${eventId}_${name}`.replace(BAD_FILE_CHARS, '-');
}

export function eventExportRows(events: readonly StudentEvent[], roster: readonly HomeroomStudent[]): unknown[][] {
  const header = ['日期', '时间', '学生', '学号', '类型', '状态', '事件经过', '当场处理', '已联系家长', '已上报领导', '附件数', '附件文件名'];
  return [
    header,
    ...sortEventsNewest(events).map((e) => [
      e.occurredDate,
      e.occurredTime,
      eventStudentNames(e, roster).join('、'),
      list<string>(e.studentIds)
        .map((id) => roster.find((s) => s.id === id))
        .filter((s): s is HomeroomStudent => s !== undefined)
        .map((s) => String(s.studentNumber ?? ''))
        .join('、'),
      e.type,
      statusLabel(e.status),
      e.description,
      e.immediateAction,
      hasParentContact(e) ? '是' : '否',
      e.reportedToLeader ? '是' : '否',
      list(e.attachments).length,
      list<EventAttachment>(e.attachments)
        .map((a) => a.name)
        .join('；'),
    ]),
  ];
}

export function eventPackageName(classLabel: string, scope: string, date: string): string {
  return `${classLabel}-事件导出-${scope}-${date}.zip`.replace(/[\\/:*?"<>|]+/g, '-');
}

// ---- statistics ---------------------------------------------------------------------------

export type StatsRange = 'today' | 'week' | 'month' | 'semester' | 'custom';
export type StatsSort = 'homeworkIssues' | 'attendanceIssues' | 'plus' | 'minus' | 'net' | 'eventCount' | 'name';

export interface StatsFilter {
  range: StatsRange;
  customFrom: string;
  customTo: string;
  studentId: string;
  type: string;
  sort: StatsSort;
  sortDir: 'desc' | 'asc';
}

export const DEFAULT_STATS_FILTER: StatsFilter = {
  range: 'today',
  customFrom: '',
  customTo: '',
  studentId: 'all',
  type: 'all',
  sort: 'homeworkIssues',
  sortDir: 'desc',
};

export function inDateRange(date: string, range: StatsRange, now: Date, from = '', to = ''): boolean {
  const d = date.slice(0, 10);
  const today = localDate(now);
  if (range === 'today') return d === today;
  if (range === 'semester') return true;
  if (range === 'month') return d.slice(0, 7) === today.slice(0, 7);
  if (range === 'week') {
    const back = (now.getDay() + 6) % 7;
    const monday = localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
    return d >= monday && d <= today;
  }
  return (from === '' || d >= from) && (to === '' || d <= to);
}

export interface StudentStatsRow {
  studentId: string;
  name: string;
  studentNumber: string;
  homeworkIssues: number;
  attendanceIssues: number;
  plus: number;
  minus: number;
  net: number;
  eventCount: number;
  records: number;
  missingHomework: number;
  lateHomework: number;
  incompleteHomework: number;
  uncorrectedHomework: number;
  leave: number;
  late: number;
  earlyLeave: number;
  absent: number;
}

function emptyRow(studentId: string, name: string, studentNumber: string): StudentStatsRow {
  return {
    studentId,
    name,
    studentNumber,
    homeworkIssues: 0,
    attendanceIssues: 0,
    plus: 0,
    minus: 0,
    net: 0,
    eventCount: 0,
    records: 0,
    missingHomework: 0,
    lateHomework: 0,
    incompleteHomework: 0,
    uncorrectedHomework: 0,
    leave: 0,
    late: 0,
    earlyLeave: 0,
    absent: 0,
  };
}

function val(r: Partial<DailyRecord>): number {
  const v = Number(r.pointsValue);
  return Number.isFinite(v) && v > 0 ? v : 0;
}

export function filteredRecords(records: readonly DailyRecord[], filter: StatsFilter, now: Date): DailyRecord[] {
  return records.filter(
    (r) => inDateRange(text(r.date), filter.range, now, filter.customFrom, filter.customTo) && (filter.type === 'all' || r.type === filter.type),
  );
}

export function filteredEvents(events: readonly StudentEvent[], filter: StatsFilter, now: Date): StudentEvent[] {
  return events.filter((e) => inDateRange(text(e.occurredDate), filter.range, now, filter.customFrom, filter.customTo));
}

const numberCollator = new Intl.Collator('zh-CN', { numeric: true });
const nameCollator = new Intl.Collator('zh-CN');

export function studentStatistics(
  roster: readonly HomeroomStudent[],
  records: readonly DailyRecord[],
  filter: StatsFilter,
  events: readonly StudentEvent[],
  now: Date,
): StudentStatsRow[] {
  const rows = new Map<string, StudentStatsRow>();
  for (const s of [...roster].sort(compareStudentsByNumber)) rows.set(s.id, emptyRow(s.id, s.name, String(s.studentNumber ?? '')));
  const row = (id: string, names?: Record<string, string>) => {
    let r = rows.get(id);
    if (!r) {
      r = emptyRow(id, names?.[id] ?? '学生', '');
      rows.set(id, r);
    }
    return r;
  };
  for (const r of filteredRecords(records, filter, now)) {
    for (const id of list<string>(r.studentIds)) {
      const x = row(id, r.studentNames);
      x.records += 1;
      if (r.type === 'award') {
        if (r.pointsDirection !== 'minus') x.plus += val(r);
        continue;
      }
      if (r.type === 'homework') {
        x.homeworkIssues += 1;
        if (r.homeworkStatus === 'missing') x.missingHomework += 1;
        if (r.homeworkStatus === 'late') x.lateHomework += 1;
        if (r.homeworkStatus === 'incomplete') x.incompleteHomework += 1;
        if (r.homeworkStatus === 'uncorrected') x.uncorrectedHomework += 1;
      } else if (r.type === 'attendance') {
        x.attendanceIssues += 1;
        if (r.attendanceStatus === 'personal_leave' || r.attendanceStatus === 'sick_leave') x.leave += 1;
        if (r.attendanceStatus === 'late') x.late += 1;
        if (r.attendanceStatus === 'early_leave') x.earlyLeave += 1;
        if (r.attendanceStatus === 'absent') x.absent += 1;
      } else if (r.type === 'points') {
        if (r.pointsDirection === 'minus') x.minus += val(r);
        else x.plus += val(r);
      } else if (r.type === 'redeem') {
        x.minus += val(r);
      }
    }
  }
  for (const e of filteredEvents(events, filter, now)) for (const id of list<string>(e.studentIds)) row(id, e.studentNames).eventCount += 1;
  let out = [...rows.values()].map((r) => ({ ...r, net: r.plus - r.minus }));
  if (filter.studentId !== 'all') out = out.filter((r) => r.studentId === filter.studentId);
  const dir = filter.sortDir === 'asc' ? 1 : -1;
  const tie = (a: StudentStatsRow, b: StudentStatsRow) =>
    numberCollator.compare(a.studentNumber, b.studentNumber) || nameCollator.compare(a.name, b.name);
  return out.sort((a, b) => {
    if (filter.sort === 'name') return dir * nameCollator.compare(a.name, b.name) || tie(a, b);
    return dir * (a[filter.sort] - b[filter.sort]) || tie(a, b);
  });
}

const RANGE_LABELS: Record<StatsRange, string> = { today: '今日', week: '本周', month: '本月', semester: '本学期', custom: '自定义' };

export function filterSummary(filter: StatsFilter): string {
  const parts: string[] = [];
  parts.push(filter.range === 'custom' ? `自定义${filter.customFrom || '…'}~${filter.customTo || '…'}` : RANGE_LABELS[filter.range]);
  parts.push(filter.type === 'all' ? '全部类型' : typeLabel(filter.type));
  if (filter.studentId !== 'all') parts.push('指定学生');
  return parts.join(' · ');
}

export const STATS_NOTE = '作业问题=未交+迟交+未完成+未订正；出勤异常=事假+病假+迟到+早退+缺勤；净得分=加分−扣分；事件处置=关联事件条数';

function stateColumn(r: DailyRecord): string {
  if (r.type === 'homework') return HOMEWORK_LABELS[r.homeworkStatus as keyof typeof HOMEWORK_LABELS] ?? '';
  if (r.type === 'attendance') return ATTENDANCE_LABELS[r.attendanceStatus as keyof typeof ATTENDANCE_LABELS] ?? '';
  if (r.type === 'points') return `${r.pointsDirection === 'minus' ? '−' : '+'}${val(r)}`;
  if (r.type === 'redeem') return `−${val(r)}`;
  if (r.type === 'award') return r.awardLevel || '获奖';
  return '';
}

export function statisticsExportRows(
  classLabel: string,
  filter: StatsFilter,
  rows: readonly StudentStatsRow[],
  records: readonly DailyRecord[],
  events: readonly StudentEvent[],
  roster: readonly HomeroomStudent[],
  now: Date,
): unknown[][] {
  const numberOf = (id: string) => String(roster.find((s) => s.id === id)?.studentNumber ?? '');
  const nameOf = (id: string, names?: Record<string, string>) => roster.find((s) => s.id === id)?.name ?? names?.[id] ?? '学生';
  const only = (id: string) => filter.studentId === 'all' || filter.studentId === id;
  const out: unknown[][] = [
    ['班级', classLabel],
    ['筛选条件', filterSummary(filter)],
    ['说明', STATS_NOTE],
    [],
    ['学号', '学生', '作业问题', '出勤异常', '事件处置', '加分', '扣分', '净得分'],
    ...rows.map((r) => [r.studentNumber, r.name, r.homeworkIssues, r.attendanceIssues, r.eventCount, r.plus, r.minus, r.net]),
    [],
    ['—— 日常明细 ——'],
    ['日期', '类型', '学号', '学生', '内容', '状态/分值', '备注'],
  ];
  const recs = [...filteredRecords(records, filter, now)].sort((a, b) =>
    a.date === b.date ? (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0) : a.date < b.date ? 1 : -1,
  );
  for (const r of recs) {
    for (const id of list<string>(r.studentIds)) {
      if (!only(id)) continue;
      out.push([r.date, typeLabel(r.type), numberOf(id), nameOf(id, r.studentNames), recordSummary(r), stateColumn(r), r.note ?? '']);
    }
  }
  out.push([], ['—— 事件处置 ——'], ['日期', '事件类型', '学号', '学生', '状态', '摘要']);
  for (const e of sortEventsNewest(filteredEvents(events, filter, now))) {
    for (const id of list<string>(e.studentIds)) {
      if (!only(id)) continue;
      out.push([`${e.occurredDate} ${e.occurredTime}`, e.type, numberOf(id), nameOf(id, e.studentNames), statusLabel(e.status), [...text(e.description)].slice(0, 80).join('')]);
    }
  }
  return out;
}

export function statisticsFileName(classLabel: string, filter: StatsFilter, date: string): string {
  const summary = filterSummary(filter).replace(/[\s·\\/:*?"<>|]+/g, '-');
  return `${classLabel}-日常表现-${summary}-${date}.xlsx`;
}
