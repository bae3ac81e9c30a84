import { describe, expect, it } from 'vitest';
import {
  afterNoticeDeleted,
  afterTaskCompleted,
  categoryFromStore,
  categoryToStore,
  isNoticeAdded,
  noteFromNotice,
  noticeCard,
  taskCard,
  withFirst,
} from './cards';
import { collectInput, addPaths, titleFromContent } from './collect';
import { ADD_BAD_TIME, checkDue, checkPending } from './pendingForm';
import { writeMarkers } from './markers';

const now = new Date(2026, 2, 8, 12, 0);
const due = new Date(2026, 2, 10, 9, 30).toISOString();
const task = (extra: Record<string, unknown>) => ({ id: 't1', content: '交材料', status: 'pending', createdAt: '', ...extra });

describe('task cards', () => {
  it.each([
    ['both markers', { description: '[[priority:high]]\n[[remind:1]]\n带签到表', dueAt: due }, { priority: 'high', remind: true, note: '带签到表', dueLabel: '3月10日 09:30' }],
    ['a reminder marker further on', { description: '备注在前\n[[remind:0]]', dueAt: due }, { priority: 'normal', remind: false, note: '备注在前\n[[remind:0]]', dueLabel: '3月10日' }],
    ['no marker and a due time', { description: '普通备注', dueAt: due }, { priority: 'normal', remind: true, note: '普通备注', dueLabel: '3月10日 09:30' }],
    ['no marker and no due time', { description: null, dueAt: null }, { priority: 'normal', remind: false, note: '', dueLabel: '未设置日期' }],
    ['a material task of normal priority', { description: '[[priority:normal]]', isMaterialSubmission: true }, { priority: 'high' }],
    ['a material task of low priority', { description: '[[priority:low]]', isMaterialSubmission: true }, { priority: 'low' }],
  ])('%s', (_name, extra, expected) => {
    expect(taskCard(task(extra), now)).toMatchObject(expected);
  });

  it('links its notification and reads status and urgency against now', () => {
    const late = taskCard(task({ dueAt: new Date(2026, 2, 8, 8, 0).toISOString(), sourceNotificationId: 'n1' }), now);
    expect(late).toMatchObject({ id: 'backend-task-t1', backendId: 't1', notificationId: 'backend-notification-n1', status: 'overdue', urgency: 'overdue' });
    const tonight = taskCard(task({ dueAt: new Date(2026, 2, 8, 23, 59).toISOString() }), now);
    expect(tonight).toMatchObject({ status: 'pending', urgency: 'today', notificationId: undefined });
  });
});

describe('notification cards', () => {
  const record = { id: 'n1', title: '期中教研', notificationType: 'teaching_research', body: '  周三\n\n 下午  三点 ', savedAt: '2026-03-08T02:00:00.000Z' };
  const files = [
    { id: 'f1', path: 'a', ownerType: 'notification', ownerId: 'n1', fileName: '安排.png', absolutePath: '/w/安排.png', status: 'active' },
    { id: 'f2', path: 'b', ownerType: 'task', ownerId: 'n1', fileName: 'x', absolutePath: '/w/x', status: 'active' },
    { id: 'f3', path: 'c', ownerType: 'notification', ownerId: 'n2', fileName: 'y', absolutePath: '/w/y', status: 'active' },
  ];

  it('collapses the summary, keeps the body and picks its own attachments', () => {
    const card = noticeCard(record, [], files);
    expect(card).toMatchObject({ id: 'backend-notification-n1', type: 'teaching_research', summary: '周三 下午 三点', content: record.body, isAddedToPending: false });
    expect(card.attachments).toEqual([{ id: 'f1', name: '安排.png', path: '/w/安排.png', status: 'active' }]);
    expect(card.publishTime).not.toBe('');
  });

  it('shows an empty body as the placeholder and knows its pending item', () => {
    const card = noticeCard({ ...record, body: null }, [task({ sourceNotificationId: 'n1' })], []);
    expect(card).toMatchObject({ summary: undefined, content: '该通知暂无正文。', isAddedToPending: true });
  });

  it('gives a white-space body a pending note that is empty', () => {
    const card = noticeCard({ ...record, body: ' \n\t ' }, [], []);
    expect(writeMarkers(noteFromNotice(card), 'normal', false)).toBe('[[priority:normal]]\n[[remind:0]]');
  });

  it.each([
    ['meeting', 'meeting', 'meeting'],
    ['competition', 'competition', 'competition'],
    ['training', 'training', 'training'],
    ['teaching_research', 'teaching_research', 'teaching_research'],
    ['normal', 'other', 'normal'],
    ['something else', 'other', 'normal'],
  ])('stored %s shows as %s and saves as %s', (stored, shown, saved) => {
    expect(categoryFromStore(stored)).toBe(shown);
    expect(categoryToStore(categoryFromStore(stored))).toBe(saved);
  });
});

describe('list changes', () => {
  const n1 = noticeCard({ id: 'n1', title: 'A', body: 'x' }, [], []);
  const n2 = noticeCard({ id: 'n2', title: 'B', body: 'y' }, [], []);
  const linked = taskCard(task({ id: 't1', sourceNotificationId: 'n1' }), now);
  const other = taskCard(task({ id: 't2' }), now);

  it('puts a new card first without listing it twice', () => {
    expect(withFirst([n2, n1], n1).map((n) => n.id)).toEqual([n1.id, n2.id]);
  });

  it('makes a notification addable again when its pending item is completed', () => {
    const added = { ...n1, isAddedToPending: true };
    expect(isNoticeAdded(added, [linked])).toBe(true);
    const after = afterTaskCompleted([added, n2], [linked, other], linked);
    expect(after.pending).toEqual([other]);
    expect(after.notices.map((n) => isNoticeAdded(n, after.pending))).toEqual([false, false]);
  });

  it('drops a deleted notification with its pending cards', () => {
    const after = afterNoticeDeleted([n1, n2], [linked, other], n1.id);
    expect(after.notices).toEqual([n2]);
    expect(after.pending).toEqual([other]);
  });
});

describe('collecting a notification', () => {
  it.each([
    ['text with the title it gave', '第一行标题', '\n  第一行标题  \n正文 ', [], { ok: true, title: '第一行标题', body: '第一行标题  \n正文' }],
    ['a screenshot only', '', '  ', ['/tmp/图/会议安排.final.png'], { ok: true, title: '会议安排.final', body: '附件通知：会议安排.final.png' }],
    ['nothing', '', ' ', [], { ok: false, message: '请粘贴通知内容，或上传通知截图/附件。' }],
    ['text but no title', '  ', '正文', [], { ok: false, message: '请补充一个便于查找的通知标题。' }],
    ['a typed title wins', ' 我的标题 ', '正文', ['C:\\x\\a.pdf'], { ok: true, title: '我的标题', body: '正文' }],
  ])('%s', (_name, title, content, paths, expected) => {
    expect(collectInput(title, content, paths)).toEqual(expected);
  });

  it('follows the first non-empty line, cut to 80 characters', () => {
    expect(titleFromContent('\n   \n  关于召开会议的通知 \n第二行')).toBe('关于召开会议的通知');
    expect(titleFromContent('字'.repeat(100))).toHaveLength(80);
  });

  it('lists a picked path once', () => {
    expect(addPaths(['/a.png'], ['/b.pdf', '/a.png', '/b.pdf'])).toEqual(['/a.png', '/b.pdf']);
  });
});

describe('checks of the pending dialogs', () => {
  it.each([
    ['no title', '', { date: '2026-03-08', remind: false, time: '' }, '请填写待处理内容。'],
    ['no date', '事项', { date: '', remind: true, time: '09:00' }, '请填写截止日期。'],
    ['ticked without a time', '事项', { date: '2026-03-08', remind: true, time: ' ' }, '请设置提醒时间。'],
    ['ticked with no time form', '事项', { date: '2026-03-08', remind: true, time: '9点' }, '时间格式不正确。'],
    ['ticked with no such time', '事项', { date: '2026-03-08', remind: true, time: '24:10' }, '时间格式不正确。'],
  ])('%s', (_name, title, fields, message) => {
    expect(checkPending(title, fields)).toEqual({ ok: false, message });
  });

  it('stores 23:59 of the chosen date when no reminder is wanted', () => {
    expect(checkPending('事项', { date: '2026-03-08', remind: false, time: '9点' })).toEqual({
      ok: true,
      dueAt: new Date(2026, 2, 8, 23, 59).toISOString(),
    });
  });

  it('names a bad time in the add dialog its own way', () => {
    expect(checkDue({ date: '2026-02-31', remind: true, time: '09:00' }, ADD_BAD_TIME)).toEqual({ ok: false, message: '提醒时间格式不正确。' });
  });
});
