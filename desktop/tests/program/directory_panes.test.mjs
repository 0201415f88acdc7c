// The Activity, Policies and Groups panes in the real window against the demo
// vault, in one program session: what the server receives for a filtered and
// an older page of the activity log, a policies save and a new group.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { clickText, consoleSession, waitFor } from './harness.mjs';


const session = consoleSession();

const rowCount = () => session.app.execute(`return document.querySelectorAll('.table tbody tr').length;`);
const footer = () => session.app.execute(`return document.querySelector('.pagerinfo')?.textContent ?? '';`);
const isAudit = (r) => r.method === 'GET' && r.target.startsWith('/api/v1/admin/audit');
// The vault logs each request a moment after answering it.
const nextAudit = (from) => session.vault.waitForRequest(isAudit, { from });

async function waitForFooter(text) {
  await waitFor(async () => (await footer()) === text, { what: `the footer "${text}"` });
}

// React reads a select's choice from its change event.
async function choose(css, value) {
  await session.app.execute(
    `const select = document.querySelector(arguments[0]);
     select.value = arguments[1];
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value],
  );
}

test('the activity log asks the server for filtered and older pages', async () => {
  let mark = session.vault.mark();
  await clickText(session.app, '.tabs .tab', 'Activity');
  await waitForFooter('100 shown');
  assert.equal((await nextAudit(mark)).target, '/api/v1/admin/audit?limit=100');

  mark = session.vault.mark();
  await choose('.panehead select', 'user.login');
  assert.equal((await nextAudit(mark)).target, '/api/v1/admin/audit?action=user.login&limit=100');
  await waitFor(async () => (await footer()) !== '100 shown', { what: 'the sign-ins' });
  const chips = await session.app.execute(`return [...new Set([...document.querySelectorAll('.table .chip')].map((c) => c.textContent))];`);
  assert.deepEqual(chips, ['Sign-in']);
  assert.equal(await session.app.execute(`return document.querySelectorAll('.pager button').length;`), 0);

  await choose('.panehead select', '');
  await waitForFooter('100 shown');
  const last = await session.app.execute(
    `const cells = document.querySelectorAll('.table tbody tr:last-child td'); return cells[0].textContent;`,
  );
  mark = session.vault.mark();
  await clickText(session.app, '.pager button', 'Load older');
  await waitFor(async () => (await rowCount()) > 100, { what: 'older rows' });
  const older = await nextAudit(mark);
  const before = new URLSearchParams(older.target.split('?')[1]).get('before');
  assert.match(older.target, /^\/api\/v1\/admin\/audit\?before=\d{4}-\d\d-\d\dT\d\d%3A\d\d%3A\d\d\.\d{3}Z&limit=100$/);
  assert.equal(before.replace('T', ' ').replace(/\.\d+Z$/, ''), last);
  assert.equal(await footer(), `${await rowCount()} shown`);
  assert.equal(await session.app.execute(`return document.querySelectorAll('.pager button').length;`), 0);
});

test('saved policies reach the server whole, with the edit', async () => {
  await clickText(session.app, '.tabs .tab', 'Policies');
  await session.app.waitForElement('.policygrid input');
  const mark = session.vault.mark();
  // As a paste would: React sees the new value through its input event.
  await session.app.execute(
    `const input = document.querySelector('.policyrow input');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '16');
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  await waitFor(async () => (await session.app.execute(`return document.querySelector('.policyrow input').value;`)) === '16',
    { what: 'the typed length' });
  await clickText(session.app, '.pane .btn.primary', 'Save policies');
  const put = await session.vault.waitForRequest((r) => r.method === 'PUT' && r.target === '/api/v1/admin/policies',
    { from: mark });
  assert.deepEqual(JSON.parse(put.body), {
    generatorMinLength: 20,
    maxAutoLockMinutes: 15,
    minMasterPasswordLength: 16,
    sharedFolderCreation: 'admins',
  });
  await waitFor(async () => session.app.execute(
    `return [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'Policies saved — clients apply them on next sign-in');`,
  ), { what: 'the saved toast' });
});

test('a new group is created on the server and listed after the reload', async () => {
  await clickText(session.app, '.tabs .tab', 'Groups');
  await session.app.waitForElement('.cards .card');
  const mark = session.vault.mark();
  await session.app.type('.panehead input', 'Night shift');
  await clickText(session.app, '.panehead .btn.primary', 'Create');
  const post = await session.vault.waitForRequest((r) => r.method === 'POST' && r.target === '/api/v1/admin/groups',
    { from: mark });
  assert.deepEqual(JSON.parse(post.body), { name: 'Night shift' });
  await waitFor(async () => session.app.execute(
    `return [...document.querySelectorAll('.cardhead .fname')].some((n) => n.textContent === 'Night shift');`,
  ), { what: 'the new group card' });
  assert.equal(session.app.stderr(), '');
});
