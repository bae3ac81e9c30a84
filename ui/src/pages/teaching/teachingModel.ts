// The teaching page's logic apart from React: its root folder, the recent list, the name
// checks, the selection rules, the class-note cards and the time labels.
import { joinPath, separatorOf } from '../../shell/paths';
import type { FileRecordView } from '../files/fileKinds';

export const TEACHING_FOLDER = '教学';
export const PAGE_ROWS = 150;

export function teachingRoot(workspaceRoot: string): string {
  return joinPath(separatorOf(workspaceRoot), workspaceRoot, TEACHING_FOLDER);
}

// ---- recent files ------------------------------------------------------------------

export interface RecentEntry {
  id: string;
  fileName: string;
  absolutePath: string;
  extension: string;
  touchedAt: string;
}

export const RECENT_LIMIT = 12;
export const RECENT_SHOWN = 8;

export function readRecent(text: string | null): RecentEntry[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: RecentEntry[] = [];
  for (const v of value) {
    if (typeof v !== 'object' || v === null) continue;
    const e = v as Record<string, unknown>;
    if (typeof e.id !== 'string' || typeof e.absolutePath !== 'string') continue;
    out.push({
      id: e.id,
      fileName: typeof e.fileName === 'string' ? e.fileName : '',
      absolutePath: e.absolutePath,
      extension: typeof e.extension === 'string' ? e.extension : '',
      touchedAt: typeof e.touchedAt === 'string' ? e.touchedAt : '',
    });
    if (out.length === RECENT_LIMIT) break;
  }
  return out;
}

// The file moves to the front; at most 12 are kept.
export function touchRecent(list: readonly RecentEntry[], record: FileRecordView, now: Date): RecentEntry[] {
  const entry: RecentEntry = {
    id: record.id,
    fileName: record.fileName,
    absolutePath: record.absolutePath,
    extension: record.extension ?? '',
    touchedAt: now.toISOString(),
  };
  return [entry, ...list.filter((e) => e.id !== record.id)].slice(0, RECENT_LIMIT);
}

// The recent entries that are active files of the current listing, at most 8.
export function shownRecent(list: readonly RecentEntry[], listing: readonly FileRecordView[]): FileRecordView[] {
  const byId = new Map(listing.filter((r) => !r.isDirectory && r.status === 'active').map((r) => [r.id, r]));
  const out: FileRecordView[] = [];
  for (const e of list) {
    const r = byId.get(e.id);
    if (r && !out.includes(r)) out.push(r);
    if (out.length === RECENT_SHOWN) break;
  }
  return out;
}

// ---- names -------------------------------------------------------------------------

export const FORBIDDEN_CHARACTERS = ['\\', '/', ':', '*', '?', '"', '<', '>', '|'];
export const FORBIDDEN_MESSAGE = `名称不能包含 ${FORBIDDEN_CHARACTERS.join(' ')}`;

export function checkName(name: string, purpose: 'folder' | 'rename'): string | null {
  if (name.trim() === '') return purpose === 'folder' ? '请输入文件夹名称' : '请输入新名称';
  if (FORBIDDEN_CHARACTERS.some((c) => name.includes(c))) return FORBIDDEN_MESSAGE;
  return null;
}

// ---- selection ---------------------------------------------------------------------

export interface Selection {
  ids: string[];
  anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: [], anchor: null };

// A click: plain selects one, Ctrl toggles (never down to nothing), Shift selects the
// range in shown order from the last clicked row.
export function clickSelection(
  current: Selection,
  id: string,
  modifiers: { ctrl: boolean; shift: boolean },
  shownIds: readonly string[],
): Selection {
  if (modifiers.shift && current.anchor && shownIds.includes(current.anchor) && shownIds.includes(id)) {
    const a = shownIds.indexOf(current.anchor);
    const b = shownIds.indexOf(id);
    const [from, to] = a <= b ? [a, b] : [b, a];
    return { ids: shownIds.slice(from, to + 1), anchor: current.anchor };
  }
  if (modifiers.ctrl) {
    if (current.ids.includes(id)) {
      const rest = current.ids.filter((x) => x !== id);
      return rest.length > 0 ? { ids: rest, anchor: id } : current;
    }
    return { ids: [...current.ids, id], anchor: id };
  }
  return { ids: [id], anchor: id };
}

// ---- class notes -------------------------------------------------------------------

export interface AnnotationRecord {
  id: string;
  content: string;
  occurredAt?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  [key: string]: unknown;
}

export interface NoteCard {
  key: string;
  id?: string;
  content: string;
  dirty: boolean;
  occurredAt: string | null;
}

let nextCardKey = 1;
export function newNoteCard(): NoteCard {
  return { key: `new-${nextCardKey++}`, content: '', dirty: false, occurredAt: null };
}

// Newest updated first; no annotation gives one empty card.
export function noteCards(records: readonly AnnotationRecord[]): NoteCard[] {
  const stamp = (r: AnnotationRecord) => r.updatedAt ?? r.createdAt ?? '';
  const sorted = [...records].sort((a, b) => (stamp(a) < stamp(b) ? 1 : stamp(a) > stamp(b) ? -1 : 0));
  const cards = sorted.map((r) => ({
    key: r.id,
    id: r.id,
    content: r.content ?? '',
    dirty: false,
    occurredAt: r.updatedAt ?? r.createdAt ?? null,
  }));
  return cards.length > 0 ? cards : [newNoteCard()];
}

// ---- time labels -------------------------------------------------------------------

function validDate(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

const pad = (n: number) => String(n).padStart(2, '0');

function clock(d: Date): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// Local month, day, hour and minute.
export function monthDayTime(iso: string | null | undefined): string {
  const d = validDate(iso);
  if (!d) return '';
  return `${d.getMonth() + 1}月${d.getDate()}日 ${clock(d)}`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function recentTime(iso: string | null | undefined, now: Date): string {
  const d = validDate(iso);
  if (!d) return '最近打开';
  if (sameDay(d, now)) return `今天 ${clock(d)}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return `昨天 ${clock(d)}`;
  return monthDayTime(iso);
}
