// The global search of the top bar: one query over the platform's stored metadata. Its
// results show in a panel right below the status line until "关闭" or the next
// navigation; a hit opens the file, a preview of the notification or task, or the
// meeting record.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { invoke } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { errorText } from '../../shell/errorText';
import { useShell } from '../../shell/ShellContext';
import { MeetingRecordViewer } from '../meetingResearch/MeetingRecordViewer';
import type { MeetingRecord } from '../meetingResearch/meetingModel';
import { hitDetail, hitKindLabel, planOpen, previewOf, previewTime, type HitPreview, type SearchHit } from './searchModel';
import './search.css';

// A place for the results right after the status line, outside the sections.
function useResultsHost(active: boolean): HTMLElement | null {
  const [host, setHost] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!active) return undefined;
    const status = document.querySelector('.app-content__inner > .status-line');
    const el = document.createElement('div');
    el.className = 'search-results-host';
    if (status) status.after(el);
    else document.body.appendChild(el);
    setHost(el);
    return () => {
      el.remove();
      setHost(null);
    };
  }, [active]);
  return host;
}

// Calls back when another section becomes current, or the history moves.
function useNavigation(onNavigate: () => void): void {
  const ref = useRef(onNavigate);
  ref.current = onNavigate;
  useEffect(() => {
    const content = document.querySelector('.app-content__inner');
    const observer =
      content && typeof MutationObserver !== 'undefined'
        ? new MutationObserver((records) => {
            if (records.some((r) => r.target instanceof HTMLElement && r.target.dataset.current === 'true')) ref.current();
          })
        : null;
    observer?.observe(content as Node, { subtree: true, attributes: true, attributeFilter: ['data-current'] });
    // A page shown for the first time arrives as a new child.
    const childObserver =
      content && typeof MutationObserver !== 'undefined'
        ? new MutationObserver((records) => {
            if (records.some((r) => [...r.addedNodes].some((n) => n instanceof HTMLElement && n.dataset.current === 'true'))) ref.current();
          })
        : null;
    childObserver?.observe(content as Node, { childList: true });
    const onPop = () => ref.current();
    window.addEventListener('popstate', onPop);
    return () => {
      observer?.disconnect();
      childObserver?.disconnect();
      window.removeEventListener('popstate', onPop);
    };
  }, []);
}

// Dialogs cover the whole window, not the top bar that holds the form.
function dialogRoot(): HTMLElement {
  return document.querySelector<HTMLElement>('.app-shell') ?? document.body;
}

export function GlobalSearch() {
  const shell = useShell();
  const { busy, act, setToast } = shell;
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<SearchHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [preview, setPreview] = useState<HitPreview | null>(null);
  const [meeting, setMeeting] = useState<MeetingRecord | null>(null);
  const host = useResultsHost(results !== null);

  const clear = useCallback(() => setResults(null), []);
  useNavigation(clear);

  const submit = async () => {
    const q = query.trim();
    if (q === '') {
      setResults(null);
      setToast({ kind: 'info', text: '请输入搜索关键词' });
      return;
    }
    setSearching(true);
    let hits: SearchHit[] = [];
    const ok = await act(
      '搜索',
      async () => {
        hits = await invoke<SearchHit[]>('search_global', { query: q, entityType: null, limit: 80 });
      },
      false,
    );
    setSearching(false);
    if (ok) setResults(Array.isArray(hits) ? hits : []);
  };

  const open = async (hit: SearchHit) => {
    const plan = planOpen(hit, shell);
    if (plan.kind === 'notice' || plan.kind === 'task') {
      setPreview(previewOf(plan.kind, plan.record));
      setToast({ kind: 'success', text: `${plan.kind === 'notice' ? '已打开通知' : '已打开待办'}：${hit.title}` });
      return;
    }
    let failure: string | null = null;
    let done: string | null = null;
    await act(
      '打开',
      async () => {
        try {
          if (plan.kind === 'file') {
            await invoke('open_managed_file_with_system_default', { filePath: plan.path });
            done = `已打开文件：${hit.title}`;
          } else if (plan.kind === 'meeting') {
            setMeeting(await invoke<MeetingRecord>('meeting_research_get', { id: plan.id }));
            done = `已打开记录：${hit.title}`;
          } else if (plan.kind === 'fileMissing') {
            failure = '该文件记录已不存在，请刷新后重试。';
          } else {
            failure = '该搜索结果类型暂不支持直接打开。';
          }
        } catch (e) {
          failure = errorText(e);
        }
      },
      false,
    );
    if (failure !== null) setToast({ kind: 'error', text: `无法打开“${hit.title}”：${failure}` });
    else if (done) setToast({ kind: 'success', text: done });
  };

  return (
    <>
      <form
        className="topbar-search"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label htmlFor="global-search" className="files-hidden-label">
          全局搜索
        </label>
        <input
          id="global-search"
          type="search"
          value={query}
          placeholder="搜索文件、资源和事务"
          autoComplete="off"
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit" className="topbar-search__submit" disabled={busy || searching}>
          {searching ? '搜索中' : '搜索'}
        </button>
      </form>

      {host && results
        ? createPortal(
            <section className="search-results" aria-label="搜索结果">
              <div className="search-results__head">
                <div>
                  <h2>搜索结果</h2>
                  <p>{results.length} 项；点击即可打开。只检索平台元数据，不读取 Office/PDF 正文。</p>
                </div>
                <button type="button" className="button" onClick={clear}>
                  关闭
                </button>
              </div>
              <ul className="search-results__list">
                {results.map((hit) => (
                  <li key={`${hit.entityType}:${hit.entityId}`}>
                    <button type="button" className="search-hit" disabled={busy} onClick={() => void open(hit)}>
                      <span className={`search-hit__kind search-hit__kind--${hit.entityType}`}>{hitKindLabel(hit.entityType)}</span>
                      <span className="search-hit__text">
                        <span className="search-hit__title">{hit.title}</span>
                        <span className="search-hit__detail">{hitDetail(hit)}</span>
                      </span>
                      <span className="search-hit__open">打开</span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>,
            host,
          )
        : null}

      {preview
        ? createPortal(
            <Dialog title={preview.dialogTitle} className="search-preview" onClose={() => setPreview(null)}>
              <p className="search-preview__title">
                <span className="search-hit__kind">{preview.tag}</span>
                {preview.title}
              </p>
              <dl className="search-preview__facts">
                <dt>状态</dt>
                <dd>{preview.status}</dd>
                <dt>{preview.timeLabel}</dt>
                <dd>{previewTime(preview.time)}</dd>
              </dl>
              <section className="search-preview__body">
                <h3>{preview.sectionTitle}</h3>
                <p>{preview.body || '暂无补充内容'}</p>
              </section>
              <div className="file-dialog__actions">
                <button type="button" className="button" onClick={() => setPreview(null)}>
                  关闭
                </button>
              </div>
            </Dialog>,
            dialogRoot(),
          )
        : null}

      {meeting ? createPortal(<MeetingRecordViewer record={meeting} onClose={() => setMeeting(null)} />, dialogRoot()) : null}
    </>
  );
}
