import path from 'node:path';
import { defineConfig } from 'vite';

// Built beside the page for the browser tests only; never embedded.
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  logLevel: 'warn',
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: process.env.ZUVAVIR_HARNESS_DIR || path.resolve(import.meta.dirname, '../../../build/web-harness'),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
