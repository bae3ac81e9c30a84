// The preferences and theme layer: loads the preferences, keeps the document root
// marked with the theme and the preference flags, and stores changes.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from './bridge';
import {
  defaultPreferences,
  loadPreferences,
  updatePreferences as storePreferences,
  type Preferences,
  type PreferencesStatus,
  type SettingsAccess,
} from './preferences';
import { applyTheme, themeById, type ThemeDefinition } from './themes';

export interface PreferencesContextValue {
  preferences: Preferences;
  status: PreferencesStatus;
  theme: ThemeDefinition;
  reload: () => Promise<void>;
  updatePreferences: (changes: Partial<Preferences>) => Promise<Preferences>;
}

const PreferencesContext = createContext<PreferencesContextValue | null>(null);

export const settingsAccess: SettingsAccess = {
  get: (key) => invoke<{ value: unknown } | null>('setting_get', { key }),
  set: (key, value) => invoke('setting_set', { key, value }),
};

export function applyPreferencesToRoot(preferences: Preferences): void {
  applyTheme(document.documentElement, themeById(preferences.themeId), preferences);
}

export function PreferencesProvider({ children }: { children: ReactNode }) {
  const [preferences, setPreferences] = useState<Preferences>(() => defaultPreferences());
  const [status, setStatus] = useState<PreferencesStatus>('loading');
  const current = useRef(preferences);
  // A later load wins over an earlier one that answers late.
  const loadSeq = useRef(0);

  const apply = useCallback((next: Preferences, nextStatus?: PreferencesStatus) => {
    current.current = next;
    applyPreferencesToRoot(next);
    setPreferences(next);
    if (nextStatus) setStatus(nextStatus);
  }, []);

  const reload = useCallback(async () => {
    const seq = ++loadSeq.current;
    const loaded = await loadPreferences(settingsAccess);
    if (seq === loadSeq.current) apply(loaded.preferences, loaded.status);
  }, [apply]);

  const updatePreferences = useCallback(
    (changes: Partial<Preferences>) => storePreferences({ current: () => current.current, apply }, settingsAccess, changes),
    [apply],
  );

  useEffect(() => {
    void reload();
  }, [reload]);

  const value = useMemo(
    () => ({ preferences, status, theme: themeById(preferences.themeId), reload, updatePreferences }),
    [preferences, status, reload, updatePreferences],
  );
  return <PreferencesContext.Provider value={value}>{children}</PreferencesContext.Provider>;
}

export function usePreferences(): PreferencesContextValue {
  const value = useContext(PreferencesContext);
  if (!value) throw new Error('usePreferences outside its provider');
  return value;
}
