// Reordering the primary navigation by dragging: a press starts tracking, the drag
// begins once the pointer is 6 px away, the target is the item whose centre is nearest,
// and the click that ends a drag is swallowed.
import { moveNavigationItem } from '../documents/navigationOrder';
import type { PrimarySectionId } from './sections';

export const DRAG_THRESHOLD_PX = 6;

export interface ItemCentre {
  id: PrimarySectionId;
  x: number;
  y: number;
}

export function nearestItem(x: number, y: number, centres: readonly ItemCentre[]): PrimarySectionId | null {
  let best: PrimarySectionId | null = null;
  let bestDistance = Infinity;
  for (const c of centres) {
    const d = Math.hypot(c.x - x, c.y - y);
    if (d < bestDistance) {
      bestDistance = d;
      best = c.id;
    }
  }
  return best;
}

export interface DragView {
  dragging: PrimarySectionId | null;
  target: PrimarySectionId | null;
}

export class NavDrag {
  private pressed: { id: PrimarySectionId; x: number; y: number } | null = null;
  private active = false;
  private target: PrimarySectionId | null = null;
  private swallowNextClick = false;

  view(): DragView {
    return { dragging: this.active && this.pressed ? this.pressed.id : null, target: this.active ? this.target : null };
  }

  // A press of the primary button on an item.
  press(id: PrimarySectionId, x: number, y: number, button = 0): void {
    if (button !== 0) return;
    // A drag that ended outside every item left no click behind to swallow.
    this.swallowNextClick = false;
    this.pressed = { id, x, y };
    this.active = false;
    this.target = null;
  }

  // True when this move started the drag (the item then captures the pointer).
  move(x: number, y: number, centres: readonly ItemCentre[]): boolean {
    if (!this.pressed) return false;
    let started = false;
    if (!this.active) {
      if (Math.hypot(x - this.pressed.x, y - this.pressed.y) < DRAG_THRESHOLD_PX) return false;
      this.active = true;
      started = true;
    }
    this.target = nearestItem(x, y, centres);
    return started;
  }

  // The new order when the release drops onto a different item, else null.
  release(order: readonly PrimarySectionId[]): PrimarySectionId[] | null {
    const pressed = this.pressed;
    const wasDragging = this.active;
    const target = this.target;
    this.reset();
    if (!pressed || !wasDragging) return null;
    this.swallowNextClick = true;
    if (!target || target === pressed.id) return null;
    return moveNavigationItem(order, pressed.id, target);
  }

  cancel(): void {
    this.reset();
  }

  // Asked on every click: false for the click that follows a drag.
  takeClick(): boolean {
    if (this.swallowNextClick) {
      this.swallowNextClick = false;
      return false;
    }
    return true;
  }

  private reset(): void {
    this.pressed = null;
    this.active = false;
    this.target = null;
  }
}
