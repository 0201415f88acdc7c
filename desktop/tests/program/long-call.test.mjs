// A call that outlasts the web engine's idle time: single sign-on waits for
// the browser longer than the engine keeps the script context its messages
// arrive in. The answer still reaches the page, and the program lives on
// through the engine ending that context and the next one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { signOutByClick, startProgram, startXvfb, waitFor } from './harness.mjs';
import { browserStandIn, secretsVaultBinary, startSecretsVault } from './memory_scan.mjs';

const skip = !secretsVaultBinary;
// Longer than the ten seconds the engine keeps an idle context.
const PAST_ENGINE_IDLE_MS = 15000;
const password = 'long call master password';
let vault;
let xvfb;
let app;
let folder;

before(async () => {
  if (skip) return;
  folder = mkdtempSync(join(tmpdir(), 'zuvavir-long-call-'));
  vault = await startSecretsVault(password);
  xvfb = await startXvfb();
  const delaySeconds = PAST_ENGINE_IDLE_MS / 1000;
  app = await startProgram(xvfb.display, { env: { PATH: browserStandIn(folder, { delaySeconds }) } });
});

after(async () => {
  await app?.stop();
  await xvfb?.stop();
  await vault?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function invoke(cmd, args = {}) {
  return app.executeAsync('return await window.__ZUVAVIR__.invoke(arguments[0], arguments[1]);', [cmd, args]);
}

test('a single sign-on that waits past the engine\'s idle time unlocks the console, and the program lives on',
  { skip }, async () => {
    try {
      await app.waitForElement('.signin-card');
      await app.type('input[placeholder="vault.example.com"]', vault.url);
      await app.type('input[type=email]', vault.email);
      await app.waitForElement('.ssobtn');
      await app.click('.ssobtn');
      await waitFor(() => app.execute(`return document.querySelector('.signin-card h1')?.textContent === 'Unlock the console';`)
        .catch(() => false), { what: 'the unlock step' });
      await app.type('form input[type=password]', password);
      await app.execute(`document.querySelector('form').requestSubmit(); return true;`);
      await app.waitForElement('.console .topbar');
      await app.waitForElement('.whoami button:not([disabled])');

      // Idle past the engine's time again: it ends the context the answers went through.
      await sleep(PAST_ENGINE_IDLE_MS);
      assert.equal(app.exitStatus(), null, 'the program still runs');
      const status = await invoke('admin_status');
      assert.equal(status.error, undefined);
      assert.equal(status.value.signedIn, true);
      await signOutByClick(app);
      await sleep(PAST_ENGINE_IDLE_MS);
      assert.equal(app.exitStatus(), null, 'the program still runs after sign-out');
    } catch (error) {
      throw new Error(`${error.message}\n${await app.standing()}`);
    }
  });
