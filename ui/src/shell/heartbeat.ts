// The anonymous usage heartbeat of the desktop program's main window: at start, every
// minute, when the page is shown again, when the browser is back online and on
// "quorvane-telemetry-change". Never two at once; after a failure the service is left
// alone for 5 s, 10 s, 20 s … up to 300 s. Failures are silent.
import type { HostKind } from './host';
import { OUTBOUND_TIMEOUT_MS, fetchWithTimeout, makerServiceAddress } from './outbound';
import { LOCAL_KEYS, readLocal, writeLocal } from './storage';

export const HEARTBEAT_INTERVAL_MS = 60_000;
export const HEARTBEAT_PATH = '/api/usage/heartbeat';
export const TELEMETRY_CHANGE_EVENT = 'quorvane-telemetry-change';
const BACKOFF_BASE_MS = 5_000;
const BACKOFF_MAX_MS = 300_000;

// The wait after the n-th failure in a row.
export function heartbeatBackoffMs(failures: number): number {
  return Math.min(BACKOFF_MAX_MS, BACKOFF_BASE_MS * 2 ** Math.min(Math.max(failures, 1) - 1, 6));
}

export type HeartbeatPlatform = 'macos' | 'windows' | 'linux';

export function detectPlatform(platform: string, userAgent: string): HeartbeatPlatform {
  const texts = [platform, userAgent].map((t) => t.toLowerCase());
  if (texts.some((t) => t.includes('mac'))) return 'macos';
  if (texts.some((t) => t.includes('win'))) return 'windows';
  return 'linux';
}

function hex(bytes: Uint8Array): string {
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function randomUuidV4(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // randomUUID exists only in secure contexts; the random bytes everywhere.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = hex(b);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface IdStorage {
  read(key: string): string | null;
  write(key: string, value: string): boolean;
}

const localIdStorage: IdStorage = { read: readLocal, write: writeLocal };

// The id kept in local storage, made on first use. Without usable storage nothing is
// kept and every call gives a fresh id.
export function installationId(storage: IdStorage = localIdStorage, newId: () => string = randomUuidV4): string {
  const stored = storage.read(LOCAL_KEYS.anonymousInstallationId);
  if (stored !== null && UUID.test(stored)) return stored;
  const id = newId();
  storage.write(LOCAL_KEYS.anonymousInstallationId, id);
  return id;
}

export interface HeartbeatBody {
  installationId: string;
  version: string;
  platform: HeartbeatPlatform;
}

export interface HeartbeatDeps {
  origin: string;
  platform: HeartbeatPlatform;
  // The program's version, asked once when the heartbeat starts.
  version: () => Promise<string>;
  installationId?: () => string;
  fetch?: typeof fetch;
  now?: () => number;
}

export class UsageHeartbeat {
  private started = false;
  private stopped = false;
  private inFlight = false;
  private failures = 0;
  private backoffUntil = 0;
  private version: Promise<string> = Promise.resolve('');
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: HeartbeatDeps) {}

  get failureCount(): number {
    return this.failures;
  }

  // The first attempt runs at once, then one every minute.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.version = this.deps.version().then(
      (v) => (typeof v === 'string' ? v : ''),
      () => '',
    );
    this.timer = setInterval(() => void this.attempt(), HEARTBEAT_INTERVAL_MS);
    void this.attempt();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  // Resolves once the attempt is over (or skipped).
  async attempt(): Promise<void> {
    const now = this.deps.now ?? Date.now;
    if (!this.started || this.stopped || this.inFlight || now() < this.backoffUntil) return;
    this.inFlight = true;
    let ok = false;
    try {
      const url = makerServiceAddress(this.deps.origin, HEARTBEAT_PATH);
      if (url !== null) {
        const body: HeartbeatBody = {
          installationId: (this.deps.installationId ?? installationId)(),
          version: await this.version,
          platform: this.deps.platform,
        };
        const response = await fetchWithTimeout(
          url,
          {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
            cache: 'no-store',
            keepalive: true,
          },
          OUTBOUND_TIMEOUT_MS,
          this.deps.fetch ?? fetch,
        );
        ok = response.status >= 200 && response.status <= 299;
      }
    } catch {
      ok = false;
    } finally {
      this.inFlight = false;
    }
    if (ok) {
      this.failures = 0;
      this.backoffUntil = 0;
    } else {
      this.failures += 1;
      this.backoffUntil = now() + heartbeatBackoffMs(this.failures);
    }
  }
}

interface Listenable {
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

// What the heartbeat needs of the page's window.
export interface HeartbeatWindow extends Listenable {
  document: Listenable & { visibilityState: string };
  navigator: { platform: string; userAgent: string };
}

export interface HeartbeatStart extends Omit<HeartbeatDeps, 'platform'> {
  hostKind: HostKind;
  window: HeartbeatWindow;
}

// Starts the heartbeat with its triggers, inside the desktop program only (neither in
// the web host nor outside the program); the stop function, or null when it does not run.
export function startUsageHeartbeat({ hostKind, window: win, ...deps }: HeartbeatStart): (() => void) | null {
  if (hostKind !== 'desktop') return null;
  const heartbeat = new UsageHeartbeat({
    ...deps,
    platform: detectPlatform(win.navigator.platform ?? '', win.navigator.userAgent ?? ''),
  });
  const attempt = () => void heartbeat.attempt();
  const onVisibility = () => {
    if (win.document.visibilityState === 'visible') attempt();
  };
  win.document.addEventListener('visibilitychange', onVisibility);
  win.addEventListener('online', attempt);
  win.addEventListener(TELEMETRY_CHANGE_EVENT, attempt);
  heartbeat.start();
  return () => {
    win.document.removeEventListener('visibilitychange', onVisibility);
    win.removeEventListener('online', attempt);
    win.removeEventListener(TELEMETRY_CHANGE_EVENT, attempt);
    heartbeat.stop();
  };
}
