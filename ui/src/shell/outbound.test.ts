import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchWithTimeout, makerServiceAddress } from './outbound';

const ORIGIN = 'https://service.quorvane.invalid';

describe('addresses of the maker service', () => {
  it.each<[string, string, string | null]>([
    [ORIGIN, '/api/news', `${ORIGIN}/api/news`],
    [ORIGIN, '/api/news/latest', `${ORIGIN}/api/news/latest`],
    [ORIGIN, '/api/usage/heartbeat', `${ORIGIN}/api/usage/heartbeat`],
    [ORIGIN + '/', '/api/news', `${ORIGIN}/api/news`],
    [ORIGIN, '/api/news/a/b', null],
    [ORIGIN, '/api/news/', null],
    [ORIGIN, '/api/news/..', null],
    [ORIGIN, '/api/news/a%2Fb', null],
    [ORIGIN, '/api/news?x=1', null],
    [ORIGIN, '/api/usage', null],
    [ORIGIN, '/api/updates/x', null],
    [ORIGIN, 'api/news', null],
    ['http://service.quorvane.invalid', '/api/news', null],
    ['https://service.quorvane.invalid/base', '/api/news', null],
    ['not an origin', '/api/news', null],
  ])('%s + %s', (origin, path, address) => {
    expect(makerServiceAddress(origin, path)).toBe(address);
  });
});

describe('the request time-out', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('aborts after 8 s', async () => {
    let signal: AbortSignal | undefined;
    const hanging = ((_url: string, init?: RequestInit) => {
      signal = init?.signal ?? undefined;
      return new Promise<Response>((_resolve, reject) => {
        signal?.addEventListener('abort', () => reject(new Error('aborted')));
      });
    }) as typeof fetch;
    const request = fetchWithTimeout(`${ORIGIN}/api/news`, {}, undefined, hanging);
    const outcome = request.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(7999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('aborted');
  });
});
