// The console at the window's minimum size with a long administrator e-mail:
// every control of the top bar stays inside the window and Sign out works.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { consoleSession, fakeVaultBinary, signOutByClick, waitFor } from './harness.mjs';

const EMAIL = `${'a'.repeat(47)}@demo.example`;
const skip = !fakeVaultBinary;

const session = consoleSession({ vault: { email: EMAIL }, skip });

test('at 1100 by 600 the top bar fits, the e-mail is cut and Sign out signs out', { skip }, async () => {
  const { app } = session;
  assert.equal(EMAIL.length, 60);
  await app.call('POST', '/window/rect', { width: 1100, height: 600 });
  const bar = await waitFor(async () => {
    const box = await app.execute(`
      const rect = (n) => n.getBoundingClientRect();
      const email = document.querySelector('.whoami .mono');
      const buttons = [...document.querySelectorAll('.whoami button')];
      return {
        width: window.innerWidth,
        tabs: [...document.querySelectorAll('.tab')].map((t) => rect(t).height),
        switcher: document.querySelector('.whoami select') && rect(document.querySelector('.whoami select')).right,
        signOut: rect(buttons.at(-1)).right,
        cut: email.scrollWidth > email.clientWidth,
        title: email.title,
      };`);
    // The switcher comes with the tenant list, which loads after the sign-in.
    return box.width === 1100 && box.switcher !== null && box;
  }, { what: 'the window at 1100 pixels with the tenant switcher' });
  assert.equal(new Set(bar.tabs).size, 1, `tabs of one height: ${bar.tabs}`);
  assert.ok(bar.switcher !== null && bar.switcher <= 1100, `switcher inside: ${bar.switcher}`);
  assert.ok(bar.signOut <= 1100, `Sign out inside: ${bar.signOut}`);
  assert.equal(bar.cut, true);
  assert.equal(bar.title, EMAIL);
  // A real pointer click at the button's place, so nothing may cover it.
  await signOutByClick(app);
  const status = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('admin_status', {});`);
  assert.equal(status.value.signedIn, false);
});
