// The only way from a page to the back end: commands, events, the page's window,
// dialogs, local file addresses, updates, restart and the program's version. Pages use
// these functions and never learn which host shows them.
import {
  DesktopTransport,
  NoHostTransport,
  WebTransport,
  callMessage,
  detectHost,
  parseReply,
  windowLabelFromSearch,
  type HostKind,
  type WebDeps,
  type HostWindow,
  type Transport,
} from './host';

export type UnlistenFn = () => void;

export interface BackendEvent<T> {
  event: string;
  payload: T;
}

// The error record of a failed command reply.
export interface AppErrorRecord {
  code: string;
  message: string;
  retryable: boolean;
  details?: Record<string, unknown>;
}

// A command answered {"ok":false,"error":…}: the text is "CODE: message".
export class CommandError extends Error {
  readonly payload: AppErrorRecord;
  constructor(payload: AppErrorRecord) {
    super(`${payload.code}: ${payload.message}`);
    this.name = 'CommandError';
    this.payload = payload;
  }
}

// A channel a command answers on besides its one reply (update download progress).
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  constructor(onmessage: (message: T) => void = () => undefined) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }
  close(): void {
    channels.delete(this.id);
  }
  toJSON(): { __qvChannel: number } {
    return { __qvChannel: this.id };
  }
}

let nextChannelId = 1;
const channels = new Map<number, Channel<unknown>>();

// The bridge of one page load over one transport.
export class BridgeCore {
  private nextId = 1;
  private readonly handlers = new Map<string, Map<number, (e: BackendEvent<unknown>) => void>>();

  constructor(readonly transport: Transport) {
    transport.onPush((text) => this.handlePush(text));
  }

  get kind(): HostKind {
    return this.transport.kind;
  }

  // The raw answer: the JSON value, or a rejection with the refusal text unchanged.
  async call(cmd: string, args?: unknown): Promise<unknown> {
    const id = this.nextId++;
    if (this.transport.call) {
      const answer = await this.transport.call(id, cmd, args ?? {});
      if (!answer.resolved) throw answer.text;
      return answer.value;
    }
    const replyText = await this.transport.send(callMessage(id, cmd, this.transport.token, args), id);
    const reply = parseReply(replyText);
    if (!reply.resolved) throw reply.body;
    return reply.body === '' ? null : (JSON.parse(reply.body) as unknown);
  }

  async listen<T>(event: string, handler: (e: BackendEvent<T>) => void): Promise<UnlistenFn> {
    const listenerId = (await this.call('plugin:event|listen', { event })) as number;
    let byId = this.handlers.get(event);
    if (!byId) {
      byId = new Map();
      this.handlers.set(event, byId);
    }
    byId.set(listenerId, handler as (e: BackendEvent<unknown>) => void);
    return () => {
      this.handlers.get(event)?.delete(listenerId);
      this.call('plugin:event|unlisten', { event, eventId: listenerId }).catch(() => undefined);
    };
  }

  handlePush(text: string): void {
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof message.event === 'string') {
      const byId = this.handlers.get(message.event);
      if (!byId) return;
      for (const handler of [...byId.values()]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
      return;
    }
    if (typeof message.channel === 'number') {
      channels.get(message.channel)?.onmessage(message.message);
      return;
    }
    if (message.dialog && typeof message.dialog === 'object' && this.transport instanceof WebTransport) {
      const d = message.dialog as { id: number; kind: string; options?: Record<string, unknown> };
      void this.transport.answerDialog(d.id, d.kind, d.options ?? {});
      return;
    }
    if (message.reload === true) reloadPage();
  }
}

function reloadPage(): void {
  if (typeof window !== 'undefined') window.location.reload();
}

// ---- the page's bridge -------------------------------------------------------------

let current: Promise<BridgeCore> | null = null;
let currentCore: BridgeCore | null = null;

async function connect(win: HostWindow & Window): Promise<BridgeCore> {
  const label = windowLabelFromSearch(win.location.search);
  const kind = detectHost(win);
  let transport: Transport = new NoHostTransport(label);
  if (kind === 'desktop' && win.__QV_HOST__) {
    transport = new DesktopTransport(win.__QV_HOST__);
  } else if (kind === 'web') {
    try {
      transport = await WebTransport.connect(label, {
        fetch: win.fetch.bind(win),
        EventSource: globalThis.EventSource as unknown as WebDeps['EventSource'],
        WebSocket: globalThis.WebSocket as unknown as WebDeps['WebSocket'],
        prompt: win.prompt.bind(win),
      });
    } catch {
      transport = new NoHostTransport(label);
    }
  }
  const core = new BridgeCore(transport);
  currentCore = core;
  return core;
}

// Resolves once the page is connected (or known to run outside the program).
export function bridgeReady(): Promise<BridgeCore> {
  if (!current) current = connect(window as unknown as HostWindow & Window);
  return current;
}

// For tests: use this core instead of connecting.
export function useBridgeCore(core: BridgeCore | null): void {
  currentCore = core;
  current = core ? Promise.resolve(core) : null;
}

// True when the page runs inside the program (either host).
export async function insideProgram(): Promise<boolean> {
  return (await bridgeReady()).kind !== 'none';
}

// ---- commands ----------------------------------------------------------------------

// Calls a framework command or a command without envelope; the raw JSON value.
export async function invokeRaw<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await (await bridgeReady()).call(cmd, args)) as T;
}

function isEnvelope(v: unknown): v is { ok: boolean; data?: unknown; error?: AppErrorRecord } {
  return typeof v === 'object' && v !== null && typeof (v as { ok?: unknown }).ok === 'boolean';
}

// Calls one of the program's commands. {"ok":true,"data"} yields the data;
// {"ok":false,"error"} throws a CommandError; a refusal of the call itself rejects with
// its plain text unchanged.
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const raw = await invokeRaw<unknown>(cmd, args);
  if (!isEnvelope(raw)) return raw as T;
  if (raw.ok) return raw.data as T;
  throw new CommandError(raw.error ?? { code: 'UNKNOWN', message: '', retryable: false });
}

// The data of a command that answers a byte array: the desktop host hands it over as a
// Uint8Array, the web host as the JSON array of numbers.
export function replyBytes(data: Uint8Array | ArrayBuffer | readonly number[]): Uint8Array {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return Uint8Array.from(data);
}

// ---- events ------------------------------------------------------------------------

export async function listen<T>(event: string, handler: (e: BackendEvent<T>) => void): Promise<UnlistenFn> {
  const core = await bridgeReady();
  if (core.kind === 'none') return () => undefined;
  return core.listen(event, handler);
}

// The stop of a listener whose registration may still be on its way, for effects that end
// before it arrives: a stop that comes first removes the listener as soon as it is
// registered, and a registration that fails leaves nothing to stop.
export function stopLater(pending: Promise<UnlistenFn>): UnlistenFn {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  pending
    .then((u) => {
      if (stopped) u();
      else unlisten = u;
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

export async function once<T>(event: string, handler: (e: BackendEvent<T>) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => undefined;
  let done = false;
  unlisten = await listen<T>(event, (e) => {
    if (done) return;
    done = true;
    unlisten();
    handler(e);
  });
  return unlisten;
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invokeRaw('plugin:event|emit', { event, payload: payload ?? null });
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invokeRaw('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

// ---- the page's window -------------------------------------------------------------

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

// Files dragged over the page's window from the desktop: the paths come with enter and
// drop; positions are physical pixels inside the window.
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: PhysicalPosition }
  | { type: 'over'; position: PhysicalPosition }
  | { type: 'drop'; paths: string[]; position: PhysicalPosition }
  | { type: 'leave' };

export interface AppWindow {
  readonly label: string;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  setMinSize(width: number, height: number): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  innerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
  // Resize, move and focus changes of this window.
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  // Files dragged onto this window (only the desktop host has them).
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn>;
}

function windowCall<T = void>(command: string, args?: Record<string, unknown>): Promise<T> {
  return invokeRaw<T>(`plugin:window|${command}`, args);
}

async function windowEvent<T>(
  hostEvent: string,
  browserEvents: string[],
  read: () => T,
  handler: (value: T) => void,
): Promise<UnlistenFn> {
  const core = await bridgeReady();
  if (core.kind === 'web' && typeof window !== 'undefined') {
    // A browser tab reports its own changes.
    const listener = () => handler(read());
    for (const e of browserEvents) window.addEventListener(e, listener);
    return () => {
      for (const e of browserEvents) window.removeEventListener(e, listener);
    };
  }
  return listen<T>(hostEvent, (e) => handler(e.payload));
}

const DRAG_PHASES = ['enter', 'over', 'drop', 'leave'] as const;
type DragPhase = (typeof DRAG_PHASES)[number];

function dragDropEvent(phase: DragPhase, payload: unknown): DragDropEvent {
  const p = (typeof payload === 'object' && payload !== null ? payload : {}) as { paths?: unknown; position?: unknown };
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
  const at = (typeof p.position === 'object' && p.position !== null ? p.position : {}) as { x?: unknown; y?: unknown };
  const position = { x: typeof at.x === 'number' ? at.x : 0, y: typeof at.y === 'number' ? at.y : 0 };
  if (phase === 'leave') return { type: 'leave' };
  if (phase === 'over') return { type: 'over', position };
  return { type: phase, paths, position };
}

// The host's window events "window://drag-enter", "-over", "-drop" and "-leave" as one
// stream. A browser tab gets no paths of dropped files: nothing is listened to there.
export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const core = await bridgeReady();
  if (core.kind !== 'desktop') return () => undefined;
  const registered = await Promise.allSettled(
    DRAG_PHASES.map((phase) => core.listen(`window://drag-${phase}`, (e) => handler(dragDropEvent(phase, e.payload)))),
  );
  const unlistens = registered.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  const unlistenAll = () => {
    for (const unlisten of unlistens) unlisten();
  };
  const failed = registered.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) {
    // Half a stream would report drops without their enter or leave.
    unlistenAll();
    throw failed.reason;
  }
  return unlistenAll;
}

export function currentWindow(): AppWindow {
  const label = typeof window !== 'undefined' ? windowLabelFromSearch(window.location.search) : 'main';
  return {
    label,
    setPosition: (x, y) => windowCall('set_position', { x, y }),
    setSize: (width, height) => windowCall('set_size', { width, height }),
    setMinSize: (width, height) => windowCall('set_min_size', { width, height }),
    maximize: () => windowCall('maximize'),
    unmaximize: () => windowCall('unmaximize'),
    isMaximized: () => windowCall<boolean>('is_maximized'),
    innerSize: () => windowCall<PhysicalSize>('inner_size'),
    outerPosition: () => windowCall<PhysicalPosition>('outer_position'),
    scaleFactor: () => windowCall<number>('scale_factor'),
    startDragging: () => windowCall('start_dragging'),
    onResized: (handler) =>
      windowEvent('window://resized', ['resize'], () => ({ width: window.innerWidth, height: window.innerHeight }), handler),
    onMoved: (handler) =>
      windowEvent('window://moved', [], () => ({ x: window.screenX, y: window.screenY }), handler),
    onFocusChanged: (handler) =>
      windowEvent('window://focus-changed', ['focus', 'blur'], () => document.hasFocus(), handler),
    onDragDropEvent,
  };
}

// ---- dialogs -----------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// The chosen path (a list with `multiple`), or null when the user cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeRaw('plugin:dialog|open', { ...options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokeRaw('plugin:dialog|save', { ...options });
}

// ---- local files -------------------------------------------------------------------

let assetBase = 'asset://localhost/';

// The address under which the page may show a local file (the asset protocol).
export function convertFileSrc(path: string): string {
  const base = currentCore ? currentCore.transport.assetBase : assetBase;
  return base + encodeURIComponent(path);
}

export function setAssetBaseForTests(base: string): void {
  assetBase = base;
}

// ---- updates, restart, version -----------------------------------------------------

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  version: string;
  currentVersion: string;
  body?: string;
  date?: string;
  rid: number;
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

interface UpdateRecord {
  version: string;
  currentVersion: string;
  body?: string;
  date?: string;
  rid: number;
}

// An available update, or null (never one outside the desktop program).
export async function checkUpdate(): Promise<Update | null> {
  const record = await invokeRaw<UpdateRecord | null>('plugin:updater|check');
  if (!record) return null;
  return {
    ...record,
    downloadAndInstall: async (onEvent) => {
      const channel = new Channel<DownloadEvent>((e) => onEvent?.(e));
      try {
        await invokeRaw('plugin:updater|download_and_install', { rid: record.rid, onEvent: channel });
      } finally {
        channel.close();
      }
    },
  };
}

export async function relaunch(): Promise<void> {
  await invokeRaw('plugin:process|restart');
}

export function getVersion(): Promise<string> {
  return invokeRaw<string>('plugin:app|version');
}
