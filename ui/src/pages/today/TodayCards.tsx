// The hero with the greeting and the day's rhythm, the week's to-dos, the meeting notices
// and the news card of the today page.
import { useState } from 'react';
import { useShell, type NewsItem } from '../../shell/ShellContext';
import { invoke } from '../../shell/bridge';
import { Dialog } from '../../shell/Dialog';
import { TaskEditDialog } from '../transactions/TaskEditDialog';
import { priorityLabel, writeMarkers } from '../transactions/markers';
import type { TaskRecord } from '../../shell/shellOps';
import {
  curvePath,
  curveY,
  itemPosition,
  quickTodoDueAt,
  shortStamp,
  todoDueLabel,
  todoPriority,
  type MeetingNotice,
  type RhythmItem,
} from './todayModel';
import { newsTime } from './news';

export type HeroStatus = 'loading' | 'ready' | 'partial';

export interface HeroProps {
  greeting: string;
  quote: string;
  dateLabel: string;
  status: HeroStatus;
  issues: string[];
  items: RhythmItem[];
  currentId: string | null;
  canChangeQuote: boolean;
  onNextQuote: () => void;
  onAction: (item: RhythmItem) => void;
}

const CURVE = curvePath();

export function TodayHero({ greeting, quote, dateLabel, status, issues, items, currentId, canChangeQuote, onNextQuote, onAction }: HeroProps) {
  const { busy } = useShell();
  if (status === 'loading') {
    return (
      <section className="today-hero today-hero--loading" aria-label="正在加载今日概览" aria-busy="true">
        <span className="today-skeleton today-skeleton--wide" />
        <span className="today-skeleton" />
      </section>
    );
  }
  return (
    <section className="today-hero" aria-label="今日概览">
      <div className="today-hero__text">
        <p className="today-hero__date">{dateLabel}</p>
        <h1 className="today-hero__greeting">{greeting}</h1>
        <p className="today-hero__quote">{quote}</p>
        <div className="today-hero__tools">
          {canChangeQuote ? (
            <button type="button" className="tt-link" disabled={busy} onClick={onNextQuote}>
              换一句问候
            </button>
          ) : null}
          {status === 'partial' ? (
            <span className="today-hero__partial" title={issues.join('；')}>
              部分日程暂未载入，已展示可用内容
            </span>
          ) : null}
        </div>
      </div>
      <div className="today-rhythm">
        <h2 className="today-rhythm__title">今日节奏</h2>
        {items.length === 0 ? (
          <p className="today-rhythm__empty">今天暂时没有明确日程</p>
        ) : (
          <div className="today-rhythm__stage">
            <svg viewBox="0 0 100 100" preserveAspectRatio="none" className="today-rhythm__curve" aria-hidden="true">
              <path d={CURVE} fill="none" stroke="currentColor" strokeWidth="0.9" vectorEffect="non-scaling-stroke" />
            </svg>
            {items.map((item, i) => {
              const n = itemPosition(i, items.length);
              return (
                <button
                  key={item.id}
                  type="button"
                  className={`today-rhythm__item today-rhythm__item--${item.status}${item.id === currentId ? ' today-rhythm__item--current' : ''}`}
                  style={{ left: `${6 + 88 * n}%`, top: `${curveY(n)}%` }}
                  title={item.action.label}
                  onClick={() => onAction(item)}
                >
                  <span className="today-rhythm__dot" aria-hidden="true" />
                  <span className="today-rhythm__time">{item.displayTime}</span>
                  <strong>{item.title}</strong>
                  <span className="today-rhythm__sub">{item.subtitle}</span>
                </button>
              );
            })}
          </div>
        )}
      </div>
    </section>
  );
}

export function WeekTodosCard({ todos }: { todos: TaskRecord[] }) {
  const { workspace, busy, act, go } = useShell();
  const [expanded, setExpanded] = useState(false);
  const [completing, setCompleting] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<TaskRecord | null>(null);
  const shown = expanded ? todos : todos.slice(0, 4);

  const complete = (t: TaskRecord) => {
    if (completing) return;
    const content = typeof t.content === 'string' ? t.content : '';
    if (!window.confirm(`确认完成「${content}」？\n完成后将移入回收站，可在回收站恢复。`)) return;
    setCompleting(t.id);
    window.setTimeout(() => {
      void act('移入回收站', () => invoke('task_delete', { id: t.id })).finally(() => setCompleting(null));
    }, 360);
  };

  const quickAdd = () => {
    const content = draft.trim();
    if (!content) return;
    void act('添加速记待办', () =>
      invoke('task_create', {
        content,
        description: writeMarkers('', 'normal', false),
        dueAt: quickTodoDueAt(new Date()),
        sourceNotificationId: null,
        isMaterialSubmission: false,
      }),
    ).then((ok) => {
      if (ok) setDraft('');
    });
  };

  return (
    <section className="today-card today-todos" aria-label="本周待办">
      <header className="today-card__head">
        <h2 className="today-card__title">本周待办</h2>
        <button type="button" className="tt-link" onClick={() => go('transactions')}>
          进入事务
        </button>
      </header>
      {todos.length === 0 ? <p className="today-card__empty">本周暂无截止待办。</p> : null}
      <ul className="today-todos__list">
        {shown.map((t) => {
          const priority = todoPriority(t);
          return (
            <li key={t.id} className={`today-todo${completing === t.id ? ' today-todo--done' : ''}`}>
              <button
                type="button"
                className="today-todo__check"
                aria-label={`完成${typeof t.content === 'string' ? t.content : ''}`}
                disabled={busy || completing !== null}
                onClick={() => complete(t)}
              />
              <button type="button" className="today-todo__content" onClick={() => setEditing(t)}>
                {typeof t.content === 'string' ? t.content : ''}
              </button>
              <span className={`today-chip today-chip--${priority}`}>{priorityLabel(priority)}</span>
              <span className="today-todo__due">{todoDueLabel(t)}</span>
            </li>
          );
        })}
      </ul>
      {todos.length > 4 ? (
        <button type="button" className="tt-link today-todos__more" onClick={() => setExpanded((v) => !v)}>
          {expanded ? '收起' : `查看其余 ${todos.length - 4} 项`}
        </button>
      ) : null}
      <div className="today-quick">
        <input
          value={draft}
          maxLength={200}
          placeholder="速记待办，默认本周日截止、不提醒"
          aria-label="速记待办"
          disabled={!workspace || busy}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') quickAdd();
          }}
        />
        <button type="button" className="button button--primary" disabled={!workspace || busy || draft.trim() === ''} onClick={quickAdd}>
          添加
        </button>
      </div>
      <p className="today-card__foot">{todos.length > 0 ? `共 ${todos.length} 项本周待办` : '来自事务 · 本周截止'}</p>
      {editing ? <TaskEditDialog task={editing} onClose={() => setEditing(null)} /> : null}
    </section>
  );
}

export function MeetingNoticesCard({ notices }: { notices: MeetingNotice[] }) {
  const { go } = useShell();
  return (
    <section className="today-card" aria-label="教研与会议">
      <header className="today-card__head">
        <h2 className="today-card__title">教研与会议</h2>
        <button type="button" className="tt-link" onClick={() => go('transactions')}>
          查看全部
        </button>
      </header>
      {notices.length === 0 ? (
        <p className="today-card__empty">暂无会议、教研或培训通知。</p>
      ) : (
        <ul className="card-list today-notices">
          {notices.map((n) => (
            <li key={n.id}>
              <div className="today-notices__top">
                <strong>{n.title}</strong>
                <span className="today-chip">{n.label}</span>
              </div>
              <p>{n.summary}</p>
              <span className="today-notices__time">{shortStamp(n.time)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function NewsRow({ item, onOpen, withUrl = false }: { item: NewsItem; onOpen: (item: NewsItem) => void; withUrl?: boolean }) {
  const image = (typeof item.imageUrl === 'string' && item.imageUrl) || (typeof item.thumbnailUrl === 'string' && item.thumbnailUrl) || '';
  const category = typeof item.category === 'string' ? item.category : '';
  return (
    <li>
      <button type="button" className="today-news__row" onClick={() => onOpen(item)}>
        {image ? <img className="today-news__image" src={image} alt="" /> : <span className="today-news__badge">{category}</span>}
        <span className="today-news__text">
          <strong>{item.title}</strong>
          {withUrl && typeof item.url === 'string' ? <span className="today-news__url">{item.url}</span> : null}
          <span className="today-news__meta">
            <span className="today-chip">{category}</span>
            {typeof item.publishedAt === 'string' ? newsTime(item.publishedAt) : ''}
          </span>
        </span>
      </button>
    </li>
  );
}

export function NewsCard() {
  const { newsItems, openNewsArchive, openNewsLink } = useShell();
  return (
    <section className="today-card" aria-label="新闻">
      <header className="today-card__head">
        <h2 className="today-card__title">新闻</h2>
        <button type="button" className="tt-link" onClick={openNewsArchive}>
          更多新闻
        </button>
      </header>
      {newsItems.length === 0 ? (
        <p className="today-card__empty">暂无新闻。启动新闻后台发布后将自动显示。</p>
      ) : (
        <ul className="today-news">
          {newsItems.map((item) => (
            <NewsRow key={item.id} item={item} onOpen={openNewsLink} />
          ))}
        </ul>
      )}
    </section>
  );
}

// The archive of all news items ("全部新闻"); the shell owns the list and opens it.
export function NewsArchiveDialog({ items, onOpen, onClose }: { items: NewsItem[]; onOpen: (item: NewsItem) => void; onClose: () => void }) {
  return (
    <Dialog title="全部新闻" className="today-news-archive" onClose={onClose}>
      <p className="today-countdowns__intro">平台推送的新闻链接（含历史）。首页显示最新 5 条，点击后用浏览器打开原文。</p>
      {items.length === 0 ? (
        <p className="today-card__empty">暂时还没有新闻链接。启动后台粘贴链接发布即可。</p>
      ) : (
        <ul className="today-news">
          {items.map((item) => (
            <NewsRow key={item.id} item={item} onOpen={onOpen} withUrl />
          ))}
        </ul>
      )}
      <div className="tt-actions">
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
      </div>
    </Dialog>
  );
}
