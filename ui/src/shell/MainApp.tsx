// The application of the main window: preferences and theme, then updates, then the shell.
import { useState } from 'react';
import './shell.css';
import { PreferencesProvider } from './PreferencesContext';
import { storedThemeId } from './preferences';
import { trackViewportFit } from './scale';
import { Shell } from './Shell';
import { applyTheme, themeById } from './themes';
import { UpdateProvider } from './UpdateContext';

let started = false;

// Before the first render: the stored theme on the document root (without the
// preference marks), and the viewport fit, tracked for the life of the page.
export function startMainWindow(): void {
  if (started || typeof document === 'undefined') return;
  started = true;
  const root = document.documentElement;
  root.classList.add('qv-main-window');
  applyTheme(root, themeById(storedThemeId()));
  trackViewportFit(window, root);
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
