// Typing and clicking as a person does, with real key presses and clicks
// from the display: a click waits for the keys typed before it, however busy
// the page is, and the backdrop rests while the window has no focus.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  fakeVaultBinary, runSteps, startDemoVault, startProgram, startXvfb, stopInTurn, waitFor,
} from './harness.mjs';
import { clickAt, focusProgramWindow, openOtherWindow, typeText } from './x_input.mjs';
import { startOrStop } from '../../../testing/processes.mjs';

const skip = !fakeVaultBinary;
const session = {};

before(async () => {
  if (skip) return;
  await startOrStop(async () => {
    session.vault = await startDemoVault();
    session.xvfb = await startXvfb();
    session.app = await startProgram(session.xvfb.display);
    await session.app.waitForElement('.signin-card');
    session.window = focusProgramWindow(session.xvfb.display);
  }, () => stopInTurn(session.app, session.xvfb, session.vault));
});
after(() => stopInTurn(session.app, session.xvfb, session.vault));

const inPage = (fn, ...args) => session.app.execute(`return (${fn})(...arguments);`, args);

// The page's main thread stays busy for `ms` from just after this returns:
// keys and a click given meanwhile all wait for it.
const busyPage = (ms) => inPage((busy) => {
  setTimeout(() => {
    const end = performance.now() + busy;
    while (performance.now() < end) { /* busy */ }
  }, 0);
}, ms);

const centreOf = (css) => inPage((selector) => {
  const box = document.querySelector(selector).getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}, css);

const valueOf = (css) => inPage((selector) => document.querySelector(selector).value, css);

// Longer than the typing and the click take.
const BUSY_MS = 2500;

const SERVER = 'input[placeholder="vault.example.com"]';
const EMAIL = 'input[type=email]';
const PASSWORD = 'input[type=password]';

test('keys typed before a click reach their field first, and keys typed after it the field clicked', { skip }, async () => {
  const { display } = session.xvfb;
  await inPage((server) => document.querySelector(server).focus(), SERVER);
  const email = await centreOf(EMAIL);
  await busyPage(BUSY_MS);
  typeText(display, 'northwind-traders');
  clickAt(display, session.window, email);
  typeText(display, 'kestrel@demo.example');
  await waitFor(async () => (await valueOf(EMAIL)).length >= 20, { what: 'the keys after the click' });
  assert.equal(await valueOf(SERVER), 'northwind-traders');
  assert.equal(await valueOf(EMAIL), 'kestrel@demo.example');
});

test('a master password typed just before Sign in is the one tried', { skip }, async () => {
  const { display } = session.xvfb;
  const { app, vault } = session;
  await inPage((fields, values) => {
    // Through the page's own input path, so React holds the values.
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    fields.forEach((css, i) => {
      const field = document.querySelector(css);
      setter.call(field, values[i]);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }, [SERVER, EMAIL], [vault.url, vault.email]);
  // The address may sign on: its button comes in above the password field, moving it.
  await app.waitForElement('.ssobtn');
  await inPage((password) => document.querySelector(password).focus(), PASSWORD);
  const signIn = await centreOf('button[type=submit]');
  await busyPage(BUSY_MS);
  typeText(display, vault.password);
  clickAt(display, session.window, signIn);
  const outcome = await waitFor(() => inPage(() => (document.querySelector('.console .topbar') ? 'signed in'
    : document.querySelector('.signin-card .error')?.textContent)), { what: 'the sign-in to end' });
  assert.equal(outcome, 'signed in');
});

test('behind another window the backdrop keeps its frame, and draws again once the window has the focus', { skip }, async () => {
  const { display } = session.xvfb;
  // A digest of the backdrop's pixels: it changes with every frame drawn.
  const backdrop = () => inPage(() => {
    const canvas = document.querySelector('body > canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let hash = 0;
    for (let i = 0; i < data.length; i += 4) hash = (Math.imul(hash, 31) + data[i] + data[i + 1] + data[i + 2] + data[i + 3]) | 0;
    return hash;
  });
  const changes = async (what) => {
    const first = await backdrop();
    return waitFor(async () => (await backdrop()) !== first, { what });
  };
  await changes('the backdrop to move while the window has the focus');

  const other = await openOtherWindow(display);
  await runSteps([
    async () => {
      await waitFor(() => inPage(() => !document.hasFocus()), { what: 'the page to lose the focus' });
      const still = await backdrop();
      await new Promise((resolve) => setTimeout(resolve, 2000));
      assert.equal(await backdrop(), still, 'the backdrop drew behind another window');
    },
    () => other.stop(),
  ]);
  focusProgramWindow(display);
  await waitFor(() => inPage(() => document.hasFocus()), { what: 'the page to have the focus again' });
  await changes('the backdrop to move again');
});
