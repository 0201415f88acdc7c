import { startPageServer, harnessDir } from '/work/wt-tests/web/test/harness.mjs';
import { chromium } from 'playwright-core';
const extra = process.argv.slice(2);
const server = await startPageServer(harnessDir);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--headless','--no-sandbox','--disable-gpu','--disable-quic','--no-first-run','--disable-background-networking','--disable-component-update','--disable-sync', ...extra] });
const t0 = performance.now();
for (let i = 0; i < 20; i++) {
  const context = await browser.newContext({ viewport: { width: 1450, height: 820 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.__pane !== undefined);
  await context.close();
}
console.error(extra.join(' ') || 'baseline', 'wall per page', ((performance.now() - t0) / 20) | 0);
await browser.close(); await server.close();
