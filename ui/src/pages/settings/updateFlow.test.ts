import { describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../../shell/bridge';
import { DownloadProgress, UpdateFlow, updateErrorText, type UpdateHandle, type UpdateState } from './updateFlow';

describe('update failure texts', () => {
  it.each([
    [new Error('error sending request for url'), '暂时无法连接更新服务器，请检查网络后重试。'],
    ['DNS lookup failed', '暂时无法连接更新服务器，请检查网络后重试。'],
    [new Error('operation Timed Out'), '暂时无法连接更新服务器，请检查网络后重试。'],
    ['Failed to fetch', '暂时无法连接更新服务器，请检查网络后重试。'],
    [new Error('Signature mismatch'), '更新包安全校验未通过，已停止安装。'],
    ['could not verify the package with the Public Key', '更新包安全校验未通过，已停止安装。'],
    [new Error('disk full'), 'disk full'],
    [new Error(''), '检查更新失败，请稍后重试。'],
    [{ odd: true }, '检查更新失败，请稍后重试。'],
  ])('%s → %s', (failure, text) => {
    expect(updateErrorText(failure)).toBe(text);
  });
});

describe('download progress', () => {
  const run = (events: DownloadEvent[]) => {
    const p = new DownloadProgress();
    return events.map((e) => p.take(e));
  };
  it.each<[string, DownloadEvent[], (number | undefined)[]]>([
    [
      'with a total',
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 333 } },
        { event: 'Progress', data: { chunkLength: 900 } },
        { event: 'Finished' },
      ],
      [0, 33, 100, 100],
    ],
    [
      'without a total',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }, { event: 'Finished' }],
      [undefined, undefined, 100],
    ],
  ])('%s', (_name, events, percents) => {
    expect(run(events)).toEqual(percents);
  });
});

function handle(version = '1.3.0', body = '  修复若干问题  ', download?: UpdateHandle['downloadAndInstall']): UpdateHandle {
  return { version, body, date: '2026-12-01', downloadAndInstall: download ?? (async () => undefined) };
}

function flowWith(overrides: Partial<ConstructorParameters<typeof UpdateFlow>[0]> = {}) {
  const states: UpdateState[] = [];
  const deps = {
    insideProgram: async () => true,
    check: vi.fn(async (): Promise<UpdateHandle | null> => null),
    release: vi.fn(),
    setInstallChoice: vi.fn(async () => undefined),
    relaunch: vi.fn(async () => undefined),
    onChange: (s: UpdateState) => states.push(s),
    ...overrides,
  };
  return { flow: new UpdateFlow(deps), deps, states };
}

describe('update checks', () => {
  it.each([
    ['visible, nothing new', true, async () => null, 'up-to-date', undefined],
    ['silent, nothing new', false, async () => null, 'idle', undefined],
    ['visible, no network', true, async () => Promise.reject(new Error('network unreachable')), 'error', '暂时无法连接更新服务器，请检查网络后重试。'],
    ['silent, no network', false, async () => Promise.reject(new Error('network unreachable')), 'idle', undefined],
  ])('%s', async (_name, visible, check, phase, error) => {
    const { flow, states } = flowWith({ check });
    await flow.check(visible);
    expect(states[0]?.phase).toBe('checking');
    expect(flow.current().phase).toBe(phase);
    expect(flow.current().error).toBe(error);
    expect(flow.current().dialogOpen).toBe(false);
  });

  it('outside the program never asks for an update', async () => {
    const { flow, deps } = flowWith({ insideProgram: async () => false });
    await flow.check(true);
    expect(deps.check).not.toHaveBeenCalled();
    expect(flow.current().phase).toBe('up-to-date');
  });

  it('a found update opens the dialog with trimmed notes, or names its version; the next check releases it', async () => {
    const first = handle();
    const check = vi.fn(async (): Promise<UpdateHandle | null> => first);
    const { flow, deps } = flowWith({ check });
    await flow.check(false);
    expect(flow.current()).toMatchObject({
      phase: 'available',
      dialogOpen: true,
      update: { version: '1.3.0', notes: '修复若干问题', date: '2026-12-01' },
    });
    flow.dismiss();
    expect(flow.current().dialogOpen).toBe(false);
    expect(flow.current().update?.version).toBe('1.3.0');

    check.mockImplementation(async () => handle('1.3.1', '   '));
    await flow.check(true);
    expect(deps.release).toHaveBeenCalledWith(first);
    expect(flow.current().update?.notes).toBe('发现新版本 1.3.1');
  });
});

describe('install', () => {
  it('tells the installer not to bring the AI runtime, downloads with progress, then restarts', async () => {
    const order: string[] = [];
    const download = vi.fn(async (onEvent: (e: DownloadEvent) => void) => {
      order.push('download');
      onEvent({ event: 'Started', data: { contentLength: 200 } });
      onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      onEvent({ event: 'Finished' });
    });
    const { flow, deps, states } = flowWith({
      check: async () => handle('1.3.0', 'x', download),
      setInstallChoice: vi.fn(async (install: boolean) => order.push(`choice:${install}`)),
      relaunch: vi.fn(async () => {
        order.push('relaunch');
      }),
    });
    await flow.check(false);
    await flow.install();
    expect(order).toEqual(['choice:false', 'download', 'relaunch']);
    expect(states.filter((s) => s.phase === 'downloading').map((s) => s.progress)).toEqual([0, 0, 50, 100]);
    expect(deps.relaunch).toHaveBeenCalledOnce();
  });

  it('a failed download keeps the update for another try and does not restart', async () => {
    const { flow, deps } = flowWith({
      check: async () => handle('1.3.0', 'x', async () => Promise.reject(new Error('invalid signature'))),
    });
    await flow.check(false);
    await flow.install();
    expect(flow.current()).toMatchObject({ phase: 'error', error: '更新包安全校验未通过，已停止安装。', dialogOpen: true });
    expect(flow.current().update?.version).toBe('1.3.0');
    expect(deps.relaunch).not.toHaveBeenCalled();
  });

  it('without a checked update there is nothing to install', async () => {
    const { flow, deps } = flowWith();
    await flow.install();
    expect(flow.current()).toMatchObject({ phase: 'error', error: '没有可安装的更新，请重新检查。' });
    expect(deps.setInstallChoice).not.toHaveBeenCalled();
  });
});
