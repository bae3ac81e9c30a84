// The today page's quick add and the task dialog's due field: the rules they share
// with the affairs page.
import { writeMarkers } from './markers';
import { localDateField, localTimeField, parseTime } from './dueTime';

export const QUICK_ADD_MAX = 200;
export const QUICK_ADD_PLACEHOLDER = '速记待办，默认本周日截止、不提醒';

// Sunday of the current Monday-to-Sunday week, 23:59 local time, as UTC text.
export function sundayDueAt(now: Date = new Date()): string {
  const daysToSunday = (7 - now.getDay()) % 7;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + daysToSunday, 23, 59, 0, 0).toISOString();
}

export interface QuickTask {
  content: string;
  description: string;
  dueAt: string;
  sourceNotificationId: null;
  isMaterialSubmission: false;
}

// Null for a blank input: nothing is added.
export function quickTask(text: string, now: Date = new Date()): QuickTask | null {
  const content = text.trim().slice(0, QUICK_ADD_MAX);
  if (content === '') return null;
  return {
    content,
    description: writeMarkers('', 'normal', false),
    dueAt: sundayDueAt(now),
    sourceNotificationId: null,
    isMaterialSubmission: false,
  };
}

// The task dialog's date-and-time field (minute precision) and back.
export function localDateTimeField(dueAt: string | null | undefined): string {
  const at = parseTime(dueAt);
  return at ? `${localDateField(at)}T${localTimeField(at)}` : '';
}

export function dueAtFromDateTimeField(value: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value.trim());
  if (!m) return null;
  const at = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), 0, 0);
  return Number.isFinite(at.getTime()) ? at.toISOString() : null;
}
