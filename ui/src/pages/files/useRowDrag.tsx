// Dragging rows of a file list onto folder rows (or the "up" button): a press with the
// left button becomes a drag after 8 px; a floating label names the action, the folder
// under the pointer and what is dragged. Drop targets are elements carrying
// data-drop-folder (the folder's path) and data-drop-name.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PointerEvent as ReactPointerEvent } from 'react';

export const DRAG_THRESHOLD = 8;

export interface DragState<T> {
  x: number;
  y: number;
  items: T[];
  copy: boolean;
  targetPath: string | null;
  targetName: string | null;
}

export function dragLabel(copy: boolean, targetName: string | null, names: readonly string[]): { action: string; target: string; what: string } {
  return {
    action: copy ? '复制到' : '移动到',
    target: targetName || '文件夹',
    what: names.length > 1 ? `${names[0]} 等 ${names.length} 项` : names[0] ?? '',
  };
}

function targetAt(x: number, y: number): { path: string; name: string } | null {
  const el = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  const target = el?.closest<HTMLElement>('[data-drop-folder]');
  if (!target) return null;
  const path = target.dataset.dropFolder ?? '';
  return path ? { path, name: target.dataset.dropName ?? '' } : null;
}

export function useRowDrag<T>({
  itemsFor,
  nameOf,
  onDrop,
}: {
  // What a drag that starts on this row carries (and makes the selection).
  itemsFor: (rowId: string) => T[];
  nameOf: (item: T) => string;
  onDrop: (items: T[], targetPath: string, copy: boolean) => void;
}) {
  const [drag, setDrag] = useState<DragState<T> | null>(null);
  const press = useRef<{ x: number; y: number; rowId: string } | null>(null);
  const dragRef = useRef<DragState<T> | null>(null);
  const swallowClick = useRef(false);
  const deps = useRef({ itemsFor, onDrop });
  deps.current = { itemsFor, onDrop };

  const update = (next: DragState<T> | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  useEffect(() => {
    const onMove = (e: PointerEvent) => {
      const p = press.current;
      if (!p) return;
      const current = dragRef.current;
      if (!current) {
        if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_THRESHOLD) return;
        const items = deps.current.itemsFor(p.rowId);
        if (items.length === 0) return;
        const t = targetAt(e.clientX, e.clientY);
        update({ x: e.clientX, y: e.clientY, items, copy: e.ctrlKey, targetPath: t?.path ?? null, targetName: t?.name ?? null });
        return;
      }
      const t = targetAt(e.clientX, e.clientY);
      update({ ...current, x: e.clientX, y: e.clientY, copy: e.ctrlKey, targetPath: t?.path ?? null, targetName: t?.name ?? null });
    };
    const onUp = (e: PointerEvent) => {
      const current = dragRef.current;
      press.current = null;
      if (!current) return;
      update(null);
      swallowClick.current = true;
      // The click that ends a drag comes right after; later clicks count again.
      setTimeout(() => {
        swallowClick.current = false;
      }, 0);
      const t = targetAt(e.clientX, e.clientY);
      if (t) deps.current.onDrop(current.items, t.path, e.ctrlKey);
    };
    const onCancel = () => {
      press.current = null;
      update(null);
    };
    const onKey = (e: KeyboardEvent) => {
      const current = dragRef.current;
      if (current && current.copy !== e.ctrlKey) update({ ...current, copy: e.ctrlKey });
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onCancel);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
    };
  }, []);

  const onRowPointerDown = useCallback((e: ReactPointerEvent, rowId: string) => {
    if (e.button !== 0) return;
    press.current = { x: e.clientX, y: e.clientY, rowId };
  }, []);

  // True when this click ends a drag and must not select.
  const clickEndsDrag = useCallback(() => swallowClick.current, []);

  const label = drag
    ? (
        <div className="row-drag-label" style={{ left: drag.x + 14, top: drag.y + 12 }} aria-hidden="true">
          {(() => {
            const l = dragLabel(drag.copy, drag.targetName, drag.items.map(nameOf));
            return (
              <>
                <span className="row-drag-label__action">{l.action}</span>
                <span className="row-drag-label__target">{l.target}</span>
                <span className="row-drag-label__what">{l.what}</span>
              </>
            );
          })()}
        </div>
      )
    : null;

  return { drag, onRowPointerDown, clickEndsDrag, label };
}
