// The Identity tab in the real window against the demo vault: a save
// reaches the server without a client secret, and a new provisioning token
// is shown once and is gone once the tab has been left.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { clickText, consoleSession, waitFor } from './harness.mjs';

const skip = !process.env.ZUVAVIR_FAKE_VAULT_BINARY;


const session = consoleSession({ skip });

const pageText = (css) =>
  session.app.execute('return [...document.querySelectorAll(arguments[0])].map((n) => n.textContent);', [css]);

async function openIdentityTab() {
  await clickText(session.app, '.tabs .tab', 'Identity');
  await session.app.waitForElement('.pane .panehead h2');
  await waitFor(async () => (await pageText('.pane .table tbody tr')).length > 0, { what: 'the token list' });
}

// The chips of the single sign-on card, the first card of the pane.
const ssoChips = () =>
  session.app.execute(`return [...document.querySelector('.pane .card').querySelectorAll('.cardmeta .chip')]
    .map((n) => n.textContent);`);

async function clickCheckbox(text) {
  const found = await session.app.execute(
    `const line = [...document.querySelectorAll('.pane label')].find((l) => l.textContent === arguments[0]);
     line?.querySelector('input[type=checkbox]').click();
     return Boolean(line);`,
    [text],
  );
  if (!found) throw new Error(`no checkbox "${text}"`);
}

async function waitForToast(text) {
  await waitFor(async () => (await pageText('.toasts .toast')).includes(text), { what: `the toast "${text}"` });
}

test('saving the single sign-on settings sends no client secret', { skip }, async () => {
  await openIdentityTab();
  const from = session.vault.mark();
  // The demo's root tenant has a stored secret; the field stays empty.
  await clickCheckbox('Allow signing in with an identity provider');
  await clickCheckbox('Require single sign-on for those addresses');
  const clientId = await session.app.execute(
    `const label = [...document.querySelectorAll('.field > label')].find((l) => l.textContent === 'Client ID');
     const input = document.getElementById(label.htmlFor);
     input.id = 'client-id-under-test';
     return input.value;`,
  );
  await session.app.type('#client-id-under-test', '-rotated  ');
  await clickText(session.app, '.pane button', 'Save settings');
  const put = await session.vault.waitForRequest((r) => r.method === 'PUT' && r.target === '/api/v1/admin/sso-config', { from });
  const sent = JSON.parse(put.body);
  assert.equal('clientSecret' in sent, false, put.body);
  assert.deepEqual(sent, {
    clientId: `${clientId}-rotated`,
    enabled: false,
    enforce: true,
    issuer: 'https://login.microsoftonline.com/11111111-2222-3333-4444-555555555555/v2.0',
    provider: 'entra',
  });
  await waitForToast('Single sign-on settings saved');
  // The reload shows the settings as stored, with the secret still reported as set.
  await session.vault.waitForRequest((r) => r.method === 'GET' && r.target === '/api/v1/admin/sso-config', {
    from: session.vault.requests.indexOf(put) + 1,
  });
  await waitFor(async () => (await ssoChips()).join() === 'disabled', { what: 'the disabled chip' });
  const secret = await session.app.execute(
    `const input = document.querySelector('.pane input[type=password]');
     return { value: input.value, placeholder: input.placeholder };`,
  );
  assert.deepEqual(secret, { value: '', placeholder: '•••••••• (stored — leave blank to keep)' });
});

test('a generated provisioning token is shown once', { skip }, async () => {
  const from = session.vault.mark();
  await session.app.execute(
    `document.querySelector('.pane input[placeholder="Token name (e.g. Entra provisioning)"]').id = 'token-name-under-test';`,
  );
  await session.app.type('#token-name-under-test', 'Window test');
  await clickText(session.app, '.pane button', 'Generate token');
  const post = await session.vault.waitForRequest((r) => r.method === 'POST' && r.target === '/api/v1/admin/scim-tokens', {
    from,
  });
  assert.deepEqual(JSON.parse(post.body), { name: 'Window test' });
  const token = await waitFor(
    () => session.app.execute(`return document.querySelector('.pane .nokey input')?.value ?? '';`),
    { what: 'the new token' },
  );
  assert.match(token, /^zvscim_[0-9a-f]{48}$/);
  assert.deepEqual(await pageText('.pane .nokey strong'), ['Copy this token now — it is never shown again.']);
  await session.app.screenshot('identity.png');
  await waitFor(async () => (await pageText('.pane .table tbody td:first-child')).includes('Window test'),
    { what: 'the new row' });

  // WebKit refuses a clipboard write without a user's gesture (a script's
  // click) and takes one from a real click; the pane tells them apart.
  await session.app.execute(
    `const copy = [...document.querySelectorAll('.pane .nokey button')].find((b) => b.textContent === 'Copy');
     copy.id = 'copy-under-test';
     copy.click();`,
  );
  await waitForToast('Could not copy the provisioning token to the clipboard');
  assert.equal((await pageText('.toasts .toast')).includes('Provisioning token copied'), false);
  await session.app.click('#copy-under-test');
  await waitForToast('Provisioning token copied');

  await clickText(session.app, '.tabs .tab', 'Policies');
  await openIdentityTab();
  assert.deepEqual(await pageText('.pane .nokey'), []);
  const html = await session.app.execute('return document.documentElement.outerHTML;');
  assert.equal(html.includes(token), false);
  assert.equal(session.app.stderr().includes(token), false);
});
