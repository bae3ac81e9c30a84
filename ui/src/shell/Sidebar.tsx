// The side bar: the brand, the primary navigation (drag to reorder), the workspace
// entry while none is open, and the secondary navigation.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Icon, type IconName } from './icons';
import { NavDrag, type DragView, type ItemCentre } from './navDrag';
import { SECONDARY_ORDER, sectionDef, type PrimarySectionId, type SectionId } from './sections';

const ICONS: Record<PrimarySectionId | 'recycle' | 'settings' | 'personal', IconName> = {
  today: 'today',
  teaching: 'teaching',
  resources: 'resources',
  transactions: 'transactions',
  grades: 'grades',
  homeroom: 'homeroom',
  toolbox: 'toolbox',
  recycle: 'recycle',
  settings: 'settings',
  personal: 'personal',
};

export interface SidebarProps {
  order: PrimarySectionId[];
  homeroomEnabled: boolean;
  current: SectionId;
  showWorkspaceEntry: boolean;
  onNavigate: (section: SectionId) => void;
  onReorder: (order: PrimarySectionId[]) => void;
  onWorkspaceEntry: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { order, homeroomEnabled, current, showWorkspaceEntry, onNavigate, onReorder, onWorkspaceEntry } = props;
  const drag = useRef(new NavDrag());
  const items = useRef(new Map<PrimarySectionId, HTMLElement>());
  const [view, setView] = useState<DragView>({ dragging: null, target: null });
  const visible = order.filter((id) => id !== 'homeroom' || homeroomEnabled);

  const centres = (): ItemCentre[] =>
    visible.flatMap((id) => {
      const el = items.current.get(id);
      if (!el) return [];
      const r = el.getBoundingClientRect();
      return [{ id, x: r.left + r.width / 2, y: r.top + r.height / 2 }];
    });

  const onPointerDown = (id: PrimarySectionId) => (e: ReactPointerEvent<HTMLButtonElement>) => {
    drag.current.press(id, e.clientX, e.clientY, e.button);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (drag.current.move(e.clientX, e.clientY, centres())) {
      try {
        e.currentTarget.setPointerCapture(e.pointerId);
      } catch {
        // capture is a nicety
      }
    }
    const next = drag.current.view();
    if (next.dragging !== view.dragging || next.target !== view.target) setView(next);
  };
  const onPointerUp = () => {
    const next = drag.current.release(order);
    setView({ dragging: null, target: null });
    if (next) onReorder(next);
  };
  const onPointerCancel = () => {
    drag.current.cancel();
    setView({ dragging: null, target: null });
  };

  const navButton = (id: SectionId, draggable: boolean) => {
    const def = sectionDef(id);
    const isCurrent = current === id;
    const classes = ['nav-item'];
    if (isCurrent) classes.push('is-current');
    if (view.dragging === id) classes.push('is-dragging');
    if (view.target === id && view.dragging !== id) classes.push('is-drop-target');
    return (
      <li key={id}>
        <button
          type="button"
          className={classes.join(' ')}
          data-section={id}
          aria-current={isCurrent ? 'page' : undefined}
          title={draggable ? '按住鼠标拖动调整位置' : undefined}
          ref={
            draggable
              ? (el) => {
                  if (el) items.current.set(id as PrimarySectionId, el);
                  else items.current.delete(id as PrimarySectionId);
                }
              : undefined
          }
          onPointerDown={draggable ? onPointerDown(id as PrimarySectionId) : undefined}
          onPointerMove={draggable ? onPointerMove : undefined}
          onPointerUp={draggable ? onPointerUp : undefined}
          onPointerCancel={draggable ? onPointerCancel : undefined}
          onClick={() => {
            if (draggable && !drag.current.takeClick()) return;
            onNavigate(id);
          }}
        >
          <span className="nav-item__icon">
            <Icon name={ICONS[id as keyof typeof ICONS]} filled={isCurrent} size={27} />
          </span>
          <span className="nav-item__label">{def.label}</span>
        </button>
      </li>
    );
  };

  return (
    <aside className="sidebar">
      <div className="sidebar__brand">
        <img
          className="sidebar__logo"
          src="/brand/quorvane-icon-transparent.png"
          width={64}
          height={64}
          alt=""
          draggable={false}
        />
        <span className="sidebar__name">Quorvane</span>
      </div>
      <nav className="sidebar__nav" aria-label="主导航">
        <ul className="nav-list nav-list--primary">{visible.map((id) => navButton(id, true))}</ul>
      </nav>
      <div className="sidebar__spacer" />
      <span className="sidebar__mark" aria-hidden="true" />
      {showWorkspaceEntry ? (
        <button
          type="button"
          className="sidebar__workspace"
          title="设置主工作区"
          aria-label="设置主工作区"
          onClick={onWorkspaceEntry}
        >
          <Icon name="workspace" size={20} />
          <span>设置工作区</span>
        </button>
      ) : null}
      <nav className="sidebar__nav sidebar__nav--secondary" aria-label="其他">
        <ul className="nav-list nav-list--secondary">{SECONDARY_ORDER.map((id) => navButton(id, false))}</ul>
      </nav>
    </aside>
  );
}
