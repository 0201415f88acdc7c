// The page a file's tests share: what one test leaves in it never reaches the
// next, and a page a test changed for good, or failed in, is not handed on.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { harnessDir, sharedBrowser } from './harness.mjs';

const shared = sharedBrowser({ root: harnessDir });

// What a fresh page shows of the state a test can leave behind.
const stateOf = (page) => page.evaluate(() => ({
  session: sessionStorage.length,
  local: localStorage.length,
  cookie: document.cookie,
  width: innerWidth,
  height: innerHeight,
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  reducedMotion: matchMedia('(prefers-reduced-motion: reduce)').matches,
  print: matchMedia('print').matches,
}));
const fresh = { session: 0, local: 0, cookie: '', width: 1450, height: 820, dark: false, reducedMotion: true, print: false };

let earlier = null;
const seen = [];

test('a test leaves storage, cookies, a listener, a viewport and media emulated', () =>
  shared.withPage({}, async ({ page, goto }) => {
    await goto();
    assert.deepEqual(await stateOf(page), fresh);
    await page.evaluate(() => {
      sessionStorage.setItem('tab', 'users');
      localStorage.setItem('kept', 'yes');
      document.cookie = 'left=behind';
    });
    page.on('console', (message) => seen.push(message.text()));
    await page.setViewportSize({ width: 900, height: 500 });
    await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'no-preference', media: 'print' });
    earlier = page;
  }));

test('the next test gets the same page as a new one', () =>
  shared.withPage({}, async ({ page, goto, bridge, unexpectedProblems }) => {
    assert.ok(page === earlier, 'the page is shared');
    await goto();
    assert.deepEqual(await stateOf(page), fresh);
    await page.evaluate(() => console.log('after the reset'));
    assert.deepEqual(seen, []);
    assert.deepEqual(bridge.calls, []);
    assert.deepEqual(unexpectedProblems(), []);
  }));

test('the options of the next test apply to the shared page', () =>
  shared.withPage({ viewport: { width: 1100, height: 600 }, reducedMotion: 'no-preference' }, async ({ page, goto }) => {
    assert.ok(page === earlier, 'the page is shared');
    await goto();
    assert.deepEqual(await stateOf(page), { ...fresh, width: 1100, height: 600, reducedMotion: false });
  }));

test('a page given an init script is not handed on', async () => {
  await shared.withPage({}, async ({ page }) => {
    assert.ok(page === earlier, 'the page is shared');
    await page.addInitScript(() => { window.leftBehind = true; });
  });
  await shared.withPage({}, async ({ page, goto }) => {
    assert.ok(page !== earlier, 'a page of its own');
    await goto();
    assert.equal(await page.evaluate(() => window.leftBehind), undefined);
    earlier = page;
  });
});

test('a page a test failed in is not handed on', async () => {
  await assert.rejects(shared.withPage({}, async ({ page }) => {
    assert.ok(page === earlier, 'the page is shared');
    throw new Error('failed halfway');
  }), /failed halfway/);
  await shared.withPage({}, async ({ page }) => assert.ok(page !== earlier, 'a page of its own'));
});

test('a test that runs while the shared page is in use gets a page of its own', () =>
  shared.withPage({}, async ({ page: outer }) => {
    await shared.withPage({}, async ({ page: inner }) => assert.ok(inner !== outer, 'a page of its own'));
  }));
