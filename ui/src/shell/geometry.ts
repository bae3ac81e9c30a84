// The main window's size: restored at start, remembered 280 ms after the last resize,
// move or focus change. Every failure here only leaves the window as it is.
import type { AppWindow, UnlistenFn } from './bridge';
import { LOCAL_KEYS, readLocal, writeLocal } from './storage';
import type { TimerApi } from './statusLine';

export const WINDOW_MIN = { width: 1400, height: 880 } as const;
export const WINDOW_DEFAULT = { width: 1440, height: 900, maximized: true } as const;
export const CONTENT_MAX_WIDTH = 1520;
export const GEOMETRY_SAVE_DELAY_MS = 280;

export interface StoredGeometry {
  width: number;
  height: number;
  maximized: boolean;
}

// A record without numeric width and height is ignored; sizes below the minimum are raised.
export function parseGeometry(text: string | null): StoredGeometry | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { width, height, maximized } = value as Record<string, unknown>;
  if (typeof width !== 'number' || typeof height !== 'number' || !Number.isFinite(width) || !Number.isFinite(height)) {
    return null;
  }
  return {
    width: Math.max(WINDOW_MIN.width, width),
    height: Math.max(WINDOW_MIN.height, height),
    maximized: maximized === true,
  };
}

export function readStoredGeometry(): StoredGeometry | null {
  return parseGeometry(readLocal(LOCAL_KEYS.windowGeometry));
}

async function quietly(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // the window stays as it is
  }
}

export async function applyWindowGeometry(win: AppWindow, stored: StoredGeometry | null): Promise<void> {
  await quietly(() => win.setMinSize(WINDOW_MIN.width, WINDOW_MIN.height));
  if (!stored || stored.maximized) {
    await quietly(() => win.maximize());
    return;
  }
  await quietly(() => win.setSize(stored.width, stored.height));
}

export async function readWindowGeometry(win: AppWindow): Promise<StoredGeometry> {
  const [maximized, inner, scale] = await Promise.all([win.isMaximized(), win.innerSize(), win.scaleFactor()]);
  const factor = Number.isFinite(scale) && scale > 0 ? scale : 1;
  return { width: Math.round(inner.width / factor), height: Math.round(inner.height / factor), maximized };
}

// Starts remembering the window's size; resolves with the stop function.
export async function trackWindowGeometry(win: AppWindow, timers: TimerApi): Promise<() => void> {
  let pending: unknown = null;
  let stopped = false;
  const save = () => {
    pending = null;
    readWindowGeometry(win)
      .then((g) => {
        if (!stopped) writeLocal(LOCAL_KEYS.windowGeometry, JSON.stringify(g));
      })
      .catch(() => undefined);
  };
  const schedule = () => {
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(save, GEOMETRY_SAVE_DELAY_MS);
  };
  const unlisten: UnlistenFn[] = [];
  const registrations: Array<() => Promise<UnlistenFn>> = [
    () => win.onResized(schedule),
    () => win.onMoved(schedule),
    () => win.onFocusChanged(schedule),
  ];
  for (const register of registrations) {
    try {
      unlisten.push(await register());
    } catch {
      // that change is not reported
    }
  }
  return () => {
    stopped = true;
    if (pending !== null) timers.clearTimeout(pending);
    for (const u of unlisten) u();
  };
}
