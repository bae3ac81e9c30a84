/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The web view of the desktop host is Chromium 102 (Qt 6.4 WebEngine).
const target = 'chrome102';

// The maker's service, the same origin the back end is built with (QV_SERVICE_ORIGIN).
const serviceOrigin = process.env.QV_SERVICE_ORIGIN || 'https://service.quorvane.invalid';

export default defineConfig({
  plugins: [react()],
  base: '/',
  define: { __QV_SERVICE_ORIGIN__: JSON.stringify(serviceOrigin) },
  esbuild: { target },
  build: {
    target,
    outDir: 'dist',
    emptyOutDir: true,
    // Chromium has module preloading; no polyfill script.
    modulePreload: { polyfill: false },
    // Every asset stays a file of the table; nothing becomes a data address.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks(id) {
          if (id.includes('/node_modules/react') || id.includes('/node_modules/scheduler')) return 'react-runtime';
          if (id.includes('/src/shell/bridge') || id.includes('/src/shell/host')) return 'framework';
          return undefined;
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
