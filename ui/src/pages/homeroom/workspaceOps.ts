// The homeroom workspace's own logic, free of React: the page order of the
// sub-navigation, the action wrapper's texts, the automatic save and the class
// management steps.
import {
  createClass,
  nowTimestamp,
  openClasses,
  type HomeroomClass,
  type HomeroomDocument,
} from '../../documents/homeroom';

// ---- pages of the sub-navigation ---------------------------------------------------------

export const HOMEROOM_PAGES = [
  { id: 'overview', label: '首页' },
  { id: 'students', label: '名单' },
  { id: 'seating', label: '座位' },
  { id: 'schedule', label: '课表' },
  { id: 'tools', label: '班务' },
  { id: 'events', label: '台账' },
  { id: 'memories', label: '记忆' },
] as const;

export type HomeroomView = (typeof HOMEROOM_PAGES)[number]['id'];
export const HOMEROOM_NAV_KEY = 'quorvane.homeroom-navigation-order.v1';
const PAGE_IDS: readonly HomeroomView[] = HOMEROOM_PAGES.map((p) => p.id);

export function isHomeroomView(v: unknown): v is HomeroomView {
  return typeof v === 'string' && (PAGE_IDS as readonly string[]).includes(v);
}

// The stored ids that name pages, without repeats, then the missing pages in default order.
export function mergePageOrder(stored: unknown): HomeroomView[] {
  const out: HomeroomView[] = [];
  if (Array.isArray(stored)) for (const id of stored) if (isHomeroomView(id) && !out.includes(id)) out.push(id);
  for (const id of PAGE_IDS) if (!out.includes(id)) out.push(id);
  return out;
}

export function readPageOrder(text: string | null): HomeroomView[] {
  if (text === null) return [...PAGE_IDS];
  try {
    return mergePageOrder(JSON.parse(text));
  } catch {
    return [...PAGE_IDS];
  }
}

export function loadPageOrder(): HomeroomView[] {
  let text: string | null = null;
  try {
    text = window.localStorage.getItem(HOMEROOM_NAV_KEY);
  } catch {
    text = null;
  }
  return readPageOrder(text);
}

export function storePageOrder(order: readonly HomeroomView[]): void {
  try {
    window.localStorage.setItem(HOMEROOM_NAV_KEY, JSON.stringify(order));
  } catch {
    // Storage failures leave the order as shown.
  }
}

// The dragged id taken out and put in at the target's index.
export function movePage<T>(order: readonly T[], dragged: T, target: T): T[] {
  const to = order.indexOf(target);
  if (to < 0 || !order.includes(dragged) || dragged === target) return [...order];
  const rest = order.filter((id) => id !== dragged);
  rest.splice(to, 0, dragged);
  return rest;
}

// ---- the action wrapper's texts ----------------------------------------------------------

// The failure's message without a leading "CODE: ", or "请重试" when it has none.
export function failureMessage(failure: unknown): string {
  let text = '';
  if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  text = text.replace(/^[A-Z][A-Z0-9_]*:\s*/, '').trim();
  return text === '' ? '请重试' : text;
}

// ---- save status -------------------------------------------------------------------------

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export function timeOfDay(at: Date): string {
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

export function saveStatusText(status: SaveStatus, lastSavedAt: Date | null, saveError: string): string {
  if (status === 'saving') return '正在保存…';
  if (status === 'error') return `保存失败：${saveError}`;
  if (status === 'saved' && lastSavedAt) return `已保存，${timeOfDay(lastSavedAt)}`;
  return '尚未保存';
}

export const AUTO_SAVE_DELAY_MS = 350;

export interface SaveTimers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const browserTimers: SaveTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Collapses bursts of changes into one save 350 ms after the last one.
export class AutoSaver<T> {
  private pending: unknown = null;
  private latest: T | null = null;

  constructor(
    private readonly save: (value: T) => Promise<void>,
    private readonly onStatus: (status: SaveStatus, error?: unknown) => void,
    private readonly timers: SaveTimers = browserTimers,
  ) {}

  changed(value: T): void {
    this.latest = value;
    this.cancel();
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      void this.now();
    }, AUTO_SAVE_DELAY_MS);
  }

  // Saves the latest value at once (the retry button).
  async now(value: T | null = this.latest): Promise<void> {
    this.cancel();
    if (value === null) return;
    this.onStatus('saving');
    try {
      await this.save(value);
      this.onStatus('saved');
    } catch (e) {
      this.onStatus('error', e);
    }
  }

  cancel(): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
  }
}

// ---- classes -----------------------------------------------------------------------------

export interface ClassForm {
  schoolYear: string;
  semester: string;
  grade: string;
  className: string;
  teacherName: string;
}

export function classFormReady(form: ClassForm): boolean {
  return form.schoolYear.trim() !== '' && form.grade.trim() !== '' && form.className.trim() !== '';
}

function formFields(form: ClassForm): ClassForm {
  return { ...form, grade: form.grade.trim() };
}

// A new class from the form, appended and active. Without a document one is started.
export function addClass(doc: HomeroomDocument | null, form: ClassForm): HomeroomDocument {
  const cls: HomeroomClass = {
    ...createClass(form.teacherName),
    ...formFields(form),
    archivedAt: null,
    resourcesFolderReady: false,
  };
  const base: HomeroomDocument = doc ?? { schemaVersion: 1, activeClassId: '', classes: [], recentArtifacts: [] };
  return { ...base, classes: [...base.classes, cls], activeClassId: cls.id };
}

export function editClass(doc: HomeroomDocument, classId: string, form: ClassForm): HomeroomDocument {
  return {
    ...doc,
    classes: doc.classes.map((c) => (c.id === classId ? { ...c, ...formFields(form), updatedAt: nowTimestamp() } : c)),
  };
}

// The active class: the one named by activeClassId among the open classes, else the first open one.
export function workspaceRoom(doc: HomeroomDocument | null): HomeroomClass | undefined {
  if (!doc) return undefined;
  const open = openClasses(doc);
  return open.find((c) => c.id === doc.activeClassId) ?? open[0];
}

// Null when archiving would leave no open class.
export function archiveClass(doc: HomeroomDocument, classId: string): HomeroomDocument | null {
  const others = openClasses(doc).filter((c) => c.id !== classId);
  if (others.length === 0) return null;
  const now = nowTimestamp();
  const classes = doc.classes.map((c) => (c.id === classId ? { ...c, archivedAt: now, updatedAt: now } : c));
  const activeClassId = doc.activeClassId === classId ? others[0]!.id : doc.activeClassId;
  return { ...doc, classes, activeClassId };
}

export function restoreClass(doc: HomeroomDocument, classId: string): HomeroomDocument {
  const now = nowTimestamp();
  return {
    ...doc,
    classes: doc.classes.map((c) => (c.id === classId ? { ...c, archivedAt: null, updatedAt: now } : c)),
    activeClassId: classId,
  };
}

// The document without the class; the last class is never removed (null then).
export function deleteClass(doc: HomeroomDocument, classId: string): HomeroomDocument | null {
  if (doc.classes.length <= 1 || !doc.classes.some((c) => c.id === classId)) return null;
  const classes = doc.classes.filter((c) => c.id !== classId);
  let activeClassId = doc.activeClassId;
  if (activeClassId === classId) activeClassId = (classes.find((c) => !c.archivedAt) ?? classes[0]!).id;
  return { ...doc, classes, activeClassId };
}
