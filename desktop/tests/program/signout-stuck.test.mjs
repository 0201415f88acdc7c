// Sign-out from a page that is stuck: right after the click on Sign out the
// page's main thread runs a forty-second loop, so the old page can neither
// answer the shell nor let its web process end. The process, which holds
// what the page held, is ended all the same, and the fresh page opens on the
// sign-in screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { isRunning } from '../../../testing/processes.mjs';
import { signIn, startProgramWithVault, waitFor, webProcessOf } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;
const loopMs = 40000;
// The engine aborts a web process that has not ended 10 s after its view
// closed; ended by the program it goes long before that.
const endedWithinMs = 9000;

let app;
let running;

before(async () => {
  if (!vaultBinary) return;
  running = await startProgramWithVault();
  ({ app } = running);
  await signIn(app, running.vault);
  await app.waitForElement('.whoami button:not([disabled])');
});

after(() => running?.stop());

test('a page stuck at sign-out has its web process ended, and the fresh page signs in anew',
  { skip: !vaultBinary }, async () => {
    const old = webProcessOf(app.programPid());
    assert.ok(old, 'the program has a web process');
    const clicked = Date.now();
    await app.execute(`
      document.querySelector('.whoami button:last-child').click();
      setTimeout(() => { const end = Date.now() + arguments[0]; while (Date.now() < end) {} }, 0);
      return true;`, [loopMs]);
    await waitFor(() => !isRunning(old), { interval: 20, what: 'the old web process to end' });
    const endedAfter = Date.now() - clicked;
    console.log(`the stuck page's web process ended ${endedAfter} ms after the click`);
    assert.ok(endedAfter < endedWithinMs, `ended ${endedAfter} ms after the click`);

    await waitFor(() => webProcessOf(app.programPid()), { what: 'the fresh page\'s web process' });
    const [handle] = await app.call('GET', '/window/handles');
    await app.call('POST', '/window', { handle });
    await app.waitForElement('.signin-card');
    const status = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('admin_status', {});`);
    assert.equal(status.value.signedIn, false);
    assert.equal(app.exitStatus(), null, 'the program still runs');
    assert.equal(app.stderr(), '');
  });
