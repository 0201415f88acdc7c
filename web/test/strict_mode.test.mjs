// The self-loading panes in React's development build, served by Vite's dev
// server: strict mode's trial unmount and remount of every effect must neither
// send a second request nor drop the answer to the first.
import assert from 'node:assert/strict';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { createServer } from 'vite';
import {
  PaneHandle, STOP_GRACE_MS, closeBrowser, launchBrowser, removeFolder, runSteps, textOf, withPage, within,
} from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
let vite;
let browser;
let cacheDir;

before(async () => {
  cacheDir = await mkdtemp(path.join(tmpdir(), 'zuvavir-vite-'));
  vite = await createServer({
    configFile: path.join(here, 'pane/vite.config.js'),
    mode: 'development',
    cacheDir,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    // Bundled up front, so the page is not reloaded when they are first met.
    optimizeDeps: { include: ['react', 'react/jsx-runtime', 'react-dom/client'] },
  });
  await vite.listen();
  browser = await launchBrowser();
});

after(() => runSteps([
  () => closeBrowser(browser),
  () => vite && within(vite.close(), STOP_GRACE_MS, 'closing the dev server'),
  () => cacheDir && removeFolder(cacheDir),
]));

const cases = [
  {
    pane: 'PoliciesPane',
    cmd: 'get_policies',
    value: { generatorMinLength: 20, maxAutoLockMinutes: 15, minMasterPasswordLength: 12, sharedFolderCreation: 'admins' },
    shown: async (page) => page.getByLabel('Minimum master password length').inputValue(),
    want: '12',
  },
  {
    pane: 'IdentityPane',
    cmd: 'get_sso_config',
    value: { enabled: false, provider: 'okta', issuer: 'https://acme.okta.com', clientId: 'c', domains: [] },
    also: { list_scim_tokens: [] },
    shown: async (page) => page.getByLabel('Issuer URL').inputValue(),
    want: 'https://acme.okta.com',
  },
  {
    pane: 'ActivityPane',
    cmd: 'list_audit',
    value: [{ id: 'a', createdAt: '2024-05-01T10:00:00.000Z', actorEmail: 'jonas@example.com', action: 'user.login' }],
    shown: async (page) => (await textOf(page, '.table tbody td'))[1],
    want: 'jonas@example.com',
  },
];

for (const { pane: name, cmd, value, also = {}, shown, want } of cases) {
  test(`${name} asks once and shows the answer under strict mode`, () =>
    withPage(browser, { url: vite.resolvedUrls.local[0] }, {}, async ({ page, bridge, goto, afterAnswers }) => {
      bridge.on(cmd, 'hold');
      for (const [other, answer] of Object.entries(also)) bridge.on(other, { value: answer });
      await goto();
      await page.waitForFunction(() => window.__pane !== undefined);
      await new PaneHandle(page).mount(name, {});
      const held = await bridge.heldCall(cmd);
      // Strict mode has run the effects twice by now.
      await afterAnswers();
      for (const asked of [cmd, ...Object.keys(also)]) assert.equal(bridge.callsOf(asked).length, 1, asked);
      held.resolve(value);
      await page.waitForFunction(() => document.querySelector('.panehead h2') !== null);
      assert.equal(await shown(page), want);
    }));
}

// The trial unmount leaves the dialog in place: it must neither hand the
// focus back to the opener nor take it from the field that has it.
test('a dialog keeps its focus through strict mode and gives it back on close', () =>
  withPage(browser, { url: vite.resolvedUrls.local[0] }, {}, async ({ page, goto }) => {
    await goto();
    await page.waitForFunction(() => window.__pane !== undefined);
    await new PaneHandle(page).mount('TenantsPane', {
      tenants: [{ id: 't-root', name: 'Root', depth: 0, active: true, isRoot: true, kind: 'standard', domains: [] }],
      admins: [],
      activeTenant: 't-root',
      canCreate: false,
    }, ['onChanged', 'onSelect']);
    const edit = page.getByRole('button', { name: 'Edit', exact: true });
    await edit.focus();
    await page.keyboard.press('Enter');
    const name = page.getByRole('dialog', { name: 'Edit organisation' }).getByLabel('Name', { exact: true });
    await page.waitForFunction((n) => document.activeElement === n, await name.elementHandle());
    await page.keyboard.press('Escape');
    await page.waitForFunction((n) => document.activeElement === n, await edit.elementHandle());
  }));
