// Every access to local storage is guarded: a read that fails counts as absent and a
// write that fails is ignored.
export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeLocal(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // ignored
  }
}

// The interface's keys in local storage, with the area that owns each.
export const LOCAL_KEYS = {
  theme: 'quorvane-theme',
  navigationOrder: 'quorvane.primary-navigation-order.v1',
  windowGeometry: 'quorvane-window-geometry-v1',
  anonymousInstallationId: 'quorvane-anonymous-installation-id',
  newsCache: 'quorvane-news-cache',
  newsFeedUrl: 'quorvane-news-feed-url',
  customCountdowns: 'quorvane-custom-countdowns',
  customCountdown: 'quorvane-custom-countdown',
  schoolWeekNumber: 'quorvane-school-week-number',
  schedule: 'quorvane-schedule',
  petSettings: 'quorvane.pet.settings.v1',
  petLedger: 'quorvane.pet.ledger.v1',
  petPosition: 'quorvane.pet.position.v1',
  petPausedDate: 'quorvane.pet.paused-date.v1',
  copilotConversations: 'quorvane.copilot.conversations.v1',
  teachingRecent: 'quorvane-teaching-recent',
  teachingLastNoted: 'quorvane-teaching-last-noted',
  homeroomNavigationOrder: 'quorvane.homeroom-navigation-order.v1',
} as const;
