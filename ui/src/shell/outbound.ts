// The page's own requests to the maker's service (news and the usage heartbeat): only
// these paths on that origin over HTTPS, and none waits longer than 8 s.

export const OUTBOUND_TIMEOUT_MS = 8000;

// "/api/news", "/api/news/{one segment}" or "/api/usage/heartbeat" on an HTTPS origin;
// anything else forms no address.
export function makerServiceAddress(origin: string, path: string): string | null {
  let base: URL;
  try {
    base = new URL(origin);
  } catch {
    return null;
  }
  if (base.protocol !== 'https:' || base.pathname !== '/' || base.search || base.hash || base.username || base.password) {
    return null;
  }
  const allowed = path === '/api/usage/heartbeat' || path === '/api/news' || /^\/api\/news\/[^/?#\\]+$/.test(path);
  if (!allowed || /(^|\/)\.\.?(\/|$)/.test(path) || path.includes('%2f') || path.includes('%2F')) return null;
  return base.origin + path;
}

export async function fetchWithTimeout(
  url: string,
  init: RequestInit = {},
  timeoutMs = OUTBOUND_TIMEOUT_MS,
  fetchImpl: typeof fetch = fetch,
): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetchImpl(url, { ...init, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}
