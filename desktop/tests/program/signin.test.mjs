// A master-password sign-in in the real window against a fake vault, ending
// on the console with the directory loaded from that server; closing the
// signed-in window then ends the program with no server call and no file written.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startProgram, startXvfb, waitFor } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;

let xvfb;
let vault;
let vaultUrl;
let app;
const vaultRequests = [];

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
  vault = spawn(vaultBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: vault.stdout });
  const [line] = await once(lines, 'line');
  vaultUrl = line.trim();
  lines.on('line', (request) => vaultRequests.push(request));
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

test('closing the signed-in window exits 0 with no server call and no file written', { skip: !vaultBinary },
  async () => {
    let count = -1;
    await waitFor(async () => {
      const quiet = vaultRequests.length === count;
      count = vaultRequests.length;
      if (!quiet) await sleep(500);
      return quiet;
    }, { what: 'the console to settle' });
    assert.ok(vaultRequests.includes('POST /api/v1/auth/login'), JSON.stringify(vaultRequests));
    const files = ownFiles(app.home);
    assert.ok(Object.keys(files).length > 0, 'the last server is on disk');
    await app.closeWindow();
    const status = await waitFor(() => app.exitStatus() !== null && app.exitStatus() + 1, { what: 'exit' });
    assert.equal(status - 1, 0);
    await sleep(300);
    assert.deepEqual(vaultRequests.slice(count), []);
    assert.deepEqual(ownFiles(app.home), files);
  });
