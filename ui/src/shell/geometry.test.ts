import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppWindow } from './bridge';
import { applyWindowGeometry, parseGeometry, trackWindowGeometry } from './geometry';
import { browserTimers } from './statusLine';

function fakeWindow(overrides: Partial<AppWindow> = {}) {
  const calls: string[] = [];
  const handlers: Array<() => void> = [];
  const win = {
    label: 'main',
    setMinSize: async (w: number, h: number) => void calls.push(`min ${w}x${h}`),
    setSize: async (w: number, h: number) => void calls.push(`size ${w}x${h}`),
    maximize: async () => void calls.push('maximize'),
    isMaximized: async () => false,
    innerSize: async () => ({ width: 3000, height: 1800 }),
    scaleFactor: async () => 2,
    onResized: async (h: () => void) => (handlers.push(h), () => undefined),
    onMoved: async (h: () => void) => (handlers.push(h), () => undefined),
    onFocusChanged: async (h: () => void) => (handlers.push(h), () => undefined),
    ...overrides,
  } as unknown as AppWindow;
  return { win, calls, fire: () => handlers.forEach((h) => h()) };
}

describe('stored window geometry', () => {
  it.each<[string | null, unknown]>([
    [null, null],
    ['not json', null],
    ['[]', null],
    ['{"width":"1500","height":900}', null],
    ['{"width":1600}', null],
    ['{"width":1600,"height":1000,"maximized":false}', { width: 1600, height: 1000, maximized: false }],
    ['{"width":800,"height":600}', { width: 1400, height: 880, maximized: false }],
    ['{"width":1500,"height":900,"maximized":true}', { width: 1500, height: 900, maximized: true }],
  ])('%s reads as %j', (text, geometry) => {
    expect(parseGeometry(text)).toEqual(geometry);
  });

  it.each<[string, unknown, string[]]>([
    ['nothing stored maximizes', null, ['min 1400x880', 'maximize']],
    ['a maximized record maximizes', { width: 1500, height: 900, maximized: true }, ['min 1400x880', 'maximize']],
    ['a size is set', { width: 1600, height: 1000, maximized: false }, ['min 1400x880', 'size 1600x1000']],
  ])('%s', async (_name, stored, calls) => {
    const w = fakeWindow();
    await applyWindowGeometry(w.win, stored as never);
    expect(w.calls).toEqual(calls);
  });

  it('a failing window call stops nothing', async () => {
    const w = fakeWindow({ setMinSize: () => Promise.reject(new Error('not allowed')) });
    await expect(applyWindowGeometry(w.win, null)).resolves.toBeUndefined();
    expect(w.calls).toEqual(['maximize']);
  });
});

describe('remembering the geometry', () => {
  let store: Map<string, string>;
  beforeEach(() => {
    vi.useFakeTimers();
    store = new Map();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => store.set(k, v),
    };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it('saves logical pixels 280 ms after the last change', async () => {
    const w = fakeWindow();
    const stop = await trackWindowGeometry(w.win, browserTimers);
    w.fire();
    await vi.advanceTimersByTimeAsync(200);
    w.fire();
    await vi.advanceTimersByTimeAsync(279);
    expect(store.size).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(JSON.parse(store.get('quorvane-window-geometry-v1')!)).toEqual({ width: 1500, height: 900, maximized: false });
    stop();
    w.fire();
    store.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.size).toBe(0);
  });
});
