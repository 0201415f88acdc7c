// While signed in, the keys and tokens the program holds lie in memory locked
// against swap; after sign-out no secret of the session is left in any
// process of the real window. The administrator signs in with the master password, issues a
// recovery code and a SCIM token, stores a single sign-on client secret and
// signs out; signs in again through single sign-on (a one-time code on the
// loopback callback, then the master password to unlock) and signs out; the
// page then makes twenty more calls. Three seconds later the program and
// every process it started are scanned for each secret. Every secret reaches
// the page in two interleaved halves, so no automation command carries it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { childProcesses, signOutByClick, startProgram, startXvfb, waitFor } from './harness.mjs';
import {
  announceScanRefusal, browserStandIn, describeFinding, interleaved, joinHalves, joined, randomSecret, scanMemory,
  scanRefusal, secretsVaultBinary, startSecretsVault,
} from './memory_scan.mjs';

const refusal = scanRefusal();
announceScanRefusal(refusal);
const skip = !secretsVaultBinary || !process.env.ZUVAVIR_MEMORY_SCAN_BINARY || (refusal ?? false);

const password = randomSecret(48);
const clientSecret = randomSecret(40);
const secrets = { password, clientSecret };
const scans = {};
let vault;
let xvfb;
let app;
let folder;

// Sets a field the way typing would, from two interleaved halves.
async function fill(css, text) {
  const found = await app.execute(
    `const input = document.querySelector(arguments[0]);
     if (!input) return false;
     const value = (${joinHalves})(arguments[1], arguments[2]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [css, ...interleaved(text)],
  );
  assert.ok(found, `no ${css}`);
}

async function invoke(cmd, args = {}) {
  const answer = await app.executeAsync(`return await window.__ZUVAVIR__.invoke(arguments[0], arguments[1]);`,
    [cmd, args]);
  assert.equal(answer.error, undefined, `${cmd}: ${answer.error}`);
  return answer.value;
}

// A value the page got, handed back to the test in interleaved halves.
async function invokeForSecret(cmd, args, pick) {
  const answer = await app.executeAsync(
    `const value = (${pick})(await window.__ZUVAVIR__.invoke(arguments[0], arguments[1]));
     return [[...value].filter((_, i) => i % 2 === 0).join(''), [...value].filter((_, i) => i % 2 === 1).join('')];`,
    [cmd, args],
  );
  assert.equal(answer.error, undefined, `${cmd}: ${answer.error}`);
  return joined(answer.value);
}

function scanAll(list) {
  const pids = [{ pid: app.programPid(), name: 'zuvavir-admin' }, ...childProcesses(app.programPid())];
  return pids.map(({ pid, name }) => ({ pid, name, ...scanMemory(pid, list) }));
}

before(async () => {
  if (skip) return;
  try {
    await runSession();
  } catch (error) {
    const page = await app?.execute('return document.body.innerText').catch(() => '(no page)');
    const standing = (await app?.standing()) ?? 'program: not started';
    throw new Error(`${error.message}\n${standing}\npage: ${page}`
      + `\nrequests: ${vault?.requests.map((r) => `${r.method} ${r.path}`)}`);
  }
});

async function runSession() {
  folder = mkdtempSync(join(tmpdir(), 'zuvavir-scan-'));
  vault = await startSecretsVault(password);
  xvfb = await startXvfb();
  app = await startProgram(xvfb.display, { env: { PATH: browserStandIn(folder) } });

  // Signed in with the master password.
  await app.waitForElement('.signin-card');
  await app.type('input[placeholder="vault.example.com"]', vault.url);
  await app.type('input[type=email]', vault.email);
  // The sign-on button comes in above the password field: click once it has.
  await app.waitForElement('.ssobtn');
  await fill('input[type=password]', password);
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar');
  await app.waitForElement('.whoami button:not([disabled])');
  await app.click('.tab:nth-child(3)'); // Users, to be found again after the next sign-in

  const users = await invoke('list_users');
  const member = users.find((user) => user.email === 'jonas.berg@demo.example');
  assert.ok(member, 'the demo member is listed');
  secrets.recoveryCode = await invokeForSecret('issue_recovery_code', { userId: member.id }, '(code) => code');
  secrets.scimToken = await invokeForSecret('create_scim_token', { name: 'Sentinel sync' }, '(t) => t.token');
  await app.execute(
    `window.__ZUVAVIR__.invoke('set_sso_config', { config: {
       enabled: true, provider: 'entra', issuer: 'https://login.example.com/tenant', clientId: 'console-scan',
       clientSecret: (${joinHalves})(arguments[0], arguments[1]) } }).then((v) => { window.__saved = v; });
     return true;`,
    interleaved(clientSecret),
  );
  await waitFor(() => vault.lastBody('PUT', '/api/v1/admin/sso-config')?.clientSecret === clientSecret,
    { what: 'the single sign-on configuration to be sent' });

  // Still signed in, the session's token is in the program, and what the page
  // holds is in its web process.
  const marker = `page-marker-${randomSecret(32)}`;
  await app.execute(`window.__marker = (${joinHalves})(arguments[0], arguments[1]); return true;`, interleaved(marker));
  scans.environment = readFileSync(`/proc/${app.programPid()}/environ`, 'utf8').split('\0');
  scans.signedIn = scanAll([
    { name: 'access token', text: vault.tokens.at(-2) },
    { name: 'refresh token', text: vault.tokens.at(-1) },
    ...vault.keys.map((key) => ({ ...key, name: `key: ${key.name}` })),
    { name: 'marker', text: marker },
  ]);
  await signOutByClick(app);

  // Signed in again through single sign-on, unlocked with the master password.
  await app.type('input[type=email]', vault.email);
  await app.waitForElement('.ssobtn');
  await app.click('.ssobtn');
  // The driver answers "unknown error" now and then while the page changes
  // step under a loaded machine: that is a "not yet".
  await waitFor(() => app.execute(`return document.querySelector('.signin-card h1')?.textContent === 'Unlock the console';`)
    .catch(() => false), { what: 'the unlock step' });
  await waitFor(() => vault.lastBody('POST', '/api/v1/auth/sso/exchange'), { what: 'the one-time code exchange' });
  secrets.oneTimeCode = vault.lastBody('POST', '/api/v1/auth/sso/exchange').code;
  await fill('form input[type=password]', password);
  await app.execute(`document.querySelector('form').requestSubmit(); return true;`);
  await app.waitForElement('.console .topbar');
  await app.waitForElement('.whoami button:not([disabled])');
  scans.tabAfterSignIn = await app.execute(
    `return [...document.querySelectorAll('.tab.active')].map((t) => t.textContent.trim());`);
  await signOutByClick(app);

  for (let i = 0; i < 20; i += 1) {
    const cmd = ['admin_status', 'list_users', 'keyed_folders', 'list_tenants'][i % 4];
    await app.executeAsync(`try { await window.__ZUVAVIR__.invoke(arguments[0], {}); } catch {} return true;`, [cmd]);
  }
  await sleep(3000);

  const list = [
    { name: 'master password', text: password },
    { name: 'client secret', text: clientSecret },
    { name: 'recovery code', text: secrets.recoveryCode },
    { name: 'recovery code, normalised', text: secrets.recoveryCode.replaceAll('-', '') },
    { name: 'SCIM token', text: secrets.scimToken },
    { name: 'one-time code', text: secrets.oneTimeCode },
    ...vault.tokens.map((text, i) => ({ name: `token ${i + 1}`, text })),
  ];
  for (const { name, text } of list) assert.ok(text, `${name} is known`);
  scans.signedOut = scanAll(list);
}

after(async () => {
  await app?.stop();
  await xvfb?.stop();
  await vault?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

function scanOf(which, name) {
  const scan = scans[which].find((s) => s.name === name);
  assert.ok(scan, `a ${name} process was scanned; scanned: ${scans[which].map((s) => s.name)}`);
  assert.equal(scan.error, '');
  assert.ok(scan.bytesRead > 0);
  return scan;
}

describe('while signed in', { skip }, () => {
  test('the program runs with the web engine and GLib\'s slices on the C heap, started without the switches', () => {
    assert.ok(scans.environment.includes('Malloc=1'));
    assert.ok(scans.environment.includes('G_SLICE=always-malloc'));
  });
  test('the scan finds the session token in the program', () => {
    assert.ok(scanOf('signedIn', 'zuvavir-admin').findings.some((f) => f.secret === 'access token'));
  });
  // Where the machine swaps or hibernates, memory that is not locked may be
  // written to disk.
  test('every key and token of the session found in the program lies in memory locked against swap', () => {
    const found = scanOf('signedIn', 'zuvavir-admin').findings.filter((f) => f.secret !== 'marker');
    assert.ok(found.some((f) => f.secret === 'key: private key'), 'the scan finds the private key');
    assert.ok(found.some((f) => f.secret === 'refresh token'), 'the scan finds the refresh token');
    assert.deepEqual(found.filter((f) => !f.locked).map(describeFinding), []);
  });
  test('the scan finds what the page holds in the web process', () => {
    assert.ok(scanOf('signedIn', 'WebKitWebProcess').findings.some((f) => f.secret === 'marker'));
  });
});

describe('after sign-out', { skip }, () => {
  const rows = ['master password', 'client secret', 'recovery code', 'SCIM token', 'one-time code', 'token'];
  for (const secret of rows) {
    test(`no piece of the ${secret} in any process of the window`, () => {
      const found = scans.signedOut.flatMap((scan) => scan.findings
        .filter((f) => f.secret.startsWith(secret))
        .map((f) => `${scan.name} (${scan.pid}): ${describeFinding(f)}`));
      for (const scan of scans.signedOut) assert.equal(scan.error, '', `${scan.name}: ${scan.error}`);
      assert.deepEqual(found, []);
    });
  }

  test('the next sign-in opened on the tab selected before', () => {
    assert.deepEqual(scans.tabAfterSignIn, ['Users']);
  });
});
