// The news list of the today page belongs to the shell: the five newest items, asked for
// when the main page starts and again whenever the today section becomes current (only
// the latest answer counts), and the archive dialog of all items.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { NewsArchiveDialog } from '../pages/today/TodayCards';
import { NewsFeed, openNewsItem, type NewsEntry } from '../pages/today/news';
import { invoke } from './bridge';
import { MAKER_SERVICE_ORIGIN } from './serviceOrigin';
import type { NewsItem } from './ShellContext';
import type { StatusLine } from './statusLine';
import { readLocal, writeLocal } from './storage';

export const HOME_NEWS_COUNT = 5;

const asItems = (list: NewsEntry[]): NewsItem[] => list.map((entry) => ({ ...entry }));

export interface ShellNews {
  items: NewsItem[];
  openArchive: () => void;
  openLink: (item: NewsItem) => void;
  archive: ReactNode;
}

export function useNews(todayCurrent: boolean, report: (line: StatusLine) => void): ShellNews {
  const feed = useMemo(
    () => new NewsFeed({ readLocal, writeLocal, fetch: (url, init) => window.fetch(url, init), origin: MAKER_SERVICE_ORIGIN }),
    [],
  );
  // The cache (or the seed items) shows at once, before the feed answers.
  const [items, setItems] = useState<NewsItem[]>(() => asItems(feed.cacheOrSeed().slice(0, HOME_NEWS_COUNT)));
  const [archive, setArchive] = useState<NewsItem[] | null>(null);
  const asked = useRef(0);
  const started = useRef(false);

  useEffect(() => {
    if (started.current && !todayCurrent) return;
    started.current = true;
    const n = ++asked.current;
    void feed.recent(HOME_NEWS_COUNT).then((list) => {
      if (n === asked.current) setItems(asItems(list));
    });
  }, [todayCurrent, feed]);

  const openLink = useCallback(
    (item: NewsItem) =>
      void openNewsItem({ url: item.url }, {
        openExternal: (url) => invoke('open_external_url', { url }),
        openWindow: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
        report,
      }),
    [report],
  );
  const openArchive = useCallback(() => {
    setArchive(asItems(feed.cacheOrSeed()));
    void feed.all().then((list) => setArchive((open) => (open ? asItems(list) : open)));
  }, [feed]);

  return {
    items,
    openArchive,
    openLink,
    archive: archive ? <NewsArchiveDialog items={archive} onOpen={openLink} onClose={() => setArchive(null)} /> : null,
  };
}
