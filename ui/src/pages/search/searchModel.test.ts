import { describe, expect, it } from 'vitest';
import { hitDetail, hitKindLabel, planOpen, previewOf, type SearchHit } from './searchModel';

const shell = {
  notices: [{ id: 'n1', title: '教研通知', body: '周三下午开会', savedAt: '2026-03-01T02:00:00.000Z', createdAt: '2026-02-01T00:00:00.000Z' }],
  tasks: [{ id: 't1', content: '交教案', description: '[[priority:high]]\n[[remind:1]]\n打印两份', status: 'pending', dueAt: null }],
  completedTasks: [{ id: 't2', content: '改作业', description: '', status: 'completed', dueAt: '2026-03-02T10:00:00.000Z' }],
  files: [{ id: 'f1', absolutePath: '/w/教学/a.docx', path: '/w/教学/a.docx' }],
};

const hit = (entityType: string, entityId: string): SearchHit => ({ entityType, entityId, title: 'x', snippet: null, metadata: null });

describe('opening a hit', () => {
  it.each([
    ['a listed notification', hit('notification', 'n1'), 'notice'],
    ['a notification no longer listed', hit('notification', 'gone'), 'unsupported'],
    ['a pending task', hit('task', 't1'), 'task'],
    ['a completed task', hit('task', 't2'), 'task'],
    ['a listed file', hit('file', 'f1'), 'file'],
    ['a file no longer listed', hit('file', 'gone'), 'fileMissing'],
    ['a meeting record', hit('meetingResearch', 'm1'), 'meeting'],
    ['another kind', hit('annotation', 'a1'), 'unsupported'],
  ])('%s', (_label, h, kind) => {
    expect(planOpen(h, shell).kind).toBe(kind);
  });

  it('a file opens by its path', () => {
    expect(planOpen(hit('file', 'f1'), shell)).toEqual({ kind: 'file', path: '/w/教学/a.docx' });
  });
});

describe('previews', () => {
  it('a task shows its content and only the note of its description', () => {
    expect(previewOf('task', shell.tasks[0]!)).toEqual({
      dialogTitle: '待办详情',
      tag: '待办',
      title: '交教案',
      status: '待处理',
      timeLabel: '截止时间',
      time: null,
      sectionTitle: '备注',
      body: '打印两份',
    });
    expect(previewOf('task', shell.completedTasks[0]!)).toMatchObject({ status: '已完成', time: '2026-03-02T10:00:00.000Z', body: '' });
  });

  it('a notification is dated by savedAt, else createdAt', () => {
    expect(previewOf('notice', shell.notices[0]!)).toMatchObject({ dialogTitle: '通知详情', status: '已收录', time: '2026-03-01T02:00:00.000Z', body: '周三下午开会' });
    expect(previewOf('notice', { title: 't', body: '', savedAt: null, createdAt: '2026-01-01T00:00:00.000Z' }).time).toBe('2026-01-01T00:00:00.000Z');
  });

  it.each([
    ['file', '文件'],
    ['notification', '通知'],
    ['task', '待办'],
    ['meetingResearch', '会议与教研'],
    ['annotation', '其他'],
  ])('%s hits read %s', (type, label) => {
    expect(hitKindLabel(type)).toBe(label);
  });

  it('shows the snippet, else the metadata', () => {
    expect(hitDetail({ ...hit('file', 'f'), snippet: '…<教案>…' })).toBe('…<教案>…');
    expect(hitDetail({ ...hit('file', 'f'), snippet: ' ', metadata: { relativePath: '教学/a.docx', sizeBytes: 12 } })).toBe('教学/a.docx · 12');
  });
});
