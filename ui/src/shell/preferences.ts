// The interface preferences: the theme lives in local storage, the other four in the
// workspace's settings. Reading normalises; an update applies at once and rolls back
// when it cannot be stored.
import { readLocal, writeLocal, LOCAL_KEYS } from './storage';
import { resolveThemeId, type ThemeId } from './themes';

export interface Preferences {
  themeId: ThemeId;
  homeLayoutId: 'workbench-v1';
  density: 'compact' | 'comfortable';
  reducedMotion: boolean;
  homeroomEnabled: boolean;
}

export type PreferencesStatus = 'loading' | 'ready' | 'fallback';

export const SETTING_KEYS = ['homeLayoutId', 'density', 'reducedMotion', 'homeroomEnabled'] as const;
type SettingKey = (typeof SETTING_KEYS)[number];

export function normalizePreferences(raw: Partial<Record<keyof Preferences, unknown>>): Preferences {
  return {
    themeId: resolveThemeId(raw.themeId),
    homeLayoutId: 'workbench-v1',
    density: raw.density === 'compact' ? 'compact' : 'comfortable',
    reducedMotion: raw.reducedMotion === true,
    homeroomEnabled: raw.homeroomEnabled !== false,
  };
}

export function storedThemeId(): ThemeId {
  return resolveThemeId(readLocal(LOCAL_KEYS.theme));
}

export function defaultPreferences(themeId: ThemeId = storedThemeId()): Preferences {
  return normalizePreferences({ themeId });
}

export interface SettingsAccess {
  get(key: string): Promise<{ value: unknown } | null>;
  set(key: string, value: unknown): Promise<unknown>;
}

export async function loadPreferences(settings: SettingsAccess): Promise<{ preferences: Preferences; status: PreferencesStatus }> {
  const themeId = storedThemeId();
  try {
    const values = await Promise.all(SETTING_KEYS.map((k) => settings.get(k)));
    const raw: Partial<Record<keyof Preferences, unknown>> = { themeId };
    SETTING_KEYS.forEach((k, i) => {
      raw[k] = values[i]?.value;
    });
    return { preferences: normalizePreferences(raw), status: 'ready' };
  } catch {
    return { preferences: defaultPreferences(themeId), status: 'fallback' };
  }
}

export interface PreferencesHost {
  current(): Preferences;
  // Puts preferences into state and onto the document root.
  apply(preferences: Preferences, status?: PreferencesStatus): void;
}

// Merges, applies, stores; on failure restores the previous theme and preferences and
// hands the failure to the caller.
export async function updatePreferences(
  host: PreferencesHost,
  settings: SettingsAccess,
  changes: Partial<Preferences>,
): Promise<Preferences> {
  const previous = host.current();
  const next = normalizePreferences({ ...previous, ...changes });
  host.apply(next);
  try {
    if ('themeId' in changes) writeLocal(LOCAL_KEYS.theme, next.themeId);
    const keys = (Object.keys(changes) as (keyof Preferences)[]).filter(
      (k): k is SettingKey => k !== 'themeId' && (SETTING_KEYS as readonly string[]).includes(k),
    );
    await Promise.all(keys.map((k) => settings.set(k, next[k])));
    host.apply(next, 'ready');
    return next;
  } catch (e) {
    writeLocal(LOCAL_KEYS.theme, previous.themeId);
    host.apply(previous, 'fallback');
    throw e;
  }
}
