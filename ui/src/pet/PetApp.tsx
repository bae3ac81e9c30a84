// The page of the pet window: the character and its four states, the speech bubble,
// the right-click menu, the chat composer through the copilot, the window layouts, and
// the reminders that the page works out by itself.
import { useCallback, useEffect, useRef, useState } from 'react';
import { convertFileSrc, currentWindow, emitTo, insideProgram, invoke, listen, type UnlistenFn } from '../shell/bridge';
import { CHAT_INPUT_MAX, CONFIRM_PROMPT, NEED_KEY_MESSAGE, THINKING_TEXT, chatFailureText, chatMessage, confirmationMessage, keepLast, petAgentRequest, replyContent, type ChatTurn } from './petChat';
import { normalizePetSettings, pauseToday, readLedger, readPaused, readPetSettings, readPosition, resumeToday, writeLedger, writePosition, type PetSettings } from './petStore';
import { chooseReminder, messageState, petLayout, recordReminder, type PetMessage, type PetState } from './reminders';
import './pet.css';

export const TICK_MS = 60_000;
export const BUBBLE_MS = 12_000;
export const SNOOZE_MS = 600_000;
const HOVER_CELEBRATION_MS = 5_000;
const ACK_CELEBRATION_MS = 1_200;
const VIDEO_WAIT_MS = 5_000;

export const PET_STATES: readonly PetState[] = ['idle', 'waving', 'celebrating', 'resting'];

interface StateMedia {
  src: string;
  mediaType: 'video' | 'image';
  playbackRate: number;
}

export interface PetAppearance {
  id: string;
  displayName: string;
  fallback: string;
  states: Record<PetState, StateMedia>;
}

export const BUILT_IN_PET: PetAppearance = {
  id: 'haha',
  displayName: '哈哈',
  fallback: '/pets/haha/fallback.png',
  states: {
    idle: { src: '/pets/haha/idle.webm', mediaType: 'video', playbackRate: 1.5 },
    waving: { src: '/pets/haha/waving.webm', mediaType: 'video', playbackRate: 1.45 },
    celebrating: { src: '/pets/haha/celebrating.webm', mediaType: 'video', playbackRate: 1.5 },
    resting: { src: '/pets/haha/resting.webm', mediaType: 'video', playbackRate: 1.25 },
  },
};

// Embedded assets ("/…", "data:…") stay; anything else is a file of the pets folder.
export function mediaAddress(path: string): string {
  return path.startsWith('/') || path.startsWith('data:') ? path : convertFileSrc(path);
}

export function readAppearance(value: unknown): PetAppearance | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as { id?: unknown; displayName?: unknown; fallback?: unknown; states?: unknown };
  if (typeof v.states !== 'object' || v.states === null) return null;
  const states = {} as Record<PetState, StateMedia>;
  for (const name of PET_STATES) {
    const s = (v.states as Record<string, unknown>)[name] as { src?: unknown; mediaType?: unknown; playbackRate?: unknown } | undefined;
    if (!s || typeof s.src !== 'string') return null;
    states[name] = {
      src: mediaAddress(s.src),
      mediaType: s.mediaType === 'image' ? 'image' : 'video',
      playbackRate: typeof s.playbackRate === 'number' && s.playbackRate > 0 ? s.playbackRate : 1,
    };
  }
  return {
    id: typeof v.id === 'string' ? v.id : '',
    displayName: typeof v.displayName === 'string' ? v.displayName : '',
    fallback: typeof v.fallback === 'string' ? mediaAddress(v.fallback) : BUILT_IN_PET.fallback,
    states,
  };
}

// Every state's media is loaded (or failed, or waited for) before the pet shows it.
function preload(appearance: PetAppearance): Promise<void> {
  const one = (m: StateMedia) =>
    new Promise<void>((done) => {
      if (m.mediaType === 'image') {
        const img = new Image();
        img.onload = () => done();
        img.onerror = () => done();
        img.src = m.src;
        img.decode?.().then(done, done);
        return;
      }
      const video = document.createElement('video');
      const timer = window.setTimeout(done, VIDEO_WAIT_MS);
      const finish = () => {
        window.clearTimeout(timer);
        done();
      };
      video.muted = true;
      video.preload = 'auto';
      video.oncanplay = finish;
      video.onerror = finish;
      video.src = m.src;
    });
  return Promise.all(PET_STATES.map((s) => one(appearance.states[s]))).then(() => undefined);
}

const ACTION_BUTTONS = {
  'open-task': { label: '打开待办', section: 'transactions' },
  'open-settings': { label: '去设置', section: 'settings' },
  'open-schedule': { label: '查看课表', section: 'today' },
} as const;

function Character({
  appearance,
  state,
  bubbleShown,
  onPointerDown,
  onClick,
  onEnter,
  onMenu,
}: {
  appearance: PetAppearance;
  state: PetState;
  bubbleShown: boolean;
  onPointerDown: (e: React.PointerEvent) => void;
  onClick: () => void;
  onEnter: () => void;
  onMenu: (e: React.MouseEvent) => void;
}) {
  const videos = useRef<Partial<Record<PetState, HTMLVideoElement | null>>>({});
  const [ready, setReady] = useState<Partial<Record<PetState, boolean>>>({});
  const [broken, setBroken] = useState<Partial<Record<PetState, boolean>>>({});
  useEffect(() => {
    setReady({});
    setBroken({});
  }, [appearance]);
  useEffect(() => {
    for (const name of PET_STATES) {
      const v = videos.current[name];
      if (!v) continue;
      if (name === state) {
        v.currentTime = 0;
        v.playbackRate = appearance.states[name].playbackRate;
        v.play().catch(() => undefined);
      } else {
        v.pause();
      }
    }
  }, [state, appearance]);

  return (
    <button
      type="button"
      className="pet-character"
      data-state={state}
      aria-label={bubbleShown ? '收起桌宠消息；按住可拖动，右键打开菜单' : '展开桌宠消息；按住可拖动，右键打开菜单'}
      title="按住拖动 · 悬停庆祝 · 右键打开菜单"
      onPointerDown={onPointerDown}
      onClick={onClick}
      onPointerEnter={onEnter}
      onContextMenu={onMenu}
    >
      {PET_STATES.map((name) => {
        const media = appearance.states[name];
        const shown = name === state;
        return (
          <span key={name} className="pet-character__layer" hidden={!shown} data-layer={name}>
            {media.mediaType === 'video' ? (
              <>
                {!ready[name] ? <img className="pet-character__media" src={appearance.fallback} alt="" draggable={false} /> : null}
                <video
                  ref={(el) => {
                    videos.current[name] = el;
                  }}
                  className="pet-character__media"
                  src={media.src}
                  poster={appearance.fallback}
                  muted
                  loop
                  playsInline
                  autoPlay={shown}
                  onCanPlay={() => setReady((r) => (r[name] ? r : { ...r, [name]: true }))}
                />
              </>
            ) : (
              <img
                className="pet-character__media"
                src={broken[name] ? appearance.fallback : media.src}
                alt=""
                draggable={false}
                onError={() => setBroken((b) => ({ ...b, [name]: true }))}
              />
            )}
          </span>
        );
      })}
    </button>
  );
}

export function PetApp() {
  const [settings, setSettings] = useState<PetSettings>(() => readPetSettings());
  const [paused, setPaused] = useState(() => readPaused());
  const [appearance, setAppearance] = useState<PetAppearance | null>(null);
  const [message, setMessage] = useState<PetMessage | null>(null);
  const [bubbleShown, setBubbleShown] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [composerOpen, setComposerOpen] = useState(false);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<unknown[] | null>(null);
  const [state, setState] = useState<PetState>(() => (readPaused() ? 'resting' : 'idle'));
  const [celebrating, setCelebrating] = useState(false);
  const [mainFocused, setMainFocused] = useState(false);

  // Timers and the values they read.
  const live = useRef({ paused, composerOpen, busy, bubbleShown, celebrating, menuOpen, state, message });
  live.current = { paused, composerOpen, busy, bubbleShown, celebrating, menuOpen, state, message };
  const history = useRef<ChatTurn[]>([]);
  const activeMinutes = useRef(0);
  const bubbleTimer = useRef<number | null>(null);
  const celebrationTimer = useRef<number | null>(null);
  const snoozeTimer = useRef<number | null>(null);
  const inside = useRef(false);
  const field = useRef<HTMLInputElement>(null);

  const windowCall = useCallback((cmd: string, args?: Record<string, unknown>) => {
    if (inside.current) invoke(cmd, args).catch(() => undefined);
  }, []);

  const restState = useCallback((): PetState => (live.current.paused ? 'resting' : 'idle'), []);

  const clearTimer = (ref: React.MutableRefObject<number | null>) => {
    if (ref.current !== null) window.clearTimeout(ref.current);
    ref.current = null;
  };

  const stopCelebration = useCallback(() => {
    clearTimer(celebrationTimer);
    setCelebrating(false);
  }, []);

  const celebrate = useCallback(
    (ms: number, after: () => PetState) => {
      clearTimer(celebrationTimer);
      setCelebrating(true);
      setState('celebrating');
      celebrationTimer.current = window.setTimeout(() => {
        celebrationTimer.current = null;
        setCelebrating(false);
        setState(after());
      }, ms);
    },
    [],
  );

  const hideBubble = useCallback(() => {
    clearTimer(bubbleTimer);
    setBubbleShown(false);
  }, []);

  const showMessage = useCallback(
    (next: PetMessage, withState?: PetState, displayMs: number = BUBBLE_MS) => {
      setMenuOpen(false);
      if (next.kind !== 'chat') setComposerOpen(false);
      stopCelebration();
      setMessage(next);
      setBubbleShown(true);
      setState(withState ?? messageState(next.kind));
      clearTimer(bubbleTimer);
      if (displayMs > 0) {
        bubbleTimer.current = window.setTimeout(() => {
          bubbleTimer.current = null;
          setBubbleShown(false);
          setState(live.current.composerOpen && next.kind === 'chat' ? 'waving' : restState());
        }, displayMs);
      }
    },
    [restState, stopCelebration],
  );

  const loadAppearance = useCallback(async () => {
    let next = BUILT_IN_PET;
    if (inside.current) {
      try {
        next = readAppearance(await invoke('pet_catalog_current')) ?? BUILT_IN_PET;
      } catch {
        next = BUILT_IN_PET;
      }
    }
    await preload(next);
    setAppearance(next);
  }, []);

  const doPause = useCallback(() => {
    pauseToday();
    setPaused(true);
    live.current.paused = true;
    hideBubble();
    setMessage(null);
    stopCelebration();
    setState('resting');
  }, [hideBubble, stopCelebration]);

  const doResume = useCallback(() => {
    resumeToday();
    setPaused(false);
    live.current.paused = false;
    setState('idle');
  }, []);

  const tick = useCallback(async () => {
    const current = readPetSettings();
    setSettings(current);
    const isPaused = readPaused();
    if (isPaused !== live.current.paused) setPaused(isPaused);
    if (!current.enabled || isPaused || live.current.composerOpen || live.current.busy) return;
    if (!inside.current) return;
    let schedule: unknown;
    let tasks: unknown;
    try {
      [schedule, tasks] = await Promise.all([invoke('schedule_get'), invoke('task_list', { status: 'pending' })]);
    } catch {
      return;
    }
    const now = new Date();
    const reminder = chooseReminder({
      now,
      settings: current,
      ledger: readLedger(),
      schedule,
      tasks: Array.isArray(tasks) ? (tasks as { id: string }[]) : [],
      activeMinutes: activeMinutes.current,
    });
    if (!reminder) return;
    writeLedger(recordReminder(readLedger(), reminder, now));
    showMessage(reminder);
    if (reminder.kind === 'eye-care') activeMinutes.current = 0;
  }, [showMessage]);

  // Start: transparent page, show or hide, the appearance, the position, events, ticks.
  useEffect(() => {
    document.documentElement.classList.add('pet-window');
    document.body.classList.add('pet-window');
    let gone = false;
    const unlistens: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) =>
      p.then((u) => (gone ? u() : unlistens.push(u))).catch(() => undefined);
    let tickTimer: number | null = null;
    insideProgram()
      .then((isInside) => {
        if (gone) return;
        inside.current = isInside;
        windowCall(readPetSettings().enabled ? 'pet_window_show' : 'pet_window_hide');
        void loadAppearance();
        if (isInside) {
          const win = currentWindow();
          const at = readPosition();
          if (at) win.setPosition(at.x, at.y).catch(() => undefined);
          keep(win.onMoved((p) => writePosition(p.x, p.y)));
          keep(
            listen<unknown>('pet://settings-changed', (e) => {
              const next = normalizePetSettings(e.payload);
              setSettings(next);
              windowCall(next.enabled ? 'pet_window_show' : 'pet_window_hide');
            }),
          );
          keep(listen<PetMessage>('pet://show-message', (e) => e.payload && showMessage(e.payload)));
          keep(listen('pet://pause-today', () => doPause()));
          keep(listen('pet://resume-today', () => doResume()));
          keep(listen<{ focused?: unknown }>('pet://main-activity', (e) => setMainFocused(e.payload?.focused === true)));
          keep(listen('pet://appearance-changed', () => void loadAppearance()));
        }
        void tick();
        tickTimer = window.setInterval(() => void tick(), TICK_MS);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (tickTimer !== null) window.clearInterval(tickTimer);
      for (const u of unlistens.splice(0)) u();
    };
    // Once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Active minutes grow while the main window is in use; each report starts the minute anew.
  useEffect(() => {
    if (!mainFocused) return undefined;
    const timer = window.setInterval(() => {
      activeMinutes.current += 1;
    }, 60_000);
    return () => window.clearInterval(timer);
  }, [mainFocused]);

  // The window takes the layout of what is open.
  useEffect(() => {
    windowCall('pet_window_set_layout', { layout: petLayout(menuOpen, composerOpen, bubbleShown) });
  }, [menuOpen, composerOpen, bubbleShown, message, windowCall]);

  // The menu closes on any pointer press and on Escape.
  useEffect(() => {
    if (!menuOpen) return undefined;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== 'Escape') return;
      if (e.type === 'pointerdown' && (e.target as Element | null)?.closest?.('.pet-menu')) return;
      setMenuOpen(false);
    };
    document.addEventListener('pointerdown', close);
    document.addEventListener('keydown', close);
    return () => {
      document.removeEventListener('pointerdown', close);
      document.removeEventListener('keydown', close);
    };
  }, [menuOpen]);

  useEffect(() => {
    if (composerOpen) field.current?.focus();
  }, [composerOpen]);

  const closeComposer = () => {
    setComposerOpen(false);
    live.current.composerOpen = false;
    setInput('');
    setPending(null);
    if (!live.current.bubbleShown) {
      setMessage(null);
      setState(restState());
    }
  };

  const send = async (confirming: boolean) => {
    if (live.current.busy) return;
    const typed = input.trim();
    if (!confirming && typed === '') return;
    const prompt = confirming ? CONFIRM_PROMPT : typed;
    const held = confirming ? pending ?? [] : null;
    setBusy(true);
    live.current.busy = true;
    setInput('');
    showMessage(chatMessage(THINKING_TEXT, Date.now()), 'waving', 0);
    try {
      let configured = false;
      try {
        configured = (await invoke<{ configured?: boolean }>('ai_configuration'))?.configured === true;
      } catch {
        configured = false;
      }
      if (!configured) {
        showMessage(NEED_KEY_MESSAGE, 'resting', 0);
        return;
      }
      let conversation: ChatTurn[];
      if (confirming) {
        conversation = history.current;
      } else {
        conversation = history.current;
        history.current = keepLast(history.current, { role: 'user', content: prompt });
      }
      const reply = await invoke<{
        content?: unknown;
        needsConfirmation?: unknown;
        confirmationSummary?: unknown;
        pendingMutations?: unknown;
        platformApplied?: unknown;
        platformSummary?: unknown;
      }>('ai_agent_send', { request: petAgentRequest(prompt, conversation, held) });
      if (reply?.needsConfirmation === true && !confirming) {
        setPending(Array.isArray(reply.pendingMutations) ? reply.pendingMutations : []);
        showMessage(confirmationMessage(reply, Date.now()), 'waving', 0);
        return;
      }
      setPending(null);
      const text = replyContent(reply ?? {});
      history.current = keepLast(history.current, { role: 'assistant', content: text });
      showMessage(chatMessage(text, Date.now()), 'waving', 0);
      if (reply?.platformApplied === true) {
        const summary = Array.isArray(reply.platformSummary) ? reply.platformSummary : [];
        emitTo('main', 'pet://platform-applied', { summary }).catch(() => undefined);
      }
    } catch (e) {
      showMessage(chatMessage(chatFailureText(e), Date.now()), 'waving', 0);
    } finally {
      setBusy(false);
      live.current.busy = false;
    }
  };

  const acknowledge = () => {
    hideBubble();
    setPending(null);
    if (live.current.composerOpen) setState('waving');
    else celebrate(ACK_CELEBRATION_MS, restState);
  };

  const snooze = (m: PetMessage) => {
    hideBubble();
    setState(restState());
    clearTimer(snoozeTimer);
    snoozeTimer.current = window.setTimeout(() => {
      snoozeTimer.current = null;
      showMessage(m);
    }, SNOOZE_MS);
  };

  const openMain = (m: PetMessage) => {
    if (m.action === 'none') return;
    windowCall('pet_open_main', { section: ACTION_BUTTONS[m.action].section, targetId: m.targetId ?? null });
    hideBubble();
    setState(restState());
  };

  const onCharacterClick = () => {
    if (!message) return;
    if (bubbleShown) {
      hideBubble();
      setState(restState());
    } else {
      setBubbleShown(true);
      setState(messageState(message.kind));
    }
  };

  const onCharacterEnter = () => {
    const l = live.current;
    if (l.menuOpen || l.bubbleShown || l.composerOpen || l.celebrating || l.state !== 'idle') return;
    celebrate(HOVER_CELEBRATION_MS, () => 'idle');
  };

  const onCharacterPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    setMenuOpen(false);
    if (inside.current) currentWindow().startDragging().catch(() => undefined);
  };

  const onMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    hideBubble();
    setComposerOpen(false);
    setMenuOpen(true);
  };

  const openChat = () => {
    setMenuOpen(false);
    hideBubble();
    setMessage(null);
    setPending(null);
    setComposerOpen(true);
    setState('waving');
  };

  return (
    <div className="pet-app" data-layout={petLayout(menuOpen, composerOpen, bubbleShown)} data-enabled={settings.enabled ? 'true' : 'false'}>
      <div className="pet-stage">
        {bubbleShown && message ? (
          <div className="pet-bubble" role="status" data-kind={message.kind}>
            <p className="pet-bubble__text">{message.text}</p>
            <div className="pet-bubble__actions">
              {pending !== null && message.kind === 'chat' && !busy ? (
                <>
                  <button type="button" className="pet-button" onClick={acknowledge}>
                    取消
                  </button>
                  <button type="button" className="pet-button pet-button--primary" onClick={() => void send(true)}>
                    确认
                  </button>
                </>
              ) : busy && message.text === THINKING_TEXT ? null : (
                <>
                  {message.action !== 'none' ? (
                    <button type="button" className="pet-button pet-button--primary" onClick={() => openMain(message)}>
                      {ACTION_BUTTONS[message.action].label}
                    </button>
                  ) : null}
                  {message.kind !== 'chat' ? (
                    <button type="button" className="pet-button" onClick={() => snooze(message)}>
                      稍后提醒
                    </button>
                  ) : null}
                  <button type="button" className="pet-button" onClick={acknowledge}>
                    知道了
                  </button>
                </>
              )}
            </div>
          </div>
        ) : null}

        {composerOpen ? (
          <form
            className="pet-composer"
            onSubmit={(e) => {
              e.preventDefault();
              void send(false);
            }}
          >
            <input
              ref={field}
              aria-label="对桌宠说"
              placeholder="对我说一句…"
              maxLength={CHAT_INPUT_MAX}
              value={input}
              onChange={(e) => setInput(e.target.value.slice(0, CHAT_INPUT_MAX))}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault();
                  closeComposer();
                }
              }}
            />
            <button type="submit" className="pet-button pet-button--primary" disabled={busy || input.trim() === ''}>
              {busy ? '…' : '发送'}
            </button>
            <button type="button" className="pet-composer__close" aria-label="关闭对话" onClick={closeComposer}>
              ×
            </button>
          </form>
        ) : null}

        {menuOpen ? (
          <div className="pet-menu" role="menu">
            <button type="button" role="menuitem" onClick={openChat}>
              AI对话
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                if (paused) doResume();
                else doPause();
              }}
            >
              {paused ? '恢复今日提醒' : '暂停今日提醒'}
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                windowCall('pet_open_main', { section: 'settings', targetId: null });
              }}
            >
              桌宠设置
            </button>
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setMenuOpen(false);
                windowCall('pet_window_hide');
              }}
            >
              隐藏桌宠
            </button>
          </div>
        ) : null}

        {appearance ? (
          <Character
            appearance={appearance}
            state={state}
            bubbleShown={bubbleShown}
            onPointerDown={onCharacterPointerDown}
            onClick={onCharacterClick}
            onEnter={onCharacterEnter}
            onMenu={onMenu}
          />
        ) : (
          <div className="pet-character pet-character--loading" aria-hidden="true" />
        )}
      </div>
    </div>
  );
}
