// Real key presses in the real window, where WebKitGTK reports Shift+Tab
// with the key "Unidentified": a dialog keeps Tab and Shift+Tab inside and
// gives the focus back on Escape, and the tab list answers the arrow keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KEYS, clickText, consoleSession, fakeVaultBinary, waitFor } from './harness.mjs';

const skip = !fakeVaultBinary;
const session = consoleSession({ skip });

// Runs fn in the page with the arguments; fn's source is sent as text.
const inPage = (fn, ...args) => session.app.execute(`return (${fn})(...arguments);`, args);

// What has the focus: its label, name or text, and whether it is in a dialog.
const focused = () =>
  inPage(() => {
    const n = document.activeElement;
    const name = n === document.body ? 'the body'
      : (n.getAttribute('aria-label') ?? n.labels?.[0]?.textContent ?? n.textContent).trim();
    return { name, inDialog: n.closest('[role="dialog"]') !== null };
  });

test('the arrow keys move the focus along the tab list, round at the ends', { skip }, async () => {
  await inPage(() => document.querySelector('.tabs [role="tab"]').focus());
  await session.app.press(KEYS.ArrowLeft);
  assert.deepEqual(await focused(), { name: 'Activity', inDialog: false });
  await session.app.press(KEYS.ArrowRight, KEYS.ArrowRight);
  assert.deepEqual(await focused(), { name: 'Shared folders', inDialog: false });
});

test('Shift+Tab and Tab stay inside Edit organisation; Escape gives the focus back to Edit', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Tenants');
  await session.app.waitForElement('section.pane tbody tr button');
  // The key values the page is handed, for the failure message.
  await inPage(() => {
    window.__keysSeen = [];
    window.addEventListener('keydown', (event) => window.__keysSeen.push(`${event.key}/${event.code}`), true);
  });
  await inPage(() => [...document.querySelectorAll('section.pane tbody tr button')].find((b) => b.textContent === 'Edit').focus());
  await session.app.press(KEYS.Enter);
  await waitFor(async () => (await focused()).name === 'Name', { what: 'the focus on the Name field' });
  const shiftTab = [KEYS.Shift, KEYS.Tab];
  // Back past the close button, the first stop, to the last one.
  await session.app.press(shiftTab, shiftTab);
  const seen = () => inPage(() => window.__keysSeen.join(' '));
  assert.deepEqual(await focused(), { name: 'Allow signing in with single sign-on alone', inDialog: true },
    `keys: ${await seen()}`);
  await session.app.press(KEYS.Tab);
  assert.deepEqual(await focused(), { name: 'Close', inDialog: true });
  await session.app.press(KEYS.Escape);
  await waitFor(() => inPage(() => document.querySelector('[role="dialog"]') === null), { what: 'the dialog to close' });
  assert.deepEqual(await focused(), { name: 'Edit', inDialog: false });
});
