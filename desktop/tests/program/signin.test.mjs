// A master-password sign-in in the real window against a fake vault, ending
// on the console with the directory loaded from that server, and a recovery
// code issued there; every tab, Sign out and a second sign-in; closing the
// signed-in window then ends the program with no server call and no file
// written, none of the secrets it handled (master password, recovery code,
// tokens) is in its output or in any file under HOME, and HOME holds the
// console's one file and nothing of the web engine's.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { clickText, signIn, signOutByClick, startProgramWithVault, vaultSettled, waitFor } from './harness.mjs';

const vaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;
const masterPassword = 'sentinel-master-Qm7vX2pL9';

let vault;
let app;
let running;

// The console's own files under HOME; the dot folders are the desktop's (dconf's cache).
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

// Every regular file under `dir`, dot folders included.
function allFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return allFiles(path);
    return entry.isFile() ? [path] : [];
  });
}

// Every file and folder under `dir`, as paths relative to it.
function allEntries(dir, prefix = '') {
  return readdirSync(join(dir, prefix), { withFileTypes: true }).flatMap((entry) => {
    const path = prefix ? `${prefix}/${entry.name}` : entry.name;
    return entry.isDirectory() ? [path, ...allEntries(dir, path)] : [path];
  });
}

// Where a secret shows in `bytes`, as UTF-8 or UTF-16 (WebKit's stores).
function secretFound(bytes, secret) {
  return bytes.includes(Buffer.from(secret, 'utf8')) || bytes.includes(Buffer.from(secret, 'utf16le'));
}

before(async () => {
  if (!vaultBinary) return;
  running = await startProgramWithVault({ password: masterPassword });
  ({ vault, app } = running);
});

after(() => running?.stop());

test('signing in with the master password opens the console', { skip: !vaultBinary }, async () => {
  await signIn(app, vault);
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

let recoveryCode;
test('a recovery code is issued for a member whose vault key is escrowed to the administrator',
  { skip: !vaultBinary }, async () => {
    const users = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('list_users', {});`);
    const member = users.value?.find((user) => user.email === 'member@example.com');
    assert.ok(member, JSON.stringify(users));
    const issued = await app.executeAsync(
      `return await window.__ZUVAVIR__.invoke('issue_recovery_code', { userId: args[0] });`, [member.id]);
    assert.equal(typeof issued.value, 'string', JSON.stringify(issued));
    recoveryCode = issued.value;
    // The vault prints what it received a moment later.
    const sent = `POST /api/v1/admin/users/${member.id}/recovery`;
    await waitFor(() => vault.requests.includes(sent), { what: sent }).catch(() => {});
    assert.ok(vault.requests.includes(sent), JSON.stringify(vault.requests));
  });

test('every tab opens, and after Sign out the console signs in again', { skip: !vaultBinary }, async () => {
  const tabs = await app.execute(
    `return [...document.querySelectorAll('.tabs [role="tab"]')].map((tab) => tab.textContent.trim());`);
  assert.ok(tabs.length > 1, JSON.stringify(tabs));
  for (const tab of tabs) {
    await clickText(app, '.tabs .tab', tab);
    await waitFor(async () => (await app.execute(
      `return document.querySelector('.tabs [aria-selected="true"]')?.textContent.trim();`)) === tab,
    { what: `the ${tab} tab` });
  }
  await signOutByClick(app);
  // The card offers the server signed in to last.
  await app.type('input[type=email]', 'admin@example.com');
  await app.type('input[type=password]', vault.password);
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar');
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

test('no secret reaches standard output, standard error or a file under HOME', { skip: !vaultBinary }, () => {
  assert.ok(recoveryCode, 'a recovery code was issued');
  assert.ok(vault.tokens.length >= 2, 'the vault told its tokens');
  const secrets = [masterPassword, recoveryCode, recoveryCode.replace(/[^0-9A-Za-z]/g, ''), ...vault.tokens];
  const places = [['standard output', Buffer.from(app.stdout())], ['standard error', Buffer.from(app.stderr())]];
  for (const path of allFiles(app.home)) places.push([path, readFileSync(path)]);
  const leaks = [];
  for (const [place, bytes] of places) {
    for (const secret of secrets) if (secretFound(bytes, secret)) leaks.push(`${secret} in ${place}`);
  }
  assert.deepEqual(leaks, []);
});

// What the desktop session keeps there (dconf's cache) is not the console's.
test('HOME holds the last-server file and nothing of the web engine\'s', { skip: !vaultBinary }, () => {
  const kept = allEntries(app.home).filter((path) => !/^\.cache(\/dconf(\/.*)?)?$/.test(path));
  const folder = 'Library/Application Support/com.corvix.zuvavir-admin';
  assert.deepEqual(kept.sort(), ['Library', 'Library/Application Support', folder, `${folder}/last-server`]);
});
