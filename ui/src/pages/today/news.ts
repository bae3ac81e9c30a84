// The news list: items from the maker's feed, the local cache and the three built-in
// items shown until the feed has answered once.
import { fetchWithTimeout, makerServiceAddress } from '../../shell/outbound';

export const NEWS_CACHE_KEY = 'quorvane-news-cache';
export const NEWS_FEED_URL_KEY = 'quorvane-news-feed-url';
export const NEWS_PATH = '/api/news';

export interface NewsEntry {
  id: string;
  title: string;
  category: string;
  source?: string;
  publishedAt: string;
  summary: string;
  url?: string;
  body: string;
  imageUrl?: string;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

export function normalizeNewsItem(value: unknown): NewsEntry | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const id = text(v.id);
  const title = text(v.title);
  const category = text(v.category);
  const publishedAt = text(v.publishedAt);
  if (id === undefined || title === undefined || category === undefined || publishedAt === undefined) return null;
  const body = text(v.body) ?? text(v.summary) ?? '';
  const summary = text(v.summary) ?? (body ? [...body.replace(/\s+/g, ' ')].slice(0, 80).join('') : '');
  const item: NewsEntry = { id, title, category, publishedAt, summary, body };
  const image = text(v.imageUrl) || text(v.thumbnailUrl);
  if (image) item.imageUrl = image;
  const source = text(v.source);
  if (source !== undefined) item.source = source;
  const url = text(v.url);
  if (url !== undefined) item.url = url;
  return item;
}

export function normalizeNewsList(value: unknown): NewsEntry[] {
  const list = Array.isArray(value)
    ? value
    : typeof value === 'object' && value !== null && Array.isArray((value as { items?: unknown }).items)
      ? ((value as { items: unknown[] }).items)
      : [];
  return list
    .map(normalizeNewsItem)
    .filter((x): x is NewsEntry => x !== null)
    .sort((a, b) => Date.parse(b.publishedAt) - Date.parse(a.publishedAt) || (a.publishedAt < b.publishedAt ? 1 : -1));
}

export const SEED_NEWS: NewsEntry[] = [
  {
    id: 'news-seed-1',
    title: '教育部发布关于进一步减轻义务教育阶段学生作业负担的通知',
    category: '政策',
    source: '教育资讯',
    publishedAt: '2026-07-15T09:20:00+08:00',
    summary: '点击用浏览器打开原文',
    url: 'https://www.moe.gov.cn/',
    body: '',
  },
  {
    id: 'news-seed-2',
    title: '暑期教研活动安排：聚焦新课标下的单元整体教学',
    category: '教研',
    source: '教研周刊',
    publishedAt: '2026-07-15T08:45:00+08:00',
    summary: '点击用浏览器打开原文',
    url: 'https://www.moe.gov.cn/',
    body: '',
  },
  {
    id: 'news-seed-3',
    title: 'AI 辅助备课实践：让教案设计更高效',
    category: 'AI教育',
    source: '智慧教育',
    publishedAt: '2026-07-15T07:50:00+08:00',
    summary: '点击用浏览器打开原文',
    url: 'https://www.moe.gov.cn/',
    body: '',
  },
];

export interface NewsDeps {
  readLocal: (key: string) => string | null;
  writeLocal: (key: string, value: string) => unknown;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  origin: string;
}

export function feedAddress(deps: Pick<NewsDeps, 'readLocal' | 'origin'>): string | null {
  const override = deps.readLocal(NEWS_FEED_URL_KEY);
  if (override) {
    try {
      if (new URL(override).protocol === 'https:') return override;
    } catch {
      // not an address
    }
  }
  return makerServiceAddress(deps.origin, NEWS_PATH);
}

export class NewsFeed {
  constructor(private readonly deps: NewsDeps) {}

  cacheOrSeed(): NewsEntry[] {
    let cached: NewsEntry[] = [];
    try {
      cached = normalizeNewsList(JSON.parse(this.deps.readLocal(NEWS_CACHE_KEY) ?? '[]'));
    } catch {
      cached = [];
    }
    if (cached.length > 0) return cached;
    this.deps.writeLocal(NEWS_CACHE_KEY, JSON.stringify(normalizeNewsList(SEED_NEWS)));
    return normalizeNewsList(SEED_NEWS);
  }

  // The fetched list (also written to the cache), or null when the feed gave nothing.
  async fetchFeed(): Promise<NewsEntry[] | null> {
    const url = feedAddress(this.deps);
    if (!url) return null;
    try {
      const response = await fetchWithTimeout(url, { method: 'GET', cache: 'no-store' }, undefined, this.deps.fetch as typeof fetch);
      if (!response.ok) return null;
      const list = normalizeNewsList(await response.json());
      if (list.length === 0) return null;
      this.deps.writeLocal(NEWS_CACHE_KEY, JSON.stringify(list));
      return list;
    } catch {
      return null;
    }
  }

  async recent(n = 3): Promise<NewsEntry[]> {
    return ((await this.fetchFeed()) ?? this.cacheOrSeed()).slice(0, n);
  }

  async all(): Promise<NewsEntry[]> {
    return (await this.fetchFeed()) ?? this.cacheOrSeed();
  }
}

const pad = (n: number) => String(n).padStart(2, '0');

// "7/15 09:20"
export function newsTime(iso: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export interface OpenNewsDeps {
  openExternal: (url: string) => Promise<unknown>;
  openWindow: (url: string) => unknown;
  report: (line: { kind: 'info' | 'error'; text: string }) => void;
}

// Opens an item's link with the system browser, else in a new browsing context.
export async function openNewsItem(item: { url?: unknown }, deps: OpenNewsDeps): Promise<void> {
  const url = typeof item.url === 'string' ? item.url.trim() : '';
  if (url === '') {
    deps.report({ kind: 'info', text: '这条新闻没有可打开的链接' });
    return;
  }
  try {
    await deps.openExternal(url);
  } catch {
    try {
      deps.openWindow(url);
    } catch (e) {
      deps.report({ kind: 'error', text: `打开链接失败：${e instanceof Error ? e.message : String(e)}` });
    }
  }
}
