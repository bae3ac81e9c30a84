// The checks of the dialogs that add or edit a pending item.
import { dueAtFromFields, hasTimeForm } from './dueTime';

export interface DueFields {
  date: string;
  remind: boolean;
  time: string;
}

export type DueCheck = { ok: true; dueAt: string } | { ok: false; message: string };

// badTime is the dialog's own word for a date and time that name no moment.
export function checkDue(fields: DueFields, badTime: string): DueCheck {
  if (fields.date.trim() === '') return { ok: false, message: '请填写截止日期。' };
  if (fields.remind && fields.time.trim() === '') return { ok: false, message: '请设置提醒时间。' };
  if (fields.remind && !hasTimeForm(fields.time)) return { ok: false, message: badTime };
  const dueAt = dueAtFromFields(fields.date, fields.time, fields.remind);
  if (dueAt === null) return { ok: false, message: badTime };
  return { ok: true, dueAt };
}

export const ADD_BAD_TIME = '提醒时间格式不正确。';
export const EDIT_BAD_TIME = '时间格式不正确。';

export function checkPending(title: string, fields: DueFields): DueCheck {
  if (title.trim() === '') return { ok: false, message: '请填写待处理内容。' };
  return checkDue(fields, EDIT_BAD_TIME);
}
