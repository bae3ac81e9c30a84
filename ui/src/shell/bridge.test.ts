import { afterEach, describe, expect, it } from 'vitest';
import {
  BridgeCore,
  Channel,
  CommandError,
  checkUpdate,
  convertFileSrc,
  currentWindow,
  emitTo,
  invoke,
  invokeRaw,
  listen,
  onDragDropEvent,
  replyBytes,
  stopLater,
  useBridgeCore,
  type DragDropEvent,
} from './bridge';
import {
  callMessage,
  DesktopTransport,
  detectHost,
  parseReply,
  WebTransport,
  windowLabelFromSearch,
  type CallAnswer,
  type DesktopHostObject,
  type SocketLike,
  type Transport,
} from './host';

// A host that answers from a table and records what it was sent.
class FakeTransport implements Transport {
  readonly kind = 'web' as const;
  readonly label = 'main';
  readonly token = 'load-token';
  readonly assetBase = 'http://127.0.0.1:4001/';
  sent: { cmd: string; token: string; args: unknown }[] = [];
  push: (message: string) => void = () => undefined;
  private nextListener = 1;

  constructor(private readonly answers: Record<string, { resolved: boolean; body: string }> = {}) {}

  send(message: string): Promise<string> {
    const nl = message.indexOf('\n');
    const header = JSON.parse(message.slice(0, nl)) as { id: number; cmd: string; token: string };
    this.sent.push({ cmd: header.cmd, token: header.token, args: JSON.parse(message.slice(nl + 1)) });
    let answer = this.answers[header.cmd];
    if (header.cmd === 'plugin:event|listen') answer = { resolved: true, body: String(this.nextListener++) };
    if (!answer) answer = { resolved: true, body: 'null' };
    return Promise.resolve(JSON.stringify({ id: header.id, resolved: answer.resolved }) + '\n' + answer.body);
  }

  onPush(handler: (message: string) => void): void {
    this.push = handler;
  }
}

function connectFake(answers?: Record<string, { resolved: boolean; body: string }>): FakeTransport {
  const t = new FakeTransport(answers);
  useBridgeCore(new BridgeCore(t));
  return t;
}

afterEach(() => useBridgeCore(null));

describe('commands', () => {
  it('yields the data of a successful reply and sends the load token', async () => {
    const t = connectFake({ file_list: { resolved: true, body: '{"ok":true,"data":[{"id":"f1"}]}' } });
    await expect(invoke('file_list')).resolves.toEqual([{ id: 'f1' }]);
    expect(t.sent).toEqual([{ cmd: 'file_list', token: 'load-token', args: {} }]);
  });

  it('turns a failure reply into an error "CODE: message" carrying the record', async () => {
    connectFake({
      workspace_get: {
        resolved: true,
        body: '{"ok":false,"error":{"code":"WORKSPACE_NOT_INITIALIZED","message":"请先设置主工作区。","retryable":false}}',
      },
    });
    const error = await invoke('workspace_get').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).message).toBe('WORKSPACE_NOT_INITIALIZED: 请先设置主工作区。');
    expect((error as CommandError).payload).toEqual({
      code: 'WORKSPACE_NOT_INITIALIZED',
      message: '请先设置主工作区。',
      retryable: false,
    });
  });

  it('passes a refusal through as the plain text', async () => {
    connectFake({
      'File_list': { resolved: false, body: 'Command File_list not found' },
      'plugin:window|start_dragging': { resolved: false, body: 'Command plugin:window|start_dragging not allowed by ACL' },
    });
    await expect(invoke('File_list')).rejects.toBe('Command File_list not found');
    await expect(invokeRaw('plugin:window|start_dragging')).rejects.toBe(
      'Command plugin:window|start_dragging not allowed by ACL',
    );
  });

  it('answers the bare null of the pet-window commands as null', async () => {
    connectFake({ pet_window_show: { resolved: true, body: 'null' } });
    await expect(invoke('pet_window_show')).resolves.toBeNull();
  });
});

describe('events', () => {
  it('registers with the back end and hands each event to its own handlers', async () => {
    const t = connectFake();
    const navigate: unknown[] = [];
    const sync: unknown[] = [];
    const stopNavigate = await listen('pet://navigate', (e) => navigate.push(e.payload));
    await listen('mobile-sync-changed', (e) => sync.push(e.payload));
    t.push('{"event":"pet://navigate","payload":{"section":"today","targetId":null}}');
    t.push('{"event":"mobile-sync-changed","payload":"data"}');
    t.push('{"event":"nobody-listens","payload":1}');
    t.push('not json at all');
    expect(navigate).toEqual([{ section: 'today', targetId: null }]);
    expect(sync).toEqual(['data']);

    stopNavigate();
    t.push('{"event":"pet://navigate","payload":{}}');
    expect(navigate).toHaveLength(1);
    expect(t.sent.map((s) => s.cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen', 'plugin:event|unlisten']);
    expect(t.sent[2]!.args).toEqual({ event: 'pet://navigate', eventId: 1 });
  });

  it('stops a listener whether the stop comes before or after its registration', async () => {
    const t = connectFake();
    const got: unknown[] = [];
    const early = stopLater(listen('mobile-sync-changed', (e) => got.push(['early', e.payload])));
    early();
    const late = stopLater(listen('mobile-sync-changed', (e) => got.push(['late', e.payload])));
    await new Promise((r) => setTimeout(r, 0));
    t.push('{"event":"mobile-sync-changed","payload":"data"}');
    expect(got).toEqual([['late', 'data']]);
    late();
    late();
    t.push('{"event":"mobile-sync-changed","payload":"file"}');
    expect(got).toEqual([['late', 'data']]);
    expect(t.sent.filter((s) => s.cmd === 'plugin:event|unlisten').map((s) => s.args)).toEqual([
      { event: 'mobile-sync-changed', eventId: 1 },
      { event: 'mobile-sync-changed', eventId: 2 },
    ]);
    // A registration the host refuses is nothing to stop.
    const refused = stopLater(Promise.reject(new Error('not allowed')));
    await new Promise((r) => setTimeout(r, 0));
    expect(() => refused()).not.toThrow();
  });

  it('sends an event to one window through the back end', async () => {
    const t = connectFake();
    await emitTo('pet', 'pet://main-activity', { focused: true });
    expect(t.sent).toEqual([
      {
        cmd: 'plugin:event|emit_to',
        token: 'load-token',
        args: { target: 'pet', event: 'pet://main-activity', payload: { focused: true } },
      },
    ]);
  });

  it('delivers channel messages to their channel', async () => {
    const t = connectFake();
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    expect(JSON.parse(JSON.stringify({ onEvent: channel }))).toEqual({ onEvent: { __qvChannel: channel.id } });
    t.push(JSON.stringify({ channel: channel.id, message: { event: 'Finished' } }));
    channel.close();
    t.push(JSON.stringify({ channel: channel.id, message: { event: 'Late' } }));
    expect(got).toEqual([{ event: 'Finished' }]);
  });
});

describe('files, updates and hosts', () => {
  it('turns a path into an address of the asset protocol', () => {
    connectFake();
    expect(convertFileSrc('/home/老师/Quorvane Work/教案 1.png')).toBe(
      'http://127.0.0.1:4001/' + encodeURIComponent('/home/老师/Quorvane Work/教案 1.png'),
    );
    expect(convertFileSrc('/a/b#c?d')).toBe('http://127.0.0.1:4001/%2Fa%2Fb%23c%3Fd');
  });

  it('reports no update when the host has none', async () => {
    connectFake({ 'plugin:updater|check': { resolved: true, body: 'null' } });
    await expect(checkUpdate()).resolves.toBeNull();
  });

  it('frames call and reply messages with one newline', () => {
    expect(callMessage(3, 'file_list', 't', undefined)).toBe('{"id":3,"cmd":"file_list","token":"t"}\n{}');
    expect(parseReply('{"id":3,"resolved":false}\nCommand x not found\nwith a second line')).toEqual({
      id: 3,
      resolved: false,
      body: 'Command x not found\nwith a second line',
    });
    expect(() => parseReply('{"id":3}')).toThrow();
  });

  it('tells the hosts apart and keeps frames away from the back end', () => {
    const location = { protocol: 'http:', search: '', origin: 'http://127.0.0.1:1', reload: () => undefined };
    const self = {};
    expect(detectHost({ location, top: self, self })).toBe('web');
    expect(detectHost({ location, top: {}, self })).toBe('none');
    expect(detectHost({ location: { ...location, protocol: 'file:' }, top: self, self })).toBe('none');
    const desktop = { label: 'main', token: 't', assetBase: 'asset://localhost/', postMessage: () => undefined, onmessage: null };
    expect(detectHost({ location, top: self, self, __QV_HOST__: desktop })).toBe('desktop');
    expect(windowLabelFromSearch('?window=pet')).toBe('pet');
    expect(windowLabelFromSearch('?window=main')).toBe('main');
    expect(windowLabelFromSearch('')).toBe('main');
  });

  it('asks its own origin for a session and answers a dialog with the typed path', async () => {
    const requests: { url: string; body: string }[] = [];
    const fakeFetch = (async (url: string, init?: { body?: string }) => {
      requests.push({ url, body: init?.body ?? '' });
      if (url === '/__qv/session') {
        return new Response(JSON.stringify({ token: 'tok', label: 'main', assetBase: 'http://127.0.0.1:9/' }));
      }
      return new Response('null');
    }) as unknown as typeof fetch;
    const transport = await WebTransport.connect('main', { fetch: fakeFetch, prompt: () => '  /home/t/名单.xlsx ' });
    expect(transport.token).toBe('tok');
    expect(JSON.parse(requests[0]!.body)).toEqual({ window: 'main' });
    await transport.answerDialog(5, 'open', { title: '选择名单' });
    expect(requests[1]!.url).toBe('/__qv/dialog');
    expect(JSON.parse(requests[1]!.body)).toEqual({ id: 5, token: 'tok', value: '/home/t/名单.xlsx' });
  });

  it('carries calls and pushes over the session socket and falls back to requests when it closes', async () => {
    const sockets: FakeSocket[] = [];
    class FakeSocket implements SocketLike {
      onopen: (() => void) | null = null;
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onclose: (() => void) | null = null;
      onerror: (() => void) | null = null;
      sent: string[] = [];
      constructor(readonly url: string) {
        sockets.push(this);
        setTimeout(() => this.onopen?.(), 0);
      }
      send(text: string): void {
        this.sent.push(text);
        const header = JSON.parse(text.split('\n')[0]!) as { id: number; cmd: string };
        if (header.cmd === 'plugin:event|listen') {
          setTimeout(() => this.onmessage?.({ data: JSON.stringify({ id: header.id, resolved: true }) + '\n1' }), 0);
        }
      }
      close(): void {
        this.onclose?.();
      }
    }
    const requests: string[] = [];
    const events: string[] = [];
    const fakeFetch = (async (url: string, init?: { body?: string }) => {
      requests.push(url);
      if (url === '/__qv/session') {
        return new Response(JSON.stringify({ token: 'tok', label: 'main', assetBase: 'x/', wsUrl: 'ws://127.0.0.1:7/__qv/ws' }));
      }
      const header = JSON.parse((init?.body ?? '').split('\n')[0]!) as { id: number };
      return new Response(JSON.stringify({ id: header.id, resolved: true }) + '\n"by request"');
    }) as unknown as typeof fetch;
    class FakeEvents {
      onmessage: ((e: { data: string }) => void) | null = null;
      constructor(url: string) {
        events.push(url);
      }
      close(): void {}
    }
    const transport = await WebTransport.connect('main', { fetch: fakeFetch, WebSocket: FakeSocket, EventSource: FakeEvents });
    expect(transport.usesSocket).toBe(true);
    expect(sockets[0]!.url).toBe('ws://127.0.0.1:7/__qv/ws?token=tok');
    expect(events).toEqual([]);
    const core = new BridgeCore(transport);
    const pushes: unknown[] = [];
    await core.listen('mobile-sync-changed', (e) => pushes.push(e.payload));

    const answer = core.call('plugin:app|version');
    await Promise.resolve();
    const sent = sockets[0]!.sent.at(-1)!;
    const id = (JSON.parse(sent.split('\n')[0]!) as { id: number }).id;
    sockets[0]!.onmessage?.({ data: '{"event":"mobile-sync-changed","payload":"file"}' });
    sockets[0]!.onmessage?.({ data: JSON.stringify({ id, resolved: true }) + '\n"1.2.20"' });
    await expect(answer).resolves.toBe('1.2.20');
    expect(pushes).toEqual(['file']);
    expect(requests).toEqual(['/__qv/session']);

    // A call in flight when the socket closes is refused; the next one goes by request.
    const lost = core.call('workspace_get');
    await Promise.resolve();
    sockets[0]!.close();
    await expect(lost).rejects.toBe('Quorvane 后端连接已断开');
    await expect(core.call('workspace_get')).resolves.toBe('by request');
    expect(events).toEqual(['/__qv/events?token=tok']);
  });
});

// The desktop host's page object: calls through `call`, pushes through `onmessage`.
class FakeDesktopHost implements DesktopHostObject {
  readonly label = 'main';
  readonly token = 'desk-token';
  readonly assetBase = 'asset://localhost/';
  onmessage: ((text: string) => void) | null = null;
  posted: string[] = [];
  calls: { id: number; cmd: string; args: unknown }[] = [];
  private nextListener = 1;

  constructor(private readonly answers: Record<string, CallAnswer> = {}) {}

  postMessage(text: string): void {
    this.posted.push(text);
  }

  call(id: number, cmd: string, args: unknown): Promise<CallAnswer> {
    this.calls.push({ id, cmd, args });
    if (cmd === 'plugin:event|listen') return Promise.resolve({ resolved: true, value: this.nextListener++ });
    return Promise.resolve(this.answers[cmd] ?? { resolved: true, value: null });
  }

  push(message: unknown): void {
    this.onmessage?.(JSON.stringify(message));
  }
}

function connectDesktop(answers?: Record<string, CallAnswer>): FakeDesktopHost {
  const host = new FakeDesktopHost(answers);
  useBridgeCore(new BridgeCore(new DesktopTransport(host)));
  return host;
}

describe('the desktop transport', () => {
  it('hands byte arguments to the host as they are and takes a byte-array reply as a Uint8Array', async () => {
    const file = new Uint8Array([0, 7, 255]);
    const host = connectDesktop({
      homeroom_export_file: { resolved: true, value: { ok: true, data: '/w/班主任/a.png' } },
      homeroom_read_file_bytes: { resolved: true, value: { ok: true, data: file } },
    });
    const bytes = new Uint8Array(70000).fill(9);
    const buffer = new ArrayBuffer(4);
    await expect(invoke('homeroom_export_file', { filePath: '/w/班主任/a.png', bytes })).resolves.toBe('/w/班主任/a.png');
    await invokeRaw('meeting_research_attachment_upload', { bytes: buffer });
    const read = await invoke<Uint8Array>('homeroom_read_file_bytes', { filePath: '/w/a.png' });
    expect(read).toBeInstanceOf(Uint8Array);
    expect(read).toBe(file);
    expect(host.calls[0]!.args).toEqual({ filePath: '/w/班主任/a.png', bytes });
    expect((host.calls[0]!.args as { bytes: unknown }).bytes).toBe(bytes);
    expect((host.calls[1]!.args as { bytes: unknown }).bytes).toBe(buffer);
    // Calls carry fresh ids; a call without arguments sends an empty object.
    await invoke('workspace_get');
    expect(host.calls.map((c) => c.id)).toEqual([1, 2, 3, 4]);
    expect(host.calls[3]!.args).toEqual({});
    expect(host.posted).toEqual([]);
  });

  it('keeps refusal texts and the envelope as the text path has them', async () => {
    connectDesktop({
      'plugin:window|start_dragging': { resolved: false, text: 'Command plugin:window|start_dragging not allowed by ACL' },
      File_list: { resolved: false, text: 'Command File_list not found' },
      homeroom_read_file_bytes: {
        resolved: true,
        value: { ok: false, error: { code: 'FILE_NOT_FOUND', message: '附件文件不存在或不是普通文件。', retryable: false } },
      },
      pet_window_show: { resolved: true, value: null },
    });
    await expect(invokeRaw('plugin:window|start_dragging')).rejects.toBe(
      'Command plugin:window|start_dragging not allowed by ACL',
    );
    await expect(invoke('File_list')).rejects.toBe('Command File_list not found');
    const error = await invoke('homeroom_read_file_bytes', { filePath: '/w/x' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).message).toBe('FILE_NOT_FOUND: 附件文件不存在或不是普通文件。');
    expect((error as CommandError).payload.code).toBe('FILE_NOT_FOUND');
    await expect(invoke('pet_window_show')).resolves.toBeNull();
  });

  it('falls back to texts through postMessage when the host has no call', async () => {
    const host = new FakeDesktopHost();
    const textOnly: DesktopHostObject = {
      label: host.label,
      token: host.token,
      assetBase: host.assetBase,
      onmessage: null,
      postMessage(text: string) {
        host.posted.push(text);
        const header = JSON.parse(text.split('\n')[0]!) as { id: number };
        setTimeout(() => textOnly.onmessage?.(JSON.stringify({ id: header.id, resolved: true }) + '\n{"ok":true,"data":[1,2]}'), 0);
      },
    };
    useBridgeCore(new BridgeCore(new DesktopTransport(textOnly)));
    await expect(invoke('homeroom_read_file_bytes', { filePath: '/a', bytes: new Uint8Array([5]) })).resolves.toEqual([1, 2]);
    expect(host.posted).toEqual(['{"id":1,"cmd":"homeroom_read_file_bytes","token":"desk-token"}\n{"filePath":"/a","bytes":[5]}']);
  });

  it('delivers pushes to listeners registered through call', async () => {
    const host = connectDesktop();
    const got: unknown[] = [];
    await listen('mobile-sync-changed', (e) => got.push(e.payload));
    host.push({ event: 'mobile-sync-changed', payload: 'file' });
    expect(got).toEqual(['file']);
    expect(host.calls[0]).toEqual({ id: 1, cmd: 'plugin:event|listen', args: { event: 'mobile-sync-changed' } });
  });
});

describe('byte-array replies and byte arguments on either host', () => {
  it('reads a Uint8Array, an ArrayBuffer or the numbers of the web host as the same bytes', () => {
    const expected = new Uint8Array([0, 128, 255]);
    expect(replyBytes(new Uint8Array([0, 128, 255]))).toEqual(expected);
    expect(replyBytes(new Uint8Array([0, 128, 255]).buffer)).toEqual(expected);
    expect(replyBytes([0, 128, 255])).toEqual(expected);
  });

  it('writes byte containers into a text call as arrays of numbers', () => {
    const args = { a: new Uint8Array([1, 2]), b: new Uint8Array([3]).buffer, c: { d: new Uint8ClampedArray([4]) }, e: [5] };
    expect(callMessage(1, 'x_cmd', 't', args)).toBe('{"id":1,"cmd":"x_cmd","token":"t"}\n{"a":[1,2],"b":[3],"c":{"d":[4]},"e":[5]}');
  });
});

describe('file drag and drop on the window', () => {
  it('turns the four window events into one stream and stops all of them at once', async () => {
    const host = connectDesktop();
    const events: DragDropEvent[] = [];
    const stop = await currentWindow().onDragDropEvent((e) => events.push(e));
    expect(host.calls.map((c) => c.args)).toEqual([
      { event: 'window://drag-enter' },
      { event: 'window://drag-over' },
      { event: 'window://drag-drop' },
      { event: 'window://drag-leave' },
    ]);
    host.push({ event: 'window://drag-enter', payload: { paths: ['/home/t/教案.docx'], position: { x: 10, y: 20 } } });
    host.push({ event: 'window://drag-over', payload: { position: { x: 11, y: 21 } } });
    host.push({ event: 'window://drag-leave', payload: {} });
    host.push({ event: 'window://drag-drop', payload: { paths: ['/a', '/b'], position: { x: 3, y: 4 } } });
    expect(events).toEqual([
      { type: 'enter', paths: ['/home/t/教案.docx'], position: { x: 10, y: 20 } },
      { type: 'over', position: { x: 11, y: 21 } },
      { type: 'leave' },
      { type: 'drop', paths: ['/a', '/b'], position: { x: 3, y: 4 } },
    ]);

    stop();
    host.push({ event: 'window://drag-drop', payload: { paths: ['/c'], position: { x: 0, y: 0 } } });
    expect(events).toHaveLength(4);
    await Promise.resolve();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: 'window://drag-enter', eventId: 1 },
      { event: 'window://drag-over', eventId: 2 },
      { event: 'window://drag-drop', eventId: 3 },
      { event: 'window://drag-leave', eventId: 4 },
    ]);
  });

  it('releases what it registered when one registration is refused', async () => {
    const host = new FakeDesktopHost();
    const call = host.call.bind(host);
    host.call = (id, cmd, args) =>
      (args as { event?: string }).event === 'window://drag-drop' && cmd === 'plugin:event|listen'
        ? Promise.resolve({ resolved: false, text: 'Command plugin:event|listen not allowed by ACL' })
        : call(id, cmd, args);
    useBridgeCore(new BridgeCore(new DesktopTransport(host)));
    await expect(onDragDropEvent(() => undefined)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    await Promise.resolve();
    expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(3);
  });

  it('listens to nothing in a browser tab', async () => {
    const t = connectFake();
    const stop = await onDragDropEvent(() => undefined);
    stop();
    expect(t.sent).toEqual([]);
  });
});
