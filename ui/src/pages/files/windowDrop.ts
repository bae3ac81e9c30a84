// Files dragged onto the window from outside: while they hover the page shows a card with
// their count, which goes again when they leave. A drop hands back the paths to import.
import type { DragDropEvent } from '../../shell/bridge';

export type HoverCard = { phase: 'hover'; count: number };
type CardUpdate = HoverCard | null | (<T extends { phase: string }>(card: T | null) => T | null);

const withoutHover = <T extends { phase: string }>(card: T | null): T | null => (card?.phase === 'hover' ? null : card);

// The paths of a drop the page should import now; null for every other event, and for a
// drop that comes while the page is busy or carries nothing (the card is cleared then).
export function followWindowDrop(e: DragDropEvent, busy: boolean, setCard: (next: CardUpdate) => void): string[] | null {
  if (e.type === 'enter') {
    if (!busy) setCard({ phase: 'hover', count: e.paths.length });
  } else if (e.type === 'leave') {
    setCard(withoutHover);
  } else if (e.type === 'drop') {
    if (!busy && e.paths.length > 0) return e.paths;
    setCard(null);
  }
  return null;
}
