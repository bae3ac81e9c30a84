// The interface scale (a stored percentage) and the viewport fit (from the window's size).

export const UI_SCALE_MIN = 80;
export const UI_SCALE_MAX = 120;
export const UI_SCALE_STEP = 5;
export const UI_SCALE_DEFAULT = 100;

// A number (or numeric text) clamped to 80..120 and rounded to a multiple of 5;
// anything not finite is 100.
export function normalizeUiScale(value: unknown): number {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value);
  else n = NaN;
  if (!Number.isFinite(n)) return UI_SCALE_DEFAULT;
  const clamped = Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, n));
  return Math.round(clamped / UI_SCALE_STEP) * UI_SCALE_STEP;
}

export const VIEWPORT_BASE_WIDTH = 1440;
export const VIEWPORT_BASE_HEIGHT = 1240;
export const VIEWPORT_FIT_FLOOR = 0.72;

export function viewportFit(width: number, height: number): number {
  const fit = Math.min(width / VIEWPORT_BASE_WIDTH, height / VIEWPORT_BASE_HEIGHT, 1);
  const raised = Number.isFinite(fit) ? Math.max(VIEWPORT_FIT_FLOOR, fit) : 1;
  return Math.round(raised * 1000) / 1000;
}

export function applyUiScale(root: HTMLElement, percent: number): void {
  root.style.setProperty('--ui-scale', String(percent / 100));
}

export function applyViewportFit(root: HTMLElement, fit: number): void {
  root.style.setProperty('--ui-viewport-fit', String(fit));
  root.setAttribute('data-viewport-fit', String(fit));
}

// Recomputes the fit on every resize and orientation change; returns the stop function.
export function trackViewportFit(win: Window, root: HTMLElement): () => void {
  const update = () => applyViewportFit(root, viewportFit(win.innerWidth, win.innerHeight));
  update();
  win.addEventListener('resize', update);
  win.addEventListener('orientationchange', update);
  return () => {
    win.removeEventListener('resize', update);
    win.removeEventListener('orientationchange', update);
  };
}
