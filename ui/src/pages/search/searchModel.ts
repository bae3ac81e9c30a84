// The global search's hits: their kind labels, what opening one does, and the preview
// of a notification or task hit.
import { readMarkers } from '../transactions/markers';

export interface SearchHit {
  entityType: string;
  entityId: string;
  title: string;
  snippet?: string | null;
  metadata?: unknown;
}

const KIND_LABELS: Record<string, string> = {
  file: '文件',
  notification: '通知',
  task: '待办',
  meetingResearch: '会议与教研',
};

export function hitKindLabel(entityType: string): string {
  return KIND_LABELS[entityType] ?? '其他';
}

// The snippet, else the metadata as text.
export function hitDetail(hit: SearchHit): string {
  if (typeof hit.snippet === 'string' && hit.snippet.trim() !== '') return hit.snippet;
  if (typeof hit.metadata === 'string') return hit.metadata;
  if (hit.metadata && typeof hit.metadata === 'object') {
    return Object.values(hit.metadata as Record<string, unknown>)
      .filter((v) => typeof v === 'string' || typeof v === 'number')
      .join(' · ');
  }
  return '';
}

export interface ShellRecords {
  notices: readonly { id: string; [key: string]: unknown }[];
  tasks: readonly { id: string; [key: string]: unknown }[];
  completedTasks: readonly { id: string; [key: string]: unknown }[];
  files: readonly { id: string; [key: string]: unknown }[];
}

export type OpenPlan =
  | { kind: 'notice'; record: Record<string, unknown> }
  | { kind: 'task'; record: Record<string, unknown> }
  | { kind: 'file'; path: string }
  | { kind: 'fileMissing' }
  | { kind: 'meeting'; id: string }
  | { kind: 'unsupported' };

export function planOpen(hit: SearchHit, shell: ShellRecords): OpenPlan {
  if (hit.entityType === 'notification') {
    const notice = shell.notices.find((n) => n.id === hit.entityId);
    if (notice) return { kind: 'notice', record: notice };
  }
  if (hit.entityType === 'task') {
    const task = [...shell.tasks, ...shell.completedTasks].find((t) => t.id === hit.entityId);
    if (task) return { kind: 'task', record: task };
  }
  if (hit.entityType === 'file') {
    const file = shell.files.find((f) => f.id === hit.entityId);
    const path = file ? (file.absolutePath ?? file.path) : null;
    return typeof path === 'string' && path !== '' ? { kind: 'file', path } : { kind: 'fileMissing' };
  }
  if (hit.entityType === 'meetingResearch') return { kind: 'meeting', id: hit.entityId };
  return { kind: 'unsupported' };
}

export interface HitPreview {
  dialogTitle: string;
  tag: string;
  title: string;
  status: string;
  timeLabel: string;
  time: string | null;
  sectionTitle: string;
  body: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function previewOf(kind: 'notice' | 'task', record: Record<string, unknown>): HitPreview {
  if (kind === 'notice') {
    return {
      dialogTitle: '通知详情',
      tag: '通知',
      title: text(record.title),
      status: '已收录',
      timeLabel: '收录时间',
      time: text(record.savedAt) || text(record.createdAt) || null,
      sectionTitle: '通知正文',
      body: text(record.body).trim(),
    };
  }
  return {
    dialogTitle: '待办详情',
    tag: '待办',
    title: text(record.content),
    status: record.status === 'completed' ? '已完成' : '待处理',
    timeLabel: '截止时间',
    time: text(record.dueAt) || null,
    sectionTitle: '备注',
    body: readMarkers(text(record.description)).note.trim(),
  };
}

export function previewTime(iso: string | null): string {
  if (!iso) return '未设置';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString('zh-CN', { hour12: false });
}
