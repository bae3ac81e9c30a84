// The update layer of the main window: one quiet check 6 s after start; the settings
// page shows and installs what it found.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { checkUpdate, type Update } from './bridge';

export const FIRST_UPDATE_CHECK_MS = 6000;

export interface UpdateContextValue {
  update: Update | null;
  checking: boolean;
  check: () => Promise<Update | null>;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [update, setUpdate] = useState<Update | null>(null);
  const [checking, setChecking] = useState(false);

  const check = useCallback(async () => {
    setChecking(true);
    try {
      const found = await checkUpdate();
      setUpdate(found);
      return found;
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      check().catch(() => undefined);
    }, FIRST_UPDATE_CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [check]);

  const value = useMemo(() => ({ update, checking, check }), [update, checking, check]);
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdates(): UpdateContextValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error('useUpdates outside its provider');
  return value;
}
