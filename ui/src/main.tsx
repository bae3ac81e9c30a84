import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bridgeReady } from './shell/bridge';
import { windowLabelFromSearch } from './shell/host';
import { MainApp } from './shell/MainApp';
import { PetApp } from './pet/PetApp';

// The same page serves both windows; "?window=pet" is the pet window.
const isPet = windowLabelFromSearch(window.location.search) === 'pet';

void bridgeReady().then(() => {
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(<StrictMode>{isPet ? <PetApp /> : <MainApp />}</StrictMode>);
});
