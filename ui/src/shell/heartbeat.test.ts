import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  HEARTBEAT_INTERVAL_MS,
  TELEMETRY_CHANGE_EVENT,
  UsageHeartbeat,
  detectPlatform,
  heartbeatBackoffMs,
  installationId,
  startUsageHeartbeat,
  type HeartbeatWindow,
  type IdStorage,
} from './heartbeat';
import type { HostKind } from './host';

const ORIGIN = 'https://service.quorvane.invalid';
const ID_KEY = 'quorvane-anonymous-installation-id';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface Sent {
  url: string;
  init: RequestInit;
}

// A scripted service: each request takes the next status (200 when none is left), or
// hangs until the request is aborted when the status is 'hang'.
function service(statuses: Array<number | 'hang' | 'error'> = []) {
  const sent: Sent[] = [];
  const fetchImpl = ((url: string, init: RequestInit) => {
    sent.push({ url, init });
    const next = statuses.shift() ?? 200;
    if (next === 'error') return Promise.reject(new TypeError('Failed to fetch'));
    if (next === 'hang') {
      return new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted'))));
    }
    return Promise.resolve(new Response(null, { status: next }));
  }) as unknown as typeof fetch;
  return { sent, fetchImpl };
}

function memoryStorage(): IdStorage & { values: Map<string, string> } {
  const values = new Map<string, string>();
  return {
    values,
    read: (key) => values.get(key) ?? null,
    write: (key, value) => {
      values.set(key, value);
      return true;
    },
  };
}

describe('the back-off', () => {
  it('doubles from 5 s and stays at 300 s', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 20].map((n) => heartbeatBackoffMs(n) / 1000)).toEqual([5, 10, 20, 40, 80, 160, 300, 300, 300]);
  });
});

describe('the platform', () => {
  it.each<[string, string, string]>([
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36', 'macos'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0.5005.177', 'linux'],
    ['', '', 'linux'],
    // The mac test comes first.
    ['Win32', 'Macintosh', 'macos'],
  ])('%s | %s → %s', (platform, userAgent, expected) => {
    expect(detectPlatform(platform, userAgent)).toBe(expected);
  });
});

describe('the installation id', () => {
  it('is made once and then read from local storage', () => {
    const storage = memoryStorage();
    const first = installationId(storage);
    expect(first).toMatch(UUID_V4);
    expect(storage.values.get(ID_KEY)).toBe(first);
    expect(installationId(storage)).toBe(first);
  });

  it('replaces a stored value that is no id', () => {
    const storage = memoryStorage();
    storage.values.set(ID_KEY, 'not-an-id');
    const id = installationId(storage);
    expect(id).toMatch(UUID_V4);
    expect(storage.values.get(ID_KEY)).toBe(id);
  });

  it('is fresh each time when local storage cannot be used', () => {
    const broken: IdStorage = {
      read: () => null,
      write: () => false,
    };
    const a = installationId(broken);
    const b = installationId(broken);
    expect(a).toMatch(UUID_V4);
    expect(b).toMatch(UUID_V4);
    expect(a).not.toBe(b);
  });

  it('survives a local storage that throws on every access', () => {
    const throwing = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    vi.stubGlobal('localStorage', throwing);
    try {
      const a = installationId();
      expect(a).toMatch(UUID_V4);
      expect(installationId()).not.toBe(a);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the heartbeat', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function heartbeat(statuses: Array<number | 'hang' | 'error'> = [], version = () => Promise.resolve('1.2.20')) {
    const svc = service(statuses);
    const storage = memoryStorage();
    const hb = new UsageHeartbeat({
      origin: ORIGIN,
      platform: 'windows',
      version: vi.fn(version),
      installationId: () => installationId(storage),
      fetch: svc.fetchImpl,
    });
    return { hb, ...svc, storage };
  }

  it('posts the body once at start and then every minute', async () => {
    const { hb, sent, storage } = heartbeat();
    hb.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    const [first] = sent;
    expect(first!.url).toBe(`${ORIGIN}/api/usage/heartbeat`);
    expect(first!.init).toMatchObject({
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      cache: 'no-store',
      keepalive: true,
    });
    expect(JSON.parse(first!.init.body as string)).toEqual({
      installationId: storage.values.get(ID_KEY),
      version: '1.2.20',
      platform: 'windows',
    });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_INTERVAL_MS - 1);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toHaveLength(2);
    // The same id in every request.
    expect(JSON.parse(sent[1]!.init.body as string).installationId).toBe(storage.values.get(ID_KEY));
    hb.stop();
  });

  it('asks the framework for the version once', async () => {
    const { hb } = heartbeat();
    hb.start();
    await vi.advanceTimersByTimeAsync(3 * HEARTBEAT_INTERVAL_MS);
    expect(hb['deps'].version).toHaveBeenCalledTimes(1);
    hb.stop();
  });

  it('skips attempts while one is in flight; a hanging request ends after 8 s as a failure', async () => {
    const { hb, sent } = heartbeat(['hang']);
    hb.start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 3; i++) void hb.attempt();
    await vi.advanceTimersByTimeAsync(7_999);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(hb.failureCount).toBe(1);
    hb.stop();
  });

  it('backs off 5, 10, 20, 40, 80, 160, 300, 300 s after failures in a row, and a success resets it', async () => {
    const statuses: Array<number | 'error'> = [500, 'error', 404, 503, 301, 500, 500, 500, 204, 500];
    const { hb, sent } = heartbeat(statuses);
    hb.start();
    await vi.advanceTimersByTimeAsync(0);
    const waits: number[] = [];
    for (let n = 1; n <= 8; n++) {
      expect(hb.failureCount).toBe(n);
      const before = sent.length;
      // Probe once a second: the first attempt that goes out ends the back-off.
      let waited = 0;
      while (sent.length === before) {
        await vi.advanceTimersByTimeAsync(1_000);
        waited += 1_000;
        await hb.attempt();
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([5, 10, 20, 40, 80, 160, 300, 300]);
    // The ninth request (204) succeeded: the next attempt goes out at once.
    expect(hb.failureCount).toBe(0);
    await hb.attempt();
    expect(sent).toHaveLength(10);
    // And a failure after it starts again at 5 s.
    expect(hb.failureCount).toBe(1);
    hb.stop();
  });

  it('makes no attempt once stopped', async () => {
    const { hb, sent } = heartbeat();
    hb.start();
    await vi.advanceTimersByTimeAsync(0);
    hb.stop();
    await hb.attempt();
    await vi.advanceTimersByTimeAsync(5 * HEARTBEAT_INTERVAL_MS);
    expect(sent).toHaveLength(1);
  });

  it('still reports when the version cannot be read', async () => {
    const { hb, sent } = heartbeat([], () => Promise.reject(new Error('no version')));
    hb.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(sent[0]!.init.body as string).version).toBe('');
    hb.stop();
  });

  it('sends nothing to an origin that is not HTTPS', async () => {
    const svc = service();
    const hb = new UsageHeartbeat({
      origin: 'http://service.quorvane.invalid',
      platform: 'linux',
      version: () => Promise.resolve('1.2.20'),
      fetch: svc.fetchImpl,
    });
    hb.start();
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS);
    expect(svc.sent).toHaveLength(0);
    hb.stop();
  });
});

describe('the heartbeat in the page', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function page() {
    const target = new EventTarget();
    const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' });
    const win = Object.assign(target, {
      document: doc,
      navigator: { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2' },
    }) as unknown as HeartbeatWindow & EventTarget;
    return { win, doc };
  }

  function start(hostKind: HostKind) {
    const { win, doc } = page();
    const svc = service();
    const storage = memoryStorage();
    const stop = startUsageHeartbeat({
      hostKind,
      window: win,
      origin: ORIGIN,
      version: () => Promise.resolve('1.2.20'),
      installationId: () => installationId(storage),
      fetch: svc.fetchImpl,
    });
    return { win, doc, stop, ...svc };
  }

  it('tries again on visibility, online and the telemetry event', async () => {
    const { win, doc, stop, sent } = start('desktop');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    expect(JSON.parse(sent[0]!.init.body as string).platform).toBe('linux');

    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(2);
    win.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(3);
    win.dispatchEvent(new Event(TELEMETRY_CHANGE_EVENT));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(4);

    stop?.();
    win.dispatchEvent(new Event(TELEMETRY_CHANGE_EVENT));
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_INTERVAL_MS);
    expect(sent).toHaveLength(4);
  });

  it.each<HostKind>(['web', 'none'])('does not run in host %s', async (kind) => {
    const { win, stop, sent } = start(kind);
    expect(stop).toBeNull();
    win.dispatchEvent(new Event(TELEMETRY_CHANGE_EVENT));
    win.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(3 * HEARTBEAT_INTERVAL_MS);
    expect(sent).toHaveLength(0);
  });
});
