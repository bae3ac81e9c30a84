// The order of the primary navigation, kept per computer in local storage as a JSON
// array of section ids.
import { PRIMARY_DEFAULT_ORDER, isPrimarySection, type PrimarySectionId } from '../shell/sections';

export const NAVIGATION_ORDER_KEY = 'quorvane.primary-navigation-order.v1';

// Stored ids that are known and not yet taken, in stored order, then every id missing
// from them in default order. Anything but an array gives the default order.
export function mergeNavigationOrder(stored: unknown): PrimarySectionId[] {
  if (!Array.isArray(stored)) return [...PRIMARY_DEFAULT_ORDER];
  const order: PrimarySectionId[] = [];
  for (const id of stored) {
    if (isPrimarySection(id) && !order.includes(id)) order.push(id);
  }
  for (const id of PRIMARY_DEFAULT_ORDER) {
    if (!order.includes(id)) order.push(id);
  }
  return order;
}

// The stored text as read from local storage (null when absent or unreadable).
export function readNavigationOrder(text: string | null): PrimarySectionId[] {
  if (text === null) return [...PRIMARY_DEFAULT_ORDER];
  try {
    return mergeNavigationOrder(JSON.parse(text) as unknown);
  } catch {
    return [...PRIMARY_DEFAULT_ORDER];
  }
}

export function writeNavigationOrder(order: readonly PrimarySectionId[]): string {
  return JSON.stringify(order);
}

// The dragged id leaves its place and takes the target's index in the order.
export function moveNavigationItem(
  order: readonly PrimarySectionId[],
  dragged: PrimarySectionId,
  target: PrimarySectionId,
): PrimarySectionId[] {
  const targetIndex = order.indexOf(target);
  if (dragged === target || targetIndex < 0 || !order.includes(dragged)) return [...order];
  const rest = order.filter((id) => id !== dragged);
  rest.splice(targetIndex, 0, dragged);
  return rest;
}
