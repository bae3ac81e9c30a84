// 首页: the class's materials folder in the workspace, with a one-click folder
// structure and a file list over it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Dialog } from '../../shell/Dialog';
import { invoke, listen, onDragDropEvent, type UnlistenFn } from '../../shell/bridge';
import { joinPath, separatorOf, trimTrailingSeparators } from '../../shell/paths';
import { addRecentArtifact } from '../../documents/homeroom';
import { ImportChoiceDialog, BlockedItemDialog, SameNameDialog, type SameNameQuestion, type SourceKind } from '../files/FileDialogs';
import { FileMenus, type NewItemKind } from '../files/FileMenus';
import { FileListHead } from '../files/FileListHead';
import { FilePreviewPanel } from '../files/FilePreviewPanel';
import { activeOnly, displayName, fileIcon, sizeText, sortForListing, typeLabel, type FileRecordView } from '../files/fileKinds';
import { IMPORT_CANCELLED, importOneSource, importSources, newSkipState, type BlockedChoice, type BlockedItem, type ImportMode } from '../files/importSources';
import { dropRefused, transferAndReport, type ConflictAnswer } from '../files/transferRecords';
import { useAsk } from '../files/useAsk';
import { useRowDrag } from '../files/useRowDrag';
import { followWindowDrop } from '../files/windowDrop';
import { useHomeroom } from './HomeroomContext';
import { FOLDER_STRUCTURES, HOMEROOM_FOLDER, classFolderPath, folderNameProblem, holdsStructure, nextCustomFolder, parentOf, type StructureId } from './materials';
import { failureMessage } from './workspaceOps';

const PAGE = 150;
const OWNER = 'homeroom';

function modified(r: FileRecordView): string {
  const d = r.modifiedAtFs ? new Date(r.modifiedAtFs) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleString('zh-CN', { hourCycle: 'h23' }) : '—';
}

export default function MaterialsPage() {
  const { room, workspace, view, updateRoom, setState, runAction, notify, busy } = useHomeroom();
  const root = workspace?.rootPath ?? '';
  const classDir = room && root ? classFolderPath(root, room) : '';
  const [dir, setDir] = useState(classDir);
  const [entries, setEntries] = useState<FileRecordView[]>([]);
  const [listError, setListError] = useState('');
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(PAGE);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ record: FileRecordView; x: number; y: number } | null>(null);
  const [importing, setImporting] = useState<SourceKind | null>(null);
  const [naming, setNaming] = useState<{ kind: 'folder' } | { kind: 'rename'; record: FileRecordView } | null>(null);
  const blocked = useAsk<BlockedItem, BlockedChoice>();
  const sameName = useAsk<SameNameQuestion, ConflictAnswer>();
  const [dropCard, setDropCard] = useState<{ phase: 'hover' | 'copying' | 'done'; count: number } | null>(null);
  const ready = room?.resourcesFolderReady === true;

  const list = useCallback(
    async (path: string) => {
      if (!path) return;
      try {
        const children = await invoke<FileRecordView[]>('file_list_children', { directory: path });
        setEntries(children);
        setListError('');
        return children;
      } catch (e) {
        setListError(failureMessage(e));
        return undefined;
      }
    },
    [],
  );

  // The class folder exists whenever the page is shown for a class.
  useEffect(() => {
    if (!room || !root) return;
    let gone = false;
    const sep = separatorOf(root);
    const base = trimTrailingSeparators(root, sep);
    const prepare = async () => {
      await invoke('directory_create', { targetDirectory: base, name: HOMEROOM_FOLDER }).catch(() => undefined);
      await invoke('directory_create', { targetDirectory: joinPath(sep, base, HOMEROOM_FOLDER), name: classDir.slice(classDir.lastIndexOf(sep) + 1) }).catch(() => undefined);
      if (gone) return;
      setDir(classDir);
      setLimit(PAGE);
      const children = await list(classDir);
      if (!gone && children && !room.resourcesFolderReady && holdsStructure(activeOnly(children))) {
        updateRoom((r) => (r.id === room.id ? { ...r, resourcesFolderReady: true } : r));
      }
    };
    void prepare();
    return () => {
      gone = true;
    };
    // The folder follows the class and its naming fields.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room?.id, room?.schoolYear, room?.semester, room?.grade, room?.className, root]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('p0-file-system-changed', () => void list(dir)).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [dir, list]);

  const askSameName = sameName.ask;
  const runTransfer = useCallback(
    async (records: FileRecordView[], destDir: string, mode: 'move' | 'copy') => {
      await transferAndReport(
        invoke,
        { sources: records, destDir, mode, askConflict: (fileName, folderName) => askSameName({ fileName, folderName }) },
        { relist: () => list(dir), note: notify, failure: failureMessage },
      );
    },
    [askSameName, dir, list, notify],
  );

  const drag = useRowDrag<FileRecordView>({
    itemsFor: (rowId) => {
      const pressed = entries.find((r) => r.id === rowId);
      if (!pressed) return [];
      setSelected(rowId);
      return [pressed];
    },
    nameOf: (r) => r.fileName,
    onDrop: (items, target, copy) => {
      if (dropRefused(items, target)) {
        notify('info', '不能移动到该文件夹');
        return;
      }
      void runTransfer(items, target, copy ? 'copy' : 'move');
    },
  });

  // Files dropped on the window while this page is shown are copied into the folder.
  const dropDeps = useRef({ busy, dir, shownNow: view === 'overview' && ready, list, runAction, notify, ownerId: room?.id ?? null });
  dropDeps.current = { busy, dir, shownNow: view === 'overview' && ready, list, runAction, notify, ownerId: room?.id ?? null };
  const blockedAsk = blocked.ask;
  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    let copying = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    onDragDropEvent((e) => {
      const d = dropDeps.current;
      if (!d.shownNow || copying) return;
      const paths = followWindowDrop(e, d.busy, setDropCard);
      if (!paths) return;
      const target = d.dir;
      copying = true;
      setDropCard({ phase: 'copying', count: paths.length });
      void (async () => {
        const ok = await d.runAction(
          '导入班级资料',
          async () => {
            const state = newSkipState();
            for (const sourcePath of paths) {
              const result = await importOneSource(invoke, { mode: 'copy', sourcePath, targetDirectory: target, ownerType: OWNER, ownerId: d.ownerId }, state, blockedAsk);
              if (result.kind === 'cancelled') throw new Error(IMPORT_CANCELLED);
            }
          },
          true,
        );
        copying = false;
        await dropDeps.current.list(dropDeps.current.dir);
        if (ok) {
          d.notify('success', `已复制导入 ${paths.length} 项班级资料`);
          setDropCard({ phase: 'done', count: paths.length });
          timer = setTimeout(() => setDropCard(null), 1200);
        } else {
          setDropCard(null);
        }
      })();
    }).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => undefined,
    );
    return () => {
      gone = true;
      unlisten?.();
      if (timer) clearTimeout(timer);
    };
  }, [blockedAsk]);

  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    const all = sortForListing(activeOnly(entries));
    return q ? all.filter((r) => r.fileName.toLowerCase().includes(q)) : all;
  }, [entries, search]);

  if (!room) return null;
  if (!workspace) return <p className="hr-empty">请先设置本地工作区</p>;

  const enter = (path: string) => {
    setDir(path);
    setLimit(PAGE);
    setSelected(null);
    void list(path);
  };

  const open = async (r: FileRecordView) => {
    if (r.isDirectory) {
      enter(r.absolutePath);
      return;
    }
    try {
      await invoke('open_managed_file_with_system_default', { filePath: r.absolutePath });
    } catch (e) {
      notify('error', `无法打开该文件：${failureMessage(e)}`);
    }
  };

  const createNew = (kind: NewItemKind) => {
    if (kind === 'folder') {
      setNaming({ kind: 'folder' });
      return;
    }
    if (kind === 'text') {
      void runAction('新建文本', async () => {
        await invoke('file_create_text', { targetDirectory: dir, conflict: 'auto_rename', ownerType: OWNER, ownerId: room.id });
        await list(dir);
      });
      return;
    }
    void runAction('新建文件', async () => {
      await invoke('file_create_blank', { targetDirectory: dir, kind, conflict: 'auto_rename', ownerType: OWNER, ownerId: room.id });
      await list(dir);
    });
  };

  const runImport = async (mode: ImportMode, paths: string[]) => {
    setImporting(null);
    let count = 0;
    const ok = await runAction(
      '导入班级资料',
      async () => {
        const summary = await importSources(invoke, { mode, paths, targetDirectory: dir, ownerType: OWNER, ownerId: room.id, ask: blocked.ask });
        if (summary.cancelled) throw new Error('已取消导入');
        count = summary.imported;
        await list(dir);
      },
      true,
    );
    if (ok) notify('success', `已${mode === 'copy' ? '复制' : '移动'}导入 ${count} 项`);
  };

  const remove = (r: FileRecordView) => {
    if (!window.confirm(`删除“${r.fileName}”并移入 Quorvane 回收站？`)) return;
    void runAction('移入回收站', async () => {
      await invoke('file_delete', { recordId: r.id });
      await list(dir);
    });
  };

  const previewItem = shown.find((r) => r.id === selected);

  return (
    <section className="hr-materials" aria-label="班级资料">
      <div className="hr-card">
        <h2>班级资料</h2>
        <p className="hr-muted">管理班级资料。学生名单、座位方案保存在工作区本地数据库中。</p>
      </div>
      {!ready ? (
        <StructureChooser
          busy={busy}
          onCreate={async (folders) => {
            await runAction(
              '创建班级资料文件夹',
              async () => {
                for (const name of folders) await invoke('directory_create', { targetDirectory: classDir, name }).catch(() => undefined);
                updateRoom((r) => ({ ...r, resourcesFolderReady: true }));
                setState((d) =>
                  addRecentArtifact(d, { classId: room.id, kind: 'package', title: '班级资料文件夹', detail: `${folders.length} 个目录已创建` }),
                );
                enter(classDir);
              },
              true,
            );
          }}
        />
      ) : (
        <div className="hr-files">
          <div className="hr-card hr-files__main">
            <div className="hr-toolbar">
              <button
                type="button"
                className="button hr-button--small"
                disabled={dir === classDir}
                data-drop-folder={dir === classDir ? undefined : (parentOf(dir, classDir) ?? undefined)}
                data-drop-name="上一级"
                onClick={() => enter(parentOf(dir, classDir) ?? classDir)}
              >
                ← 上一级
              </button>
              <span className="hr-files__path" title={dir}>
                {dir.slice(classDir.lastIndexOf(separatorOf(classDir)) + 1)}
              </span>
              <FileMenus disabled={busy} onImport={(kind) => setImporting(kind)} onNew={createNew} />
              <button
                type="button"
                className="button hr-button--small"
                onClick={() =>
                  void invoke('reveal_file_in_explorer', { filePath: dir }).catch(() => notify('error', '无法打开资源管理器'))
                }
              >
                在资源管理器中打开
              </button>
              <input className="hr-picker__search" placeholder="搜索当前文件夹" aria-label="搜索当前文件夹" value={search} onChange={(e) => setSearch(e.target.value)} />
            </div>
            {listError ? <p className="hr-load-error">读取班级资料失败：{listError}</p> : null}
            {shown.length === 0 && !listError ? (
              <div className="hr-empty">
                <strong>这里还没有班级资料</strong>
                <p>导入文件或新建文件夹。内容保存在本班资料目录中，与「教学」模块用法一致。</p>
              </div>
            ) : (
              <table className="hr-table hr-table--click">
                <FileListHead />
                <tbody>
                  {shown.slice(0, limit).map((r) => (
                    <tr
                      key={r.id}
                      className={selected === r.id ? 'is-selected' : undefined}
                      data-drop-folder={r.isDirectory ? r.absolutePath : undefined}
                      data-drop-name={r.isDirectory ? r.fileName : undefined}
                      onPointerDown={(e) => drag.onRowPointerDown(e, r.id)}
                      onClick={() => {
                        if (!drag.clickEndsDrag()) setSelected(r.id);
                      }}
                      onDoubleClick={() => void open(r)}
                      onContextMenu={(e) => {
                        e.preventDefault();
                        setSelected(r.id);
                        setMenu({ record: r, x: e.clientX, y: e.clientY });
                      }}
                    >
                      <td>
                        <img className="hr-file-icon" src={fileIcon(r)} alt="" aria-hidden="true" /> {displayName(r)}
                      </td>
                      <td>{modified(r)}</td>
                      <td>{typeLabel(r)}</td>
                      <td>{sizeText(r)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            {shown.length > limit ? (
              <button type="button" className="hr-link" onClick={() => setLimit(limit + PAGE)}>
                显示更多（还有 {shown.length - limit} 项）
              </button>
            ) : null}
          </div>
          <aside className="hr-card hr-files__preview">
            <h3>预览</h3>
            <FilePreviewPanel files={previewItem ? [previewItem] : []} onOpen={() => previewItem && void open(previewItem)} />
          </aside>
        </div>
      )}

      {drag.label}
      {dropCard ? (
        <div className="hr-drop-card" role="status">
          <strong>{dropCard.phase === 'hover' ? '释放鼠标即可复制导入' : dropCard.phase === 'copying' ? '正在复制完整内容…' : '班级资料复制完成'}</strong>
          <span>{dropCard.count}项（文件夹会连同内部全部内容复制）</span>
        </div>
      ) : null}
      {sameName.question ? (
        <SameNameDialog kicker="班级资料" fileName={sameName.question.fileName} folderName={sameName.question.folderName} onAnswer={sameName.answer} />
      ) : null}
      {menu ? (
        <div className="hr-context-backdrop" onPointerDown={() => setMenu(null)} onContextMenu={(e) => e.preventDefault()}>
          <div className="hr-context" role="menu" style={{ left: menu.x, top: menu.y }} onPointerDown={(e) => e.stopPropagation()}>
            {(
              [
                ['打开', () => void open(menu.record)],
                ['重命名', () => setNaming({ kind: 'rename', record: menu.record })],
                ['删除', () => remove(menu.record)],
              ] as const
            ).map(([label, act]) => (
              <button
                key={label}
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenu(null);
                  act();
                }}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      ) : null}
      {importing ? (
        <ImportChoiceDialog title="导入班级资料" sourceKind={importing} onClose={() => setImporting(null)} onSelected={(mode, paths) => runImport(mode, paths)} />
      ) : null}
      {blocked.question ? (
        <BlockedItemDialog
          info={blocked.question}
          onSkip={() => blocked.answer('skip')}
          onSkipAll={() => blocked.answer('skip_all')}
          onCancel={() => blocked.answer('cancel')}
        />
      ) : null}
      {naming ? (
        <NameDialog
          title={naming.kind === 'folder' ? '新建文件夹' : '重命名'}
          initial={naming.kind === 'rename' ? naming.record.fileName : ''}
          onSave={(name) => {
            const n = naming;
            setNaming(null);
            if (n.kind === 'folder') {
              void runAction('新建文件夹', async () => {
                await invoke('directory_create', { targetDirectory: dir, name: name.trim() });
                await list(dir);
              });
            } else {
              void runAction('重命名', async () => {
                await invoke('file_rename', { recordId: n.record.id, newName: name.trim(), conflict: 'auto_rename' });
                await list(dir);
              });
            }
          }}
          onClose={() => setNaming(null)}
        />
      ) : null}
    </section>
  );
}

function StructureChooser({ busy, onCreate }: { busy: boolean; onCreate: (folders: string[]) => Promise<void> }) {
  const [choice, setChoice] = useState<StructureId>('standard');
  const [custom, setCustom] = useState<string[]>(() => [...FOLDER_STRUCTURES[2].folders]);
  const [phase, setPhase] = useState<'idle' | 'creating' | 'done'>('idle');
  const folders = choice === 'custom' ? custom.map((n) => n.trim()).filter((n) => n !== '') : [...FOLDER_STRUCTURES.find((s) => s.id === choice)!.folders];
  return (
    <div className="hr-card">
      <h2>一键创建资料文件夹</h2>
      <p className="hr-muted">选择结构后直接在本班目录下创建文件夹（不是 ZIP）。创建后本区域不再显示，资料在下方继续管理。</p>
      <div className="hr-structures" role="radiogroup" aria-label="文件夹结构">
        {FOLDER_STRUCTURES.map((s) => (
          <button key={s.id} type="button" role="radio" aria-checked={choice === s.id} className={`hr-choice${choice === s.id ? ' is-current' : ''}`} onClick={() => setChoice(s.id)}>
            <strong>{s.name}</strong>
            <span>{s.hint}</span>
          </button>
        ))}
      </div>
      {choice === 'custom' ? (
        <div className="hr-form">
          {custom.map((name, i) => (
            <div key={i} className="hr-toolbar">
              <input className="hr-picker__search" aria-label={`目录 ${i + 1}`} value={name} onChange={(e) => setCustom(custom.map((x, j) => (j === i ? e.target.value : x)))} />
              <button type="button" className="hr-link hr-link--danger" onClick={() => setCustom(custom.filter((_, j) => j !== i))}>
                删除
              </button>
            </div>
          ))}
          <button type="button" className="hr-link" onClick={() => setCustom([...custom, nextCustomFolder(custom.length)])}>
            添加目录
          </button>
        </div>
      ) : (
        <ul className="hr-chips hr-folder-preview">
          {folders.map((f) => (
            <li key={f} className="hr-chip">
              {f}
            </li>
          ))}
        </ul>
      )}
      <div className="hr-dialog-actions">
        <button
          type="button"
          className="button button--primary"
          disabled={busy || phase === 'creating' || folders.length === 0}
          onClick={async () => {
            setPhase('creating');
            await onCreate(folders);
            setPhase('done');
          }}
        >
          {phase === 'creating' ? '正在创建…' : phase === 'done' ? '创建完成' : '创建所选结构'}
        </button>
      </div>
    </div>
  );
}

function NameDialog({ title, initial, onSave, onClose }: { title: string; initial: string; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState(initial);
  const problem = folderNameProblem(name);
  const [shownProblem, setShownProblem] = useState('');
  return (
    <Dialog title={title} onClose={onClose}>
      <form
        className="hr-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (problem) {
            setShownProblem(problem);
            return;
          }
          onSave(name);
        }}
      >
        <label className="hr-field">
          <span>名称</span>
          <input autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        {shownProblem ? (
          <p className="hr-warning" role="alert">
            {shownProblem}
          </p>
        ) : null}
        <div className="hr-dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            取消
          </button>
          <button type="submit" className="button button--primary">
            确定
          </button>
        </div>
      </form>
    </Dialog>
  );
}
