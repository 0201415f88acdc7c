// A master-password sign-in in the real window against a fake vault, ending
// on the console with the directory loaded from that server; closing the
// signed-in window then ends the program with no server call and no file written.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { signIn, startProgramWithVault, vaultSettled, waitFor } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;

let vault;
let app;
let running;

// The console's own files under HOME; the dot folders belong to GTK and WebKit.
function ownFiles(dir, top = true) {
  const found = {};
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (top && entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      Object.assign(found, ownFiles(path, false));
    } else {
      const { size, mtimeMs } = statSync(path);
      found[path] = { size, mtimeMs };
    }
  }
  return found;
}

before(async () => {
  if (!vaultBinary) return;
  running = await startProgramWithVault();
  ({ vault, app } = running);
});

after(() => running?.stop());

test('signing in with the master password opens the console', { skip: !vaultBinary }, async () => {
  await signIn(app, vault.url);
  const email = await waitFor(async () => {
    const text = await app.execute(`return document.querySelector('.whoami .mono')?.textContent ?? '';`);
    return text === 'admin@example.com' && text;
  }, { what: 'the signed-in e-mail' });
  assert.equal(email, 'admin@example.com');
  await app.screenshot('console.png');
  const status = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('admin_status', {});`);
  assert.equal(status.value.signedIn, true);
  assert.equal(status.value.serverUrl, vault.url.replace(/^http:\/\//, ''));
  assert.equal(app.stderr(), '');
});

test('closing the signed-in window exits 0 with no server call and no file written', { skip: !vaultBinary },
  async () => {
    const count = await vaultSettled(vault);
    assert.ok(vault.requests.includes('POST /api/v1/auth/login'), JSON.stringify(vault.requests));
    const files = ownFiles(app.home);
    assert.ok(Object.keys(files).length > 0, 'the last server is on disk');
    await app.closeWindow();
    const status = await waitFor(() => app.exitStatus() !== null && app.exitStatus() + 1, { what: 'exit' });
    assert.equal(status - 1, 0);
    await sleep(300);
    assert.deepEqual(vault.requests.slice(count), []);
    assert.deepEqual(ownFiles(app.home), files);
  });
