// The Users tab in the real window against the demo vault: a suspension
// reaches the server as the one request it should be.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { clickText, consoleSession, fakeVaultBinary, waitFor } from './harness.mjs';


const session = consoleSession({ skip: !fakeVaultBinary });

// Clicks the button reading `text` in the Users row of `email`.
async function clickInRow(email, text) {
  const found = await session.app.execute(
    `const row = [...document.querySelectorAll('section.pane > table > tbody > tr')]
       .find((tr) => tr.querySelector('td.grow')?.textContent === arguments[0]);
     const hit = row && [...row.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
     if (!hit) return false;
     hit.click();
     return true;`,
    [email, text],
  );
  if (!found) throw new Error(`no ${text} button on the row of ${email}`);
}

test('Suspend, then Confirm, sends one PUT with active false and shows the toast', { skip: !fakeVaultBinary },
  async () => {
    const email = 'jonas.berg@demo.example';
    await clickText(session.app, '.tabs .tab', 'Users');
    await waitFor(
      () => session.app.execute(`return document.querySelectorAll('section.pane > table > tbody > tr').length === 10;`),
      { what: 'the first page of users' },
    );
    const listed = await session.app.executeAsync(`return await window.__ZUVAVIR__.invoke('list_users', {});`);
    const id = listed.value.find((row) => row.email === email).id;

    const mark = session.vault.mark();
    await clickInRow(email, 'Suspend');
    await clickInRow(email, 'Confirm');
    await waitFor(
      () => session.app.execute(
        `return [...document.querySelectorAll('.toasts .toast')].some((t) => t.textContent === arguments[0]);`,
        [`Suspended ${email}`],
      ),
      { what: 'the suspension toast' },
    );
    await session.app.screenshot('users-suspended.png');
    // The reload after the change asks for the lists again; the change itself is one request.
    await session.vault.waitForRequest((r) => r.method === 'GET' && r.target === '/api/v1/admin/users', { from: mark });
    const changes = session.vault.since(mark).filter((r) => r.method !== 'GET');
    assert.deepEqual(changes.map(({ method, target, body }) => ({ method, target, body })), [
      { method: 'PUT', target: `/api/v1/admin/users/${id}/active`, body: '{"active":false}' },
    ]);
    // The reloaded list shows the account suspended.
    await waitFor(
      () => session.app.execute(
        `const row = [...document.querySelectorAll('section.pane > table > tbody > tr')]
           .find((tr) => tr.querySelector('td.grow')?.textContent === arguments[0]);
         return row?.querySelector('.chip.warn')?.textContent === 'suspended';`,
        [email],
      ),
      { what: 'the suspended row' },
    );
  });
