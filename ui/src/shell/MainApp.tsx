// The application of the main window: preferences and theme, then updates, then the shell.
import { useState } from 'react';
import './shell.css';
import { bridgeReady, getVersion } from './bridge';
import { startUsageHeartbeat } from './heartbeat';
import { PreferencesProvider } from './PreferencesContext';
import { storedThemeId } from './preferences';
import { trackViewportFit } from './scale';
import { MAKER_SERVICE_ORIGIN } from './serviceOrigin';
import { Shell } from './Shell';
import { applyTheme, themeById } from './themes';
import { UpdateProvider } from './UpdateContext';

let started = false;

// Before the first render: the stored theme on the document root (without the
// preference marks), then the viewport fit and the usage heartbeat, both for the life of
// the page.
export function startMainWindow(): void {
  if (started || typeof document === 'undefined') return;
  started = true;
  const root = document.documentElement;
  root.classList.add('qv-main-window');
  applyTheme(root, themeById(storedThemeId()));
  trackViewportFit(window, root);
  bridgeReady()
    .then((core) =>
      startUsageHeartbeat({ hostKind: core.kind, window, origin: MAKER_SERVICE_ORIGIN, version: getVersion }),
    )
    .catch(() => undefined);
}

export function MainApp() {
  useState(startMainWindow);
  return (
    <PreferencesProvider>
      <UpdateProvider>
        <Shell />
      </UpdateProvider>
    </PreferencesProvider>
  );
}
