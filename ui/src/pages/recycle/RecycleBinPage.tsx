// The unified recycle bin: deleted files and deleted records in one list, with restore
// and permanent deletion. The list is read again whenever the shell's data is renewed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../shell/bridge';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { MeetingRecordViewer } from '../meetingResearch/MeetingRecordViewer';
import type { MeetingRecord } from '../meetingResearch/meetingModel';
import {
  RECYCLE_CATEGORIES,
  SYSTEM_BIN,
  categoryCounts,
  deleteAllQuestion,
  entriesOf,
  localDateTime,
  permanentDeleteQuestion,
  recycleFolder,
  recycleKindLabel,
  type RecycleCategory,
  type RecycleEntry,
} from './recycleModel';
import './recycle.css';

export default function RecycleBinPage() {
  const shell = useShell();
  const { workspace, busy, act, setToast, files, tasks, completedTasks, notices } = shell;
  const [entries, setEntries] = useState<RecycleEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [category, setCategory] = useState<RecycleCategory>('all');
  const [viewing, setViewing] = useState<MeetingRecord | null>(null);
  const request = useRef(0);

  const load = useCallback(async () => {
    const ticket = ++request.current;
    if (!workspace) {
      setEntries([]);
      return;
    }
    try {
      const list = await invoke<RecycleEntry[]>('recycle_unified_list');
      if (ticket !== request.current) return;
      setEntries(Array.isArray(list) ? list : []);
      setError(null);
    } catch (e) {
      if (ticket === request.current) setError(errorText(e));
    }
  }, [workspace]);

  // Every renewal of the shell data (after each reloading action) reads the list again.
  useEffect(() => {
    void load();
  }, [load, files, tasks, completedTasks, notices]);

  const counts = categoryCounts(entries);
  const shown = entriesOf(entries, category);
  const pillLabel = RECYCLE_CATEGORIES.find((c) => c.id === category)?.label ?? '全部';

  const restore = async (entry: RecycleEntry) => {
    await act('恢复', () =>
      entry.itemType === 'file'
        ? invoke('file_restore', { entryId: entry.id, conflict: 'auto_rename' })
        : invoke('recycle_restore_object', { entryId: entry.id }),
    );
    await load();
  };

  const deleteOne = async (entry: RecycleEntry) => {
    if (!window.confirm(permanentDeleteQuestion(entry))) return;
    await act('永久删除', () => invoke('recycle_permanent_delete', { entryId: entry.id }));
    await load();
  };

  const deleteAll = async () => {
    if (shown.length === 0) return;
    if (!window.confirm(deleteAllQuestion(pillLabel, shown.length))) return;
    const ids = shown.map((e) => e.id);
    await act('全部永久删除', async () => {
      for (const entryId of ids) await invoke('recycle_permanent_delete', { entryId });
    });
    await load();
  };

  const view = async (entry: RecycleEntry) => {
    try {
      setViewing(await invoke<MeetingRecord>('meeting_research_get', { id: entry.itemId }));
    } catch (e) {
      setToast({ kind: 'error', text: `无法打开“${entry.displayName}”：${errorText(e)}` });
    }
  };

  const folder = recycleFolder(workspace?.rootPath);

  return (
    <section className="recycle-page">
      <header className="recycle-page__head">
        <div>
          <h1 className="section-frame__title">统一回收站</h1>
          <p className="recycle-page__kicker">文件与平台对象</p>
          <p className="section-frame__subtitle">
            删除内容先保存在 Quorvane 工作区回收目录；从平台永久删除时，受管真实文件会转入{SYSTEM_BIN}。
          </p>
          <p className="recycle-page__folder">回收目录：{folder ?? '尚未设置工作区'}</p>
        </div>
        <button type="button" className="button recycle-page__all" disabled={shown.length === 0 || busy} onClick={() => void deleteAll()}>
          全部永久删除
        </button>
      </header>

      <div className="recycle-pills" role="tablist" aria-label="回收站分类">
        {RECYCLE_CATEGORIES.map((c) => (
          <button
            key={c.id}
            type="button"
            role="tab"
            aria-selected={category === c.id}
            className={`recycle-pill${category === c.id ? ' is-current' : ''}`}
            onClick={() => setCategory(c.id)}
          >
            {c.label}
            <span className="recycle-pill__count">{counts[c.id]}</span>
          </button>
        ))}
      </div>

      {error ? (
        <p className="recycle-error" role="alert">
          {error}
        </p>
      ) : null}

      {shown.length === 0 ? (
        <p className="recycle-empty">{entries.length > 0 ? '当前分类没有已删除内容。' : '回收站是空的。'}</p>
      ) : (
        <ul className="card-list recycle-list">
          {shown.map((entry) => (
            <li key={entry.id} className="recycle-entry">
              <span className={`recycle-entry__kind recycle-entry__kind--${entry.itemType}`}>{recycleKindLabel(entry.itemType)}</span>
              <div className="recycle-entry__text">
                <p className="recycle-entry__name">{entry.displayName}</p>
                {entry.originalPath ? (
                  <p className="recycle-entry__path" title={entry.originalPath}>
                    {entry.originalPath}
                  </p>
                ) : null}
                <p className="recycle-entry__date">删除日期：{localDateTime(entry.deletedAt)}</p>
              </div>
              <div className="recycle-entry__actions">
                {entry.itemType === 'meetingResearch' ? (
                  <button type="button" className="button" onClick={() => void view(entry)}>
                    查看
                  </button>
                ) : null}
                <button type="button" className="button" disabled={busy} onClick={() => void restore(entry)}>
                  恢复
                </button>
                <button type="button" className="button recycle-entry__delete" disabled={busy} onClick={() => void deleteOne(entry)}>
                  永久删除
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}

      {viewing ? <MeetingRecordViewer record={viewing} onClose={() => setViewing(null)} /> : null}
    </section>
  );
}
