// The web process ending under a signed-in console: the program loads the
// page again and the administrator is back in the console. WebKitWebDriver
// drops its session when the page crashes, so the page after the reload is
// seen through the window's pixels and the vault's requests instead.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  captureWindow, signIn, startProgramWithVault, topWindows, vaultSettled, waitFor, webProcessOf,
} from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;
const topBarHeight = 48;

let vault;
let app;
let xvfb;
let running;

before(async () => {
  if (!vaultBinary) return;
  running = await startProgramWithVault();
  ({ vault, app, xvfb } = running);
});

after(() => running?.stop());

// Where the top bar's text and icons are: the bright pixels of its strip. The
// bar's backdrop shimmers; its lettering does not, and the sign-in page has none.
function topBarInk(windowId) {
  const frame = captureWindow(xvfb.display, windowId);
  const ink = [];
  for (let y = 0; y < topBarHeight; y += 2) {
    for (let x = 0; x < frame.width; x += 2) {
      if (Math.max(...frame.rgb(x, y)) > 120) ink.push(`${x},${y}`);
    }
  }
  return ink;
}

test('when the web process ends, the page comes back signed in with one line on standard error',
  { skip: !vaultBinary }, async () => {
    await signIn(app, vault);
    await app.executeAsync('await document.fonts.ready; return true;');
    await vaultSettled(vault);
    const [window] = topWindows(xvfb.display);
    // The bar as it stays: on a loaded machine the console's entrance may
    // still be fading in when sign-in returns.
    let signedIn = topBarInk(window.id);
    await waitFor(() => {
      const again = topBarInk(window.id);
      const settled = again.join() === signedIn.join();
      signedIn = again;
      return settled;
    }, { interval: 500, what: 'the signed-in top bar to settle' });
    assert.ok(signedIn.length > 100, 'the signed-in top bar has lettering');

    const ended = webProcessOf(app.programPid());
    assert.ok(ended, 'the program has a web process');
    const before = vault.requests.length;
    process.kill(ended, 'SIGKILL');
    await waitFor(() => {
      const now = webProcessOf(app.programPid());
      return now && now !== ended;
    }, { what: 'a new web process' });

    // The console loads the directory with the kept session; a signed-out
    // page would ask the vault nothing.
    await waitFor(() => vault.requests.slice(before).some((r) => r.startsWith('GET ')),
      { what: 'the console to ask the vault again' });
    let drawn = [];
    await waitFor(() => {
      drawn = topBarInk(window.id);
      return drawn.join() === signedIn.join();
    }, { interval: 250, what: 'the top bar to be drawn again' }).catch(() => {});
    assert.ok(drawn.join() === signedIn.join(),
      `the top bar reads as before: ${drawn.length} lettering pixels now, ${signedIn.length} before`);
    assert.equal(app.stderr(), 'web view process ended (crashed); reloading the page\n');
    assert.equal(app.exitStatus(), null, 'the program still runs');
  });
