// Toasts in the built page: their lifetime, order and look, and that they
// outlive the screen that showed them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedBrowser, signedInAs, signedOut, textOf } from './harness.mjs';

const shared = sharedBrowser();

const LOAD = ['list_users', 'list_shared_folders', 'list_groups', 'keyed_folders', 'list_tenants'];

// A signed-in console whose every Refresh fails with the next text of `failures`.
async function consoleWithFailingRefresh(session, failures) {
  const { page, bridge } = session;
  bridge.on('admin_status', { value: signedInAs() });
  for (const cmd of LOAD) bridge.on(cmd, { value: [] });
  await session.goto();
  await page.waitForSelector('.whoami button:text-is(" Refresh")');
  for (const text of failures) bridge.once('list_users', { error: text });
  return async () => {
    await page.locator('.whoami button', { hasText: 'Refresh' }).click();
    await page.waitForSelector('.whoami button:text-is(" Refresh")');
  };
}

describe('toasts', () => {
  test('each goes 3,200 ms after it was shown, oldest first, text unchanged', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page } = session;
      const texts = ['first <b>not markup</b>', 'second', 'third'];
      const refresh = await consoleWithFailingRefresh(session, texts);
      await refresh();
      await page.clock.runFor(1000);
      await refresh();
      await refresh();
      assert.deepEqual(await textOf(page, '.toasts .toast'), texts);
      assert.deepEqual(await page.locator('.toasts > div').evaluateAll((n) => n.map((e) => e.className)), [
        'toast error',
        'toast error',
        'toast error',
      ]);
      await page.clock.runFor(2199);
      assert.equal(await page.locator('.toast').count(), 3);
      await page.clock.runFor(1);
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 2);
      assert.deepEqual(await textOf(page, '.toasts .toast'), ['second', 'third']);
      await page.clock.runFor(999);
      assert.equal(await page.locator('.toast').count(), 2);
      await page.clock.runFor(1);
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 0);
      assert.equal(await page.locator('.toasts').count(), 1, 'the box stays, empty');
    }));

  test('a toast stays while the sign-in screen replaces the console', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      const refresh = await consoleWithFailingRefresh(session, ['rate limited, try again shortly']);
      await refresh();
      bridge.on('admin_logout', { value: signedOut() });
      await page.locator('.whoami button', { hasText: 'Sign out' }).click();
      await page.waitForSelector('.signin-card');
      assert.deepEqual(await textOf(page, '.toast'), ['rate limited, try again shortly']);
      await page.clock.runFor(3200);
      await page.waitForFunction(() => document.querySelectorAll('.toast').length === 0);
    }));
});
