// The recycle bin's entries as the page shows them: kind labels, the category pills and
// the texts of the permanent-deletion questions.
import { joinPath, separatorOf } from '../../shell/paths';

export interface RecycleEntry {
  id: string;
  bundleId?: string | null;
  itemType: string;
  itemId: string;
  displayName: string;
  originalPath?: string | null;
  recyclePath?: string | null;
  deletedAt?: string | null;
  metadataJson?: string | null;
  sizeBytes?: number | null;
}

export type RecycleCategory = 'all' | 'teaching' | 'resources' | 'transactions' | 'homeroom' | 'other';

export const RECYCLE_CATEGORIES: readonly { id: RecycleCategory; label: string }[] = [
  { id: 'all', label: '全部' },
  { id: 'teaching', label: '教学' },
  { id: 'resources', label: '资源' },
  { id: 'transactions', label: '事务' },
  { id: 'homeroom', label: '班主任' },
  { id: 'other', label: '其他' },
];

const KIND_LABELS: Record<string, string> = {
  task: '待处理',
  notification: '通知',
  note: '笔记',
  meetingResearch: '会议与教研',
  file: '文件',
};

export function recycleKindLabel(itemType: string): string {
  return KIND_LABELS[itemType] ?? itemType;
}

function ownerTypeOf(metadataJson: string | null | undefined): string | null {
  if (!metadataJson) return null;
  try {
    const value = JSON.parse(metadataJson) as unknown;
    if (typeof value === 'object' && value !== null) {
      const owner = (value as { ownerType?: unknown }).ownerType;
      return typeof owner === 'string' ? owner : null;
    }
  } catch {
    // Unreadable metadata names no owner.
  }
  return null;
}

// Records are affairs; a file goes by the workspace folder it came from, then by the
// owner type in its metadata.
export function recycleCategory(entry: RecycleEntry): Exclude<RecycleCategory, 'all'> {
  if (entry.itemType !== 'file') return 'transactions';
  const path = `${(entry.originalPath ?? '').replace(/\//g, '\\').toLowerCase()}`;
  if (path.includes('\\资源\\')) return 'resources';
  if (path.includes('\\教学\\')) return 'teaching';
  if (path.includes('\\班主任\\')) return 'homeroom';
  const owner = ownerTypeOf(entry.metadataJson);
  if (owner === 'resource_library') return 'resources';
  if (owner === 'teaching') return 'teaching';
  if (owner === 'homeroom') return 'homeroom';
  return 'other';
}

export function entriesOf(entries: readonly RecycleEntry[], category: RecycleCategory): RecycleEntry[] {
  return category === 'all' ? [...entries] : entries.filter((e) => recycleCategory(e) === category);
}

export function categoryCounts(entries: readonly RecycleEntry[]): Record<RecycleCategory, number> {
  const counts: Record<RecycleCategory, number> = { all: entries.length, teaching: 0, resources: 0, transactions: 0, homeroom: 0, other: 0 };
  for (const e of entries) counts[recycleCategory(e)] += 1;
  return counts;
}

export const SYSTEM_BIN = 'Windows 回收站';

export function recycleFolder(workspaceRoot: string | null | undefined): string | null {
  if (!workspaceRoot) return null;
  return joinPath(separatorOf(workspaceRoot), workspaceRoot, '.quorvane', 'recycle');
}

export function permanentDeleteQuestion(entry: RecycleEntry): string {
  const rule =
    entry.itemType === 'file' && !entry.recyclePath
      ? '仅清除平台记录，外部源文件不会移动或删除。'
      : `平台记录将永久清除，Quorvane 管理的真实文件和附件会送入${SYSTEM_BIN}。`;
  const realPath = entry.recyclePath || entry.originalPath || '无';
  return [
    `从平台永久删除“${entry.displayName}”？`,
    '',
    `平台记录：${entry.itemType} / ${entry.itemId}`,
    `真实文件路径：${realPath}`,
    `处理规则：${rule}`,
    '',
    `平台记录删除后无法恢复；真实文件仍可尝试从${SYSTEM_BIN}恢复。`,
  ].join('\n');
}

export function deleteAllQuestion(pillLabel: string, count: number): string {
  return [
    `从平台永久删除“${pillLabel}”分类中的全部 ${count} 项？`,
    '',
    `平台记录将永久清除；受管真实文件和附件会送入${SYSTEM_BIN}；外部关联源文件不受影响。`,
  ].join('\n');
}

export function localDateTime(iso: string | null | undefined): string {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return d.toLocaleString('zh-CN', { hour12: false });
}
