// A master-password sign-in in the real window against a fake vault, ending
// on the console with the directory loaded from that server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

import { startProgram, startXvfb, waitFor } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;

let xvfb;
let vault;
let vaultUrl;
let app;

before(async () => {
  vault = spawn(vaultBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: vault.stdout }), 'line');
  vaultUrl = line.trim();
  xvfb = await startXvfb();
  app = await startProgram(xvfb.display);
});

after(async () => {
  await app?.stop();
  xvfb?.stop();
  vault?.kill('SIGTERM');
});

test('signing in with the master password opens the console', { skip: !vaultBinary }, async () => {
  await app.waitForElement('.signin-card');
  await app.type('input[placeholder="vault.example.com"]', vaultUrl);
  await app.type('input[type=email]', 'admin@example.com');
  await app.type('input[type=password]', 'correct horse battery');
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar', 60000);
  const email = await waitFor(async () => {
    const text = await app.execute(`return document.querySelector('.whoami .mono')?.textContent ?? '';`);
    return text === 'admin@example.com' && text;
  }, { what: 'the signed-in e-mail' });
  assert.equal(email, 'admin@example.com');
  await app.screenshot('console.png');
  const status = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('admin_status', {});`);
  assert.equal(status.value.signedIn, true);
  assert.equal(status.value.serverUrl, vaultUrl.replace(/^http:\/\//, ''));
  assert.equal(app.stderr(), '');
});
