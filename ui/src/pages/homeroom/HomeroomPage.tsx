// The homeroom workspace: loads the homeroom document of the open workspace, keeps it
// as the one state of all homeroom pages, saves every change automatically and takes
// in changes of the copilot and of phones. A module of its own, loaded on first visit.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { SectionFrame } from '../../shell/SectionFrame';
import { useShell } from '../../shell/ShellContext';
import { listen } from '../../shell/bridge';
import { saveExportFile } from '../../shell/exportFile';
import {
  HOMEROOM_CHANGED_EVENT,
  backupDocument,
  classLabel,
  homeroomStore,
  mergeHomeroomDocuments,
  openClasses,
  replaceClass,
  restoreBackup,
  type HomeroomClass,
  type HomeroomDocument,
} from '../../documents/homeroom';
import { HomeroomContext, type HomeroomContextValue, type NoticeKind } from './HomeroomContext';
import { ClassFormDialog, ClassManagerDialog, defaultClassForm, formOfClass } from './ClassDialogs';
import {
  AutoSaver,
  HOMEROOM_PAGES,
  addClass,
  archiveClass,
  deleteClass,
  editClass,
  failureMessage,
  loadPageOrder,
  movePage,
  restoreClass,
  saveStatusText,
  storePageOrder,
  workspaceRoom,
  type HomeroomView,
  type SaveStatus,
} from './workspaceOps';
import RosterPage from './RosterPage';
import SeatingPage from './SeatingPage';
import LedgerPage from './LedgerPage';
import ToolsPage from './ToolsPage';
import SchedulePage from './SchedulePage';
import MemoriesPage from './MemoriesPage';
import MaterialsPage from './MaterialsPage';
import './homeroom.css';

// The pages this workspace offers, in their default order.
const PAGE_COMPONENTS: Partial<Record<HomeroomView, () => ReactNode>> = {
  overview: () => <MaterialsPage />,
  students: () => <RosterPage />,
  seating: () => <SeatingPage />,
  schedule: () => <SchedulePage />,
  tools: () => <ToolsPage />,
  events: () => <LedgerPage />,
  memories: () => <MemoriesPage />,
};
const AVAILABLE = HOMEROOM_PAGES.filter((p) => PAGE_COMPONENTS[p.id]);
const FIRST_VIEW: HomeroomView = AVAILABLE.some((p) => p.id === 'overview') ? 'overview' : AVAILABLE[0]!.id;

type ClassDialog = { kind: 'new'; fromBar: boolean } | { kind: 'edit'; classId: string } | { kind: 'manage' } | null;

export default function HomeroomPage() {
  const shell = useShell();
  const { workspace, profileSummary, setToast, setWorkspaceDialog } = shell;
  const workspaceId = workspace?.id ?? null;
  const nickname = profileSummary?.nickname?.trim() || '';

  const [doc, setDoc] = useState<HomeroomDocument | null>(null);
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const [loadError, setLoadError] = useState('');
  const [view, setViewState] = useState<HomeroomView>(FIRST_VIEW);
  const [opened, setOpened] = useState<Set<HomeroomView>>(() => new Set([FIRST_VIEW]));
  const [busy, setBusy] = useState(false);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>('idle');
  const [lastSavedAt, setLastSavedAt] = useState<Date | null>(null);
  const [saveError, setSaveError] = useState('');
  const [dialog, setDialog] = useState<ClassDialog>(null);
  const [order, setOrder] = useState<HomeroomView[]>(() => loadPageOrder());
  const suppressSave = useRef(false);
  // The document being written by our own save, while its change event is dispatched.
  const ownSave = useRef<HomeroomDocument | null>(null);
  const docRef = useRef<HomeroomDocument | null>(null);
  docRef.current = doc;
  const workspaceRef = useRef(workspaceId);
  workspaceRef.current = workspaceId;
  const fileInput = useRef<HTMLInputElement>(null);

  const notify = useCallback((kind: NoticeKind, text: string) => setToast({ kind, text }), [setToast]);

  const saver = useMemo(
    () =>
      new AutoSaver<{ doc: HomeroomDocument; workspaceId: string }>(
        async ({ doc: d, workspaceId: w }) => {
          // A document loaded for one workspace is never saved into another.
          if (w !== workspaceRef.current) return;
          ownSave.current = d;
          try {
            await homeroomStore.save(d);
          } finally {
            ownSave.current = null;
          }
        },
        (status, error) => {
          setSaveStatus(status);
          if (status === 'saved') {
            setLastSavedAt(new Date());
            setSaveError('');
          }
          if (status === 'error') setSaveError(failureMessage(error));
        },
      ),
    [],
  );
  useEffect(() => () => saver.cancel(), [saver]);

  const teacherName = nickname || '老师';

  // Loading for the open workspace and the teacher's name.
  useEffect(() => {
    saver.cancel();
    setDoc(null);
    setLoadedFor(null);
    setLoadError('');
    setSaveStatus('idle');
    if (!workspaceId) return undefined;
    let gone = false;
    homeroomStore.load(teacherName).then(
      (loaded) => {
        if (gone) return;
        suppressSave.current = true;
        setDoc(loaded);
        setLoadedFor(workspaceId);
        setSaveStatus('saved');
        setLastSavedAt(new Date());
      },
      (e: unknown) => {
        if (!gone) setLoadError(failureMessage(e));
      },
    );
    return () => {
      gone = true;
    };
  }, [workspaceId, teacherName, saver]);

  // The copilot and our own saves announce changes of the stored document.
  useEffect(() => {
    if (!workspaceId) return undefined;
    const reload = () => {
      // After our own save the stored document replaces the held one only while nothing
      // changed since: a reload must not undo edits made while the save was under way.
      const saved = ownSave.current;
      homeroomStore.load(teacherName).then(
        (loaded) => {
          if (workspaceRef.current !== workspaceId) return;
          if (saved && docRef.current !== saved) return;
          suppressSave.current = true;
          setDoc(loaded);
          setLoadedFor(workspaceId);
        },
        () => undefined,
      );
    };
    window.addEventListener(HOMEROOM_CHANGED_EVENT, reload);
    return () => window.removeEventListener(HOMEROOM_CHANGED_EVENT, reload);
  }, [workspaceId, teacherName]);

  // Phones change records: merged into the held document, then saved.
  useEffect(() => {
    if (!workspaceId) return undefined;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen<unknown>('mobile-sync-changed', (e) => {
      if (e.payload !== 'data') return;
      homeroomStore.load(teacherName).then(
        (stored) => {
          if (workspaceRef.current !== workspaceId) return;
          setDoc((held) => (held ? mergeHomeroomDocuments(held, stored) : stored));
          setLoadedFor(workspaceId);
          setLastSavedAt(new Date());
          notify('success', '手机班务记录已同步');
        },
        (err: unknown) => notify('error', `手机班务刷新失败：${failureMessage(err)}`),
      );
    }).then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [workspaceId, teacherName, notify]);

  // The automatic save of every change after the first one that follows a load.
  useEffect(() => {
    if (!doc || !workspaceId || loadedFor !== workspaceId) return;
    if (suppressSave.current) {
      suppressSave.current = false;
      return;
    }
    saver.changed({ doc, workspaceId });
  }, [doc, loadedFor, workspaceId, saver]);

  const room = workspaceRoom(doc);

  const setState = useCallback((update: (d: HomeroomDocument) => HomeroomDocument) => {
    setDoc((d) => (d ? update(d) : d));
  }, []);

  const updateRoom = useCallback((update: (r: HomeroomClass) => HomeroomClass) => {
    setDoc((d) => {
      const current = workspaceRoom(d);
      if (!d || !current) return d;
      return replaceClass(d, update(current));
    });
  }, []);

  const runAction = useCallback(
    async (label: string, operation: () => Promise<unknown> | unknown, silent = false) => {
      setBusy(true);
      if (!silent) notify('info', `${label}…`);
      try {
        await operation();
        if (!silent) notify('success', `${label}完成`);
        return true;
      } catch (e) {
        notify('error', `${label}失败：${failureMessage(e)}`);
        return false;
      } finally {
        setBusy(false);
      }
    },
    [notify],
  );

  const setView = useCallback((next: HomeroomView) => {
    setViewState(next);
    setOpened((s) => (s.has(next) ? s : new Set([...s, next])));
  }, []);

  const retrySave = useCallback(() => {
    const d = docRef.current;
    if (d && workspaceRef.current) void saver.now({ doc: d, workspaceId: workspaceRef.current });
  }, [saver]);

  const context: HomeroomContextValue | null = doc
    ? {
        state: doc,
        room,
        view,
        busy: busy || shell.busy,
        saveStatus,
        lastSavedAt,
        saveError,
        workspace,
        setView,
        setState,
        updateRoom,
        runAction,
        notify,
        retrySave,
      }
    : null;

  // ---- class management ----

  const createFromForm = (form: Parameters<typeof addClass>[1]) => {
    setDoc((d) => addClass(d, form));
    if (!loadedFor && workspaceId) setLoadedFor(workspaceId);
    setDialog(null);
    setView(FIRST_VIEW);
    notify('success', '班级已创建，可以开始整理资料与名单');
  };

  const archive = (c: HomeroomClass) => {
    if (!doc) return;
    if (!window.confirm('归档后该班级将从默认列表隐藏，数据仍可恢复。是否继续？')) return;
    const next = archiveClass(doc, c.id);
    if (!next) {
      notify('info', '至少保留一个在用班级；请先新建班级再归档。');
      return;
    }
    setDoc(next);
    notify('success', '班级已归档');
  };

  const restore = (c: HomeroomClass) => {
    setDoc((d) => (d ? restoreClass(d, c.id) : d));
    notify('success', '班级已恢复');
  };

  const remove = (c: HomeroomClass) => {
    if (!doc) return;
    if (!window.confirm('将永久删除该归档班级及其名单、座位与班务数据，且不可恢复。是否继续？')) return;
    const next = deleteClass(doc, c.id);
    if (!next) return;
    setDoc(next);
    notify('success', '归档班级已永久删除');
  };

  const exportBackup = () => {
    if (!doc || !room) return;
    void runAction('导出 JSON 备份', () =>
      saveExportFile(`${room.grade}${room.className}_班主任备份.json`, [{ name: 'JSON 数据', extensions: ['json'] }], backupDocument(doc)),
    );
  };

  const restoreFromFile = async (file: File) => {
    try {
      const text = await file.text();
      const restored = restoreBackup(text, nickname || room?.teacherName || '老师');
      if (!window.confirm('恢复备份会覆盖当前全部班主任数据。是否继续？')) return;
      setDoc(restored);
      if (workspaceId) setLoadedFor(workspaceId);
      notify('success', '班主任数据备份已恢复');
    } catch (e) {
      const message = e instanceof Error && e.message.trim() !== '' ? failureMessage(e) : '文件格式错误';
      notify('error', `恢复失败：${message}`);
    }
  };

  // ---- sub-navigation drag ----

  const drag = useRef<{ id: HomeroomView; x: number; y: number; active: boolean; target: HomeroomView | null } | null>(null);
  const swallowClick = useRef(false);
  const [dragView, setDragView] = useState<{ dragging: HomeroomView | null; target: HomeroomView | null }>({
    dragging: null,
    target: null,
  });
  const navRefs = useRef(new Map<HomeroomView, HTMLButtonElement>());
  const visibleOrder = order.filter((id) => PAGE_COMPONENTS[id]);

  const nearest = (x: number, y: number): HomeroomView | null => {
    let best: HomeroomView | null = null;
    let bestD = Infinity;
    for (const [id, el] of navRefs.current) {
      const r = el.getBoundingClientRect();
      const d = Math.hypot(r.left + r.width / 2 - x, r.top + r.height / 2 - y);
      if (d < bestD) {
        bestD = d;
        best = id;
      }
    }
    return best;
  };

  // ---- rendering ----

  if (!workspace) {
    return (
      <SectionFrame title="班主任">
        <div className="hr-empty-card">
          <h2>班主任工作台需要本地工作区</h2>
          <p>学生名单、座位方案和班务数据保存在当前工作区的本地数据库中，不上传云端。</p>
          <button type="button" className="button button--primary" onClick={() => setWorkspaceDialog(true)}>
            设置工作区
          </button>
        </div>
      </SectionFrame>
    );
  }

  if (!doc) {
    return (
      <SectionFrame title="班主任">
        <p className={loadError ? 'hr-load-error' : 'section-loading'} role={loadError ? 'alert' : undefined}>
          {loadError ? `班主任数据读取失败：${loadError}` : '正在读取班主任数据…'}
        </p>
      </SectionFrame>
    );
  }

  const open = openClasses(doc);
  const isBusy = busy || shell.busy;
  const barTeacher = nickname || room?.teacherName || '老师';
  const editing = dialog?.kind === 'edit' ? doc.classes.find((c) => c.id === dialog.classId) : undefined;

  return (
    <HomeroomContext.Provider value={context}>
      <div className="hr-workspace">
        <header className="hr-bar">
          <div className="hr-bar__class">
            <h1 className="hr-bar__title">班主任工作台</h1>
            {room ? (
              <select
                aria-label="当前班级"
                className="hr-bar__select"
                value={room.id}
                onChange={(e) => {
                  const id = e.target.value;
                  setDoc((d) => (d ? { ...d, activeClassId: id } : d));
                }}
              >
                {open.map((c) => (
                  <option key={c.id} value={c.id}>
                    {classLabel(c)}
                  </option>
                ))}
              </select>
            ) : null}
            {room ? <span className="hr-chip">本地数据库 · {room.students.length}名学生</span> : null}
          </div>
          <div className="hr-bar__actions">
            <span className={`hr-save hr-save--${saveStatus}`} role="status">
              {saveStatusText(saveStatus, lastSavedAt, saveError)}
            </span>
            {saveStatus === 'error' ? (
              <button type="button" className="button hr-button--small" onClick={retrySave}>
                重新尝试
              </button>
            ) : null}
            <button type="button" className="button hr-button--small" onClick={() => setDialog({ kind: 'manage' })}>
              管理班级
            </button>
            <button
              type="button"
              className="button button--primary hr-button--small"
              onClick={() => setDialog({ kind: 'new', fromBar: true })}
            >
              新建班级
            </button>
          </div>
        </header>

        {!room ? (
          <div className="hr-empty-card">
            <h2>开始管理你的班级</h2>
            <p>当前工作区还没有班级。请先新建班级，年级与班级均可按实际情况填写。</p>
            <button type="button" className="button button--primary" onClick={() => setDialog({ kind: 'new', fromBar: false })}>
              新建班级
            </button>
          </div>
        ) : (
          <>
            <nav className="hr-nav" aria-label="班主任页面">
              {visibleOrder.map((id) => {
                const page = HOMEROOM_PAGES.find((p) => p.id === id)!;
                const classes = ['hr-nav__item'];
                if (id === view) classes.push('is-current');
                if (dragView.dragging === id) classes.push('is-dragging');
                if (dragView.target === id && dragView.dragging !== id) classes.push('is-drop-target');
                return (
                  <button
                    key={id}
                    type="button"
                    data-drag-scope="homeroom-navigation"
                    ref={(el) => {
                      if (el) navRefs.current.set(id, el);
                      else navRefs.current.delete(id);
                    }}
                    className={classes.join(' ')}
                    aria-current={id === view ? 'page' : undefined}
                    title="按住鼠标拖动调整位置"
                    onPointerDown={(e) => {
                      if (e.button !== 0) return;
                      swallowClick.current = false;
                      drag.current = { id, x: e.clientX, y: e.clientY, active: false, target: null };
                    }}
                    onPointerMove={(e) => {
                      const d = drag.current;
                      if (!d) return;
                      if (!d.active) {
                        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < 6) return;
                        d.active = true;
                        e.currentTarget.setPointerCapture?.(e.pointerId);
                      }
                      d.target = nearest(e.clientX, e.clientY);
                      setDragView({ dragging: d.id, target: d.target });
                    }}
                    onPointerUp={() => {
                      const d = drag.current;
                      drag.current = null;
                      setDragView({ dragging: null, target: null });
                      if (!d || !d.active) return;
                      swallowClick.current = true;
                      if (d.target && d.target !== d.id) {
                        const next = movePage(order, d.id, d.target);
                        setOrder(next);
                        storePageOrder(next);
                      }
                    }}
                    onPointerCancel={() => {
                      drag.current = null;
                      setDragView({ dragging: null, target: null });
                    }}
                    onClick={() => {
                      if (swallowClick.current) {
                        swallowClick.current = false;
                        return;
                      }
                      setView(id);
                    }}
                  >
                    {page.label}
                  </button>
                );
              })}
            </nav>
            <div className="hr-pages">
              {AVAILABLE.filter((p) => opened.has(p.id)).map((p) => (
                <div key={p.id} className="hr-page" hidden={p.id !== view} aria-hidden={p.id !== view}>
                  {PAGE_COMPONENTS[p.id]!()}
                </div>
              ))}
            </div>
          </>
        )}

        <aside className="hr-local">
          <div>
            <strong>本地保存</strong>
            <p>数据在本机工作区数据库中，不上传云端，并随完整备份一起保存。</p>
          </div>
          <div className="hr-row-actions">
            <button type="button" className="button hr-button--small" onClick={exportBackup} disabled={isBusy || !room}>
              数据备份
            </button>
            <button type="button" className="button hr-button--small" onClick={() => fileInput.current?.click()} disabled={isBusy}>
              恢复备份
            </button>
            <input
              ref={fileInput}
              type="file"
              accept=".json,application/json"
              hidden
              data-testid="homeroom-restore-input"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) void restoreFromFile(file);
              }}
            />
          </div>
        </aside>
      </div>

      {dialog?.kind === 'new' ? (
        <ClassFormDialog
          title="新建班级"
          initial={defaultClassForm(dialog.fromBar ? barTeacher : nickname || '老师')}
          submitLabel="创建班级"
          onSubmit={createFromForm}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {editing ? (
        <ClassFormDialog
          title="编辑班级"
          initial={formOfClass(editing)}
          submitLabel="保存修改"
          onSubmit={(form) => {
            setDoc((d) => (d ? editClass(d, editing.id, form) : d));
            setDialog({ kind: 'manage' });
            notify('success', '班级信息已更新');
          }}
          onClose={() => setDialog({ kind: 'manage' })}
        />
      ) : null}
      {dialog?.kind === 'manage' ? (
        <ClassManagerDialog
          classes={doc.classes}
          busy={isBusy}
          onEdit={(c) => setDialog({ kind: 'edit', classId: c.id })}
          onArchive={archive}
          onRestore={restore}
          onDelete={remove}
          onCreate={() => setDialog({ kind: 'new', fromBar: false })}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </HomeroomContext.Provider>
  );
}
