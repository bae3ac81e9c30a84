// "会议与教研": the list of meeting and teaching-research records with the editor, the
// viewer, deletion into the recycle bin and its short undo.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen, stopLater } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { plainErrorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { MeetingRecordEditor } from './MeetingRecordEditor';
import { MeetingRecordViewer } from './MeetingRecordViewer';
import { LIST_NAME, shortTime, type MeetingRecord, type MeetingRecordType } from './meetingModel';
import './meeting.css';

type Filter = 'all' | MeetingRecordType;

const FILTERS: Array<{ id: Filter; label: string }> = [
  { id: 'all', label: '全部' },
  { id: 'meeting', label: '会议纪要' },
  { id: 'research', label: '教研记录' },
];

const EMPTY: Record<Filter, [string, string]> = {
  all: ['暂无会议与教研记录', '点击右上角“新建记录”开始记录'],
  meeting: ['暂无会议纪要', '点击“新建记录”创建会议记录'],
  research: ['暂无教研记录', '点击“新建记录”创建教研记录'],
};

const MENU: Array<{ type: MeetingRecordType; label: string; hint: string }> = [
  { type: 'meeting', label: '新建会议记录', hint: '用于记录会议内容、结论和安排' },
  { type: 'research', label: '新建教研记录', hint: '用于记录教研过程、教学问题和反思' },
];

export const UNDO_MS = 6000;

function TypeIcon({ type }: { type: MeetingRecordType }) {
  return type === 'meeting' ? (
    <svg viewBox="0 0 24 24" aria-hidden="true" className="mr-icon">
      <rect x="4" y="4" width="16" height="16" rx="3" fill="none" stroke="currentColor" strokeWidth="1.8" />
      <path d="M8 9h8M8 12.5h8M8 16h5" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
    </svg>
  ) : (
    <svg viewBox="0 0 24 24" aria-hidden="true" className="mr-icon">
      <path d="M5 6.5C7.5 5 10 5 12 6.5 14 5 16.5 5 19 6.5V18c-2.5-1.5-5-1.5-7 0-2-1.5-4.5-1.5-7 0z" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" />
      <path d="M12 6.5V18" stroke="currentColor" strokeWidth="1.8" />
    </svg>
  );
}

type EditorState = { type: MeetingRecordType; record: MeetingRecord | null };

export default function MeetingResearchPage() {
  const { workspace, requireWorkspace, setToast } = useShell();
  const [records, setRecords] = useState<MeetingRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState<Filter>('all');
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuIndex, setMenuIndex] = useState(0);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [viewing, setViewing] = useState<MeetingRecord | null>(null);
  const [deleting, setDeleting] = useState<MeetingRecord | null>(null);
  const [deleteRunning, setDeleteRunning] = useState(false);
  const [undo, setUndo] = useState<{ entryId: string; title: string } | null>(null);
  const undoTimer = useRef<number | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const workspaceId = workspace?.id ?? null;
  const current = useRef(workspaceId);
  current.current = workspaceId;

  const load = useCallback(async () => {
    const forWorkspace = current.current;
    if (!forWorkspace) {
      setRecords([]);
      return;
    }
    setLoading(true);
    try {
      const list = await invoke<MeetingRecord[]>('meeting_research_list');
      if (current.current === forWorkspace) setRecords(list);
    } catch (e) {
      if (current.current === forWorkspace) setToast({ kind: 'error', text: plainErrorText(e) });
    } finally {
      if (current.current === forWorkspace) setLoading(false);
    }
  }, [setToast]);

  useEffect(() => {
    void load();
  }, [workspaceId, load]);

  useEffect(() => {
    const stop = stopLater(
      listen<unknown>('mobile-sync-changed', (e) => {
        if (e.payload === 'data' || e.payload === 'file') void load();
      }),
    );
    return stop;
  }, [load]);

  useEffect(() => () => {
    if (undoTimer.current !== null) window.clearTimeout(undoTimer.current);
  }, []);

  // The menu closes on a press outside it.
  useEffect(() => {
    if (!menuOpen) return undefined;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [menuOpen]);

  const startNew = (type: MeetingRecordType) => {
    setMenuOpen(false);
    if (!requireWorkspace()) return;
    setEditor({ type, record: null });
  };

  const onMenuKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setMenuIndex((i) => (i + (e.key === 'ArrowDown' ? 1 : MENU.length - 1)) % MENU.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      startNew(MENU[menuIndex]!.type);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      setMenuOpen(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteRunning(true);
    try {
      const entry = await invoke<{ id: string }>('meeting_research_delete', { id: deleting.id });
      setRecords((list) => list.filter((r) => r.id !== deleting.id));
      setToast({ kind: 'success', text: '已移入回收站' });
      if (undoTimer.current !== null) window.clearTimeout(undoTimer.current);
      setUndo({ entryId: entry.id, title: deleting.title });
      undoTimer.current = window.setTimeout(() => setUndo(null), UNDO_MS);
      setDeleting(null);
    } catch (e) {
      setToast({ kind: 'error', text: plainErrorText(e) });
    } finally {
      setDeleteRunning(false);
    }
  };

  const runUndo = async () => {
    if (!undo) return;
    const { entryId } = undo;
    setUndo(null);
    if (undoTimer.current !== null) window.clearTimeout(undoTimer.current);
    try {
      await invoke('recycle_restore_object', { entryId });
      await load();
      setToast({ kind: 'success', text: '记录已恢复' });
    } catch (e) {
      setToast({ kind: 'error', text: plainErrorText(e) });
    }
  };

  const shown = records.filter((r) => filter === 'all' || r.recordType === filter);
  const today = new Date().toLocaleDateString('zh-CN', { month: 'long', day: 'numeric', weekday: 'long' });

  return (
    <div className="mr-page">
      <header className="mr-head">
        <div>
          <p className="mr-head__date">{today}</p>
          <h1 className="mr-head__title">会议与教研</h1>
          <p className="mr-head__subtitle">沉淀会议纪要与教研记录</p>
        </div>
        <div className="mr-menu" ref={menuRef}>
          <button
            type="button"
            className="button button--primary"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => {
              setMenuIndex(0);
              setMenuOpen((v) => !v);
            }}
            onKeyDown={menuOpen ? onMenuKey : undefined}
          >
            新建记录
          </button>
          {menuOpen ? (
            <div className="mr-menu__list" role="menu" tabIndex={-1} onKeyDown={onMenuKey}>
              {MENU.map((m, i) => (
                <button
                  key={m.type}
                  type="button"
                  role="menuitem"
                  className={`mr-menu__item${i === menuIndex ? ' mr-menu__item--active' : ''}`}
                  onMouseEnter={() => setMenuIndex(i)}
                  onClick={() => startNew(m.type)}
                >
                  <strong>{m.label}</strong>
                  <span>{m.hint}</span>
                </button>
              ))}
            </div>
          ) : null}
        </div>
      </header>
      <div className="mr-filters" role="tablist" aria-label="记录类型">
        {FILTERS.map((f) => (
          <button
            key={f.id}
            type="button"
            role="tab"
            aria-selected={filter === f.id}
            className={`mr-filter${filter === f.id ? ' mr-filter--on' : ''}`}
            onClick={() => setFilter(f.id)}
          >
            {f.label}
          </button>
        ))}
      </div>
      <section className="mr-list">
        {loading && records.length === 0 ? (
          <p className="mr-muted">正在读取记录…</p>
        ) : shown.length === 0 ? (
          <div className="mr-empty">
            <strong>{EMPTY[filter][0]}</strong>
            <span>{EMPTY[filter][1]}</span>
          </div>
        ) : (
          shown.map((r) => (
            <article key={r.id} className="mr-row">
              <span className={`mr-row__icon mr-row__icon--${r.recordType}`} title={LIST_NAME[r.recordType]}>
                <TypeIcon type={r.recordType} />
              </span>
              <div className="mr-row__main">
                <strong className="mr-row__title">{r.title}</strong>
                <span className="mr-muted">{shortTime(r.updatedAt)}</span>
              </div>
              <div className="mr-row__actions">
                <button type="button" className="tt-link" onClick={() => setViewing(r)}>
                  查看
                </button>
                <button type="button" className="tt-link" onClick={() => setEditor({ type: r.recordType, record: r })}>
                  整理
                </button>
                <button type="button" className="tt-link mr-danger" onClick={() => setDeleting(r)}>
                  删除
                </button>
              </div>
            </article>
          ))
        )}
      </section>
      {undo ? (
        <div className="mr-undo" role="status">
          <span>已移入回收站：{undo.title}</span>
          <button type="button" className="tt-link" onClick={() => void runUndo()}>
            撤销
          </button>
        </div>
      ) : null}
      {deleting ? (
        <Dialog title="删除这条记录？" dismissible={!deleteRunning} onClose={() => setDeleting(null)}>
          <p>删除后，记录将进入回收站，可在回收站中恢复。</p>
          <div className="mr-actions">
            <button type="button" className="button" disabled={deleteRunning} onClick={() => setDeleting(null)}>
              取消
            </button>
            <button type="button" className="button button--primary" disabled={deleteRunning} onClick={() => void confirmDelete()}>
              {deleteRunning ? '处理中…' : '移入回收站'}
            </button>
          </div>
        </Dialog>
      ) : null}
      {viewing ? (
        <MeetingRecordViewer
          record={viewing}
          onClose={() => setViewing(null)}
          onEdit={() => {
            setEditor({ type: viewing.recordType, record: viewing });
            setViewing(null);
          }}
        />
      ) : null}
      {editor ? (
        <MeetingRecordEditor
          recordType={editor.type}
          record={editor.record}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}
