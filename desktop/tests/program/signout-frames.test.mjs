// Signing out never shows an empty window. From the click on Sign out until
// the fresh page's sign-in card is on show, the window's pixels are sampled
// again and again: every frame holds the console or a sign-in card, never
// one flat colour or the backdrop alone. Three rounds, signing in again
// after each.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { sampleFrames } from './frames.mjs';
import { signIn, signOutByClick, startProgramWithVault, topWindows, vaultSettled } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;
const rounds = 3;

let running;

before(async () => {
  if (!vaultBinary) return;
  running = await startProgramWithVault();
});

after(() => running?.stop());

// After a sign-out the card offers the server signed in to last.
async function signInAgain(app, vault) {
  await app.waitForElement('.signin-card');
  await app.type('input[type=email]', 'admin@example.com');
  await app.type('input[type=password]', vault.password);
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar', 60000);
}

test('from the click on Sign out to the fresh sign-in card, no frame of the window is empty',
  { skip: !vaultBinary }, async () => {
    const { app, vault, xvfb } = running;
    const [window] = topWindows(xvfb.display);
    for (let round = 1; round <= rounds; round += 1) {
      await (round === 1 ? signIn(app, vault) : signInAgain(app, vault));
      await vaultSettled(vault);
      let signedOut = false;
      let failure = null;
      const signingOut = signOutByClick(app).then(
        () => { signedOut = true; },
        (error) => { failure = error; signedOut = true; },
      );
      // The driver finds the fresh card before it is on show: sampling ends
      // once the window shows it.
      const samples = await sampleFrames(xvfb.display, window.id, (last) => failure || (signedOut && last?.signInCard));
      await signingOut;
      if (failure) throw failure;
      const empty = samples.filter((sample) => sample.empty);
      assert.ok(samples.length >= 10, `round ${round}: only ${samples.length} frames sampled`);
      assert.deepEqual(empty, [], `round ${round}: ${empty.length} of ${samples.length} frames were empty`);
    }
  });
