// The frame of the main window: side bar, top bar, status line and the sections, the
// shell data every page shares, the workspace set-up and the back-end events.
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NAVIGATION_ORDER_KEY, readNavigationOrder, writeNavigationOrder } from '../documents/navigationOrder';
import { LOADING_TEXT, SECTION_PAGES, type PageSectionId } from '../pages';
import { CopilotPanel, CopilotSwitch } from '../pages/copilot/CopilotPanel';
import { PetSwitch } from '../pet/PetSwitch';
import {
  currentWindow,
  emitTo,
  insideProgram,
  invoke,
  listen,
  openDialog,
  type BackendEvent,
  type UnlistenFn,
} from './bridge';
import { DueTaskAlerts, type DueAlertRow } from './dueAlerts';
import { DueTaskAlert } from './DueTaskAlert';
import { FallingPetals } from './FallingPetals';
import { patchFileList, type FileSystemChange } from './filePatch';
import { applyWindowGeometry, readStoredGeometry, trackWindowGeometry } from './geometry';
import { petNavigationTarget } from './petNavigation';
import { usePreferences } from './PreferencesContext';
import { applyUiScale, normalizeUiScale } from './scale';
import { isWideSection, sectionDef, sectionFromPath, type PrimarySectionId, type SectionId } from './sections';
import { ShellContext, profileSummaryOf, type ProfileSummary, type ShellContextValue } from './ShellContext';
import { EMPTY_SHELL_DATA, ShellOps, type FileRecord, type ShellData, type WorkspaceSetupMode } from './shellOps';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { INITIAL_STATUS, StatusController, browserTimers, type StatusLine } from './statusLine';
import { readLocal, writeLocal } from './storage';
import { offeredThemes, type ThemeId } from './themes';
import { TopBar } from './TopBar';
import { useNews } from './useNews';
import { GlobalSearch } from '../pages/search/GlobalSearch';
import { OnboardingOverlay, WorkspaceDialog } from './WorkspaceSetup';

export type ShellState = 'loading' | 'onboarding' | 'ready';

function currentPath(): string {
  return window.location.pathname;
}

// Registers back-end listeners for as long as the view lives; one that completes after
// the view has gone is released at once.
function useBackendEvents(register: (add: (p: Promise<UnlistenFn>) => void) => void): void {
  const registerRef = useRef(register);
  registerRef.current = register;
  useEffect(() => {
    let gone = false;
    const active: UnlistenFn[] = [];
    const add = (p: Promise<UnlistenFn>) => {
      p.then((unlisten) => {
        if (gone) unlisten();
        else active.push(unlisten);
      }).catch(() => undefined);
    };
    insideProgram()
      .then((inside) => {
        if (inside && !gone) registerRef.current(add);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      for (const u of active.splice(0)) u();
    };
  }, []);
}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

export function Shell() {
  const prefs = usePreferences();
  const { preferences, theme } = prefs;
  const [data, setData] = useState<ShellData>(EMPTY_SHELL_DATA);
  const dataRef = useRef(data);
  dataRef.current = data;
  const [loaded, setLoaded] = useState(false);
  const [workspaceAbsent, setWorkspaceAbsent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<StatusLine>(INITIAL_STATUS);
  const [path, setPath] = useState(currentPath);
  const [section, setSection] = useState<SectionId>(() => sectionFromPath(currentPath()));
  const [visited, setVisited] = useState<ReadonlySet<SectionId>>(() => new Set([sectionFromPath(currentPath())]));
  const [searchResults, setSearchResults] = useState<unknown>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [setupError, setSetupError] = useState<string | null>(null);
  const [profileSummary, setProfileSummary] = useState<ProfileSummary | null>(null);
  const [aiModule, setAiModule] = useState<unknown>(null);
  const [dueRows, setDueRows] = useState<DueAlertRow[]>([]);
  const [navOrder, setNavOrder] = useState<PrimarySectionId[]>(() => readNavigationOrder(readLocal(NAVIGATION_ORDER_KEY)));

  const statusLine = useMemo(() => new StatusController(setStatus, browserTimers), []);
  useEffect(() => () => statusLine.dispose(), [statusLine]);
  const reportNews = useCallback((line: StatusLine) => statusLine.set(line), [statusLine]);
  const news = useNews(section === 'today', reportNews);

  const ops = useMemo(
    () =>
      new ShellOps({
        invoke,
        openFolder: async (title) => {
          const picked = await openDialog({ directory: true, multiple: false, title });
          if (Array.isArray(picked)) return picked[0] ?? null;
          return picked;
        },
        status: (line) => statusLine.set(line),
        setBusy,
        setData,
        markLoaded: () => setLoaded(true),
        setWorkspaceAbsent,
        hasWorkspace: () => dataRef.current.workspace !== null,
        setWorkspaceDialog: setDialogOpen,
        setSetupError,
      }),
    [statusLine],
  );

  const visit = useCallback((id: SectionId) => {
    setVisited((v) => (v.has(id) ? v : new Set(v).add(id)));
  }, []);

  const go = useCallback(
    (id: SectionId, target?: string) => {
      const next = target ?? sectionDef(id).route;
      window.history.pushState(null, '', next);
      setPath(next);
      setSection(id);
      visit(id);
      setSearchResults(null);
    },
    [visit],
  );

  // Back and forward.
  useEffect(() => {
    const onPop = () => {
      const p = currentPath();
      const id = sectionFromPath(p);
      setPath(p);
      setSection(id);
      visit(id);
    };
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, [visit]);

  // "/ai/…" and a switched-off homeroom land on today, without a new history entry.
  const homeroomOff = prefs.status !== 'loading' && !preferences.homeroomEnabled;
  useEffect(() => {
    if (section === 'ai' || (section === 'homeroom' && homeroomOff)) {
      window.history.replaceState(null, '', '/today');
      setPath('/today');
      setSection('today');
      visit('today');
    }
  }, [section, homeroomOff, visit]);

  const refreshAiModule = useCallback(async () => {
    try {
      setAiModule(await invoke('ai_module_status'));
    } catch {
      setAiModule(null);
    }
  }, []);

  // Start: data, window geometry, the AI module.
  useEffect(() => {
    void ops.refresh();
    void refreshAiModule();
    let stopTracking: (() => void) | null = null;
    let gone = false;
    insideProgram()
      .then(async (inside) => {
        if (!inside || gone) return;
        const win = currentWindow();
        await applyWindowGeometry(win, readStoredGeometry());
        const stop = await trackWindowGeometry(win, browserTimers);
        if (gone) stop();
        else stopTracking = stop;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stopTracking?.();
    };
  }, [ops, refreshAiModule]);

  // Whatever follows the workspace: preferences, interface scale and profile summary.
  const workspaceId = data.workspace?.id ?? null;
  useEffect(() => {
    if (!loaded) return undefined;
    let current = true;
    void prefs.reload();
    invoke<{ value: unknown } | null>('setting_get', { key: 'uiScale' })
      .then((stored) => stored?.value)
      .catch(() => undefined)
      .then((value) => {
        if (current) applyUiScale(document.documentElement, normalizeUiScale(value));
      });
    if (workspaceId) {
      invoke('profile_get')
        .then((profile) => current && setProfileSummary(profileSummaryOf(profile)))
        .catch(() => current && setProfileSummary(null));
    } else {
      setProfileSummary(null);
    }
    return () => {
      current = false;
    };
    // The preferences object changes with every load; only the workspace counts here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId, loaded]);

  // Due reminders are claimed while a workspace is open, anew for each workspace.
  const dueAlerts = useMemo(
    () =>
      new DueTaskAlerts({
        claim: () => invoke('reminder_claim_due'),
        pendingTasks: () => dataRef.current.tasks,
        onRows: setDueRows,
        timers: browserTimers,
      }),
    [],
  );
  useEffect(() => {
    dueAlerts.follow(workspaceId);
    return () => dueAlerts.follow(null);
  }, [dueAlerts, workspaceId]);

  const petNavigate = useCallback(
    (payload: unknown) => {
      const target = petNavigationTarget(payload);
      if (target?.kind === 'copilot') window.dispatchEvent(new Event('quorvane:open-copilot'));
      else if (target?.kind === 'go') go(target.section, target.path);
    },
    [go],
  );

  useBackendEvents((add) => {
    add(
      listen<FileSystemChange<FileRecord>>('p0-file-system-changed', (e) =>
        setData((d) => ({ ...d, files: patchFileList(d.files, e.payload ?? {}) })),
      ),
    );
    add(listen('mobile-sync-changed', () => void ops.refresh()));
    add(listen('pet://navigate', (e: BackendEvent<unknown>) => petNavigate(e.payload)));
    add(
      listen('pet://platform-applied', (e: BackendEvent<unknown>) => {
        const summary = typeof e.payload === 'object' && e.payload !== null ? (e.payload as { summary?: unknown }).summary : undefined;
        window.dispatchEvent(new CustomEvent('quorvane:platform-data-changed', { detail: { summary } }));
        window.dispatchEvent(new Event('quorvane:homeroom-changed'));
        window.dispatchEvent(new Event('quorvane:grades-changed'));
        void ops.refresh({ quiet: true });
      }),
    );
  });

  // Changes made elsewhere in the page (the copilot, the pet) reach the shell data quietly.
  useEffect(() => {
    const onChanged = () => void ops.refresh({ quiet: true });
    window.addEventListener('quorvane:platform-data-changed', onChanged);
    return () => window.removeEventListener('quorvane:platform-data-changed', onChanged);
  }, [ops]);

  // The pet window hears whether the main window has the teacher's attention.
  useEffect(() => {
    const send = (focused: boolean) => emitTo('pet', 'pet://main-activity', { focused }).catch(() => undefined);
    const activity = () => void send(document.hasFocus() && document.visibilityState === 'visible');
    const closing = () => void send(false);
    activity();
    window.addEventListener('focus', activity);
    window.addEventListener('blur', activity);
    document.addEventListener('visibilitychange', activity);
    window.addEventListener('pagehide', closing);
    return () => {
      window.removeEventListener('focus', activity);
      window.removeEventListener('blur', activity);
      document.removeEventListener('visibilitychange', activity);
      window.removeEventListener('pagehide', closing);
    };
  }, []);

  // Ctrl+K: the global search; Ctrl+F: the current page's filter.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.ctrlKey || e.altKey || e.metaKey || isTextEntry(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === 'k') {
        e.preventDefault();
        document.querySelector<HTMLInputElement>('.topbar-search input')?.focus();
      } else if (key === 'f') {
        e.preventDefault();
        document.querySelector<HTMLInputElement>('.section-page[data-current="true"] .filterbar input')?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const reorder = useCallback((next: PrimarySectionId[]) => {
    setNavOrder(next);
    writeLocal(NAVIGATION_ORDER_KEY, writeNavigationOrder(next));
  }, []);

  const chooseTheme = useCallback(
    (id: ThemeId) => {
      prefs.updatePreferences({ themeId: id }).catch(() => undefined);
    },
    [prefs],
  );

  const setupWorkspace = useCallback((mode: WorkspaceSetupMode) => void ops.setupWorkspace(mode), [ops]);

  const context = useMemo<ShellContextValue>(
    () => ({
      workspace: data.workspace,
      files: data.files,
      tasks: data.tasks,
      completedTasks: data.completedTasks,
      notices: data.notices,
      profileSummary,
      busy,
      refresh: (options) => ops.refresh(options),
      act: (label, work, refreshAfter) => ops.act(label, work, refreshAfter),
      go,
      requireWorkspace: () => ops.requireWorkspace(),
      setWorkspaceDialog: (open) => {
        if (open) setSetupError(null);
        setDialogOpen(open);
      },
      setToast: (line) => statusLine.set(line),
      setProfileSummary,
      newsItems: news.items,
      openNewsArchive: news.openArchive,
      openNewsLink: news.openLink,
      aiModule,
      refreshAiModule,
    }),
    [data, profileSummary, busy, ops, go, statusLine, aiModule, refreshAiModule, news.items, news.openArchive, news.openLink],
  );

  const shellState: ShellState = !loaded ? 'loading' : data.workspace ? 'ready' : workspaceAbsent ? 'onboarding' : 'loading';
  const onboarding = shellState === 'onboarding';
  const petals = theme.capabilities.heroAmbientEffect === 'falling-petals' && !preferences.reducedMotion;

  const pages = [...visited]
    .filter((id): id is PageSectionId => id !== 'ai')
    .map((id) => {
      const isCurrent = id === section;
      // The personal page lives only while it is shown; homeroom waits for its switch.
      if (id === 'personal' && !isCurrent) return null;
      if (id === 'homeroom' && prefs.status === 'loading') return null;
      const Page = SECTION_PAGES[id];
      return (
        <div
          key={id}
          className={`section-page${isWideSection(id) ? ' section-page--wide' : ''}`}
          data-section-page={id}
          data-current={isCurrent ? 'true' : 'false'}
          hidden={!isCurrent}
          aria-hidden={isCurrent ? undefined : true}
        >
          <Suspense fallback={<p className="section-loading">{LOADING_TEXT[id] ?? ''}</p>}>
            <Page path={path} />
          </Suspense>
        </div>
      );
    });

  return (
    <ShellContext.Provider value={context}>
      <div
        className={`app-shell${onboarding ? ' app-shell--onboarding' : ''}`}
        data-shell-state={shellState}
        data-busy={busy ? 'true' : 'false'}
        data-search-open={searchResults ? 'true' : 'false'}
      >
        {petals ? <FallingPetals /> : null}
        <Sidebar
          order={navOrder}
          homeroomEnabled={preferences.homeroomEnabled}
          current={section}
          showWorkspaceEntry={loaded && !data.workspace}
          onNavigate={(id) => go(id)}
          onReorder={reorder}
          onWorkspaceEntry={() => context.setWorkspaceDialog(true)}
        />
        <div className="app-main">
          <TopBar
            search={<GlobalSearch />}
            tools={
              <>
                <CopilotSwitch />
                <PetSwitch />
              </>
            }
            themes={offeredThemes()}
            theme={theme}
            onTheme={chooseTheme}
            noticeCount={data.notices.length}
            onNotices={() => go('transactions')}
            profile={profileSummary}
            onProfile={() => go('personal')}
          />
          <CopilotPanel section={section} />
          <main className="app-content">
            <div className={`app-content__inner${isWideSection(section) ? ' app-content__inner--wide' : ''}`}>
              <StatusBar line={status} />
              {pages}
            </div>
          </main>
        </div>
        {onboarding && !dialogOpen ? <OnboardingOverlay busy={busy} error={setupError} onSetup={setupWorkspace} /> : null}
        {dialogOpen ? (
          <WorkspaceDialog
            busy={busy}
            error={setupError}
            dismissible={!onboarding}
            onSetup={setupWorkspace}
            onClose={() => setDialogOpen(false)}
          />
        ) : null}
        <DueTaskAlert rows={dueRows} onConfirm={() => dueAlerts.confirm()} />
        {news.archive}
      </div>
    </ShellContext.Provider>
  );
}
