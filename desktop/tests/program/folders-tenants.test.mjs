// The Shared folders and Tenants panes in the real window against the demo
// vault, in one program session: a new folder is keyed, a new member gets
// the folder key sealed to their own public key (opened here with libsodium),
// and "Manage" puts the tenant header on the next server call.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { consoleSession, fakeVaultBinary, vaultSettled, waitFor } from './harness.mjs';

const openSealedBinary = process.env.ZUVAVIR_OPEN_SEALED_BINARY;
const skip = !fakeVaultBinary || !openSealedBinary;
const FOLDER = 'Window test folder';
const MEMBER = 'amara.okafor@demo.example';

let folderId;

// The bytes a sealed box holds, opened with the recipient's key pair (Base64).
function openSealed(pair, sealed) {
  const run = spawnSync(openSealedBinary, [], { input: `${pair.publicKey}\n${pair.privateKey}\n${sealed}\n` });
  assert.equal(run.status, 0, run.stderr.toString());
  return Buffer.from(run.stdout.toString().trim(), 'base64');
}

// Runs fn in the page with the arguments; fn's source is sent as text.
const inPage = (fn, ...args) => session.app.execute(`return (${fn})(...arguments);`, args);

const cardState = (name) =>
  inPage((wanted) => {
    const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('.fname')?.textContent.trim() === wanted);
    if (!card) return null;
    return { noKey: card.querySelector('.chip.warn')?.textContent ?? null, open: card.querySelector('.cardbody') !== null };
  }, name);

const session = consoleSession({ vault: { demoKeys: true }, skip });

test('a new shared folder is created and keyed; the demo folder without a key says so', { skip }, async () => {
  await session.app.waitForElement('input[placeholder="New folder name"]');
  assert.deepEqual(await waitFor(() => cardState('Finance'), { what: 'the demo folders' }), { noKey: 'no key', open: false });
  const mark = session.vault.mark();
  await session.app.type('input[placeholder="New folder name"]', `  ${FOLDER} `);
  await session.app.click('.panehead .btn.primary');
  const created = await session.vault.waitForRequest((r) => r.method === 'POST' && r.target === '/api/v1/admin/shared-folders', { from: mark });
  assert.equal(JSON.parse(created.body).name, FOLDER);
  assert.deepEqual(await waitFor(() => cardState(FOLDER), { what: 'the new folder card' }), { noKey: null, open: false });
  folderId = await session.app.executeAsync(
    `const ids = await window.__ZUVAVIR__.invoke('keyed_folders', {});
     const rows = await window.__ZUVAVIR__.invoke('list_shared_folders', {});
     const row = rows.find((f) => f.name === ${JSON.stringify(FOLDER)});
     return ids.includes(row.id) ? row.id : null;`,
  ).then((answer) => answer.value);
  assert.ok(folderId, 'the new folder is among the keyed folders');
});

test('a member added from the card gets the folder key sealed to their own public key', { skip }, async () => {
  assert.ok(folderId, 'needs the folder of the previous test');
  await inPage((wanted) => {
    [...document.querySelectorAll('.cardhead')].find((h) => h.querySelector('.fname').textContent.trim() === wanted).click();
  }, FOLDER);
  await session.app.waitForElement('.cardbody .userpicker input:not([disabled])');
  const mark = session.vault.mark();
  await session.app.type('.cardbody .userpicker input', 'amara');
  await session.app.waitForElement('.userpicker-opt');
  await session.app.click('.userpicker-opt');

  const member = session.vault.keys[MEMBER];
  const admin = session.vault.keys[session.vault.email];
  assert.ok(member && admin, 'the demo printed both key pairs');
  const put = await session.vault.waitForRequest(
    (r) => r.method === 'PUT' && r.target === `/api/v1/admin/shared-folders/${folderId}/members/${member.userId}`,
    { from: mark },
  );
  const grant = JSON.parse(put.body);
  assert.equal(grant.role, 'read');
  const sealedToMember = Buffer.from(grant.wrappedFolderKey, 'base64');
  assert.equal(sealedToMember.length, 80);

  const creation = session.vault.requests.find((r) => r.method === 'POST' && r.target === '/api/v1/admin/shared-folders');
  const folderKey = openSealed(admin, JSON.parse(creation.body).wrappedFolderKey);
  assert.equal(folderKey.length, 32);
  assert.deepEqual(openSealed(member, grant.wrappedFolderKey), folderKey);

  // The reload lists the new member in the open card.
  const listed = () => inPage(() => [...document.querySelectorAll('.cardbody td.grow')].map((td) => td.textContent));
  await waitFor(async () => (await listed()).includes(MEMBER), { what: 'the new member listed' });
});

test('"Manage" on a tenant puts its id in the tenant header of the next server call', { skip }, async () => {
  const tenants = (await session.app.executeAsync(`return await window.__ZUVAVIR__.invoke('list_tenants', {});`)).value;
  const engineering = tenants.find((t) => t.name === 'Engineering');
  assert.ok(engineering, JSON.stringify(tenants));
  await inPage(() => [...document.querySelectorAll('.tab')].find((b) => b.textContent === 'Tenants').click());
  await session.app.waitForElement('table.table tbody tr');
  // The tree of the demo: three levels, a suspended tenant, the root managed.
  const rows = await inPage(() =>
    [...document.querySelectorAll('tbody tr')].map((tr) => ({
      name: tr.querySelector('strong').textContent,
      indent: tr.querySelector('td span').style.paddingLeft,
      status: tr.querySelector('td:nth-child(5)').textContent,
      managing: tr.querySelector('td:last-child .chip') !== null,
    })),
  );
  assert.deepEqual(rows.find((r) => r.name === 'Platform team'), { name: 'Platform team', indent: '40px', status: 'active', managing: false });
  assert.equal(rows.find((r) => r.name === 'Old subsidiary').status, 'suspended');
  assert.equal(rows.find((r) => r.name === 'Demo Organisation').managing, true);

  // Calls of the earlier tests are logged a moment after they are answered.
  const mark = await vaultSettled(session.vault);
  await inPage(() => {
    const row = [...document.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('strong').textContent === 'Engineering');
    [...row.querySelectorAll('button')].find((b) => b.textContent === 'Manage').click();
  });
  await session.vault.waitForRequest(() => true, { from: mark });
  const next = session.vault.since(mark)[0];
  assert.equal(next.tenant, engineering.id, JSON.stringify(next));
  await waitFor(
    () =>
      inPage(() => {
        const row = [...document.querySelectorAll('tbody tr')].find((tr) => tr.querySelector('strong').textContent === 'Engineering');
        return row.querySelector('td:last-child .chip')?.textContent === 'managing';
      }),
    { what: 'Engineering marked as managed' },
  );
  assert.equal(session.app.stderr(), '');
});
