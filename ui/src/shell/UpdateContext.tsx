// The update layer of the main window: one quiet check 6 s after start, visible checks
// from the settings page, and the dialog that downloads, installs and restarts.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { UpdateDialog } from '../pages/settings/UpdateDialog';
import { INITIAL_UPDATE_STATE, UpdateFlow, type UpdateHandle, type UpdateState } from '../pages/settings/updateFlow';
import { checkUpdate, insideProgram, invoke, invokeRaw, relaunch, type Update } from './bridge';

export const FIRST_UPDATE_CHECK_MS = 6000;

export interface UpdateContextValue {
  state: UpdateState;
  // A visible check: its outcome shows on the about tab.
  checkNow: () => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE_STATE);
  const flow = useMemo(
    () =>
      new UpdateFlow({
        insideProgram,
        check: checkUpdate,
        release: (handle: UpdateHandle) => {
          invokeRaw('plugin:resources|close', { rid: (handle as Update).rid }).catch(() => undefined);
        },
        setInstallChoice: (install) => invoke('ai_module_set_install_choice', { install }),
        relaunch,
        onChange: setState,
      }),
    [],
  );

  useEffect(() => {
    const timer = window.setTimeout(() => void flow.check(false), FIRST_UPDATE_CHECK_MS);
    return () => window.clearTimeout(timer);
  }, [flow]);

  const value = useMemo<UpdateContextValue>(
    () => ({
      state,
      checkNow: () => flow.check(true),
      install: () => flow.install(),
      dismiss: () => flow.dismiss(),
    }),
    [state, flow],
  );
  return (
    <UpdateContext.Provider value={value}>
      {children}
      {state.dialogOpen && state.update ? (
        <UpdateDialog state={state} onInstall={value.install} onDismiss={value.dismiss} />
      ) : null}
    </UpdateContext.Provider>
  );
}

export function useUpdates(): UpdateContextValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error('useUpdates outside its provider');
  return value;
}
