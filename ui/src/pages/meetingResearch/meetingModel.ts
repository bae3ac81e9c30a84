// Meeting and teaching-research records: names by type, attachment checks and the texts
// of sizes, durations and times.

export type MeetingRecordType = 'meeting' | 'research';
export type AttachmentKind = 'image' | 'audio';

export interface MeetingAttachment {
  id: string;
  name: string;
  path: string;
  size: number;
  duration?: number | null;
  transcript?: string | null;
}

export interface MeetingRecord {
  id: string;
  recordType: MeetingRecordType;
  title: string;
  content: string;
  images: MeetingAttachment[];
  audios: MeetingAttachment[];
  createdAt: string;
  updatedAt: string;
  status?: string;
}

export const LIST_NAME: Record<MeetingRecordType, string> = { meeting: '会议纪要', research: '教研记录' };
export const EDITOR_NAME: Record<MeetingRecordType, string> = { meeting: '会议记录', research: '教研记录' };

const MB = 1_048_576;

export const ATTACHMENT_RULES: Record<AttachmentKind, { label: string; extensions: string[]; limitMb: number }> = {
  image: { label: '图片', extensions: ['jpg', 'jpeg', 'png', 'webp'], limitMb: 10 },
  audio: { label: '语音', extensions: ['mp3', 'wav', 'm4a', 'aac'], limitMb: 25 },
};

export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? name;
  const dot = base.lastIndexOf('.');
  return dot < 0 ? '' : base.slice(dot + 1).toLowerCase();
}

export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// The kind a file's extension belongs to, or null.
export function kindOfName(name: string): AttachmentKind | null {
  const ext = extensionOf(name);
  if (ATTACHMENT_RULES.image.extensions.includes(ext)) return 'image';
  if (ATTACHMENT_RULES.audio.extensions.includes(ext)) return 'audio';
  return null;
}

// Why a chosen file cannot go into the zone of the given kind, or null.
export function attachmentProblem(kind: AttachmentKind, name: string, size: number): string | null {
  const rule = ATTACHMENT_RULES[kind];
  if (!rule.extensions.includes(extensionOf(name))) {
    return `${rule.label}仅支持 ${rule.extensions.map((e) => e.toUpperCase()).join('、')}`;
  }
  if (size <= 0) return `${rule.label}文件不能为空`;
  if (size > rule.limitMb * MB) return `单个${rule.label}不能超过 ${rule.limitMb} MB`;
  return null;
}

export function formatSize(bytes: number): string {
  if (bytes < MB) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}

export function formatAudioDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '时长待读取';
  const total = Math.round(seconds);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

const pad = (n: number) => String(n).padStart(2, '0');

// "7/15 09:20"
export function shortTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// "2026/7/15 09:20:05"
export function fullTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The outcome line of one desktop drop.
export function dropOutcome(imported: number, failures: string[]): { kind: 'success' | 'error'; text: string } {
  if (imported > 0 && failures.length === 0) return { kind: 'success', text: `已拖拽导入 ${imported} 个附件` };
  if (imported > 0) return { kind: 'success', text: `已导入 ${imported} 个，另有 ${failures.length} 个失败` };
  return { kind: 'error', text: failures[0] ?? '没有可导入的图片或语音文件' };
}

// The zone to highlight while files hover: only when all are of one kind.
export function hoverKind(paths: readonly string[]): AttachmentKind | null {
  const kinds = new Set(paths.map((p) => kindOfName(p)));
  if (kinds.size !== 1) return null;
  return [...kinds][0] ?? null;
}

export const TRANSCRIPT_DELAY_MS = 650;

export function simulatedTranscript(name: string): string {
  return `【语音转文字（模拟）】${name}：此处为语音识别接口预留位置。`;
}

export function appendParagraph(content: string, text: string): string {
  return content.trim() === '' ? text : `${content}\n\n${text}`;
}

export function attachmentsRemoved(stored: readonly MeetingAttachment[], kept: readonly MeetingAttachment[]): MeetingAttachment[] {
  const keep = new Set(kept.map((a) => a.path));
  return stored.filter((a) => !keep.has(a.path));
}
