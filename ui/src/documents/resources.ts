// The resource library document ("resources.library.v1"): categories that are real
// folders under the workspace folder "资源", and an index of every file and folder in
// them. Pure functions: normalising a stored value, bringing the index in line with
// folder scans, and the names, paths and labels the page needs.
import { joinPath, separatorOf, trimTrailingSeparators } from '../shell/paths';

export const RESOURCE_LIBRARY_KEY = 'resources.library.v1';
export const RESOURCES_FOLDER = '资源';
export const MOBILE_INBOX = 'mobile-inbox';

export type ResourceIcon = 'play' | 'chalkboard' | 'graduation' | 'star' | 'document' | 'wrench' | 'grid' | 'phone' | 'folder';
const ICONS: readonly ResourceIcon[] = ['play', 'chalkboard', 'graduation', 'star', 'document', 'wrench', 'grid', 'phone', 'folder'];

export type ResourceType = 'folder' | 'video' | 'image' | 'presentation' | 'spreadsheet' | 'document' | 'software' | 'archive' | 'other';
const TYPES: readonly ResourceType[] = ['folder', 'video', 'image', 'presentation', 'spreadsheet', 'document', 'software', 'archive', 'other'];

export type ResourceSource = 'manual' | 'linked_folder' | 'mobile_upload';

export interface ResourceCategory {
  id: string;
  name: string;
  description: string;
  icon: ResourceIcon;
  sortOrder: number;
  isSystem: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface ResourceItem {
  id: string;
  name: string;
  path: string;
  categoryId: string;
  resourceType: ResourceType;
  sizeBytes: number;
  createdAt: string;
  updatedAt: string;
  source: ResourceSource;
  linkedRootId?: string;
  isDirectory: boolean;
  missing: boolean;
}

export interface LinkedFolder {
  id: string;
  displayName: string;
  rootPath: string;
  categoryId: string;
  lastScannedAt?: string;
  fileCount: number;
}

export interface ResourceLibrary {
  schemaVersion: 1;
  categories: ResourceCategory[];
  items: ResourceItem[];
  linkedFolders: LinkedFolder[];
}

// One entry of `resource_scan_folder`.
export interface ScannedEntry {
  name: string;
  path: string;
  sizeBytes: number;
  isDirectory: boolean;
  modifiedAt?: string | null;
}

const SYSTEM_TIME = '2026-01-01T00:00:00.000Z';

export const SYSTEM_CATEGORIES: readonly ResourceCategory[] = (
  [
    ['classroom-play', '课堂放映', '课堂演示视频、动画、微课等资源', 'play'],
    ['teaching-observe', '教学观摩', '优质课堂实录、公开课视频等', 'chalkboard'],
    ['lecture-training', '讲座培训', '专家讲座、培训课程视频等', 'graduation'],
    ['premium-lesson', '我的精品课', '个人精品课程与教学资源', 'star'],
    ['documents', '图文资料', '课件、教案、学案、文档等资料', 'document'],
    ['software-tools', '软件工具', '教学软件、工具、插件等', 'wrench'],
    ['other', '其他资源', '其他类型的教学资源', 'grid'],
    [MOBILE_INBOX, '手机文件传输', '手机上传的图片、视频或文件', 'phone'],
  ] as const
).map(([id, name, description, icon], i) => ({
  id,
  name,
  description,
  icon,
  sortOrder: i + 1,
  isSystem: true,
  createdAt: SYSTEM_TIME,
  updatedAt: SYSTEM_TIME,
}));

export function defaultLibrary(): ResourceLibrary {
  return { schemaVersion: 1, categories: SYSTEM_CATEGORIES.map((c) => ({ ...c })), items: [], linkedFolders: [] };
}

export function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const hex = Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16));
  hex[12] = '4';
  hex[16] = ((parseInt(hex[16] ?? '0', 16) & 0x3) | 0x8).toString(16);
  const h = hex.join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export interface Clock {
  now: () => string;
  uuid: () => string;
}

export const realClock: Clock = { now: () => new Date().toISOString(), uuid: newUuid };

// ---- names, types and paths --------------------------------------------------------

const EXTENSION_TYPES: ReadonlyArray<readonly [ResourceType, readonly string[]]> = [
  ['video', ['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v']],
  ['image', ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'svg', 'heic']],
  ['presentation', ['ppt', 'pptx', 'key']],
  ['spreadsheet', ['xls', 'xlsx', 'csv']],
  ['document', ['doc', 'docx', 'pdf', 'txt', 'md', 'rtf']],
  ['software', ['exe', 'msi', 'apk', 'dmg']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz']],
];

export function nameExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

export function resourceTypeOf(name: string): ResourceType {
  const ext = nameExtension(name);
  if (!ext) return 'other';
  return EXTENSION_TYPES.find(([, exts]) => exts.includes(ext))?.[0] ?? 'other';
}

export function lowerZh(text: string): string {
  return text.trim().toLocaleLowerCase('zh-CN');
}

// A category name made safe for a folder.
export function safeFolderName(name: string): string {
  const replaced = name.replace(/[<>:"/\\|?*]/g, '_').replace(/[. ]+$/, '').trim();
  return replaced === '' ? '其他资源' : replaced;
}

export function resourcesRoot(workspaceRoot: string): string {
  return joinPath(separatorOf(workspaceRoot), workspaceRoot, RESOURCES_FOLDER);
}

export function categoryFolder(workspaceRoot: string, categoryName: string): string {
  return joinPath(separatorOf(workspaceRoot), resourcesRoot(workspaceRoot), safeFolderName(categoryName));
}

// Paths compare without a trailing separator; Windows paths also without case and with
// either slash, POSIX paths exactly.
export function pathKey(path: string): string {
  const sep = separatorOf(path);
  if (sep === '\\') return trimTrailingSeparators(path.replace(/\//g, '\\'), '\\').toLowerCase();
  return trimTrailingSeparators(path, '/');
}

export function parentKey(path: string): string {
  const key = pathKey(path);
  const sep = separatorOf(path);
  const i = key.lastIndexOf(sep);
  return i > 0 ? key.slice(0, i) : key;
}

export function isBelow(path: string, folder: string): boolean {
  const sep = separatorOf(folder);
  return pathKey(path).startsWith(pathKey(folder) + sep);
}

export function isDirectlyInFolder(path: string, folder: string): boolean {
  return parentKey(path) === pathKey(folder);
}

// The path with the old folder prefix replaced by the new one.
export function replacePrefix(path: string, oldFolder: string, newFolder: string): string {
  if (pathKey(path) === pathKey(oldFolder)) return newFolder;
  if (!isBelow(path, oldFolder)) return path;
  const sep = separatorOf(oldFolder);
  const rest = path.slice(trimTrailingSeparators(oldFolder, sep).length);
  return trimTrailingSeparators(newFolder, sep) + rest;
}

export const NAME_RULE_MESSAGE = '名称不能包含 \\ / : * ? < > | "，也不能以句点或空格结尾';

export function badFolderName(name: string): boolean {
  return /[\\/:*?<>|"]/.test(name) || /[. ]$/.test(name);
}

export function checkNewCategoryName(name: string, categories: readonly ResourceCategory[]): string | null {
  if (name.trim() === '') return '请输入分类名称';
  if (badFolderName(name)) return NAME_RULE_MESSAGE;
  if (categories.some((c) => lowerZh(c.name) === lowerZh(name))) return '已经存在同名分类';
  return null;
}

export function checkNewFolderName(name: string): string | null {
  if (name.trim() === '') return '请输入文件夹名称';
  if (badFolderName(name)) return NAME_RULE_MESSAGE;
  return null;
}

// ---- normalising -------------------------------------------------------------------

const isText = (v: unknown): v is string => typeof v === 'string';
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const objects = (v: unknown): Record<string, unknown>[] =>
  Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === 'object' && x !== null && !Array.isArray(x)) : [];

function sortCategories(categories: ResourceCategory[]): ResourceCategory[] {
  return categories
    .map((c, i) => ({ c, i }))
    .sort((a, b) => a.c.sortOrder - b.c.sortOrder || a.i - b.i)
    .map(({ c }) => c);
}

export function normalizeLibrary(stored: unknown, clock: Clock = realClock): ResourceLibrary {
  let value = stored;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value) as unknown;
    } catch {
      return defaultLibrary();
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return defaultLibrary();
  const doc = value as Record<string, unknown>;
  if (!Array.isArray(doc.categories)) return defaultLibrary();
  const now = clock.now();
  const systemIds = new Set(SYSTEM_CATEGORIES.map((c) => c.id));
  const aliases = new Map<string, string>();
  const categories: ResourceCategory[] = [];
  const keptCustomNames = new Map<string, string>();
  let customCount = 0;
  const seenIds = new Set<string>();

  for (const entry of objects(doc.categories)) {
    if (!isText(entry.id) || seenIds.has(entry.id)) continue;
    const system = SYSTEM_CATEGORIES.find((c) => c.id === entry.id);
    if (system) {
      seenIds.add(system.id);
      categories.push({
        ...system,
        name: system.id !== MOBILE_INBOX && nonBlank(entry.name) ? entry.name : system.name,
        description: nonBlank(entry.description) ? entry.description : system.description,
        sortOrder: finite(entry.sortOrder) ? entry.sortOrder : system.sortOrder,
        updatedAt: isText(entry.updatedAt) ? entry.updatedAt : system.updatedAt,
      });
      continue;
    }
    if (systemIds.has(entry.id)) continue;
    const name = isText(entry.name) && entry.name.trim() !== '' ? entry.name : '自定义分类';
    const key = lowerZh(name);
    const kept = keptCustomNames.get(key);
    if (kept) {
      aliases.set(entry.id, kept);
      continue;
    }
    keptCustomNames.set(key, entry.id);
    seenIds.add(entry.id);
    categories.push({
      id: entry.id,
      name,
      description: nonBlank(entry.description) ? entry.description : '用户自定义资源分类',
      icon: ICONS.includes(entry.icon as ResourceIcon) ? (entry.icon as ResourceIcon) : 'folder',
      sortOrder: finite(entry.sortOrder) ? entry.sortOrder : 100 + customCount,
      isSystem: false,
      createdAt: isText(entry.createdAt) ? entry.createdAt : now,
      updatedAt: isText(entry.updatedAt) ? entry.updatedAt : now,
    });
    customCount += 1;
  }

  const items: ResourceItem[] = [];
  for (const entry of objects(doc.items)) {
    if (!isText(entry.id) || !isText(entry.path)) continue;
    const name = isText(entry.name) && entry.name !== '' ? entry.name : '未命名';
    const storedCategory = isText(entry.categoryId) && entry.categoryId !== '' ? entry.categoryId : 'other';
    const isDirectory = entry.isDirectory === true;
    const resourceType: ResourceType =
      isDirectory || entry.resourceType === 'folder'
        ? 'folder'
        : TYPES.includes(entry.resourceType as ResourceType)
          ? (entry.resourceType as ResourceType)
          : resourceTypeOf(name);
    const item: ResourceItem = {
      id: entry.id,
      name,
      path: entry.path,
      categoryId: aliases.get(storedCategory) ?? storedCategory,
      resourceType,
      sizeBytes: finite(entry.sizeBytes) ? entry.sizeBytes : 0,
      createdAt: isText(entry.createdAt) ? entry.createdAt : now,
      updatedAt: isText(entry.updatedAt) ? entry.updatedAt : now,
      source: entry.source === 'linked_folder' || entry.source === 'mobile_upload' ? entry.source : 'manual',
      isDirectory,
      missing: entry.missing === true,
    };
    if (isText(entry.linkedRootId)) item.linkedRootId = entry.linkedRootId;
    items.push(item);
  }

  const linkedFolders: LinkedFolder[] = [];
  for (const entry of objects(doc.linkedFolders)) {
    if (!isText(entry.id) || !isText(entry.rootPath)) continue;
    const folder: LinkedFolder = {
      id: entry.id,
      displayName: isText(entry.displayName) && entry.displayName !== '' ? entry.displayName : entry.rootPath,
      rootPath: entry.rootPath,
      categoryId: isText(entry.categoryId) && entry.categoryId !== '' ? entry.categoryId : 'other',
      fileCount: finite(entry.fileCount) ? entry.fileCount : 0,
    };
    if (isText(entry.lastScannedAt)) folder.lastScannedAt = entry.lastScannedAt;
    linkedFolders.push(folder);
  }

  return { schemaVersion: 1, categories: sortCategories(categories), items, linkedFolders };
}

// ---- reconciling with scans ----------------------------------------------------------

// One scanned entry as an item of the category; id, createdAt and source carry over
// from an indexed item at the same path.
export function itemFromScan(entry: ScannedEntry, categoryId: string, old: ResourceItem | undefined, clock: Clock): ResourceItem {
  const now = clock.now();
  const modified = isText(entry.modifiedAt) && entry.modifiedAt !== '' ? entry.modifiedAt : null;
  const item: ResourceItem = {
    id: old?.id ?? `res-${clock.uuid()}`,
    name: entry.name,
    path: entry.path,
    categoryId,
    resourceType: entry.isDirectory ? 'folder' : resourceTypeOf(entry.name),
    sizeBytes: finite(entry.sizeBytes) ? entry.sizeBytes : 0,
    createdAt: old?.createdAt ?? modified ?? now,
    updatedAt: modified ?? old?.updatedAt ?? now,
    source: old?.source ?? (categoryId === MOBILE_INBOX ? 'mobile_upload' : 'manual'),
    isDirectory: entry.isDirectory === true,
    missing: false,
  };
  if (old?.linkedRootId) item.linkedRootId = old.linkedRootId;
  return item;
}

export function dedupeByPath(items: readonly ResourceItem[]): ResourceItem[] {
  const seen = new Set<string>();
  const out: ResourceItem[] = [];
  for (const item of items) {
    const key = pathKey(item.path);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(item);
  }
  return out;
}

export type Scan = (rootPath: string, maxFiles: number, maxDepth?: number) => Promise<ScannedEntry[]>;

export async function reconcileLibrary(doc: ResourceLibrary, workspaceRoot: string, scan: Scan, clock: Clock = realClock): Promise<ResourceLibrary> {
  const root = resourcesRoot(workspaceRoot);
  let categories = [...doc.categories];
  try {
    const top = await scan(root, 5000, 1);
    const subfolders = top.filter((e) => e.isDirectory && isDirectlyInFolder(e.path, root));
    const folderKeys = new Set(subfolders.map((e) => pathKey(e.path)));
    const kept = categories.filter((c) => folderKeys.has(pathKey(categoryFolder(workspaceRoot, c.name))));
    const keptKeys = new Set(kept.map((c) => pathKey(categoryFolder(workspaceRoot, c.name))));
    let customCount = kept.filter((c) => !c.isSystem).length;
    for (const folder of subfolders) {
      if (keptKeys.has(pathKey(folder.path))) continue;
      const system = SYSTEM_CATEGORIES.find((s) => lowerZh(s.name) === lowerZh(folder.name));
      const stamp = isText(folder.modifiedAt) && folder.modifiedAt !== '' ? folder.modifiedAt : clock.now();
      if (system && !kept.some((c) => c.id === system.id)) {
        kept.push({ ...system, createdAt: stamp, updatedAt: stamp });
      } else {
        kept.push({
          id: `category-${clock.uuid()}`,
          name: folder.name,
          description: '从资源文件夹自动发现的分类',
          icon: 'folder',
          sortOrder: 100 + customCount,
          isSystem: false,
          createdAt: stamp,
          updatedAt: stamp,
        });
        customCount += 1;
      }
      keptKeys.add(pathKey(folder.path));
    }
    categories = sortCategories(kept);
  } catch {
    // The categories stay as they are.
  }

  const byPath = new Map(doc.items.map((i) => [pathKey(i.path), i]));
  const scanned: ResourceItem[] = [];
  const scannedFolders: string[] = [];
  for (const category of categories) {
    const folder = categoryFolder(workspaceRoot, category.name);
    let entries: ScannedEntry[];
    try {
      entries = await scan(folder, 5000);
    } catch {
      continue;
    }
    scannedFolders.push(folder);
    for (const entry of entries) scanned.push(itemFromScan(entry, category.id, byPath.get(pathKey(entry.path)), clock));
  }
  const found = new Set(scanned.map((i) => pathKey(i.path)));
  const categoryIds = new Set(categories.map((c) => c.id));
  const keptOld = doc.items.filter(
    (i) =>
      categoryIds.has(i.categoryId) &&
      !found.has(pathKey(i.path)) &&
      (i.source === 'linked_folder' || !scannedFolders.some((f) => isBelow(i.path, f) || pathKey(i.path) === pathKey(f))),
  );
  return { ...doc, categories, items: dedupeByPath([...scanned, ...keptOld]) };
}

// After a one-folder scan: the scanned entries become items of the category; items of
// this category that were found again or lie directly in the folder are replaced.
export function applyFolderScan(
  doc: ResourceLibrary,
  categoryId: string,
  folder: string,
  entries: readonly ScannedEntry[],
  clock: Clock = realClock,
): ResourceLibrary {
  const byPath = new Map(doc.items.map((i) => [pathKey(i.path), i]));
  const scanned = entries.map((e) => itemFromScan(e, categoryId, byPath.get(pathKey(e.path)), clock));
  const found = new Set(scanned.map((i) => pathKey(i.path)));
  const rest = doc.items.filter(
    (i) => i.categoryId !== categoryId || (!found.has(pathKey(i.path)) && !isDirectlyInFolder(i.path, folder)),
  );
  return { ...doc, items: dedupeByPath([...scanned, ...rest]) };
}

// New items of an import replace index entries at the same path.
export function addItems(doc: ResourceLibrary, added: readonly ResourceItem[]): ResourceLibrary {
  const keys = new Set(added.map((i) => pathKey(i.path)));
  return { ...doc, items: dedupeByPath([...added, ...doc.items.filter((i) => !keys.has(pathKey(i.path)))]) };
}

// ---- what the page shows ------------------------------------------------------------

const zhCollator = new Intl.Collator('zh-CN');

// The non-missing items of the category directly in the folder: folders first, then by name.
export function itemsIn(doc: ResourceLibrary, categoryId: string, folder: string): ResourceItem[] {
  return doc.items
    .filter((i) => i.categoryId === categoryId && !i.missing && isDirectlyInFolder(i.path, folder))
    .sort((a, b) => (a.isDirectory === b.isDirectory ? zhCollator.compare(a.name, b.name) : a.isDirectory ? -1 : 1));
}

export function newestUpdate(items: readonly ResourceItem[]): string | null {
  let best: string | null = null;
  for (const i of items) if (!i.missing && (best === null || i.updatedAt > best)) best = i.updatedAt;
  return best;
}

// "今天", "昨天", "{n} 天前" (2 to 6 days), else month and day.
export function dayLabel(iso: string | null | undefined, now: Date): string {
  if (!iso) return '暂无更新';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '暂无更新';
  const startOf = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((startOf(now) - startOf(d)) / 86_400_000);
  if (days <= 0) return '今天';
  if (days === 1) return '昨天';
  if (days <= 6) return `${days} 天前`;
  return `${d.getMonth() + 1}月${d.getDate()}日`;
}

// The category moves to the target's place; every category takes its new position.
export function reorderCategories(categories: readonly ResourceCategory[], draggedId: string, targetId: string, now: string): ResourceCategory[] {
  const from = categories.findIndex((c) => c.id === draggedId);
  const to = categories.findIndex((c) => c.id === targetId);
  if (from < 0 || to < 0 || from === to) return [...categories];
  const next = [...categories];
  const [moved] = next.splice(from, 1);
  if (moved) next.splice(to, 0, moved);
  return next.map((c, i) => ({ ...c, sortOrder: i, updatedAt: now }));
}

// Received phone files not yet indexed become items of the phone inbox, placed first.
export function addReceived(doc: ResourceLibrary, received: readonly ScannedEntry[], clock: Clock = realClock): ResourceLibrary {
  const known = new Set(doc.items.filter((i) => i.source === 'mobile_upload').map((i) => pathKey(i.path)));
  const fresh = received
    .filter((e) => !e.isDirectory && !known.has(pathKey(e.path)))
    .map((e) => {
      const stamp = isText(e.modifiedAt) && e.modifiedAt !== '' ? e.modifiedAt : clock.now();
      return {
        id: `res-${clock.uuid()}`,
        name: e.name,
        path: e.path,
        categoryId: MOBILE_INBOX,
        resourceType: resourceTypeOf(e.name),
        sizeBytes: finite(e.sizeBytes) ? e.sizeBytes : 0,
        createdAt: stamp,
        updatedAt: stamp,
        source: 'mobile_upload' as const,
        isDirectory: false,
        missing: false,
      };
    });
  if (fresh.length === 0) return doc;
  return { ...doc, items: dedupeByPath([...fresh, ...doc.items]) };
}
