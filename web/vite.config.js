import { defineConfig } from 'vite';

// The shell serves the built page from a fixed set of files under a strict
// content-security policy: no inline script, no data-URL fonts, one script
// and one style sheet.
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic' },
  },
  server: {
    port: 1421,
    strictPort: true,
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
