import { describe, expect, it } from 'vitest';
import { NewsFeed, feedAddress, normalizeNewsList, type NewsDeps } from './news';

const item = (id: string, publishedAt: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `标题${id}`,
  category: '政策',
  publishedAt,
  ...extra,
});

describe('news items', () => {
  it('accepts a bare array and an object with items, drops items without a category, newest first', () => {
    const feed = [item('a', '2026-07-01T08:00:00Z'), item('b', '2026-07-02T08:00:00Z'), { id: 'c', title: 't', publishedAt: '2026-07-03T00:00:00Z' }];
    expect(normalizeNewsList(feed).map((x) => x.id)).toEqual(['b', 'a']);
    expect(normalizeNewsList({ items: feed }).map((x) => x.id)).toEqual(['b', 'a']);
    expect(normalizeNewsList({ data: feed })).toEqual([]);
  });

  it('takes the image from either field and a summary from the body', () => {
    const [n] = normalizeNewsList([item('a', '2026-07-01T08:00:00Z', { thumbnailUrl: 'https://x/t.png', body: `  第一段\n\n${'字'.repeat(100)}` })]);
    expect(n!.imageUrl).toBe('https://x/t.png');
    expect([...n!.summary]).toHaveLength(80);
    expect(n!.summary.startsWith(' 第一段 字')).toBe(true);
  });
});

describe('news feed', () => {
  function deps(local: Record<string, string>, answer: (() => Promise<Response>) | null): NewsDeps {
    return {
      readLocal: (k) => local[k] ?? null,
      writeLocal: (k, v) => {
        local[k] = v;
      },
      fetch: answer ?? (() => Promise.reject(new TypeError('network'))),
      origin: 'https://news.example.org',
    };
  }

  it('ignores a feed override that is not HTTPS', () => {
    expect(feedAddress(deps({ 'quorvane-news-feed-url': 'http://evil.example/feed' }, null))).toBe('https://news.example.org/api/news');
    expect(feedAddress(deps({ 'quorvane-news-feed-url': 'https://mirror.example/feed' }, null))).toBe('https://mirror.example/feed');
  });

  it('shows and caches the three seed items when the service cannot be reached', async () => {
    const local: Record<string, string> = {};
    const list = await new NewsFeed(deps(local, null)).recent(5);
    expect(list.map((x) => x.id)).toEqual(['news-seed-1', 'news-seed-2', 'news-seed-3']);
    expect(JSON.parse(local['quorvane-news-cache']!)).toHaveLength(3);
  });

  it('replaces the cache with a non-empty answer and keeps it on a failed one', async () => {
    const local: Record<string, string> = {};
    const ok = async () => new Response(JSON.stringify({ items: [item('n1', '2026-07-20T00:00:00Z')] }), { status: 200 });
    expect((await new NewsFeed(deps(local, ok)).recent()).map((x) => x.id)).toEqual(['n1']);
    const failing = async () => new Response('oops', { status: 503 });
    expect((await new NewsFeed(deps(local, failing)).all()).map((x) => x.id)).toEqual(['n1']);
  });
});
