// What "pet://navigate" asks of the main window.
import type { SectionId } from './sections';

export type PetNavigation = { kind: 'copilot' } | { kind: 'go'; section: SectionId; path?: string } | null;

// Copilot opens the panel; today, transactions and settings (its pet tab) open as new
// history entries; anything else is ignored. targetId is not used.
export function petNavigationTarget(payload: unknown): PetNavigation {
  const section = typeof payload === 'object' && payload !== null ? (payload as { section?: unknown }).section : null;
  if (section === 'copilot') return { kind: 'copilot' };
  if (section === 'today' || section === 'transactions') return { kind: 'go', section };
  if (section === 'settings') return { kind: 'go', section: 'settings', path: '/settings/pet' };
  return null;
}
