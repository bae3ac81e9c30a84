import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError } from './bridge';
import { ShellOps, type ShellData, type WorkspaceRecord } from './shellOps';
import { StatusController, type StatusLine } from './statusLine';

const WS_A: WorkspaceRecord = { id: 'ws-a', rootPath: '/home/t/A/Quorvane Work' };
const WS_B: WorkspaceRecord = { id: 'ws-b', rootPath: '/home/t/B/Quorvane Work' };

const notInitialized = () =>
  new CommandError({ code: 'WORKSPACE_NOT_INITIALIZED', message: '请先设置主工作区。', retryable: false });

type Handler = (args?: Record<string, unknown>) => Promise<unknown>;

// A back end whose answers the test scripts, and a shell around it.
function harness(handlers: Record<string, Handler> = {}) {
  const calls: string[] = [];
  const lines: Array<StatusLine & { at: number }> = [];
  const state = {
    data: null as ShellData | null,
    busy: [] as boolean[],
    loaded: 0,
    absent: null as boolean | null,
    dialog: null as boolean | null,
    setupError: undefined as string | null | undefined,
    folder: null as string | null,
    pickerError: null as unknown,
  };
  const status = new StatusController((line) => lines.push({ ...line, at: Date.now() }));
  const defaults: Record<string, Handler> = {
    workspace_get: async () => WS_A,
    file_list: async () => [{ id: 'f1', path: '/home/t/A/Quorvane Work/a.docx' }],
    task_list: async (args) => [{ id: `t-${String(args?.status)}` }],
    notification_list: async () => [{ id: 'n1' }],
    workspace_initialize: async () => WS_B,
  };
  const ops = new ShellOps({
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push(args ? `${cmd} ${JSON.stringify(args)}` : cmd);
      const h = handlers[cmd] ?? defaults[cmd];
      if (!h) throw new Error(`unexpected ${cmd}`);
      return (await h(args)) as T;
    },
    openFolder: async () => {
      if (state.pickerError) throw state.pickerError;
      return state.folder;
    },
    status: (line) => status.set(line),
    setBusy: (b) => state.busy.push(b),
    setData: (d) => (state.data = d),
    markLoaded: () => (state.loaded += 1),
    setWorkspaceAbsent: (a) => (state.absent = a),
    hasWorkspace: () => state.data?.workspace != null,
    setWorkspaceDialog: (open) => (state.dialog = open),
    setSetupError: (e) => (state.setupError = e),
  });
  const texts = () => lines.map((l) => `${l.kind}:${l.text}`);
  return { ops, calls, lines, texts, state, status };
}

// An answer the test releases when it wants.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('act', () => {
  it('reports progress, refreshes, reports success and clears it 3.5 s later', async () => {
    const h = harness();
    const work = vi.fn(async () => undefined);
    await expect(h.ops.act('保存导入方式', work)).resolves.toBe(true);
    expect(work).toHaveBeenCalledOnce();
    expect(h.texts()).toEqual(['info:保存导入方式…', 'success:本地数据已更新', 'success:保存导入方式完成']);
    expect(h.state.busy).toEqual([true, false]);
    expect(h.calls[0]).toBe('workspace_get');

    vi.advanceTimersByTime(3499);
    expect(h.status.current()).toEqual({ kind: 'success', text: '保存导入方式完成' });
    vi.advanceTimersByTime(1);
    expect(h.status.current()).toEqual({ kind: 'info', text: '' });
    expect(h.lines.at(-1)?.at).toBe(3500);
  });

  it('a failure shows the label and the error text, stays, and clears busy', async () => {
    const h = harness();
    const failing = async () => {
      throw new CommandError({ code: 'BACKUP_FAILED', message: '备份目录不可写。', retryable: true });
    };
    await expect(h.ops.act('创建备份', failing)).resolves.toBe(false);
    expect(h.texts()).toEqual(['info:创建备份…', 'error:创建备份失败：备份目录不可写。']);
    expect(h.state.busy).toEqual([true, false]);
    expect(h.calls).toEqual([]);
    vi.advanceTimersByTime(10_000);
    expect(h.status.current().text).toBe('创建备份失败：备份目录不可写。');
  });

  it('a refusal of the call itself passes through as its text', async () => {
    const h = harness();
    await h.ops.act('切换问候', () => Promise.reject('command greeting_next missing required key id'));
    expect(h.status.current()).toEqual({ kind: 'error', text: '切换问候失败：command greeting_next missing required key id' });
  });

  it('without refreshAfter it asks the back end nothing', async () => {
    const h = harness();
    await h.ops.act('切换问候', () => undefined, false);
    expect(h.calls).toEqual([]);
    expect(h.texts()).toEqual(['info:切换问候…', 'success:切换问候完成']);
  });

  it('a newer line keeps the old success timer from clearing it', async () => {
    const h = harness();
    await h.ops.act('保存', () => undefined, false);
    vi.advanceTimersByTime(2000);
    h.status.set({ kind: 'info', text: '正在导入…' });
    vi.advanceTimersByTime(5000);
    expect(h.status.current()).toEqual({ kind: 'info', text: '正在导入…' });
  });

  it('busy spans the whole work', async () => {
    const h = harness();
    const gate = deferred<void>();
    const running = h.ops.act('导入', () => gate.promise, false);
    expect(h.state.busy).toEqual([true]);
    gate.resolve();
    await running;
    expect(h.state.busy).toEqual([true, false]);
  });
});

describe('refresh', () => {
  it('loads the workspace and its lists', async () => {
    const h = harness();
    await expect(h.ops.refresh()).resolves.toBe('loaded');
    expect(h.calls).toEqual([
      'workspace_get',
      'file_list',
      'task_list {"status":"pending"}',
      'task_list {"status":"completed"}',
      'notification_list {"notificationType":null}',
    ]);
    expect(h.state.data).toEqual({
      workspace: WS_A,
      files: [{ id: 'f1', path: '/home/t/A/Quorvane Work/a.docx' }],
      tasks: [{ id: 't-pending' }],
      completedTasks: [{ id: 't-completed' }],
      notices: [{ id: 'n1' }],
    });
    expect(h.state.absent).toBe(false);
    expect(h.state.loaded).toBe(1);
    expect(h.texts()).toEqual(['success:本地数据已更新']);
  });

  it.each<[string, boolean, string[]]>([
    ['says so', false, ['info:请先完成主工作区设置']],
    ['quietly says nothing', true, []],
  ])('without a workspace it %s', async (_name, quiet, texts) => {
    const h = harness({ workspace_get: () => Promise.reject(notInitialized()) });
    await expect(h.ops.refresh({ quiet })).resolves.toBe('no-workspace');
    expect(h.state.absent).toBe(true);
    expect(h.state.data?.workspace).toBeNull();
    expect(h.state.loaded).toBe(1);
    expect(h.texts()).toEqual(texts);
  });

  it('another failure on an open workspace keeps it and shows the error', async () => {
    let fail = false;
    const h = harness({
      file_list: async () => {
        if (fail) throw new CommandError({ code: 'DATABASE_BUSY', message: '数据库正忙，请稍后重试。', retryable: true });
        return [];
      },
    });
    await h.ops.refresh();
    fail = true;
    await expect(h.ops.refresh()).resolves.toBe('failed');
    expect(h.state.absent).toBe(false);
    expect(h.state.data?.workspace).toEqual(WS_A);
    expect(h.status.current()).toEqual({ kind: 'error', text: '数据库正忙，请稍后重试。' });
  });

  it('a failure of the first refresh does not claim there is no workspace', async () => {
    const h = harness({ workspace_get: () => Promise.reject('plugin:x not allowed') });
    await expect(h.ops.refresh()).resolves.toBe('failed');
    expect(h.state.absent).toBeNull();
    expect(h.state.loaded).toBe(1);
  });

  it('the answer of a superseded refresh is dropped', async () => {
    // The old workspace's answer arrives after the switch's refresh has finished.
    const slowGet = deferred<WorkspaceRecord>();
    let gets = 0;
    const h = harness({
      workspace_get: () => (++gets === 1 ? slowGet.promise : Promise.resolve(WS_B)),
      file_list: async () => [{ id: gets === 1 ? 'old' : 'new', path: '/x' }],
    });
    const first = h.ops.refresh();
    const second = h.ops.refresh({ quiet: true });
    await expect(second).resolves.toBe('loaded');
    slowGet.resolve(WS_A);
    await expect(first).resolves.toBe('superseded');
    expect(h.state.data?.workspace).toEqual(WS_B);
    expect(h.state.loaded).toBe(1);
    expect(h.texts()).toEqual([]);
  });

  it('a superseded failure does not overwrite the newer answer', async () => {
    const slowGet = deferred<WorkspaceRecord>();
    let gets = 0;
    const h = harness({ workspace_get: () => (++gets === 1 ? slowGet.promise : Promise.resolve(WS_B)) });
    const first = h.ops.refresh();
    await h.ops.refresh();
    slowGet.reject(notInitialized());
    await expect(first).resolves.toBe('superseded');
    expect(h.state.absent).toBe(false);
    expect(h.status.current().text).toBe('本地数据已更新');
  });
});

describe('requireWorkspace', () => {
  it('is true with a workspace', async () => {
    const h = harness();
    await h.ops.refresh({ quiet: true });
    expect(h.ops.requireWorkspace()).toBe(true);
    expect(h.state.dialog).toBeNull();
  });

  it('without one it opens the dialog with its error cleared', () => {
    const h = harness();
    h.state.setupError = '旧的错误';
    expect(h.ops.requireWorkspace()).toBe(false);
    expect(h.state.dialog).toBe(true);
    expect(h.state.setupError).toBeNull();
    expect(h.texts()).toEqual(['info:此操作需要工作区。请选择已有目录或新建目录后继续。']);
  });
});

describe('workspace set-up', () => {
  it('a cancelled picker changes nothing', async () => {
    const h = harness();
    h.status.set({ kind: 'info', text: '请先完成主工作区设置' });
    h.state.folder = null;
    await expect(h.ops.setupWorkspace('open')).resolves.toBe(false);
    expect(h.calls).toEqual([]);
    expect(h.state.busy).toEqual([]);
    expect(h.texts()).toEqual(['info:请先完成主工作区设置']);
  });

  it.each<['create' | 'open', boolean, string]>([
    ['create', false, '工作区创建成功，可在设置中修改，祝您工作顺利！'],
    ['open', true, '工作区已打开，可在设置中修改，祝您工作顺利！'],
  ])('%s: initialises, refreshes and closes the dialog', async (mode, reopen, done) => {
    const h = harness({ workspace_get: async () => WS_B });
    h.state.folder = '/home/t/B';
    await expect(h.ops.setupWorkspace(mode)).resolves.toBe(true);
    expect(h.calls[0]).toBe(`workspace_initialize {"rootPath":"/home/t/B","reopenExisting":${reopen}}`);
    expect(h.calls[1]).toBe('workspace_get');
    expect(h.state.dialog).toBe(false);
    expect(h.state.data?.workspace).toEqual(WS_B);
    expect(h.state.busy).toEqual([true, false]);
    const action = mode === 'create' ? '新建工作区' : '打开已有工作区';
    expect(h.texts()).toEqual([`info:${action}…`, 'success:本地数据已更新', `success:${done}`]);
  });

  it('a failure shows in the dialog and points the status line there', async () => {
    const h = harness({
      workspace_initialize: () =>
        Promise.reject(new CommandError({ code: 'WORKSPACE_NAME_CONFLICT', message: '该位置已存在同名文件。', retryable: false })),
    });
    h.state.folder = '/home/t/file.txt';
    await expect(h.ops.setupWorkspace('create')).resolves.toBe(false);
    expect(h.state.setupError).toBe('新建工作区失败：该位置已存在同名文件。');
    expect(h.status.current()).toEqual({ kind: 'error', text: '新建工作区失败，请查看工作区设置窗口中的说明。' });
    expect(h.state.dialog).toBeNull();
    expect(h.state.busy).toEqual([true, false]);
  });

  it('a failing picker is a failure of the action', async () => {
    const h = harness();
    h.state.pickerError = 'dialog unavailable';
    await expect(h.ops.setupWorkspace('open')).resolves.toBe(false);
    expect(h.calls).toEqual([]);
    expect(h.state.setupError).toBe('打开已有工作区失败：dialog unavailable');
  });
});
