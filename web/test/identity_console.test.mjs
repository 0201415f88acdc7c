// The Identity tab inside the built console: a load still on its way for the
// previous tenant or the previous administrator never reaches the screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { sharedBrowser, signedInAs, signedOut, toasts } from './harness.mjs';

const shared = sharedBrowser();

const tenants = [
  { id: 't-root', name: 'Root', depth: 0, active: true },
  { id: 't-sub', name: 'Sub', depth: 1, active: true },
];
const config = (issuer) => ({
  enabled: true,
  provider: 'okta',
  issuer,
  clientId: 'c',
  clientSecretSet: false,
  enforce: false,
  domains: [],
  redirectUri: 'https://vault.example.com/api/v1/auth/sso/callback',
  scimBaseUrl: 'https://vault.example.com/scim/v2/t',
});

async function openIdentity({ page, bridge, goto }) {
  bridge.on('admin_status', { value: signedInAs() });
  for (const cmd of ['list_users', 'list_shared_folders', 'list_groups', 'keyed_folders']) bridge.on(cmd, { value: [] });
  bridge.on('list_tenants', { value: tenants });
  bridge.on('list_scim_tokens', { value: [] });
  bridge.once('get_sso_config', 'hold');
  await goto();
  await page.waitForSelector('.whoami select');
  await page.locator('.tabs .tab', { hasText: 'Identity' }).click();
  return bridge.heldCall('get_sso_config');
}

test("the previous tenant's configuration never shows after a switch", () =>
  shared.withPage({}, async (session) => {
    const { page, bridge } = session;
    const stale = await openIdentity(session);
    bridge.on('set_active_tenant', { value: null });
    bridge.once('get_sso_config', { value: config('https://sub.okta.com') });
    await page.locator('.whoami select').selectOption('t-sub');
    await page.getByLabel('Issuer URL').waitFor();
    stale.resolve(config('https://root.okta.com'));
    await session.afterAnswers();
    assert.equal(await page.getByLabel('Issuer URL').inputValue(), 'https://sub.okta.com');
    assert.deepEqual(bridge.callsOf('set_active_tenant').map((c) => c.args), [{ tenantId: 't-sub' }]);
  }));

test("after sign-out the previous administrator's load shows nothing, not even its failure", () =>
  shared.withPage({}, async (session) => {
    const { page, bridge } = session;
    const stale = await openIdentity(session);
    bridge.on('admin_logout', { value: signedOut() });
    await page.locator('.whoami button', { hasText: 'Sign out' }).click();
    await page.waitForSelector('.signin-card');
    stale.reject('session expired; sign in again');
    await session.afterAnswers();
    assert.deepEqual(await toasts(page), []);
  }));
