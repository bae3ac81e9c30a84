// The resource library: categories that are real folders under "资源", an index of their
// files kept in the document "resources.library.v1" and brought in line with the disk on
// every load, browsing, import, new folders and files, renaming, deleting, dragging, a
// preview and the phone transfer.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { PageProps } from '..';
import {
  MOBILE_INBOX,
  addItems,
  addReceived,
  applyFolderScan,
  categoryFolder,
  checkNewCategoryName,
  checkNewFolderName,
  badFolderName,
  dayLabel,
  defaultLibrary,
  isBelow,
  isDirectlyInFolder,
  itemsIn,
  lowerZh,
  newUuid,
  newestUpdate,
  pathKey,
  reconcileLibrary,
  reorderCategories,
  replacePrefix,
  itemFromScan,
  resourceTypeOf,
  resourcesRoot,
  safeFolderName,
  type ResourceCategory,
  type ResourceIcon,
  type ResourceItem,
  type ResourceLibrary,
  type ScannedEntry,
} from '../../documents/resources';
import { loadLibrary, saveLibrary, scanWith } from '../../documents/resourcesStore';
import { convertFileSrc, currentWindow, insideProgram, invoke, listen, onDragDropEvent, stopLater, type UnlistenFn } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { joinPath, separatorOf } from '../../shell/paths';
import { sectionFromPath } from '../../shell/sections';
import { useShell } from '../../shell/ShellContext';
import { ImportChoiceDialog, TransferQuestions, type SameNameQuestion, type SourceKind } from '../files/FileDialogs';
import { FileMenus, type NewItemKind } from '../files/FileMenus';
import { FilePreviewPanel } from '../files/FilePreviewPanel';
import { fileIcon, typeLabel, type FileRecordView } from '../files/fileKinds';
import { importOneSource, newSkipState, type BlockedChoice, type BlockedItem, type ImportMode } from '../files/importSources';
import { lastSegment, parentOf } from '../files/pathText';
import { dropRefused, transferRecords, type ConflictAnswer } from '../files/transferRecords';
import { useAsk } from '../files/useAsk';
import { useRowDrag } from '../files/useRowDrag';
import { PhoneTransferDialog, ResourceNameDialog, uploadQrAddress, type MobileUploadStatus, type NameDialogForm } from './ResourceDialogs';
import './resources.css';

const PAGE_ROWS = 150;
const OWN_CHANGE_MS = 2500;
const EVENT_DEBOUNCE_MS = 120;
const PHONE_POLL_MS = 4000;
const CATEGORY_DRAG_PX = 6;

type NameDialog =
  | { kind: 'newCategory' }
  | { kind: 'renameCategory'; category: ResourceCategory }
  | { kind: 'newFolder' }
  | { kind: 'renameItem'; item: ResourceItem };

type DropCard = { phase: 'hover' | 'copying' | 'done'; count: number };

const ICON_PATHS: Record<ResourceIcon, string> = {
  play: 'M8 5v14l11-7z',
  chalkboard: 'M3 4h18v12H3zM7 20l3-4M17 20l-3-4M7 9h6',
  graduation: 'M2 9l10-5 10 5-10 5zM6 11v5c3 2 9 2 12 0v-5',
  star: 'M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.2L12 17.4 6.5 20.3l1-6.2L3 9.7l6.2-.9z',
  document: 'M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6',
  wrench: 'M14.5 6.5a4 4 0 0 0-5.3 5.3L4 17l3 3 5.2-5.2a4 4 0 0 0 5.3-5.3l-2.5 2.5-2.5-.5-.5-2.5z',
  grid: 'M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z',
  phone: 'M8 2h8a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zM11 18h2',
  folder: 'M3 6a2 2 0 0 1 2-2h5l2 2h7a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z',
};

function CategoryIcon({ icon, tone }: { icon: ResourceIcon; tone: number }) {
  return (
    <span className={`res-cat__icon res-tone-${tone % 8}`} aria-hidden="true">
      <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" strokeLinecap="round">
        <path d={ICON_PATHS[icon]} />
      </svg>
    </span>
  );
}

function notFoundFailure(e: unknown): boolean {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return /file_not_found|not_found/i.test(text) || text.includes('不存在');
}

function asRecordView(item: ResourceItem): FileRecordView {
  return {
    id: item.id,
    absolutePath: item.path,
    fileName: item.name,
    isDirectory: item.isDirectory,
    sizeBytes: item.sizeBytes,
    status: 'active',
    ownerType: 'resource_library',
    ownerId: item.categoryId,
  };
}

interface ChildRecord {
  id: string;
  absolutePath: string;
  fileName: string;
  status?: string;
}

export default function ResourcesPage({ path }: PageProps) {
  const shell = useShell();
  const { workspace, requireWorkspace } = shell;
  // The shell hands out a new function with each renewal of its data; loads keep theirs.
  const toastRef = useRef(shell.setToast);
  toastRef.current = shell.setToast;
  const setToast = useCallback((line: Parameters<typeof shell.setToast>[0]) => toastRef.current(line), []);
  const isCurrent = sectionFromPath(path) === 'resources';
  const root = workspace?.rootPath ?? null;

  const [doc, setDoc] = useState<ResourceLibrary>(defaultLibrary);
  const docRef = useRef(doc);
  docRef.current = doc;
  const [loading, setLoading] = useState(true);
  const [categoryId, setCategoryId] = useState('classroom-play');
  const [subfolder, setSubfolder] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [shownRows, setShownRows] = useState(PAGE_ROWS);
  const [busy, setBusy] = useState(false);
  const [nameDialog, setNameDialog] = useState<NameDialog | null>(null);
  const [importKind, setImportKind] = useState<SourceKind | null>(null);
  const [dropCard, setDropCard] = useState<DropCard | null>(null);
  const [phoneOpen, setPhoneOpen] = useState(false);
  const [phone, setPhone] = useState<MobileUploadStatus | null>(null);
  const [phoneQr, setPhoneQr] = useState<string | null>(null);
  const [phoneMessage, setPhoneMessage] = useState<string | null>(null);
  const blocked = useAsk<BlockedItem, BlockedChoice>();
  const sameName = useAsk<SameNameQuestion, ConflictAnswer>();
  const loadSeq = useRef(0);
  const ignoreEventsUntil = useRef(0);

  const category = doc.categories.find((c) => c.id === categoryId) ?? null;
  const categoryRoot = root && category ? categoryFolder(root, category.name) : null;
  const folder = subfolder ?? categoryRoot;

  const holdOffEvents = () => {
    ignoreEventsUntil.current = Date.now() + OWN_CHANGE_MS;
  };

  // Stores the document; the page shows what was stored. A load still on its way read
  // the document before this change and is dropped.
  const store = useCallback(async (next: ResourceLibrary) => {
    loadSeq.current += 1;
    const saved = await saveLibrary(invoke, next);
    docRef.current = saved;
    setDoc(saved);
    setLoading(false);
    return saved;
  }, []);

  // ---- loading --------------------------------------------------------------------

  const load = useCallback(
    async (quiet: boolean) => {
      const seq = ++loadSeq.current;
      if (!quiet) setLoading(true);
      const loaded = await loadLibrary(invoke);
      let next = loaded;
      let failed = false;
      if (root) {
        try {
          next = await reconcileLibrary(loaded, root, scanWith(invoke));
          if (seq !== loadSeq.current) return;
          if (JSON.stringify(next) !== JSON.stringify(loaded)) next = await saveLibrary(invoke, next);
        } catch {
          failed = true;
          next = loaded;
        }
      }
      if (seq !== loadSeq.current) return;
      docRef.current = next;
      setDoc(next);
      setLoading(false);
      if (failed) setToast({ kind: 'error', text: '资源库读取失败，已显示空库。' });
      setCategoryId((current) => (next.categories.some((c) => c.id === current) ? current : next.categories[0]?.id ?? 'classroom-play'));
      setSubfolder((current) => (current && next.items.some((i) => i.isDirectory && pathKey(i.path) === pathKey(current)) ? current : null));
    },
    [root, setToast],
  );

  useEffect(() => {
    setSubfolder(null);
    setSelectedId(null);
    void load(false);
  }, [load]);

  // Quiet loads: on focus of the main window, and after file events while shown.
  const loadRef = useRef(load);
  loadRef.current = load;
  const currentRef = useRef(isCurrent);
  currentRef.current = isCurrent;
  const rootRef = useRef(root);
  rootRef.current = root;
  useEffect(() => {
    let gone = false;
    const stops: UnlistenFn[] = [];
    let timer: ReturnType<typeof setTimeout> | null = null;
    const keep = (p: Promise<UnlistenFn>) => stops.push(stopLater(p));
    insideProgram()
      .then((inside) => {
        if (!inside || gone) return;
        keep(currentWindow().onFocusChanged((focused) => focused && void loadRef.current(true)));
        keep(
          listen('p0-file-system-changed', () => {
            if (!currentRef.current || !rootRef.current || Date.now() < ignoreEventsUntil.current) return;
            if (timer) clearTimeout(timer);
            timer = setTimeout(() => void loadRef.current(true), EVENT_DEBOUNCE_MS);
          }),
        );
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
      for (const stop of stops.splice(0)) stop();
    };
  }, []);

  // ---- folders and scans ----------------------------------------------------------

  // The category folder, made first when missing (failures ignored).
  const ensureCategoryFolder = useCallback(async (): Promise<string | null> => {
    if (!root || !category) return null;
    const resources = resourcesRoot(root);
    await invoke('directory_create', { targetDirectory: root, name: '资源' }).catch(() => undefined);
    await invoke('directory_create', { targetDirectory: resources, name: safeFolderName(category.name) }).catch(() => undefined);
    return categoryFolder(root, category.name);
  }, [root, category]);

  const targetFolder = useCallback(async (): Promise<string | null> => subfolder ?? (await ensureCategoryFolder()), [subfolder, ensureCategoryFolder]);

  const rescan = useCallback(
    async (scanned: string, forCategory: string) => {
      let entries: ScannedEntry[];
      try {
        entries = await scanWith(invoke)(scanned, 2000, 1);
      } catch {
        return;
      }
      holdOffEvents();
      await store(applyFolderScan(docRef.current, forCategory, scanned, entries));
    },
    [store],
  );

  // ---- phone transfer ---------------------------------------------------------------

  const applyPhoneStatus = useCallback(
    async (status: MobileUploadStatus) => {
      setPhone(status);
      if (status.active !== true) {
        setPhoneQr(null);
        return;
      }
      if (status.uploadUrl) setPhoneQr(uploadQrAddress(status.uploadUrl));
      try {
        const received = await invoke<ScannedEntry[]>('mobile_upload_list_received');
        const next = addReceived(docRef.current, Array.isArray(received) ? received : []);
        if (next !== docRef.current) await store(next);
      } catch {
        // The list of received files is read again with the next status.
      }
    },
    [store],
  );

  // One status poll at a time: asked at start, again every 4 s while the upload page runs.
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pollGeneration = useRef(0);
  const schedulePoll = useCallback(
    (generation: number) => {
      if (pollTimer.current) clearTimeout(pollTimer.current);
      pollTimer.current = setTimeout(async () => {
        if (generation !== pollGeneration.current) return;
        try {
          const status = await invoke<MobileUploadStatus>('mobile_upload_status');
          if (generation !== pollGeneration.current) return;
          await applyPhoneStatus(status);
          if (status.active === true) schedulePoll(generation);
        } catch {
          // The dialog keeps its last status.
        }
      }, PHONE_POLL_MS);
    },
    [applyPhoneStatus],
  );

  const workspaceId = workspace?.id ?? null;
  useEffect(() => {
    if (!workspaceId) return undefined;
    const generation = ++pollGeneration.current;
    invoke<MobileUploadStatus>('mobile_upload_status')
      .then(async (status) => {
        if (generation !== pollGeneration.current) return;
        await applyPhoneStatus(status);
        if (status.active === true) schedulePoll(generation);
      })
      .catch((e: unknown) => {
        if (generation === pollGeneration.current) setPhoneMessage(errorText(e) || '暂时无法开启手机传入');
      });
    return () => {
      pollGeneration.current += 1;
      if (pollTimer.current) clearTimeout(pollTimer.current);
      invoke('mobile_upload_stop').catch(() => undefined);
    };
    // A new poll runs for each workspace; the stop ends the old one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  const startPhone = async () => {
    if (!requireWorkspace()) return;
    setPhoneMessage(null);
    try {
      const status = await invoke<MobileUploadStatus>('mobile_upload_start');
      await applyPhoneStatus(status);
      if (typeof status.error === 'string' && status.error.trim() !== '') setToast({ kind: 'info', text: status.error });
      if (status.active === true) schedulePoll(pollGeneration.current);
    } catch (e) {
      const payload = (e as { payload?: { message?: unknown } }).payload;
      setPhoneMessage(typeof payload?.message === 'string' && payload.message ? payload.message : errorText(e) || '暂时无法开启手机传入，请检查网络或防火墙设置。');
    }
  };

  const stopPhone = async () => {
    setPhoneQr(null);
    pollGeneration.current += 1;
    if (pollTimer.current) clearTimeout(pollTimer.current);
    try {
      setPhone(await invoke<MobileUploadStatus>('mobile_upload_stop'));
    } catch {
      setPhone(null);
    }
  };

  // ---- items -----------------------------------------------------------------------

  const rows = category && folder ? itemsIn(doc, category.id, folder) : [];
  const shown = rows.slice(0, shownRows);
  const selected = rows.find((i) => i.id === selectedId) ?? null;

  useEffect(() => {
    setShownRows(PAGE_ROWS);
  }, [categoryId, subfolder]);

  const openItem = async (item: ResourceItem) => {
    if (item.isDirectory) {
      setSubfolder(item.path);
      setSelectedId(null);
      return;
    }
    try {
      await invoke('open_managed_file_with_system_default', { filePath: item.path });
    } catch (e) {
      if (notFoundFailure(e)) {
        setToast({ kind: 'info', text: '原文件不存在，可能已被移动或删除。' });
        const next = { ...docRef.current, items: docRef.current.items.map((i) => (i.id === item.id ? { ...i, missing: true } : i)) };
        await store(next).catch(() => undefined);
      } else {
        setToast({ kind: 'error', text: `无法打开：${errorText(e) || '请检查路径权限'}` });
      }
    }
  };

  // The file record of an indexed path, from its parent folder's listing.
  const recordOf = async (item: ResourceItem): Promise<ChildRecord | null> => {
    const children = await invoke<ChildRecord[]>('file_list_children', { directory: parentOf(item.path) }).catch(() => []);
    const listed = (Array.isArray(children) ? children : []).find((c) => pathKey(c.absolutePath) === pathKey(item.path));
    if (listed) return listed;
    // A file whose folder was just renamed or moved may not be indexed under its new
    // path yet (the folder watcher catches up later): index it now.
    const indexed = await invoke<ChildRecord[]>('workspace_index_path', { path: item.path }).catch(() => []);
    return (Array.isArray(indexed) ? indexed : []).find((c) => pathKey(c.absolutePath) === pathKey(item.path)) ?? null;
  };

  const deleteItem = async (item: ResourceItem) => {
    if (item.source === 'linked_folder') {
      if (!window.confirm(`移除历史关联资源「${item.name}」的索引？外部原文件保持不变。`)) return;
      try {
        await store({ ...docRef.current, items: docRef.current.items.filter((i) => i.id !== item.id) });
        setToast({ kind: 'success', text: '已移除历史关联索引' });
      } catch (e) {
        setToast({ kind: 'error', text: errorText(e) });
      }
      return;
    }
    if (!window.confirm(`删除「${item.name}」并移入平台回收站？`)) return;
    setBusy(true);
    try {
      const record = await recordOf(item);
      if (!record) {
        setToast({ kind: 'error', text: '未找到资源文件记录，请刷新后重试。' });
        return;
      }
      await invoke('file_delete', { recordId: record.id });
      holdOffEvents();
      await store({
        ...docRef.current,
        items: docRef.current.items.filter((i) => i.id !== item.id && !isBelow(i.path, item.path)),
      });
      if (selectedId === item.id) setSelectedId(null);
      setToast({ kind: 'success', text: '资源已移入回收站' });
    } catch (e) {
      setToast({ kind: 'error', text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  // ---- names ----------------------------------------------------------------------

  const submitName = async (dialog: NameDialog, raw: string): Promise<string | null> => {
    const name = raw.trim();
    if (dialog.kind === 'newCategory') {
      const problem = checkNewCategoryName(raw, docRef.current.categories);
      if (problem) return problem;
      setBusy(true);
      try {
        await invoke('resource_category_ensure', { name });
        const now = new Date().toISOString();
        const highest = Math.max(99, ...docRef.current.categories.map((c) => c.sortOrder));
        const created: ResourceCategory = {
          id: `category-${newUuid()}`,
          name,
          description: '用户自定义资源分类',
          icon: 'folder',
          sortOrder: highest + 1,
          isSystem: false,
          createdAt: now,
          updatedAt: now,
        };
        holdOffEvents();
        await store({ ...docRef.current, categories: [...docRef.current.categories, created] });
        setCategoryId(created.id);
        setSubfolder(null);
        setSelectedId(null);
        setToast({ kind: 'success', text: `分类“${name}”已创建` });
        return null;
      } catch (e) {
        return errorText(e) || '创建失败，请重试';
      } finally {
        setBusy(false);
      }
    }
    if (dialog.kind === 'renameCategory') {
      const old = dialog.category;
      if (name === '' || name === old.name) return null;
      if (badFolderName(raw) || badFolderName(name)) return '分类名称包含无效字符，或以句点、空格结尾。';
      if (docRef.current.categories.some((c) => c.id !== old.id && lowerZh(c.name) === lowerZh(name))) {
        setToast({ kind: 'info', text: '已经存在同名分类文件夹。' });
        return '已经存在同名分类文件夹。';
      }
      setBusy(true);
      try {
        const folderRecord = await invoke<ChildRecord>('resource_category_ensure', { name: old.name });
        const renamed = await invoke<ChildRecord>('file_rename', { recordId: folderRecord.id, newName: safeFolderName(name), conflict: 'auto_rename' });
        const oldFolder = folderRecord.absolutePath;
        const newFolder = renamed.absolutePath;
        const now = new Date().toISOString();
        holdOffEvents();
        await store({
          ...docRef.current,
          categories: docRef.current.categories.map((c) => (c.id === old.id ? { ...c, name: renamed.fileName, updatedAt: now } : c)),
          items: docRef.current.items.map((i) => (isBelow(i.path, oldFolder) ? { ...i, path: replacePrefix(i.path, oldFolder, newFolder) } : i)),
        });
        if (categoryId === old.id) setSubfolder((s) => (s ? replacePrefix(s, oldFolder, newFolder) : s));
        setToast({ kind: 'success', text: `分类已重命名为“${renamed.fileName}”` });
        return null;
      } catch (e) {
        return errorText(e);
      } finally {
        setBusy(false);
      }
    }
    if (dialog.kind === 'newFolder') {
      const problem = checkNewFolderName(raw);
      if (problem) return problem;
      setBusy(true);
      try {
        const target = await targetFolder();
        if (!target || !category) return '创建失败，请重试';
        await invoke('directory_create', { targetDirectory: target, name });
        await rescan(target, category.id);
        setToast({ kind: 'success', text: `文件夹“${name}”已创建` });
        return null;
      } catch (e) {
        return errorText(e) || '创建失败，请重试';
      } finally {
        setBusy(false);
      }
    }
    // Renaming an item.
    const item = dialog.item;
    if (item.source === 'linked_folder') {
      setToast({ kind: 'info', text: '历史关联资源仅保留读取，不再修改外部原文件。' });
      return null;
    }
    if (name === '' || name === item.name) return null;
    setBusy(true);
    try {
      const record = await recordOf(item);
      if (!record) return '未找到资源文件或文件夹记录，请刷新后重试。';
      const renamed = await invoke<ChildRecord>('file_rename', { recordId: record.id, newName: name, conflict: 'auto_rename' });
      const now = new Date().toISOString();
      holdOffEvents();
      await store({
        ...docRef.current,
        items: docRef.current.items.map((i) => {
          if (i.id === item.id) return { ...i, name: renamed.fileName, path: renamed.absolutePath, updatedAt: now, resourceType: i.isDirectory ? 'folder' : resourceTypeOf(renamed.fileName) };
          if (item.isDirectory && isBelow(i.path, item.path)) return { ...i, path: replacePrefix(i.path, item.path, renamed.absolutePath), updatedAt: now };
          return i;
        }),
      });
      setSubfolder((s) => (s && item.isDirectory ? replacePrefix(s, item.path, renamed.absolutePath) : s));
      setToast({ kind: 'success', text: '已重命名' });
      return null;
    } catch (e) {
      return errorText(e);
    } finally {
      setBusy(false);
    }
  };

  const createFile = async (kind: NewItemKind) => {
    if (kind === 'folder') {
      setNameDialog({ kind: 'newFolder' });
      return;
    }
    if (!category) return;
    setBusy(true);
    try {
      const target = await targetFolder();
      if (!target) return;
      if (kind === 'text') {
        await invoke('file_create_text', { targetDirectory: target, conflict: 'auto_rename', ownerType: 'resource_library', ownerId: category.id });
      } else {
        await invoke('file_create_blank', { targetDirectory: target, kind, conflict: 'auto_rename', ownerType: 'resource_library', ownerId: category.id });
      }
      await rescan(target, category.id);
      setToast({ kind: 'success', text: '新文件已创建，可双击打开编辑' });
    } catch (e) {
      setToast({ kind: 'error', text: `新建文件失败：${errorText(e)}` });
    } finally {
      setBusy(false);
    }
  };

  // ---- import -----------------------------------------------------------------------

  // Imports path by path; the number of new index items (folder contents included).
  const importPaths = async (mode: ImportMode, paths: readonly string[], onItem?: () => void): Promise<number> => {
    const target = await targetFolder();
    if (!target || !category) throw new Error('请先设置工作区');
    const existing = itemsIn(docRef.current, category.id, target);
    const added: ResourceItem[] = [];
    for (const sourcePath of paths) {
      const name = lastSegment(sourcePath);
      if (existing.some((i) => lowerZh(i.name) === lowerZh(name))) {
        if (!window.confirm(`“${name}”已存在。是否继续并自动生成不重名的新名称？`)) continue;
      }
      const result = await importOneSource(
        invoke,
        { mode, sourcePath, targetDirectory: target, ownerType: 'resource_library', ownerId: null },
        newSkipState(),
        blocked.ask,
      );
      if (result.kind === 'cancelled') throw new Error('已取消导入');
      if (result.kind === 'imported' && result.record) {
        const record = result.record;
        // Imported items are the teacher's own, whatever the category; one stamp for all.
        const now = new Date().toISOString();
        const clock = { now: () => now, uuid: newUuid };
        const imported = (entry: ScannedEntry) => ({ ...itemFromScan(entry, category.id, undefined, clock), source: 'manual' as const });
        added.push(
          imported({
            name: record.fileName,
            path: record.absolutePath,
            sizeBytes: typeof record.sizeBytes === 'number' ? record.sizeBytes : 0,
            isDirectory: record.isDirectory === true,
            modifiedAt: typeof record.modifiedAtFs === 'string' ? record.modifiedAtFs : null,
          }),
        );
        if (record.isDirectory) {
          const inner = await scanWith(invoke)(record.absolutePath, 5000).catch(() => [] as ScannedEntry[]);
          for (const e of inner) added.push(imported(e));
        }
      }
      onItem?.();
    }
    if (added.length > 0) {
      holdOffEvents();
      await store(addItems(docRef.current, added));
    }
    return added.length;
  };

  const runImport = async (mode: ImportMode, paths: string[]) => {
    setBusy(true);
    try {
      const count = await importPaths(mode, paths);
      setToast({ kind: 'success', text: `已${mode === 'copy' ? '复制' : '移动'}导入 ${count} 个资源` });
    } catch (e) {
      setToast({ kind: 'error', text: `添加失败：${errorText(e) || '请重试'}` });
    } finally {
      setBusy(false);
      setImportKind(null);
    }
  };

  const dropDeps = useRef({ busy, isCurrent, importPaths });
  dropDeps.current = { busy, isCurrent, importPaths };
  useEffect(() => {
    let importing = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = stopLater(
      onDragDropEvent((e) => {
        const d = dropDeps.current;
        if (!d.isCurrent || importing) return;
        if (e.type === 'enter') {
          if (!d.busy) setDropCard({ phase: 'hover', count: e.paths.length });
        } else if (e.type === 'leave') {
          setDropCard((c) => (c?.phase === 'hover' ? null : c));
        } else if (e.type === 'drop') {
          if (d.busy || e.paths.length === 0) {
            setDropCard(null);
            return;
          }
          importing = true;
          const count = e.paths.length;
          setDropCard({ phase: 'copying', count });
          setBusy(true);
          void d
            .importPaths('copy', e.paths)
            .then((n) => {
              setToast({ kind: 'success', text: `已复制导入 ${n} 个资源` });
              setDropCard({ phase: 'done', count });
              timer = setTimeout(() => setDropCard(null), 1200);
            })
            .catch((err: unknown) => {
              setDropCard(null);
              setToast({ kind: 'error', text: `添加失败：${errorText(err) || '请重试'}` });
            })
            .finally(() => {
              importing = false;
              setBusy(false);
            });
        }
      }),
    );
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [setToast]);

  // ---- drag to move or copy -----------------------------------------------------------

  const askSameName = sameName.ask;
  const drag = useRowDrag<ResourceItem>({
    itemsFor: (rowId) => {
      const item = rows.find((i) => i.id === rowId);
      if (!item) return [];
      setSelectedId(item.id);
      return [item];
    },
    nameOf: (i) => i.name,
    onDrop: (items, target, copy) => {
      const item = items[0];
      if (!item || !category) return;
      if (dropRefused([asRecordView(item)], target)) {
        setToast({ kind: 'info', text: '不能移动到该文件夹' });
        return;
      }
      if (item.source === 'linked_folder') {
        setToast({ kind: 'info', text: '历史关联资源不能移动，仅可读取。' });
        return;
      }
      const mode = copy ? 'copy' : 'move';
      const current = folder;
      void (async () => {
        setBusy(true);
        try {
          if (mode === 'move') {
            holdOffEvents();
            await store({ ...docRef.current, items: docRef.current.items.filter((i) => i.id !== item.id && !isBelow(i.path, item.path)) });
          }
          const result = await transferRecords(invoke, {
            sources: [asRecordView(item)],
            destDir: target,
            mode,
            askConflict: (fileName, folderName) => askSameName({ fileName, folderName }),
            onInfo: (text) => setToast({ kind: 'info', text }),
          });
          await rescan(target, category.id);
          if (current && pathKey(current) !== pathKey(target)) await rescan(current, category.id);
          if (!result.aborted) setToast({ kind: 'success', text: mode === 'move' ? '已移动到目标文件夹' : '已复制到目标文件夹' });
        } catch (e) {
          await rescan(target, category.id);
          if (current) await rescan(current, category.id);
          setToast({ kind: 'error', text: `操作失败：${errorText(e)}` });
        } finally {
          setBusy(false);
        }
      })();
    },
  });

  // ---- category order -----------------------------------------------------------------

  const catPress = useRef<{ id: string; x: number; y: number; active: boolean } | null>(null);
  const [catDrag, setCatDrag] = useState<{ id: string; target: string | null } | null>(null);
  const swallowCatClick = useRef(false);
  const catList = useRef<HTMLUListElement>(null);

  const nearestCategory = (x: number, y: number): string | null => {
    let best: string | null = null;
    let bestDistance = Infinity;
    for (const el of catList.current?.querySelectorAll<HTMLElement>('[data-category-id]') ?? []) {
      const r = el.getBoundingClientRect();
      const d = Math.hypot(r.left + r.width / 2 - x, r.top + r.height / 2 - y);
      if (d < bestDistance) {
        bestDistance = d;
        best = el.dataset.categoryId ?? null;
      }
    }
    return best;
  };

  const onCatPointerDown = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    swallowCatClick.current = false;
    catPress.current = { id, x: e.clientX, y: e.clientY, active: false };
  };
  const onCatPointerMove = (e: ReactPointerEvent) => {
    const p = catPress.current;
    if (!p) return;
    if (!p.active) {
      if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < CATEGORY_DRAG_PX) return;
      p.active = true;
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    }
    setCatDrag({ id: p.id, target: nearestCategory(e.clientX, e.clientY) });
  };
  const onCatPointerUp = async () => {
    const p = catPress.current;
    const target = catDrag?.target ?? null;
    catPress.current = null;
    setCatDrag(null);
    if (!p?.active) return;
    swallowCatClick.current = true;
    if (!target || target === p.id) return;
    const before = docRef.current;
    const next = { ...before, categories: reorderCategories(before.categories, p.id, target, new Date().toISOString()) };
    docRef.current = next;
    setDoc(next);
    try {
      await store(next);
    } catch (e) {
      docRef.current = before;
      setDoc(before);
      setToast({ kind: 'error', text: `分类顺序保存失败：${errorText(e) || '请重试'}` });
    }
  };

  // ---- view ---------------------------------------------------------------------------

  const pathParts = (() => {
    if (!subfolder || !categoryRoot) return [];
    const sep = separatorOf(categoryRoot);
    const rest = subfolder.slice(categoryRoot.length).split(sep).filter(Boolean);
    return rest.map((name, i) => ({ name, path: joinPath(sep, categoryRoot, ...rest.slice(0, i + 1)) }));
  })();
  const parentPath = subfolder && categoryRoot ? (pathParts.length > 1 ? parentOf(subfolder) : categoryRoot) : null;
  const countIn = (c: ResourceCategory) => (root ? itemsIn(doc, c.id, categoryFolder(root, c.name)).length : 0);
  const now = new Date();
  const newest = category ? newestUpdate(doc.items.filter((i) => i.categoryId === category.id)) : null;
  const selectedFolderCount = selected?.isDirectory ? doc.items.filter((i) => isDirectlyInFolder(i.path, selected.path)).length : null;

  const nameForm = (d: NameDialog): NameDialogForm => {
    switch (d.kind) {
      case 'newCategory':
        return {
          title: '添加资源分类',
          label: '分类名称',
          placeholder: '例如：人工智能课程',
          hint: '将在工作区“资源”目录中创建同名真实文件夹；已有同名文件夹会安全接入，不覆盖其中内容。',
          submitLabel: '添加分类',
          initial: '',
          requireText: true,
        };
      case 'renameCategory':
        return { title: '重命名分类文件夹', label: '新名称', hint: '分类名称和工作区中的真实文件夹会一起修改。', submitLabel: '保存名称', initial: d.category.name };
      case 'newFolder':
        return {
          title: '新建文件夹',
          label: '文件夹名称',
          placeholder: '例如：课件、图片、视频',
          hint: '文件夹将创建在当前资源路径中，不会覆盖已有同名内容。',
          submitLabel: '创建文件夹',
          initial: '',
        };
      case 'renameItem':
        return {
          title: `重命名${d.item.isDirectory ? '文件夹' : '资源'}`,
          label: '新名称',
          hint: '文件扩展名会受到保护；如有同名内容，系统将自动生成不重复名称。',
          submitLabel: '保存名称',
          initial: d.item.name,
        };
    }
  };

  if (loading && workspace) {
    return <p className="section-loading">正在加载资源中心…</p>;
  }

  return (
    <section className="res-page">
      <header className="res-page__head">
        <h1 className="section-frame__title">资源</h1>
        <button type="button" className="button" disabled={busy} onClick={() => (requireWorkspace() ? setNameDialog({ kind: 'newCategory' }) : undefined)}>
          添加资源分类
        </button>
      </header>

      <div className="res-columns">
        <nav className="res-cats" aria-label="分类">
          <h2 className="res-cats__title">分类</h2>
          <ul ref={catList} className="res-cats__list">
            {doc.categories.map((c, index) => (
              <li
                key={c.id}
                data-category-id={c.id}
                className={`res-cat${c.id === categoryId ? ' is-current' : ''}${catDrag?.id === c.id ? ' is-dragging' : ''}${
                  catDrag && catDrag.target === c.id && catDrag.id !== c.id ? ' is-drop-target' : ''
                }`}
                title="按住鼠标拖动调整分类位置"
                onPointerDown={(e) => onCatPointerDown(e, c.id)}
                onPointerMove={onCatPointerMove}
                onPointerUp={() => void onCatPointerUp()}
                onPointerCancel={() => {
                  catPress.current = null;
                  setCatDrag(null);
                }}
              >
                <button
                  type="button"
                  className="res-cat__main"
                  onClick={() => {
                    if (swallowCatClick.current) {
                      swallowCatClick.current = false;
                      return;
                    }
                    setCategoryId(c.id);
                    setSubfolder(null);
                    setSelectedId(null);
                  }}
                >
                  <CategoryIcon icon={c.icon} tone={index} />
                  <span className="res-cat__name">{c.name}</span>
                  <span className="res-cat__count">{countIn(c)} 项</span>
                </button>
                {c.id !== MOBILE_INBOX ? (
                  <button type="button" className="res-cat__rename" aria-label={`重命名${c.name}`} onClick={() => setNameDialog({ kind: 'renameCategory', category: c })}>
                    <svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
                      <path d="M4 20h4L19 9l-4-4L4 16zM13 7l4 4" strokeLinejoin="round" />
                    </svg>
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </nav>

        <div className="res-detail">
          <div className="res-detail__head">
            <div>
              <h2 className="res-detail__title">{category?.name ?? '分类'}</h2>
              {category ? <p className="res-detail__description">{category.description}</p> : null}
              <p className="res-detail__updated">最近更新：{dayLabel(newest, now)}</p>
            </div>
            {category ? (
              <div className="res-toolbar">
                <FileMenus disabled={busy || !workspace} onImport={(kind) => (requireWorkspace() ? setImportKind(kind) : undefined)} onNew={(kind) => void createFile(kind)} />
                <button
                  type="button"
                  className="button"
                  title="打开本分类在工作区中的托管文件夹"
                  disabled={!workspace}
                  onClick={async () => {
                    const target = await ensureCategoryFolder();
                    if (!target) return;
                    try {
                      await invoke('reveal_file_in_explorer', { filePath: target });
                    } catch (e) {
                      setToast({ kind: 'error', text: `无法打开分类文件夹：${errorText(e)}` });
                    }
                  }}
                >
                  资源管理器
                </button>
                <button type="button" className="button" title="手机文件传输" onClick={() => setPhoneOpen(true)}>
                  手机传输
                </button>
              </div>
            ) : null}
          </div>

          {subfolder && parentPath ? (
            <div className="res-pathbar">
              <button
                type="button"
                className="res-pathbar__up"
                data-drop-folder={parentPath}
                data-drop-name="上一级"
                onClick={() => {
                  setSubfolder(pathParts.length > 1 ? parentPath : null);
                  setSelectedId(null);
                }}
              >
                ← 上一级
              </button>
              {pathParts.map((part, i) => (
                <span key={part.path} className="res-pathbar__part">
                  {i > 0 ? <span aria-hidden="true"> / </span> : null}
                  <button type="button" className="res-pathbar__link" onClick={() => setSubfolder(part.path)}>
                    {part.name}
                  </button>
                </span>
              ))}
            </div>
          ) : null}

          <div className="res-body">
            <div className="res-list">
              {rows.length === 0 ? (
                <div className="res-empty">
                  <img src="/teaching-assets/empty-folder-hero.svg" alt="" />
                  <h3>这个分类还是空的</h3>
                  <FileMenus disabled={busy || !workspace} onImport={(kind) => (requireWorkspace() ? setImportKind(kind) : undefined)} onNew={(kind) => void createFile(kind)} />
                </div>
              ) : (
                <table className="file-table">
                  <thead>
                    <tr>
                      <th>名称</th>
                      <th>类型</th>
                      <th>更新</th>
                      <th>操作</th>
                    </tr>
                  </thead>
                  <tbody>
                    {shown.map((item) => (
                      <tr
                        key={item.id}
                        className={`file-row${item.id === selectedId ? ' is-selected' : ''}${
                          drag.drag && item.isDirectory && drag.drag.targetPath === item.path ? ' is-drop-target' : ''
                        }`}
                        title={item.isDirectory ? '双击进入文件夹' : '双击打开文件'}
                        data-item-id={item.id}
                        {...(item.isDirectory ? { 'data-drop-folder': item.path, 'data-drop-name': item.name } : {})}
                        onPointerDown={(e) => drag.onRowPointerDown(e, item.id)}
                        onClick={() => {
                          if (!drag.clickEndsDrag()) setSelectedId(item.id);
                        }}
                        onDoubleClick={() => void openItem(item)}
                      >
                        <td>
                        <span className="file-row__name">
                          <img
                            className={item.resourceType === 'image' ? 'file-row__thumb' : 'file-row__icon'}
                            src={item.resourceType === 'image' ? convertFileSrc(item.path) : fileIcon({ isDirectory: item.isDirectory, fileName: item.name })}
                            alt=""
                            draggable={false}
                          />
                          <span>{item.name}</span>
                        </span>
                      </td>
                        <td>{typeLabel({ isDirectory: item.isDirectory, fileName: item.name })}</td>
                        <td>{dayLabel(item.updatedAt, now)}</td>
                        <td>
                          <span className="res-row__actions">
                            <button type="button" className="res-row__action" disabled={busy} onClick={(e) => {
                              e.stopPropagation();
                              setNameDialog({ kind: 'renameItem', item });
                            }}>
                              重命名
                            </button>
                            <button type="button" className="res-row__action res-row__action--danger" disabled={busy} onClick={(e) => {
                              e.stopPropagation();
                              void deleteItem(item);
                            }}>
                              删除
                            </button>
                          </span>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              {rows.length > shownRows ? (
                <button type="button" className="button res-more" onClick={() => setShownRows((n) => n + PAGE_ROWS)}>
                  显示更多（还有 {rows.length - shownRows} 项）
                </button>
              ) : null}
            </div>
            <aside className="res-side">
              <h3 className="res-side__title">预览</h3>
              <FilePreviewPanel
                files={selected ? [{ absolutePath: selected.path, fileName: selected.name, isDirectory: selected.isDirectory }] : []}
                folderCount={selectedFolderCount}
                onOpen={() => selected && void openItem(selected)}
                emptyHint="单击文件可预览。"
              />
            </aside>
          </div>
        </div>
      </div>

      {drag.label}

      {dropCard ? (
        <div className="drop-card" role="status">
          <p className="drop-card__title">
            {dropCard.phase === 'hover' ? '释放鼠标即可复制导入' : dropCard.phase === 'copying' ? '正在复制完整内容…' : '复制导入完成'}
          </p>
          <p className="drop-card__count">{dropCard.count} 项（文件夹会连同内部全部内容复制）</p>
        </div>
      ) : null}

      {nameDialog ? (
        <ResourceNameDialog
          key={nameDialog.kind}
          form={nameForm(nameDialog)}
          busy={busy}
          onSubmit={(name) => submitName(nameDialog, name)}
          onClose={() => setNameDialog(null)}
        />
      ) : null}

      {importKind ? (
        <ImportChoiceDialog title="导入资源" sourceKind={importKind} onClose={() => setImportKind(null)} onSelected={(mode, paths) => runImport(mode, paths)} />
      ) : null}

      {phoneOpen ? (
        <PhoneTransferDialog
          status={phone}
          qr={phoneQr}
          message={phoneMessage}
          busy={busy}
          onStart={() => void startPhone()}
          onStop={() => void stopPhone()}
          onClose={() => setPhoneOpen(false)}
        />
      ) : null}

      <TransferQuestions kicker="资源" blocked={blocked} sameName={sameName} />
    </section>
  );
}
