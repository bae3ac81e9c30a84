// The personal profile page: common information to copy, certificates filed under
// "个人信息", education and work history, honours and results, the avatar, and the
// material packages built from them.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { convertFileSrc, currentWindow, invoke, openDialog, saveDialog, type DragDropEvent } from '../../shell/bridge';
import { plainErrorText } from '../../shell/errorText';
import { joinPath, separatorOf } from '../../shell/paths';
import { SectionFrame } from '../../shell/SectionFrame';
import { profileSummaryOf, useShell } from '../../shell/ShellContext';
import { ImportChoiceDialog, type SourceKind } from '../files/FileDialogs';
import { CommonInfoDialog, ExperienceDialog, PACKAGE_NAME, PackageDialog } from './ProfileDialogs';
import {
  CERTIFICATE_CATEGORIES,
  EXPERIENCE_KINDS,
  categoryFiles,
  categoryFolder,
  categoryStatus,
  copyAllText,
  fileNameOf,
  maskValue,
  normalizeProfile,
  packageSummary,
  pathOf,
  personalFiles,
  personalFolder,
  placeRecord,
  prepareForSave,
  recordDetail,
  recordHeading,
  recordTime,
  twoColumns,
  type CertificateCategory,
  type CommonInfoItem,
  type ExperienceKind,
  type FileLike,
  type MaterialPackageData,
  type PackageSelection,
  type PersonalExperience,
  type PersonalProfileData,
} from './profileModel';
import './profile.css';

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp'];
const MATERIAL_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'bmp', 'pdf', 'doc', 'docx', 'xls', 'xlsx', 'zip'];

function message(e: unknown): string {
  const text = e instanceof Error || typeof e === 'string' ? plainErrorText(e).trim() : '';
  return text || '操作未完成，请重试。';
}

function extensionOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// Files dropped on the window while `active`; only the desktop host reports them.
function useWindowDrops(active: boolean, handler: (event: DragDropEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return undefined;
    let gone = false;
    let stop: (() => void) | null = null;
    currentWindow()
      .onDragDropEvent((e) => latest.current(e))
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [active]);
}

type DropState = 'idle' | 'ready' | 'copying' | 'done';
const DROP_TEXT: Record<Exclude<DropState, 'idle'>, string> = {
  ready: '松开即可复制到当前分类',
  copying: '正在复制材料…',
  done: '材料已导入',
};

interface FolderView {
  category: CertificateCategory;
  sub: string[];
  search: string;
}

function FolderPanel({
  view,
  root,
  files,
  onView,
  onBack,
}: {
  view: FolderView;
  root: string;
  files: FileLike[];
  onView: (view: FolderView) => void;
  onBack: () => void;
}) {
  const { refresh, setToast } = useShell();
  const sep = separatorOf(root);
  const base = categoryFolder(root, view.category);
  const current = view.sub.length > 0 ? joinPath(sep, base, ...view.sub) : base;
  const [importKind, setImportKind] = useState<SourceKind | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [context, setContext] = useState<{ file: FileLike; x: number; y: number } | null>(null);
  const [drop, setDrop] = useState<DropState>('idle');
  const query = view.search.trim().toLowerCase();

  const shown = useMemo(() => {
    const collator = new Intl.Collator('zh-CN');
    return personalFiles(files, root)
      .filter((f) => pathOf(f).slice(0, pathOf(f).lastIndexOf(sep)) === current)
      .filter((f) => query === '' || fileNameOf(f, sep).toLowerCase().includes(query))
      .sort((a, b) => {
        const da = a.isDirectory === true ? 0 : 1;
        const db = b.isDirectory === true ? 0 : 1;
        return da - db || collator.compare(fileNameOf(a, sep), fileNameOf(b, sep));
      });
  }, [files, root, sep, current, query]);

  useEffect(() => {
    if (!context) return undefined;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
      if (e.type === 'pointerdown' && (e.target as Element | null)?.closest?.('.profile-context')) return;
      setContext(null);
    };
    document.addEventListener('pointerdown', close);
    document.addEventListener('keydown', close);
    return () => {
      document.removeEventListener('pointerdown', close);
      document.removeEventListener('keydown', close);
    };
  }, [context]);

  const open = async (f: FileLike) => {
    if (f.isDirectory === true) {
      onView({ ...view, sub: [...view.sub, fileNameOf(f, sep)] });
      return;
    }
    try {
      await invoke('open_managed_file_with_system_default', { filePath: pathOf(f) });
    } catch (e) {
      setToast({ kind: 'error', text: `打开失败：${message(e)}` });
    }
  };

  const remove = async (f: FileLike) => {
    setContext(null);
    if (!window.confirm(`将“${fileNameOf(f, sep)}”移入 Quorvane 回收站？`)) return;
    try {
      await invoke('file_delete', { recordId: f.id });
      await refresh({ quiet: true });
      setToast({ kind: 'success', text: '材料已移入回收站' });
    } catch (e) {
      setToast({ kind: 'error', text: `删除失败：${message(e)}` });
    }
  };

  // True when every path was imported.
  const importPaths = async (mode: 'copy' | 'move', paths: string[], dropped = false): Promise<boolean> => {
    setImportKind(null);
    const c = view.category;
    let done = 0;
    try {
      for (const sourcePath of paths) {
        await invoke('file_import', {
          request: {
            uiMode: mode,
            mode,
            sourcePath,
            targetDirectory: current,
            conflict: 'auto_rename',
            ownerType: c.folder === '身份证件' ? 'identity_material' : 'personal_material',
            ownerId: c.filter ? `${c.folder}/${c.filter}` : c.folder,
          },
        });
        done += 1;
      }
      await invoke('workspace_rescan').catch(() => undefined);
      await refresh({ quiet: true });
      setToast({ kind: 'success', text: dropped ? `已复制导入 ${done} 项材料` : `已${mode === 'copy' ? '复制' : '移动'}导入 ${done} 项材料` });
      return true;
    } catch (e) {
      if (done > 0) await refresh({ quiet: true });
      setToast({ kind: 'error', text: `导入失败：${message(e)}` });
      return false;
    }
  };

  const doneTimer = useRef<number | null>(null);
  useEffect(() => () => void (doneTimer.current !== null && window.clearTimeout(doneTimer.current)), []);
  useWindowDrops(true, (e) => {
    if (drop === 'copying') return;
    if (e.type === 'enter' || e.type === 'over') setDrop('ready');
    else if (e.type === 'leave') setDrop('idle');
    else if (e.paths.length === 0) setDrop('idle');
    else {
      setDrop('copying');
      void importPaths('copy', e.paths, true).then((ok) => {
        if (!ok) {
          setDrop('idle');
          return;
        }
        setDrop('done');
        doneTimer.current = window.setTimeout(() => setDrop('idle'), 1200);
      });
    }
  });

  const title = [view.category.folder, view.category.filter, view.sub[view.sub.length - 1]].filter((s) => s).join(' / ');

  return (
    <section className="profile-folder">
      <header className="profile-folder__head">
        <div>
          <p className="profile-folder__crumb">个人资料 / 证件与证明</p>
          <h2 className="profile-folder__title">{title}</h2>
          <p className="profile-folder__path">{current}</p>
        </div>
        <div className="profile-folder__actions">
          <button type="button" className="button" onClick={() => (view.sub.length > 0 ? onView({ ...view, sub: view.sub.slice(0, -1) }) : onBack())}>
            返回
          </button>
          <div className="profile-import">
            <button type="button" className="button button--primary" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
              导入 +
            </button>
            {menuOpen ? (
              <div className="profile-import__menu" role="menu">
                {(['files', 'folder'] as const).map((k) => (
                  <button
                    key={k}
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      setImportKind(k);
                    }}
                  >
                    {k === 'files' ? '导入文件' : '导入文件夹'}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
          <button
            type="button"
            className="button"
            onClick={() =>
              void invoke('reveal_file_in_explorer', { filePath: current }).catch((e: unknown) =>
                setToast({ kind: 'error', text: `打开文件夹失败：${message(e)}` }),
              )
            }
          >
            在资源管理器中打开
          </button>
        </div>
      </header>
      <div className="profile-folder__bar">
        <input
          aria-label="搜索当前分类"
          placeholder="搜索当前分类"
          value={view.search}
          onChange={(e) => onView({ ...view, search: e.target.value })}
        />
        <span>{shown.length} 份材料</span>
      </div>
      {shown.length === 0 ? (
        <div className="profile-empty">
          <strong>当前分类还没有材料</strong>
          <span>可从本地导入，也可直接拖入文件或文件夹。</span>
        </div>
      ) : (
        <ul className="profile-tiles">
          {shown.map((f) => {
            const folder = f.isDirectory === true;
            const image = !folder && IMAGE_EXTENSIONS.includes(extensionOf(pathOf(f)));
            return (
              <li key={f.id}>
                <button
                  type="button"
                  className="profile-tile"
                  title={folder ? '双击进入文件夹；右键可删除' : '双击打开；右键可删除'}
                  onDoubleClick={() => void open(f)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void open(f);
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setContext({ file: f, x: e.clientX, y: e.clientY });
                  }}
                >
                  <span className="profile-tile__picture" data-kind={folder ? 'folder' : image ? 'image' : 'file'}>
                    {image ? <img src={convertFileSrc(pathOf(f))} alt="" /> : folder ? <FolderPicture /> : <FilePicture />}
                  </span>
                  <span className="profile-tile__name">{fileNameOf(f, sep)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {drop !== 'idle' ? (
        <div className="profile-drop" role="status">
          <strong>{DROP_TEXT[drop]}</strong>
          <span>支持文件和整个文件夹</span>
        </div>
      ) : null}
      {context ? (
        <div className="profile-context" role="menu" style={{ left: context.x, top: context.y }}>
          <button type="button" role="menuitem" onClick={() => void remove(context.file)}>
            删除到回收站
          </button>
        </div>
      ) : null}
      {importKind ? (
        <ImportChoiceDialog
          title={`导入${view.category.filter ?? view.category.folder}`}
          sourceKind={importKind}
          fileFilters={[{ name: '图片、PDF、Office 或 ZIP', extensions: MATERIAL_EXTENSIONS }]}
          onClose={() => setImportKind(null)}
          onSelected={(mode, paths) => void importPaths(mode, paths)}
        />
      ) : null}
    </section>
  );
}

function FolderPicture() {
  return (
    <svg viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
      <path d="M6 14a4 4 0 0 1 4-4h9l4 4h15a4 4 0 0 1 4 4v18a4 4 0 0 1-4 4H10a4 4 0 0 1-4-4z" fill="#f6c667" />
      <path d="M6 19h36v17a4 4 0 0 1-4 4H10a4 4 0 0 1-4-4z" fill="#f9d98c" />
    </svg>
  );
}

function FilePicture() {
  return (
    <svg viewBox="0 0 48 48" width="48" height="48" aria-hidden="true">
      <path d="M12 6h17l9 9v25a3 3 0 0 1-3 3H12a3 3 0 0 1-3-3V9a3 3 0 0 1 3-3z" fill="#e8eef8" stroke="#a9b8d0" strokeWidth="1.5" />
      <path d="M29 6v9h9" fill="#cfdaeb" />
      <path d="M15 24h18M15 29h18M15 34h12" stroke="#a9b8d0" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

function CertificateIcon({ id }: { id: string }) {
  const glyph: Record<string, string> = { identity: '证', qualification: '资', degree: '学', professional: '职', award: '奖', other: '他' };
  return (
    <span className="profile-cert__icon" data-category={id} aria-hidden="true">
      {glyph[id] ?? '证'}
    </span>
  );
}

export default function ProfilePage() {
  const { workspace, files, refresh, requireWorkspace, setToast, setProfileSummary } = useShell();
  const [profile, setProfile] = useState<PersonalProfileData | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [editingCommon, setEditingCommon] = useState(false);
  const [kind, setKind] = useState<ExperienceKind>('work');
  const [editor, setEditor] = useState<{ kind: ExperienceKind; record: PersonalExperience | null } | null>(null);
  const [builder, setBuilder] = useState(false);
  const [packageResult, setPackageResult] = useState<string | null>(null);
  const [folder, setFolder] = useState<FolderView | null>(null);
  const [avatarTick, setAvatarTick] = useState(0);
  const root = workspace?.rootPath ?? '';
  const workspaceId = workspace?.id ?? null;

  const show = useCallback(
    (p: PersonalProfileData) => {
      setProfile(p);
      setProfileSummary(profileSummaryOf(p));
    },
    [setProfileSummary],
  );

  useEffect(() => {
    if (!workspaceId) return undefined;
    let current = true;
    setProfile(null);
    setFailure(null);
    (async () => {
      try {
        await invoke('personal_material_initialize');
        const loaded = normalizeProfile(await invoke('profile_get'));
        if (!current) return;
        show(loaded);
        void refresh({ quiet: true });
      } catch (e) {
        if (current) setFailure(`个人资料加载失败：${message(e)}`);
      }
    })();
    return () => {
      current = false;
    };
    // Loaded anew for each workspace.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  const save = useCallback(
    async (next: PersonalProfileData, success: string): Promise<boolean> => {
      try {
        const stored = normalizeProfile(await invoke('profile_save', { profile: prepareForSave(next) }));
        show(stored);
        setToast({ kind: 'success', text: success });
        return true;
      } catch (e) {
        setToast({ kind: 'error', text: `保存失败：${message(e)}` });
        return false;
      }
    },
    [show, setToast],
  );

  const certificateFiles = useMemo(
    () => Object.fromEntries(CERTIFICATE_CATEGORIES.map((c) => [c.id, root ? categoryFiles(files as FileLike[], root, c) : []])),
    [files, root],
  );
  const fileCounts = useMemo(
    () => Object.fromEntries(Object.entries(certificateFiles).map(([id, list]) => [id, list.length])),
    [certificateFiles],
  );

  // Drops on the page itself (not in a folder view): one image becomes the avatar.
  const pageDrop = useRef<(e: DragDropEvent) => void>(() => undefined);
  useWindowDrops(workspace !== null && profile !== null && folder === null, (e) => pageDrop.current(e));

  if (!workspace) {
    return (
      <SectionFrame title="个人资料" subtitle="完善个人信息，便于快速复用，助力申报材料、职称评审、比赛报名与考核。">
        <div className="profile-empty profile-empty--page">
          <strong>个人资料</strong>
          <span>设置工作区后，可在本地安全保存个人信息、经历和证件材料。</span>
          <button type="button" className="button button--primary" onClick={() => requireWorkspace()}>
            先设置工作区
          </button>
        </div>
      </SectionFrame>
    );
  }

  const sep = separatorOf(root);
  const query = search.trim().toLowerCase();
  const matches = (...parts: (string | undefined)[]) => query === '' || parts.filter((p) => p).join(' ').toLowerCase().includes(query);
  const recordMatches = (r: PersonalExperience) => matches(r.title) || matches(r.schoolName) || matches(r.organizationName) || matches(r.roleOrSubject) || matches(r.studentName);
  const items = profile?.commonInfo ?? [];
  const shownItems = items.filter((i) => matches(`${i.label} ${i.value}`));
  const shownRecords = (profile?.[kind] ?? []).filter(recordMatches);
  const shownCertificates = CERTIFICATE_CATEGORIES.filter((c) =>
    matches(c.name, ...certificateFiles[c.id]!.map((f) => fileNameOf(f, sep))),
  );
  const anyRecord = EXPERIENCE_KINDS.some((k) => (profile?.[k.id] ?? []).some(recordMatches));
  const nothingFound = query !== '' && profile !== null && shownItems.length === 0 && shownCertificates.length === 0 && !anyRecord;

  const copy = async (textToCopy: string, success: string) => {
    try {
      await navigator.clipboard.writeText(textToCopy);
      setToast({ kind: 'success', text: success });
    } catch {
      setToast({ kind: 'error', text: '复制失败，请手动选择文本。' });
    }
  };

  const changeAvatar = async () => {
    if (!requireWorkspace() || !profile) return;
    let picked: string | string[] | null;
    try {
      picked = await openDialog({ multiple: false, filters: [{ name: '头像图片', extensions: IMAGE_EXTENSIONS }] });
    } catch (e) {
      setToast({ kind: 'error', text: `头像更新失败：${message(e)}` });
      return;
    }
    const sourcePath = Array.isArray(picked) ? picked[0] ?? null : picked;
    if (!sourcePath) return;
    if (!IMAGE_EXTENSIONS.includes(extensionOf(sourcePath))) {
      setToast({ kind: 'info', text: '头像请选择 JPG、PNG、WEBP 或 BMP 图片' });
      return;
    }
    await applyAvatar(sourcePath);
  };

  const applyAvatar = async (sourcePath: string) => {
    if (!profile) return;
    try {
      const outcome = await invoke<{ record?: { absolutePath?: unknown } | null } | null>('file_import', {
        request: {
          uiMode: 'copy',
          mode: 'copy',
          sourcePath,
          targetDirectory: personalFolder(root),
          conflict: 'auto_rename',
          ownerType: 'personal_avatar',
          ownerId: null,
        },
      });
      const path = outcome?.record?.absolutePath;
      if (typeof path !== 'string' || path === '') throw new Error('头像文件未成功复制到工作区');
      const stored = normalizeProfile(await invoke('profile_save', { profile: prepareForSave({ ...profile, avatarPath: path }) }));
      show(stored);
      setAvatarTick((t) => t + 1);
      setToast({ kind: 'success', text: '头像已更新' });
      void refresh({ quiet: true });
    } catch (e) {
      setToast({ kind: 'error', text: `头像更新失败：${message(e)}` });
    }
  };

  pageDrop.current = (e) => {
    if (e.type !== 'drop' || e.paths.length === 0) return;
    const [only] = e.paths;
    if (e.paths.length === 1 && only && IMAGE_EXTENSIONS.includes(extensionOf(only))) void applyAvatar(only);
    else setToast({ kind: 'info', text: '个人资料首页拖入单张图片可复制为头像；证件材料请先进入对应分类。' });
  };

  const exportPackage = async (selection: PackageSelection) => {
    if (!profile) return;
    const createdAt = new Date();
    let targetPath: string | null;
    try {
      targetPath = await saveDialog({
        defaultPath: joinPath(sep, personalFolder(root), '材料包', `${PACKAGE_NAME}.zip`),
        filters: [{ name: 'ZIP 材料包', extensions: ['zip'] }],
      });
    } catch (e) {
      setToast({ kind: 'error', text: `材料包生成失败：${message(e)}` });
      return;
    }
    if (!targetPath) return;
    const entries = CERTIFICATE_CATEGORIES.filter((c) => selection.certificateCategories.includes(c.id)).flatMap((c) =>
      certificateFiles[c.id]!.map((f) => ({ recordId: f.id, archivePath: `证件与证明/${c.name}/${fileNameOf(f, sep)}` })),
    );
    const summaryText = packageSummary(profile, PACKAGE_NAME, createdAt.toLocaleString('zh-CN', { hour12: false }), selection, fileCounts);
    try {
      const written = await invoke<string>('profile_material_package_export', { targetPath, summaryText, entries });
      const plan: MaterialPackageData = { id: crypto.randomUUID(), name: PACKAGE_NAME, templateType: 'custom', ...selection, createdAt: createdAt.toISOString() };
      await save({ ...profile, materialPackages: [...profile.materialPackages, plan] }, 'ZIP 材料包已生成');
      setPackageResult(typeof written === 'string' ? written : String(written));
    } catch (e) {
      setToast({ kind: 'error', text: `材料包生成失败：${message(e)}` });
    }
  };

  const avatar = profile?.avatarPath ? convertFileSrc(profile.avatarPath) : null;
  const initial = Array.from(profile?.nickname.trim() ?? '')[0] ?? '师';
  const [left, right] = twoColumns(shownItems);
  const row = (i: CommonInfoItem) => {
    const empty = i.value.trim() === '';
    const masked = i.sensitive && !revealed.has(i.id);
    const shownValue = empty ? '未填写' : masked ? maskValue(i.label, i.value) : i.value;
    return (
      <li key={i.id} className="profile-info__row">
        <span className="profile-info__label">{i.label}</span>
        {i.sensitive && !empty ? (
          <button
            type="button"
            className="profile-info__value profile-info__value--toggle"
            title="点击显示或隐藏"
            onClick={() =>
              setRevealed((s) => {
                const next = new Set(s);
                if (next.has(i.id)) next.delete(i.id);
                else next.add(i.id);
                return next;
              })
            }
          >
            {shownValue}
          </button>
        ) : (
          <span className={`profile-info__value${empty ? ' profile-info__value--empty' : ''}`}>{shownValue}</span>
        )}
        <button type="button" className="profile-link" disabled={empty} onClick={() => void copy(i.value, `已复制：${i.label}`)}>
          复制
        </button>
      </li>
    );
  };

  return (
    <SectionFrame title="个人资料" subtitle="完善个人信息，便于快速复用，助力申报材料、职称评审、比赛报名与考核。">
      <div className="profile-page">
        <div className="profile-toolbar">
          <button type="button" className="profile-avatar" aria-label="更换头像" title="更换头像" onClick={() => void changeAvatar()}>
            {avatar ? <img key={avatarTick} src={avatar} alt="" /> : <span>{initial}</span>}
          </button>
          <div className="filterbar profile-search">
            <input
              aria-label="搜索信息、证件、成果、经历等……"
              placeholder="搜索信息、证件、成果、经历等……"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <kbd>Ctrl+F</kbd>
          </div>
          <button
            type="button"
            className="button button--primary"
            disabled={!profile}
            onClick={() => {
              setPackageResult(null);
              setBuilder(true);
            }}
          >
            创建材料包
          </button>
        </div>

        {failure ? <p className="profile-problem">{failure}</p> : null}
        {!profile && !failure ? <p className="section-loading">正在读取个人资料…</p> : null}

        {profile && folder ? (
          <FolderPanel view={folder} root={root} files={files as FileLike[]} onView={setFolder} onBack={() => setFolder(null)} />
        ) : null}

        {profile && !folder && nothingFound ? (
          <div className="profile-empty">
            <strong>未找到与“{search.trim()}”相关的资料</strong>
            <button type="button" className="button" onClick={() => setSearch('')}>
              清空搜索
            </button>
          </div>
        ) : null}

        {profile && !folder && !nothingFound ? (
          <div className="profile-grid">
            <section className="profile-panel profile-info">
              <header className="profile-panel__head">
                <h2>常用信息</h2>
                <button type="button" className="profile-link" onClick={() => setEditingCommon(true)}>
                  编辑
                </button>
              </header>
              {shownItems.length === 0 ? (
                <p className="profile-muted">没有匹配的常用信息</p>
              ) : (
                <div className="profile-info__columns">
                  <ul>{left.map(row)}</ul>
                  <ul>{right.map(row)}</ul>
                </div>
              )}
              <footer className="profile-panel__foot">
                <button type="button" className="button" onClick={() => void copy(copyAllText(items), '常用信息已全部复制')}>
                  复制全部信息
                </button>
                <span className="profile-muted">已保存 {items.filter((i) => i.value.trim() !== '').length} 项常用信息</span>
              </footer>
            </section>

            <section className="profile-panel profile-certs">
              <header className="profile-panel__head">
                <h2>证件与证明</h2>
              </header>
              <ul className="profile-certs__list">
                {shownCertificates.map((c) => {
                  const list = certificateFiles[c.id]!;
                  return (
                    <li key={c.id}>
                      <button
                        type="button"
                        className={`profile-cert${list.length === 0 ? ' profile-cert--empty' : ''}`}
                        onClick={() => {
                          const hit = query !== '' && list.some((f) => fileNameOf(f, sep).toLowerCase().includes(query));
                          setFolder({ category: c, sub: [], search: hit ? search.trim() : '' });
                        }}
                      >
                        <CertificateIcon id={c.id} />
                        <span className="profile-cert__name">{c.name}</span>
                        <span className="profile-cert__status">{categoryStatus(list)}</span>
                        <span className="profile-cert__count">{list.length}</span>
                      </button>
                    </li>
                  );
                })}
              </ul>
              <div className="profile-certs__strip">
                <span>数据安全保障中，所有资料仅您可见</span>
                <button type="button" className="profile-link" onClick={() => setToast({ kind: 'info', text: '证件与证明均保存在当前本地工作区' })}>
                  前往资料库管理
                </button>
              </div>
            </section>

            <section className="profile-panel profile-exp">
              <header className="profile-panel__head">
                <h2>经历与成果</h2>
                <button type="button" className="button" onClick={() => setEditor({ kind, record: null })}>
                  新增记录
                </button>
              </header>
              <div className="profile-exp__body">
                <nav className="profile-exp__kinds" aria-label="经历类别">
                  {EXPERIENCE_KINDS.map((k) => (
                    <button
                      key={k.id}
                      type="button"
                      aria-pressed={k.id === kind}
                      className={`profile-exp__kind${k.id === kind ? ' profile-exp__kind--current' : ''}`}
                      onClick={() => setKind(k.id)}
                    >
                      {k.label}
                    </button>
                  ))}
                </nav>
                <div className="profile-exp__list">
                  <h3>最近记录</h3>
                  {shownRecords.length === 0 ? (
                    <div className="profile-empty">
                      <span>还没有相关记录</span>
                      <button type="button" className="button" onClick={() => setEditor({ kind, record: null })}>
                        新增第一条记录
                      </button>
                    </div>
                  ) : (
                    <ul>
                      {shownRecords.slice(0, 6).map((r) => (
                        <li key={r.id} className="profile-record">
                          <span className="profile-record__time">{recordTime(r)}</span>
                          <div className="profile-record__text">
                            <strong>{recordHeading(r)}</strong>
                            <span>{recordDetail(r)}</span>
                          </div>
                          <button type="button" className="profile-link" onClick={() => setEditor({ kind, record: r })}>
                            编辑
                          </button>
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
                <aside className="profile-exp__summary">
                  <h3>成果速览</h3>
                  {EXPERIENCE_KINDS.filter((k) => k.id !== 'work' && k.id !== 'education').map((k) => (
                    <p key={k.id}>
                      <span>{k.label}</span>
                      <strong>{profile[k.id].length} 项</strong>
                    </p>
                  ))}
                </aside>
              </div>
            </section>
          </div>
        ) : null}
      </div>

      {editingCommon && profile ? (
        <CommonInfoDialog
          items={profile.commonInfo}
          onClose={() => setEditingCommon(false)}
          onSave={(next) => save({ ...profile, commonInfo: next }, '常用信息已更新')}
        />
      ) : null}
      {editor && profile ? (
        <ExperienceDialog
          kind={editor.kind}
          record={editor.record}
          onClose={() => setEditor(null)}
          onSave={(record) => save({ ...profile, [editor.kind]: placeRecord(profile[editor.kind], record) }, '经历与成果已保存')}
          onDelete={(record) => save({ ...profile, [editor.kind]: profile[editor.kind].filter((r) => r.id !== record.id) }, '记录已删除')}
        />
      ) : null}
      {builder && profile ? (
        <PackageDialog
          items={profile.commonInfo}
          fileCounts={fileCounts}
          result={packageResult}
          onClose={() => setBuilder(false)}
          onExport={exportPackage}
          onSavePlan={(selection) =>
            save(
              {
                ...profile,
                materialPackages: [
                  ...profile.materialPackages,
                  { id: crypto.randomUUID(), name: PACKAGE_NAME, templateType: 'custom', ...selection, createdAt: new Date().toISOString() },
                ],
              },
              '材料包方案已保存',
            )
          }
        />
      ) : null}
    </SectionFrame>
  );
}
