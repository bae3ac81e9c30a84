// The way to the back end, whichever host shows the page. Both hosts speak the same
// messages; only how they travel differs:
//   desktop  the host injects `window.__QV_HOST__` before the page's scripts run
//            ({label, token, assetBase, postMessage(text), onmessage, call}); pushes
//            travel as texts through it, calls through `call(id, cmd, args)`, which
//            carries byte arguments (Uint8Array, ArrayBuffer) as binary and answers a
//            byte-array reply with a Uint8Array. Without `call`, calls and replies are
//            texts too.
//   web      the page asks its own origin for a session (POST /__qv/session), then
//            sends calls and receives replies and pushes over the session's WebSocket;
//            without one, each call is a POST /__qv/ipc and pushes come as server-sent
//            events (GET /__qv/events?token=…).
//   none     the page runs outside the program (a plain development server): no call
//            reaches anything.
//
//   call   HEADER "\n" ARGS      HEADER = {"id":N,"cmd":"name","token":"…"}
//   reply  HEADER "\n" BODY      HEADER = {"id":N,"resolved":true|false}
//   push   one JSON object, no raw newline: {"event","payload"} | {"channel","message"}
//          | {"dialog":{"id","kind","options"}} | {"reload":true}

export type HostKind = 'desktop' | 'web' | 'none';

// The answer of a call made with values: the reply's value, or the refusal text.
export type CallAnswer = { resolved: true; value: unknown } | { resolved: false; text: string };

export interface DesktopHostObject {
  label: string;
  token: string;
  assetBase: string;
  postMessage(text: string): void;
  onmessage: ((text: string) => void) | null;
  call?(id: number, cmd: string, args: unknown): Promise<CallAnswer>;
}

export interface HostWindow {
  __QV_HOST__?: DesktopHostObject;
  location: { protocol: string; search: string; origin: string; reload(): void };
  top?: unknown;
  self?: unknown;
}

export interface Transport {
  readonly kind: HostKind;
  readonly label: string;
  readonly token: string;
  readonly assetBase: string;
  // Sends one call message; resolves with its reply message.
  send(message: string, id: number): Promise<string>;
  // Where present, calls go this way instead: arguments and reply as values.
  readonly call?: (id: number, cmd: string, args: unknown) => Promise<CallAnswer>;
  // Every push message is handed to this function.
  onPush(handler: (message: string) => void): void;
}

export interface Reply {
  id: number;
  resolved: boolean;
  body: string;
}

// Byte containers travel in JSON as the arrays of numbers they stand for.
function bytesAsNumbers(_key: string, value: unknown): unknown {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (value instanceof Uint8Array || value instanceof Uint8ClampedArray) return Array.from(value);
  return value;
}

export function callMessage(id: number, cmd: string, token: string, args: unknown): string {
  return JSON.stringify({ id, cmd, token }) + '\n' + JSON.stringify(args ?? {}, bytesAsNumbers);
}

export function parseReply(text: string): Reply {
  const nl = text.indexOf('\n');
  if (nl < 0) throw new Error('malformed bridge reply');
  const header = JSON.parse(text.slice(0, nl)) as { id?: unknown; resolved?: unknown };
  if (typeof header.id !== 'number' || typeof header.resolved !== 'boolean') throw new Error('malformed bridge reply');
  return { id: header.id, resolved: header.resolved, body: text.slice(nl + 1) };
}

export function windowLabelFromSearch(search: string): string {
  return new URLSearchParams(search).get('window') === 'pet' ? 'pet' : 'main';
}

export function detectHost(win: HostWindow): HostKind {
  if (win.__QV_HOST__ && typeof win.__QV_HOST__.postMessage === 'function') return 'desktop';
  // Only the top frame of the page reaches the back end.
  if (win.top !== undefined && win.self !== undefined && win.top !== win.self) return 'none';
  if (win.location.protocol === 'http:' || win.location.protocol === 'https:') return 'web';
  return 'none';
}

export class DesktopTransport implements Transport {
  readonly kind = 'desktop' as const;
  readonly label: string;
  readonly token: string;
  readonly assetBase: string;
  readonly call?: (id: number, cmd: string, args: unknown) => Promise<CallAnswer>;
  private readonly waiting = new Map<number, (reply: string) => void>();
  private pushHandler: (message: string) => void = () => undefined;

  constructor(private readonly host: DesktopHostObject) {
    this.label = host.label;
    this.token = host.token;
    this.assetBase = host.assetBase;
    if (typeof host.call === 'function') this.call = (id, cmd, args) => host.call!(id, cmd, args ?? {});
    host.onmessage = (text: string) => {
      // Replies carry a newline between header and body; pushes never hold one.
      if (text.includes('\n')) {
        try {
          const reply = parseReply(text);
          const done = this.waiting.get(reply.id);
          if (done) {
            this.waiting.delete(reply.id);
            done(text);
          }
        } catch {
          // A reply that cannot be read answers nothing.
        }
        return;
      }
      this.pushHandler(text);
    };
  }

  send(message: string, id: number): Promise<string> {
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.host.postMessage(message);
    });
  }

  onPush(handler: (message: string) => void): void {
    this.pushHandler = handler;
  }
}

interface SessionReply {
  token: string;
  label: string;
  assetBase: string;
  wsUrl?: string;
}

export interface SocketLike {
  onopen: (() => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
  onerror: (() => void) | null;
  send(text: string): void;
  close(): void;
}

export interface WebDeps {
  fetch: typeof fetch;
  EventSource?: new (url: string) => { onmessage: ((e: { data: string }) => void) | null; close(): void };
  WebSocket?: new (url: string) => SocketLike;
  prompt?: (text: string, value?: string) => string | null;
}

const SOCKET_OPEN_TIMEOUT_MS = 3000;
const DISCONNECTED = 'Quorvane 后端连接已断开';

export class WebTransport implements Transport {
  readonly kind = 'web' as const;
  private pushHandler: (message: string) => void = () => undefined;
  private source: { close(): void } | null = null;
  private socket: SocketLike | null = null;
  private readonly waiting = new Map<number, { resolve: (reply: string) => void; reject: (text: string) => void }>();

  private constructor(
    readonly label: string,
    readonly token: string,
    readonly assetBase: string,
    private readonly deps: WebDeps,
  ) {}

  static async connect(label: string, deps: WebDeps): Promise<WebTransport> {
    const response = await deps.fetch('/__qv/session', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ window: label }),
    });
    if (!response.ok) throw new Error(`session refused: ${response.status}`);
    const session = (await response.json()) as SessionReply;
    const transport = new WebTransport(session.label, session.token, session.assetBase, deps);
    if (!(session.wsUrl && (await transport.openSocket(session.wsUrl)))) transport.openEvents();
    return transport;
  }

  get usesSocket(): boolean {
    return this.socket !== null;
  }

  private openSocket(url: string): Promise<boolean> {
    const Socket = this.deps.WebSocket;
    if (!Socket) return Promise.resolve(false);
    return new Promise((done) => {
      let settled = false;
      const settle = (ok: boolean) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        done(ok);
      };
      let socket: SocketLike;
      try {
        socket = new Socket(`${url}?token=${encodeURIComponent(this.token)}`);
      } catch {
        done(false);
        return;
      }
      const timer = setTimeout(() => {
        socket.onclose = null;
        socket.close();
        settle(false);
      }, SOCKET_OPEN_TIMEOUT_MS);
      socket.onopen = () => {
        this.socket = socket;
        settle(true);
      };
      socket.onerror = () => settle(false);
      socket.onmessage = (e) => {
        if (typeof e.data === 'string') this.receive(e.data);
      };
      socket.onclose = () => {
        if (!settled) return settle(false);
        // Calls in flight get no reply over a closed socket; later ones go by HTTP.
        this.socket = null;
        for (const w of this.waiting.values()) w.reject(DISCONNECTED);
        this.waiting.clear();
        this.openEvents();
      };
    });
  }

  private receive(text: string): void {
    // Replies carry a newline between header and body; pushes never hold one.
    if (!text.includes('\n')) {
      this.pushHandler(text);
      return;
    }
    try {
      const reply = parseReply(text);
      const w = this.waiting.get(reply.id);
      if (w) {
        this.waiting.delete(reply.id);
        w.resolve(text);
      }
    } catch {
      // A reply that cannot be read answers nothing.
    }
  }

  private openEvents(): void {
    if (!this.deps.EventSource) return;
    const source = new this.deps.EventSource(`/__qv/events?token=${encodeURIComponent(this.token)}`);
    source.onmessage = (e) => this.pushHandler(e.data);
    this.source = source;
  }

  close(): void {
    this.source?.close();
    this.source = null;
    this.socket?.close();
  }

  async send(message: string, id: number): Promise<string> {
    const socket = this.socket;
    if (socket) {
      return new Promise((resolve, reject) => {
        this.waiting.set(id, { resolve, reject });
        socket.send(message);
      });
    }
    const response = await this.deps.fetch('/__qv/ipc', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: message,
    });
    if (!response.ok) throw new Error(`bridge request failed: ${response.status}`);
    return response.text();
  }

  onPush(handler: (message: string) => void): void {
    this.pushHandler = handler;
  }

  // A dialog of the web host: the user types the path.
  async answerDialog(id: number, kind: string, options: Record<string, unknown>): Promise<void> {
    const title = typeof options.title === 'string' && options.title ? options.title : kind === 'save' ? '保存' : '打开';
    const typed = this.deps.prompt ? this.deps.prompt(`${title}：请输入完整路径`, typeof options.defaultPath === 'string' ? options.defaultPath : '') : null;
    let value: unknown = null;
    if (typed !== null && typed.trim() !== '') {
      const text = typed.trim();
      if (options.multiple === true && text.startsWith('[')) {
        try {
          value = JSON.parse(text);
        } catch {
          value = text;
        }
      } else {
        value = options.multiple === true ? [text] : text;
      }
    }
    await this.deps.fetch('/__qv/dialog', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id, token: this.token, value }),
    });
  }
}

export class NoHostTransport implements Transport {
  readonly kind = 'none' as const;
  readonly token = '';
  readonly assetBase = 'asset://localhost/';
  constructor(readonly label: string) {}
  send(): Promise<string> {
    return Promise.reject('Quorvane 后端不可用：页面不在程序中运行');
  }
  onPush(): void {}
}
