// What the animated list plays after its children changed: a new key fades in, a
// child that moved slides from where it was.

export const ENTER_MS = 180;
export const MOVE_MS = 210;
export const LIST_EASING = 'cubic-bezier(.2,.8,.2,1)';

export interface Box {
  left: number;
  top: number;
}

export type ListMotion = { key: string; kind: 'enter' } | { key: string; kind: 'move'; dx: number; dy: number };

export function planListMotion(
  before: { keys: readonly string[]; boxes: ReadonlyMap<string, Box> },
  after: { keys: readonly string[]; boxes: ReadonlyMap<string, Box> },
  reducedMotion: boolean,
): ListMotion[] {
  const changed = before.keys.length !== after.keys.length || before.keys.some((k, i) => k !== after.keys[i]);
  if (!changed || before.keys.length === 0 || reducedMotion) return [];
  const plan: ListMotion[] = [];
  for (const key of after.keys) {
    const was = before.boxes.get(key);
    const now = after.boxes.get(key);
    if (!now) continue;
    if (!was) {
      plan.push({ key, kind: 'enter' });
      continue;
    }
    const dx = was.left - now.left;
    const dy = was.top - now.top;
    if (Math.abs(dx) > 0.5 || Math.abs(dy) > 0.5) plan.push({ key, kind: 'move', dx, dy });
  }
  return plan;
}
