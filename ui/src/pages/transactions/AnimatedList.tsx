// A list whose keyed children fade in when new and slide when they move. Each child
// carries its key in data-anim-key.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { usePreferences } from '../../shell/PreferencesContext';
import { ENTER_MS, LIST_EASING, MOVE_MS, planListMotion, type Box } from './listMotion';

function systemPrefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
}

export function AnimatedList({ className, children }: { className?: string; children: ReactNode }) {
  const list = useRef<HTMLUListElement>(null);
  const last = useRef<{ keys: string[]; boxes: Map<string, Box> }>({ keys: [], boxes: new Map() });
  const { preferences } = usePreferences();
  const reduced = preferences.reducedMotion || systemPrefersReducedMotion();

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const nodes = Array.from(el.children).filter(
      (n): n is HTMLElement => n instanceof HTMLElement && n.dataset.animKey !== undefined,
    );
    for (const n of nodes) n.getAnimations?.().forEach((a) => a.finish());
    const boxes = new Map<string, Box>();
    const byKey = new Map<string, HTMLElement>();
    for (const n of nodes) {
      const r = n.getBoundingClientRect();
      boxes.set(n.dataset.animKey!, { left: r.left, top: r.top });
      byKey.set(n.dataset.animKey!, n);
    }
    const next = { keys: nodes.map((n) => n.dataset.animKey!), boxes };
    for (const step of planListMotion(last.current, next, reduced)) {
      const node = byKey.get(step.key);
      if (!node?.animate) continue;
      if (step.kind === 'enter') {
        node.animate([{ opacity: 0, transform: 'translateY(8px)' }, { opacity: 1, transform: 'none' }], {
          duration: ENTER_MS,
          easing: LIST_EASING,
        });
      } else {
        node.animate([{ transform: `translate(${step.dx}px, ${step.dy}px)` }, { transform: 'none' }], {
          duration: MOVE_MS,
          easing: LIST_EASING,
        });
      }
    }
    last.current = next;
  });

  return (
    <ul ref={list} className={className}>
      {children}
    </ul>
  );
}
