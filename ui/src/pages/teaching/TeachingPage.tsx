// The teaching page: a small file manager over the workspace folder "教学". It lists one
// folder at a time; every change goes through the back end's file commands, and the
// page lists the folder again afterwards.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import type { PageProps } from '..';
import { convertFileSrc, invoke, listen, onDragDropEvent, stopLater } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { sectionFromPath } from '../../shell/sections';
import { useShell } from '../../shell/ShellContext';
import { LOCAL_KEYS, readLocal, writeLocal } from '../../shell/storage';
import { ImportChoiceDialog, KickerDialog, TransferQuestions, type SameNameQuestion, type SourceKind } from '../files/FileDialogs';
import { FileMenus, type NewItemKind } from '../files/FileMenus';
import { FileListHead } from '../files/FileListHead';
import { FilePreviewPanel } from '../files/FilePreviewPanel';
import { activeOnly, displayName, fileIcon, fileKind, sizeText, sortForListing, typeLabel, type FileRecordView } from '../files/fileKinds';
import {
  IMPORT_CANCELLED,
  importOneSource,
  importSources,
  newSkipState,
  type BlockedChoice,
  type BlockedItem,
  type ImportMode,
} from '../files/importSources';
import { parentOf } from '../files/pathText';
import { dropRefused, transferAndReport, type ConflictAnswer } from '../files/transferRecords';
import { useAsk } from '../files/useAsk';
import { useRowDrag } from '../files/useRowDrag';
import { followWindowDrop } from '../files/windowDrop';
import {
  EMPTY_SELECTION,
  PAGE_ROWS,
  checkName,
  clickSelection,
  monthDayTime,
  newNoteCard,
  noteCards,
  readRecent,
  recentTime,
  shownRecent,
  teachingRoot,
  touchRecent,
  type AnnotationRecord,
  type NoteCard,
  type RecentEntry,
  type Selection,
} from './teachingModel';
import './teaching.css';

type NameDialog = { kind: 'folder' } | { kind: 'rename'; record: FileRecordView };
type DropCard = { phase: 'hover'; count: number } | { phase: 'copying' | 'done'; count: number; done: number };

const BLANK_KIND: Record<Exclude<NewItemKind, 'folder' | 'text'>, string> = {
  document: 'document',
  presentation: 'presentation',
  spreadsheet: 'spreadsheet',
};

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable;
}

function failureMessage(e: unknown): string {
  return errorText(e);
}

export default function TeachingPage({ path }: PageProps) {
  const shell = useShell();
  const { workspace, busy, act } = shell;
  // The shell hands out a new function with each renewal of its data.
  const toastRef = useRef(shell.setToast);
  toastRef.current = shell.setToast;
  const setToast = useCallback((line: Parameters<typeof shell.setToast>[0]) => toastRef.current(line), []);
  const isCurrent = sectionFromPath(path) === 'teaching';
  const root = workspace ? teachingRoot(workspace.rootPath) : null;

  const [folder, setFolder] = useState<string | null>(root);
  const [listing, setListing] = useState<FileRecordView[]>([]);
  const [shownRows, setShownRows] = useState(PAGE_ROWS);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [clipboard, setClipboard] = useState<{ mode: 'copy' | 'cut'; records: FileRecordView[] } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [nameDialog, setNameDialog] = useState<NameDialog | null>(null);
  const [importKind, setImportKind] = useState<SourceKind | null>(null);
  const [dropCard, setDropCard] = useState<DropCard | null>(null);
  const [recent, setRecent] = useState<RecentEntry[]>(() => readRecent(readLocal(LOCAL_KEYS.teachingRecent)));
  const [lastNoted, setLastNoted] = useState<string | null>(() => readLocal(LOCAL_KEYS.teachingLastNoted));
  const [folderCount, setFolderCount] = useState<number | null>(null);
  const blocked = useAsk<BlockedItem, BlockedChoice>();
  const sameName = useAsk<SameNameQuestion, ConflictAnswer>();

  // The folder returns to the root when the workspace changes.
  useEffect(() => {
    setFolder(root);
    setSelection(EMPTY_SELECTION);
  }, [root]);

  const listRequest = useRef(0);
  const relist = useCallback(async () => {
    const ticket = ++listRequest.current;
    if (!folder) {
      setListing([]);
      return;
    }
    try {
      const children = await invoke<FileRecordView[]>('file_list_children', { directory: folder });
      if (ticket === listRequest.current) setListing(sortForListing(activeOnly(Array.isArray(children) ? children : [])));
    } catch {
      if (ticket === listRequest.current) setListing([]);
    }
  }, [folder]);

  useEffect(() => {
    setShownRows(PAGE_ROWS);
    setSelection(EMPTY_SELECTION);
    void relist();
  }, [relist]);

  // File events list the folder again while the page is shown.
  const currentRef = useRef(isCurrent);
  currentRef.current = isCurrent;
  const relistRef = useRef(relist);
  relistRef.current = relist;
  useEffect(() => {
    const stop = stopLater(
      listen('p0-file-system-changed', () => {
        if (currentRef.current) void relistRef.current();
      }),
    );
    return stop;
  }, []);
  useEffect(() => {
    if (isCurrent) void relist();
  }, [isCurrent, relist]);

  const shown = listing.slice(0, shownRows);
  const shownIds = useMemo(() => shown.map((r) => r.id), [shown]);
  const selected = useMemo(() => listing.filter((r) => selection.ids.includes(r.id)), [listing, selection]);

  // With nothing selected, the file noted last is selected when it is listed.
  useEffect(() => {
    if (selection.ids.length === 0 && lastNoted && listing.some((r) => r.id === lastNoted)) {
      setSelection({ ids: [lastNoted], anchor: lastNoted });
    }
  }, [listing, selection.ids.length, lastNoted]);

  // A single selected folder: its count of active children for the preview.
  const onlySelected = selected.length === 1 ? selected[0] : undefined;
  const singleFolder = onlySelected?.isDirectory ? onlySelected.absolutePath : null;
  useEffect(() => {
    setFolderCount(null);
    if (!singleFolder) return undefined;
    let current = true;
    invoke<FileRecordView[]>('file_list_children', { directory: singleFolder })
      .then((children) => current && setFolderCount(activeOnly(children ?? []).length))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [singleFolder]);

  const touch = useCallback((record: FileRecordView) => {
    if (record.isDirectory) return;
    setRecent((list) => {
      const next = touchRecent(list, record, new Date());
      writeLocal(LOCAL_KEYS.teachingRecent, JSON.stringify(next));
      return next;
    });
  }, []);

  const openRecord = useCallback(
    (record: FileRecordView) => {
      if (record.isDirectory) {
        setFolder(record.absolutePath);
        return;
      }
      touch(record);
      void act('打开文件', () => invoke('open_managed_file_with_system_default', { filePath: record.absolutePath }), false);
    },
    [act, touch],
  );

  const select = (record: FileRecordView, modifiers: { ctrl: boolean; shift: boolean }) => {
    setSelection((s) => clickSelection(s, record.id, modifiers, shownIds));
    if (!modifiers.ctrl && !modifiers.shift) touch(record);
  };

  const askSameName = sameName.ask;
  const askConflict = useCallback((fileName: string, folderName: string) => askSameName({ fileName, folderName }), [askSameName]);

  const runTransfer = useCallback(
    (records: FileRecordView[], destDir: string, mode: 'move' | 'copy') =>
      transferAndReport(
        invoke,
        { sources: records, destDir, mode, askConflict },
        { relist, note: (kind, text) => setToast({ kind, text }), failure: failureMessage },
      ),
    [askConflict, relist, setToast],
  );

  const paste = useCallback(async () => {
    if (!clipboard || !folder) return;
    const mode = clipboard.mode === 'cut' ? 'move' : 'copy';
    const records = clipboard.records;
    if (clipboard.mode === 'cut') setClipboard(null);
    await runTransfer(records, folder, mode);
  }, [clipboard, folder, runTransfer]);

  const deleteSelected = useCallback(async () => {
    if (selected.length === 0) return;
    const name = selected.length === 1 ? (selected[0]?.fileName ?? '') : `${selected.length} 个项目`;
    if (!window.confirm(`删除“${name}”并移入回收站？`)) return;
    const ids = selected.map((r) => r.id);
    await act('移入回收站', async () => {
      for (const recordId of ids) await invoke('file_delete', { recordId });
    });
    setSelection(EMPTY_SELECTION);
    await relist();
  }, [act, relist, selected]);

  const copyToClipboard = (mode: 'copy' | 'cut') => {
    if (selected.length === 0) return;
    setClipboard({ mode, records: selected });
    setToast({ kind: 'info', text: mode === 'copy' ? '已复制，在目标文件夹中粘贴' : '已剪切，在目标文件夹中粘贴' });
  };

  const onListKey = (e: ReactKeyboardEvent) => {
    if (isTextEntry(e.target)) return;
    const key = e.key.toLowerCase();
    if (e.ctrlKey && key === 'a') {
      e.preventDefault();
      setSelection({ ids: shownIds, anchor: shownIds[0] ?? null });
    } else if (e.ctrlKey && key === 'c') {
      e.preventDefault();
      copyToClipboard('copy');
    } else if (e.ctrlKey && key === 'x') {
      e.preventDefault();
      copyToClipboard('cut');
    } else if (e.ctrlKey && key === 'v') {
      e.preventDefault();
      void paste();
    } else if (e.key === 'Delete') {
      e.preventDefault();
      void deleteSelected();
    } else if (e.key === 'F2' && onlySelected) {
      e.preventDefault();
      setNameDialog({ kind: 'rename', record: onlySelected });
    }
  };

  const drag = useRowDrag<FileRecordView>({
    itemsFor: (rowId) => {
      const pressed = listing.find((r) => r.id === rowId);
      if (!pressed) return [];
      if (selection.ids.includes(rowId)) return selected;
      setSelection({ ids: [rowId], anchor: rowId });
      return [pressed];
    },
    nameOf: (r) => r.fileName,
    onDrop: (items, target, copy) => {
      if (dropRefused(items, target)) {
        setToast({ kind: 'info', text: '不能移动到该文件夹' });
        return;
      }
      void runTransfer(items, target, copy ? 'copy' : 'move');
    },
  });

  // Context menu closes on any press elsewhere.
  useEffect(() => {
    if (!menu) return undefined;
    const close = () => setMenu(null);
    const t = setTimeout(() => document.addEventListener('pointerdown', close), 0);
    return () => {
      clearTimeout(t);
      document.removeEventListener('pointerdown', close);
    };
  }, [menu]);

  const createNew = (kind: NewItemKind) => {
    if (!folder) {
      shell.requireWorkspace();
      return;
    }
    if (kind === 'folder') {
      setNameDialog({ kind: 'folder' });
      return;
    }
    void (async () => {
      if (kind === 'text') {
        await act('新建文本', () => invoke('file_create_text', { targetDirectory: folder, conflict: 'auto_rename', ownerType: 'teaching', ownerId: null }));
      } else {
        await act('新建教学资料', () =>
          invoke('file_create_blank', { targetDirectory: folder, kind: BLANK_KIND[kind], conflict: 'auto_rename', ownerType: 'teaching', ownerId: null }),
        );
      }
      await relist();
    })();
  };

  const startImport = (kind: SourceKind) => {
    if (!folder) {
      shell.requireWorkspace();
      return;
    }
    setImportKind(kind);
  };

  const runImport = async (mode: ImportMode, paths: string[]) => {
    if (!folder) return;
    const label = `${mode === 'copy' ? '复制' : '移动'}导入 ${paths.length} 项`;
    const ok = await act(label, async () => {
      const summary = await importSources(invoke, { mode, paths, targetDirectory: folder, ownerType: 'teaching', ownerId: null, ask: blocked.ask });
      if (summary.cancelled) throw new Error(IMPORT_CANCELLED);
    });
    await relist();
    if (ok) {
      setImportKind(null);
      setToast({ kind: 'success', text: `已${label}` });
    }
  };

  // Files dropped on the window while the page is shown are copied into the folder.
  const dropDeps = useRef({ busy, folder, isCurrent, act, relist });
  dropDeps.current = { busy, folder, isCurrent, act, relist };
  const dropTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const importing = { active: false };
    const stop = stopLater(
      onDragDropEvent((e) => {
        const d = dropDeps.current;
        if (!d.isCurrent || !d.folder || importing.active) return;
        const paths = followWindowDrop(e, d.busy, setDropCard);
        if (!paths) return;
        const target = d.folder;
        importing.active = true;
        if (dropTimer.current) clearTimeout(dropTimer.current);
        setDropCard({ phase: 'copying', count: paths.length, done: 0 });
        void (async () => {
          const ok = await d.act(
            `导入 ${paths.length} 个教学文件`,
            async () => {
              const state = newSkipState();
              for (const [i, sourcePath] of paths.entries()) {
                const result = await importOneSource(
                  invoke,
                  { mode: 'copy', sourcePath, targetDirectory: target, ownerType: 'teaching', ownerId: null },
                  state,
                  blocked.ask,
                );
                if (result.kind === 'cancelled') throw new Error(IMPORT_CANCELLED);
                setDropCard({ phase: 'copying', count: paths.length, done: i + 1 });
              }
            },
            false,
          );
          importing.active = false;
          await dropDeps.current.relist();
          if (ok) {
            setToast({ kind: 'success', text: `已复制导入 ${paths.length} 个教学文件` });
            setDropCard({ phase: 'done', count: paths.length, done: paths.length });
            dropTimer.current = setTimeout(() => setDropCard(null), 1200);
          } else {
            setDropCard(null);
          }
        })();
      }),
    );
    return () => {
      stop();
      if (dropTimer.current) clearTimeout(dropTimer.current);
    };
  }, [blocked.ask, setToast]);

  const atRoot = !folder || !root || folder === root;
  const parentFolder = folder && !atRoot ? parentOf(folder) : null;
  const single = selected.length === 1 ? selected[0] : null;
  const noteFile = single && !single.isDirectory ? single : null;
  const recentShown = shownRecent(recent, listing);

  const onNoted = useCallback((id: string) => {
    setLastNoted(id);
    writeLocal(LOCAL_KEYS.teachingLastNoted, id);
  }, []);

  const rowProps = (record: FileRecordView) => ({
    onPointerDown: (e: ReactPointerEvent) => drag.onRowPointerDown(e, record.id),
    onClick: (e: ReactMouseEvent) => {
      if (drag.clickEndsDrag()) return;
      select(record, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
    },
    onDoubleClick: () => openRecord(record),
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      if (!selection.ids.includes(record.id)) setSelection({ ids: [record.id], anchor: record.id });
      setMenu({ x: e.clientX, y: e.clientY });
    },
    onKeyDown: (e: ReactKeyboardEvent) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        openRecord(record);
      }
    },
  });

  return (
    <section className="teaching-page">
      <header className="teaching-page__head">
        <div>
          <h1 className="section-frame__title">教学资料</h1>
          <p className="section-frame__subtitle">文件保存在您电脑的工作区「教学」目录中，用本机 Word / PPT / WPS 打开。</p>
        </div>
        <FileMenus disabled={busy} onImport={startImport} onNew={createNew} />
      </header>

      <div className="teaching-toolbar">
        <button
          type="button"
          className="button teaching-toolbar__up"
          disabled={atRoot}
          onClick={() => parentFolder && setFolder(parentFolder)}
          {...(parentFolder && parentFolder !== folder ? { 'data-drop-folder': parentFolder, 'data-drop-name': '上一级' } : {})}
        >
          ← 上一级
        </button>
        <span className="teaching-toolbar__path" title={folder ?? undefined}>
          {folder ?? '未设置工作区'}
        </span>
        <button
          type="button"
          className="button teaching-toolbar__reveal"
          disabled={!folder || busy}
          onClick={() => folder && void act('在资源管理器中打开', () => invoke('reveal_file_in_explorer', { filePath: folder }), false)}
        >
          在资源管理器中打开
        </button>
      </div>

      <div className="teaching-columns">
        <div className="teaching-list" tabIndex={0} onKeyDown={onListKey} aria-label="教学资料列表">
          {!workspace ? (
            <div className="teaching-empty">
              <img src="/teaching-assets/empty-folder-hero.svg" alt="" />
              <h2>请先设置工作区</h2>
              <p>设置主工作区后，教学资料会保存在本地工作区的「教学」目录中。</p>
            </div>
          ) : listing.length === 0 ? (
            <div className="teaching-empty">
              <img src="/teaching-assets/empty-folder-hero.svg" alt="" />
              <h2>这里还没有教学资料</h2>
              <p>拖拽文件到此处，或从下方按钮开始创建。文件会保存在当前路径下。</p>
              <FileMenus disabled={busy} onImport={startImport} onNew={createNew} />
            </div>
          ) : (
            <table className="file-table">
              <FileListHead />
              <tbody>
                {shown.map((record) => {
                  const isSelected = selection.ids.includes(record.id);
                  const isCut = clipboard?.mode === 'cut' && clipboard.records.some((r) => r.id === record.id);
                  return (
                    <tr
                      key={record.id}
                      className={`file-row${isSelected ? ' is-selected' : ''}${isCut ? ' is-cut' : ''}${
                        drag.drag && record.isDirectory && drag.drag.targetPath === record.absolutePath ? ' is-drop-target' : ''
                      }`}
                      tabIndex={0}
                      aria-selected={isSelected}
                      data-record-id={record.id}
                      {...(record.isDirectory ? { 'data-drop-folder': record.absolutePath, 'data-drop-name': record.fileName } : {})}
                      {...rowProps(record)}
                    >
                      <td>
                        <span className="file-row__name">
                          <img
                            className={fileKind(record) === 'image' ? 'file-row__thumb' : 'file-row__icon'}
                            src={fileKind(record) === 'image' ? convertFileSrc(record.absolutePath) : fileIcon(record)}
                            alt=""
                            draggable={false}
                          />
                          <span>{displayName(record)}</span>
                        </span>
                      </td>
                      <td>{monthDayTime(record.modifiedAtFs)}</td>
                      <td>{typeLabel(record)}</td>
                      <td>{sizeText(record)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
          {listing.length > shownRows ? (
            <button type="button" className="button teaching-more" onClick={() => setShownRows((n) => n + PAGE_ROWS)}>
              显示更多（还有 {listing.length - shownRows} 项）
            </button>
          ) : null}
        </div>

        <aside className="teaching-side">
          <section className="teaching-card">
            <h2 className="teaching-card__title">预览</h2>
            <FilePreviewPanel
              files={selected}
              folderCount={folderCount}
              onOpen={(item) => {
                const record = listing.find((r) => r.absolutePath === item.absolutePath);
                if (record) openRecord(record);
              }}
              emptyHint="单击文件可预览；按住 Ctrl 或 Shift 可多选。"
            />
          </section>
          {noteFile ? <ClassNotes file={noteFile} onNoted={onNoted} /> : null}
          <p className="teaching-side__hint">单击选中文件写备注；双击用本机软件打开。备注按文件保存，可多条。</p>
        </aside>
      </div>

      <section className="teaching-card teaching-recent">
        <div className="teaching-recent__head">
          <h2 className="teaching-card__title">最近使用</h2>
          <p>继续上次处理过的教学资料 · 单击查看备注，双击打开</p>
        </div>
        {recentShown.length === 0 ? (
          <p className="teaching-recent__empty">打开或选中文件后，会显示在这里。</p>
        ) : (
          <ul className="teaching-recent__list">
            {recentShown.map((record) => (
              <li key={record.id}>
                <button
                  type="button"
                  className="teaching-recent__item"
                  onClick={() => setSelection({ ids: [record.id], anchor: record.id })}
                  onDoubleClick={() => openRecord(record)}
                >
                  <img src={fileIcon(record)} alt="" />
                  <span className="teaching-recent__name">{displayName(record)}</span>
                  <span className="teaching-recent__chip">{typeLabel(record)}</span>
                  <span className="teaching-recent__time">{recentTime(record.modifiedAtFs, new Date())}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      {menu ? (
        <div className="file-context-menu" role="menu" style={{ left: menu.x, top: menu.y }} onPointerDown={(e) => e.stopPropagation()}>
          {(
            [
              ['打开', selected.length === 1, () => single && openRecord(single)],
              ['剪切', selected.length > 0, () => copyToClipboard('cut')],
              ['复制', selected.length > 0, () => copyToClipboard('copy')],
              ['粘贴', clipboard !== null, () => void paste()],
              ['重命名', selected.length === 1, () => single && setNameDialog({ kind: 'rename', record: single })],
              ['删除', selected.length > 0, () => void deleteSelected()],
            ] as const
          )
            .filter(([label, enabled]) => (label === '打开' || label === '重命名' ? enabled : true))
            .map(([label, enabled, run]) => (
              <button
                key={label}
                type="button"
                role="menuitem"
                className="file-menu__item"
                disabled={!enabled}
                onClick={() => {
                  setMenu(null);
                  run();
                }}
              >
                {label}
              </button>
            ))}
        </div>
      ) : null}

      {drag.label}

      {dropCard ? (
        <div className="drop-card" role="status">
          {dropCard.phase === 'hover' ? (
            <p className="drop-card__title">释放鼠标即可复制导入</p>
          ) : (
            <>
              <p className="drop-card__title">{dropCard.phase === 'done' ? '已复制导入' : '正在复制教学文件'}</p>
              <p className="drop-card__count">
                {dropCard.count} 个文件 · {dropCard.done}/{dropCard.count}
              </p>
              <div
                className="drop-card__bar"
                role="progressbar"
                aria-label="文件导入进度"
                aria-valuemin={0}
                aria-valuemax={dropCard.count}
                aria-valuenow={dropCard.done}
              >
                <span style={{ width: `${dropCard.count > 0 ? (dropCard.done / dropCard.count) * 100 : 0}%` }} />
              </div>
            </>
          )}
        </div>
      ) : null}

      {nameDialog && folder ? (
        <NameDialogView
          dialog={nameDialog}
          onClose={() => setNameDialog(null)}
          onSubmit={async (name) => {
            const ok =
              nameDialog.kind === 'folder'
                ? await act('新建文件夹', () => invoke('directory_create', { targetDirectory: folder, name: name.trim() }))
                : await act('重命名', () =>
                    invoke('file_rename', { recordId: nameDialog.record.id, newName: name.trim(), conflict: 'auto_rename' }),
                  );
            if (ok) setNameDialog(null);
            await relist();
          }}
        />
      ) : null}

      {importKind ? (
        <ImportChoiceDialog
          title="导入教学资料"
          sourceKind={importKind}
          onClose={() => setImportKind(null)}
          onSelected={(mode, paths) => runImport(mode, paths)}
        />
      ) : null}

      <TransferQuestions kicker="教学资料" blocked={blocked} sameName={sameName} />
    </section>
  );
}

function NameDialogView({
  dialog,
  onClose,
  onSubmit,
}: {
  dialog: NameDialog;
  onClose: () => void;
  onSubmit: (name: string) => Promise<void>;
}) {
  const isFolder = dialog.kind === 'folder';
  const [name, setName] = useState(isFolder ? '' : dialog.record.fileName);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    if (!isFolder) input.current?.select();
  }, [isFolder]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const submit = () => {
    const problem = checkName(name, isFolder ? 'folder' : 'rename');
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    void onSubmit(name);
  };
  return (
    <KickerDialog kicker="教学资料" title={isFolder ? '新建文件夹' : '重命名'} onClose={onClose} onBackdrop={onClose}>
      <form
        className="name-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="name-form__field">
          <span>{isFolder ? '文件夹名称' : '新名称'}</span>
          <input
            ref={input}
            value={name}
            placeholder={isFolder ? '例如：课件、教案、练习' : '输入新名称'}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        {error ? (
          <p className="name-form__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="file-dialog__actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary">
            {isFolder ? '创建' : '确定'}
          </button>
        </div>
      </form>
    </KickerDialog>
  );
}

function ClassNotes({ file, onNoted }: { file: FileRecordView; onNoted: (id: string) => void }) {
  const { busy, act, setToast } = useShell();
  const [cards, setCards] = useState<NoteCard[] | null>(null);
  const request = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++request.current;
    try {
      const list = await invoke<AnnotationRecord[]>('annotation_list', { targetType: 'file', targetId: file.id });
      if (ticket === request.current) setCards(noteCards(Array.isArray(list) ? list : []));
    } catch {
      if (ticket === request.current) setCards(noteCards([]));
    }
  }, [file.id]);

  useEffect(() => {
    setCards(null);
    void load();
  }, [load]);

  const edit = (key: string, content: string) =>
    setCards((list) => (list ?? []).map((c) => (c.key === key ? { ...c, content, dirty: true } : c)));

  const save = async (card: NoteCard) => {
    if (card.content.trim() === '') {
      setToast({ kind: 'info', text: '备注内容不能为空' });
      return;
    }
    const ok = card.id
      ? await act('更新备注', () => invoke('annotation_update', { id: card.id, content: card.content, occurredAt: new Date().toISOString() }), false)
      : await act(
          '添加备注',
          () => invoke('annotation_create', { targetType: 'file', targetId: file.id, content: card.content, occurredAt: null }),
          false,
        );
    if (!ok) return;
    onNoted(file.id);
    await load();
    setToast({ kind: 'success', text: '备注已保存' });
  };

  const remove = async (card: NoteCard) => {
    if (!card.id) {
      setCards((list) => {
        const rest = (list ?? []).filter((c) => c.key !== card.key);
        return rest.length > 0 ? rest : [newNoteCard()];
      });
      return;
    }
    if (!window.confirm('删除这条备注？')) return;
    await act('删除备注', () => invoke('annotation_delete', { id: card.id }), false);
    await load();
  };

  return (
    <section className="teaching-card teaching-notes">
      <div className="teaching-notes__head">
        <h2 className="teaching-card__title">上课备注</h2>
        <button
          type="button"
          className="teaching-notes__add"
          aria-label="添加备注"
          title="添加一条备注"
          onClick={() => setCards((list) => [newNoteCard(), ...(list ?? [])])}
        >
          +
        </button>
      </div>
      {cards === null ? (
        <p className="teaching-notes__loading">正在加载备注…</p>
      ) : (
        cards.map((card) => (
          <div key={card.key} className="note-card">
            <p className="note-card__time">{card.occurredAt ? monthDayTime(card.occurredAt) : card.id ? '已保存' : '新备注'}</p>
            <textarea
              value={card.content}
              placeholder="例如：八(1)班上到第三课时；八(2)班已上完"
              aria-label="备注内容"
              onChange={(e) => edit(card.key, e.target.value)}
            />
            <div className="note-card__actions">
              <button type="button" className="button button--primary" disabled={!card.dirty || busy} onClick={() => void save(card)}>
                保存
              </button>
              <button type="button" className="button" onClick={() => void remove(card)}>
                {card.id ? '删除' : '取消'}
              </button>
            </div>
          </div>
        ))
      )}
    </section>
  );
}
