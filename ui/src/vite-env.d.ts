/// <reference types="vite/client" />

// The maker's service origin, set by vite.config.ts at build time.
declare const __QV_SERVICE_ORIGIN__: string;
