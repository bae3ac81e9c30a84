// The page's views of the stored tasks and notifications, and the small list rules.
import type { FileRecord, NoticeRecord, TaskRecord } from '../../shell/shellOps';
import { dueLabel, formatLocalDateTime, parseTime, urgencyOf, type Urgency } from './dueTime';
import { hasRemindMarker, readMarkers, type Priority } from './markers';

// The notification icons are embedded pictures of the interface.
const icon = (name: string) => `/notification-icons/notification-${name}.svg`;
const meetingIcon = icon('meeting');
const researchIcon = icon('research');
const competitionIcon = icon('competition');
const trainingIcon = icon('training');
const otherIcon = icon('other');

export type NoticeCategory = 'meeting' | 'teaching_research' | 'competition' | 'training' | 'other';

export const CATEGORIES: readonly { value: NoticeCategory; tag: string; pill: string; icon: string }[] = [
  { value: 'meeting', tag: '会议通知', pill: '会议', icon: meetingIcon },
  { value: 'teaching_research', tag: '教研通知', pill: '教研', icon: researchIcon },
  { value: 'competition', tag: '比赛通知', pill: '比赛', icon: competitionIcon },
  { value: 'training', tag: '培训通知', pill: '培训', icon: trainingIcon },
  { value: 'other', tag: '其他通知', pill: '其他', icon: otherIcon },
];


const OTHER = { value: 'other' as const, tag: '其他通知', pill: '其他', icon: otherIcon };

export function categoryInfo(category: NoticeCategory): { value: NoticeCategory; tag: string; pill: string; icon: string } {
  return CATEGORIES.find((c) => c.value === category) ?? OTHER;
}

// The store knows normal where the interface shows other.
export function categoryFromStore(stored: unknown): NoticeCategory {
  return stored === 'meeting' || stored === 'competition' || stored === 'training' || stored === 'teaching_research'
    ? stored
    : 'other';
}

export function categoryToStore(category: NoticeCategory): string {
  return category === 'other' ? 'normal' : category;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const optText = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

export interface TaskCard {
  id: string;
  backendId: string;
  notificationId?: string;
  title: string;
  dueTime?: string;
  priority: Priority;
  remind: boolean;
  note: string;
  dueLabel: string;
  status: 'overdue' | 'pending';
  urgency: Urgency;
  description: string;
  isMaterialSubmission: boolean;
  createdAt: string;
}

export function taskCard(record: TaskRecord, now: Date = new Date()): TaskCard {
  const description = text(record.description);
  const markers = readMarkers(description);
  const dueTime = optText(record.dueAt);
  const isMaterialSubmission = record.isMaterialSubmission === true;
  const priority = isMaterialSubmission && markers.priority === 'normal' ? 'high' : markers.priority;
  const remind = hasRemindMarker(description) ? markers.remind : dueTime !== undefined;
  const source = optText(record.sourceNotificationId);
  const due = parseTime(dueTime);
  return {
    id: `backend-task-${record.id}`,
    backendId: record.id,
    notificationId: source ? `backend-notification-${source}` : undefined,
    title: text(record.content),
    dueTime,
    priority,
    remind,
    note: markers.note,
    dueLabel: dueLabel(dueTime, remind),
    status: due && due.getTime() < now.getTime() ? 'overdue' : 'pending',
    urgency: urgencyOf(dueTime, now),
    description,
    isMaterialSubmission,
    createdAt: text(record.createdAt),
  };
}

export interface NoticeAttachment {
  id: string;
  name: string;
  path: string;
  status: string;
}

export interface NoticeCard {
  id: string;
  backendId: string;
  title: string;
  type: NoticeCategory;
  summary?: string;
  content: string;
  publishTime: string;
  isAddedToPending: boolean;
  attachments: NoticeAttachment[];
}

export const NO_BODY_TEXT = '该通知暂无正文。';

export function noticeCard(record: NoticeRecord, pending: readonly TaskRecord[], files: readonly FileRecord[]): NoticeCard {
  const body = text(record.body);
  const summary = body.replace(/\s+/g, ' ').trim();
  return {
    id: `backend-notification-${record.id}`,
    backendId: record.id,
    title: text(record.title),
    type: categoryFromStore(record.notificationType),
    summary: summary === '' ? undefined : summary,
    content: body === '' ? NO_BODY_TEXT : body,
    publishTime: formatLocalDateTime(optText(record.savedAt) ?? text(record.createdAt)),
    isAddedToPending: pending.some((t) => t.sourceNotificationId === record.id),
    attachments: files
      .filter((f) => f.ownerType === 'notification' && f.ownerId === record.id)
      .map((f) => ({ id: f.id, name: text(f.fileName), path: f.absolutePath, status: text(f.status) })),
  };
}

// A notification counts as added when its flag is set or a pending card links to it.
export function isNoticeAdded(notice: NoticeCard, pending: readonly TaskCard[]): boolean {
  return notice.isAddedToPending || pending.some((t) => t.notificationId === notice.id);
}

export function filterNotices(notices: readonly NoticeCard[], filter: NoticeCategory | 'all'): NoticeCard[] {
  return filter === 'all' ? [...notices] : notices.filter((n) => n.type === filter);
}

// A card just made goes to the top; the copy the reload brought is not listed twice.
export function withFirst<T extends { id: string }>(list: readonly T[], card: T): T[] {
  return [card, ...list.filter((c) => c.id !== card.id)];
}

export function without<T extends { id: string }>(list: readonly T[], id: string): T[] {
  return list.filter((c) => c.id !== id);
}

// After a notification is deleted: its card and the pending cards made from it go.
export function afterNoticeDeleted(notices: readonly NoticeCard[], pending: readonly TaskCard[], noticeId: string) {
  return { notices: without(notices, noticeId), pending: pending.filter((t) => t.notificationId !== noticeId) };
}

// After a pending item is completed its notification may be added again.
export function afterTaskCompleted(notices: readonly NoticeCard[], pending: readonly TaskCard[], task: TaskCard) {
  const rest = without(pending, task.id);
  return {
    pending: rest,
    notices: notices.map((n) =>
      n.id === task.notificationId && !rest.some((t) => t.notificationId === n.id) ? { ...n, isAddedToPending: false } : n,
    ),
  };
}

// The note of a pending item made from a notification.
export function noteFromNotice(notice: NoticeCard): string {
  return notice.summary ?? notice.content.slice(0, 120);
}
