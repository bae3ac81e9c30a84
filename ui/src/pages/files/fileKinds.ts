// What a managed file is for the interface: its kind (previews, thumbnails), its icon,
// the name shown without the extension, its type column and its size text.

// The fields of a FileRecord the file pages read.
export interface FileRecordView {
  id: string;
  absolutePath: string;
  fileName: string;
  extension?: string | null;
  sizeBytes?: number | null;
  modifiedAtFs?: string | null;
  status?: string | null;
  isDirectory?: boolean | null;
  ownerType?: string | null;
  ownerId?: string | null;
  [key: string]: unknown;
}

export type FileKind = 'folder' | 'image' | 'pdf' | 'text' | 'office' | 'other';

const IMAGE = ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'heic', 'svg', 'ico', 'tif', 'tiff'];
const TEXT = ['txt', 'md', 'csv', 'log', 'json', 'xml', 'html', 'htm', 'css', 'js', 'ts'];
const OFFICE = ['doc', 'docx', 'ppt', 'pptx', 'xls', 'xlsx'];

// The record's extension, else the part of the name after its last dot; lower case, no dot.
export function extensionOf(record: { extension?: string | null; fileName?: string | null; name?: string | null }): string {
  const stored = typeof record.extension === 'string' ? record.extension.replace(/^\./, '') : '';
  if (stored) return stored.toLowerCase();
  const name = record.fileName ?? record.name ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

export function fileKind(record: { isDirectory?: boolean | null; extension?: string | null; fileName?: string | null; name?: string | null }): FileKind {
  if (record.isDirectory) return 'folder';
  const ext = extensionOf(record);
  if (IMAGE.includes(ext)) return 'image';
  if (ext === 'pdf') return 'pdf';
  if (TEXT.includes(ext)) return 'text';
  if (OFFICE.includes(ext)) return 'office';
  return 'other';
}

const ICON_BASE = '/teaching-assets/';

export function fileIcon(record: { isDirectory?: boolean | null; extension?: string | null; fileName?: string | null; name?: string | null }): string {
  if (record.isDirectory) return `${ICON_BASE}folder-yellow.svg`;
  const ext = extensionOf(record);
  if (ext === 'doc' || ext === 'docx') return `${ICON_BASE}file-word.svg`;
  if (ext === 'ppt' || ext === 'pptx') return `${ICON_BASE}file-powerpoint.svg`;
  if (ext === 'xls' || ext === 'xlsx' || ext === 'csv') return `${ICON_BASE}file-excel.svg`;
  if (ext === 'pdf') return `${ICON_BASE}file-pdf.svg`;
  if (['txt', 'md', 'log', 'rtf'].includes(ext)) return `${ICON_BASE}file-text.svg`;
  if (IMAGE.includes(ext)) return `${ICON_BASE}file-image.svg`;
  return `${ICON_BASE}file-generic.svg`;
}

// A file's name without its extension; a folder's whole name.
export function displayName(record: { isDirectory?: boolean | null; fileName: string }): string {
  if (record.isDirectory) return record.fileName;
  const dot = record.fileName.lastIndexOf('.');
  return dot > 0 ? record.fileName.slice(0, dot) : record.fileName;
}

export function typeLabel(record: { isDirectory?: boolean | null; extension?: string | null; fileName?: string | null; name?: string | null }): string {
  if (record.isDirectory) return '文件夹';
  const ext = extensionOf(record);
  return ext ? ext.toUpperCase() : '文件';
}

export function sizeText(record: { isDirectory?: boolean | null; sizeBytes?: number | null }): string {
  if (record.isDirectory) return '';
  const bytes = typeof record.sizeBytes === 'number' && Number.isFinite(record.sizeBytes) ? record.sizeBytes : 0;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const zhCollator = new Intl.Collator('zh-CN');

// Folders first, then by file name in Chinese order.
export function sortForListing<T extends { isDirectory?: boolean | null; fileName: string }>(records: readonly T[]): T[] {
  return [...records].sort((a, b) => {
    const fa = a.isDirectory ? 0 : 1;
    const fb = b.isDirectory ? 0 : 1;
    if (fa !== fb) return fa - fb;
    return zhCollator.compare(a.fileName, b.fileName);
  });
}

export function activeOnly<T extends { status?: string | null }>(records: readonly T[]): T[] {
  return records.filter((r) => r.status === 'active');
}
