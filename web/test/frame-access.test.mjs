// What assistive technology and the keyboard meet in the frame, and the top
// bar at the window's minimum size.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedBrowser, signedInAs, signedOut, waitForFocus } from './harness.mjs';

const shared = sharedBrowser();
const LONG_EMAIL = `${'a'.repeat(48)}@example.com`;

async function showConsole(session, status = signedInAs()) {
  const { bridge, page } = session;
  bridge.on('admin_status', { value: status });
  for (const cmd of ['list_users', 'list_shared_folders', 'list_groups', 'keyed_folders']) bridge.on(cmd, { value: [] });
  bridge.on('list_tenants', {
    value: [
      { id: 't-root', name: 'Root', depth: 0, active: true },
      { id: 't-sub', name: 'Sub', depth: 1, active: true },
    ],
  });
  await session.goto();
  await page.waitForSelector('.whoami button:text-is(" Refresh")');
}

describe('announcements', () => {
  test('a sign-in failure is an alert', () =>
    shared.withPage({}, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', { value: signedOut('vault.acme.test') });
      bridge.on('admin_sso_availability', { value: { enabled: false, required: false, provider: '' } });
      bridge.on('admin_login', { error: 'invalid email or master password' });
      await goto();
      await page.getByLabel('Admin email', { exact: true }).fill('ann@acme.test');
      await page.getByLabel('Master password', { exact: true }).fill('pw');
      await page.locator('.signin-card button', { hasText: 'Sign in' }).click();
      assert.equal(await page.getByRole('alert').textContent(), 'invalid email or master password');
    }));

  test('the toast stack is a polite live region and an error toast an alert', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      const stack = page.locator('.toasts');
      assert.equal(await stack.getAttribute('role'), 'status');
      assert.equal(await stack.getAttribute('aria-live'), 'polite');
      bridge.on('list_users', { error: 'server error: boom' });
      await page.getByRole('button', { name: 'Refresh' }).click();
      assert.equal(await page.getByRole('alert').textContent(), 'server error: boom');
    }));

  test('icons are hidden and the selected tab is marked selected', () =>
    shared.withPage({}, async (session) => {
      const { page } = session;
      await showConsole(session);
      assert.deepEqual(await page.locator('svg').evaluateAll((n) => [...new Set(n.map((s) => s.getAttribute('aria-hidden')))]), ['true']);
      await page.getByRole('tab', { name: 'Users' }).click();
      assert.deepEqual(
        await page.getByRole('tab', { selected: true }).allTextContents(),
        ['Users'],
      );
    }));
});

describe('keyboard focus', () => {
  test('a focused button and tab show an amber ring that the window does not clip', () =>
    shared.withPage({}, async (session) => {
      const { page } = session;
      await showConsole(session);
      await page.getByRole('tab', { name: 'Tenants' }).focus();
      await page.keyboard.press('Tab');
      const ring = (locator) =>
        locator.evaluate((n) => {
          const style = getComputedStyle(n);
          return {
            color: style.outlineColor,
            style: style.outlineStyle,
            // The ring's outer edge: the border edge pushed out by offset and width.
            outerTop: n.getBoundingClientRect().top - parseFloat(style.outlineOffset) - parseFloat(style.outlineWidth),
          };
        });
      const tab = await ring(page.getByRole('tab', { name: 'Shared folders' }));
      assert.equal(tab.color, 'rgb(240, 180, 41)');
      assert.equal(tab.style, 'solid');
      assert.ok(tab.outerTop >= 0, 'the ring starts inside the window');
      await page.getByRole('button', { name: 'Refresh' }).focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      const button = await ring(page.getByRole('button', { name: 'Refresh' }));
      assert.equal(button.color, 'rgb(240, 180, 41)');
      assert.equal(button.style, 'solid');
    }));

  test('Refresh keeps the focus while its load runs, refuses a second press, and after it', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('list_users', 'hold');
      await page.getByRole('button', { name: 'Refresh' }).focus();
      await page.keyboard.press('Enter');
      const held = await bridge.heldCall('list_users', 2);
      const busy = page.getByRole('button', { name: 'Loading…' });
      await waitForFocus(page, busy, 'Refresh while it loads');
      assert.equal(await busy.getAttribute('aria-disabled'), 'true');
      await page.keyboard.press('Enter');
      held.resolve([]);
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      await waitForFocus(page, page.getByRole('button', { name: 'Refresh' }), 'Refresh after its load');
      assert.equal(bridge.callsOf('list_users').length, 2, 'the second press loads nothing');
    }));
});

describe('tab list keys', () => {
  const names = ['Tenants', 'Shared folders', 'Users', 'Groups', 'Identity', 'Policies', 'Activity'];
  const focusedTab = (page) => page.evaluate(() => document.activeElement.textContent);
  // From the focused tab, a key, and the tab that has the focus afterwards.
  const moves = [
    ['Users', 'ArrowRight', 'Groups'],
    ['Users', 'ArrowLeft', 'Shared folders'],
    ['Activity', 'ArrowRight', 'Tenants'],
    ['Tenants', 'ArrowLeft', 'Activity'],
    ['Groups', 'Home', 'Tenants'],
    ['Groups', 'End', 'Activity'],
  ];

  test('arrows, Home and End move the focus round the tabs and select nothing', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      const calls = bridge.calls.length;
      for (const [from, key, to] of moves) {
        await page.getByRole('tab', { name: from }).focus();
        await page.keyboard.press(key);
        assert.equal(await focusedTab(page), to, `${key} from ${from}`);
      }
      // Once round to the right comes back to the start.
      await page.getByRole('tab', { name: 'Tenants' }).focus();
      for (let i = 0; i < names.length; i += 1) await page.keyboard.press('ArrowRight');
      assert.equal(await focusedTab(page), 'Tenants');
      assert.deepEqual(await page.getByRole('tab', { selected: true }).allTextContents(), ['Shared folders']);
      assert.equal(bridge.calls.length, calls, 'moving the focus loads nothing');
    }));

  test('Enter and Space select the focused tab; the selected tab is the list\'s one Tab stop', () =>
    shared.withPage({}, async (session) => {
      const { page } = session;
      await showConsole(session);
      const tabStops = () => page.getByRole('tab').evaluateAll((tabs) => tabs.filter((t) => t.tabIndex === 0).map((t) => t.textContent));
      assert.deepEqual(await tabStops(), ['Shared folders']);
      await page.getByRole('tab', { name: 'Tenants' }).focus();
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.getByRole('tab', { selected: true }).allTextContents(), ['Activity']);
      assert.equal(await page.locator('.pane h2').textContent(), 'Activity log');
      await page.getByRole('tab', { name: 'Activity' }).focus();
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press(' ');
      assert.deepEqual(await page.getByRole('tab', { selected: true }).allTextContents(), ['Policies']);
      assert.deepEqual(await tabStops(), ['Policies']);
      // Tab leaves the list for the tenant switcher, and Shift+Tab comes back to the selected tab.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.title), 'Organisation these tabs operate on');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedTab(page), 'Policies');
    }));
});

describe('top bar at the minimum window size', () => {
  test('tabs stay on one line, the switcher and Sign out stay inside, the e-mail is cut', () =>
    shared.withPage({ viewport: { width: 1100, height: 600 } }, async (session) => {
      const { page } = session;
      await showConsole(session, signedInAs({ email: LONG_EMAIL }));
      const box = await page.evaluate(() => {
        const rect = (n) => n.getBoundingClientRect();
        const email = document.querySelector('.whoami .mono');
        return {
          pageWidth: document.documentElement.scrollWidth,
          tabHeights: [...document.querySelectorAll('.tab')].map((t) => rect(t).height),
          lineHeight: parseFloat(getComputedStyle(document.querySelector('.tab')).lineHeight) || 20,
          switcher: rect(document.querySelector('.whoami select')).right,
          signOut: rect([...document.querySelectorAll('.whoami button')].at(-1)).right,
          cut: email.scrollWidth > email.clientWidth && getComputedStyle(email).textOverflow === 'ellipsis',
          title: email.title,
        };
      });
      assert.equal(box.pageWidth, 1100);
      assert.equal(new Set(box.tabHeights).size, 1, 'every tab has the height of one line');
      assert.ok(box.switcher <= 1100 && box.signOut <= 1100, JSON.stringify(box));
      assert.equal(box.cut, true);
      assert.equal(box.title, LONG_EMAIL);
      session.bridge.on('admin_logout', { value: signedOut() });
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.waitForSelector('.signin-card');
    }));
});
