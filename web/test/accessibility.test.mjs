// axe-core on every screen of the built page, each showing data: the
// sign-in card, the seven tabs, the dialogs, an open folder card and the
// confirmations. Any serious or critical problem fails, contrast included,
// judged at both ends of every gradient (see accessibility.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { accessibilityProblems } from './accessibility.mjs';
import { sharedBrowser, signedInAs, signedOut } from './harness.mjs';
import { admin, folder, group, member, scimToken, ssoConfig, user } from './fixtures.mjs';
import { tree } from './tenants-pane-setup.mjs';

const shared = sharedBrowser();

const me = admin('u-admin', { email: 'admin@demo.example', role: 'root_admin' });
// More than a page of users, with every state a row can show.
const users = [
  me,
  admin('u-priya', { email: 'priya.nair@demo.example' }),
  user('u-jonas', { email: 'jonas.berg@demo.example', pendingDevices: 2 }),
  user('u-amara', { email: 'amara.okafor@demo.example', pendingDevices: 1,
    permissions: { users: { create: false, read: true, update: true, delete: false } } }),
  user('u-lee', { email: 'lee.chen@demo.example', hasKeys: false }),
  user('u-maria', { email: 'maria.rossi@demo.example', active: false }),
  admin('u-dev', { email: 'dev.lead@demo.example', role: 'tenant_admin' }),
  ...Array.from({ length: 8 }, (_, i) => user(`u-${i}`, { email: `member${i + 1}@demo.example` })),
];
const folders = [
  folder('f-infra', 'Infrastructure', [member('u-admin', 'manage'), member('u-jonas', 'write'), member('u-lee', 'read')],
    { itemCount: 14, updatedAt: '2024-05-01T10:00:00.000Z' }),
  folder('f-mkt', 'Marketing accounts', [member('u-amara', 'write')], { itemCount: 6, updatedAt: '2024-04-20T08:30:00.000Z' }),
  folder('f-fin', 'Finance', [], { itemCount: 0, updatedAt: '2024-03-02T16:00:00.000Z' }),
];
const groups = [
  group('g-sec', 'Security team', ['u-admin', 'u-priya']),
  group('g-sup', 'Support', ['u-jonas', 'u-amara', 'u-lee']),
];
const tenants = tree().map((row) => (row.id === 't-root' ? { ...row, recoveryAdminId: 'u-admin' } : row));
const NOON = Date.UTC(2024, 4, 1, 12);
const auditEvents = ['user.login', 'secret.reveal', 'folder.member.add', 'user.suspend', 'group.create'].map((action, i) => ({
  id: `evt-${i}`,
  createdAt: new Date(NOON - i * 3600000).toISOString(),
  actorEmail: i === 2 ? '' : `person${i}@demo.example`,
  action,
  targetName: i === 4 ? '' : 'Infrastructure',
  detail: i % 2 ? 'password' : '',
  ip: '203.0.113.9',
}));

function answerConsole(bridge) {
  bridge.on('admin_status', { value: signedInAs({ email: me.email, userId: me.id }) });
  bridge.on('list_users', { value: users });
  bridge.on('list_shared_folders', { value: folders });
  bridge.on('list_groups', { value: groups });
  bridge.on('keyed_folders', { value: ['f-infra', 'f-fin'] });
  bridge.on('list_tenants', { value: tenants });
  bridge.on('get_sso_config', { value: ssoConfig() });
  bridge.on('list_scim_tokens', { value: [scimToken('k1', 'Entra provisioning')] });
  bridge.on('get_policies', {
    value: { generatorMinLength: 20, maxAutoLockMinutes: 15, minMasterPasswordLength: 12, sharedFolderCreation: 'admins' },
  });
  bridge.on('list_audit', { value: auditEvents });
  bridge.on('list_user_devices', { value: [{ id: 'd-1', name: 'Phone', approved: false }, { id: 'd-2', name: 'Laptop', approved: true }] });
  bridge.on('issue_recovery_code', { value: 'ABCDE-FGHIJ-KLMNO-PQRST' });
}

const tabNamed = (page, name) => page.getByRole('tab', { name, exact: true });
const userRow = (page, email) =>
  page.locator('section.pane > table > tbody > tr').filter({ has: page.locator('td.grow').getByText(email, { exact: true }) });
const dialogOpenedBy = (title, tab, opener) => async (page) => {
  await tabNamed(page, tab).click();
  await opener(page).click();
  await page.getByRole('dialog', { name: title }).waitFor();
};
const closeDialog = async (page) => {
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
};
const search = (page) => page.getByPlaceholder('Search email or role…');

// The places, in groups that one console page visits in turn: how to get
// to each from where the one before left the page, and how to leave it for
// the next where that matters.
const placeGroups = {
  'the seven tabs': [
    ['Tenants', async (page) => {
      await tabNamed(page, 'Tenants').click();
      await page.getByRole('heading', { name: 'Tenants' }).waitFor();
    }],
    ['Shared folders', async (page) => {
      await tabNamed(page, 'Shared folders').click();
      await page.locator('.cardhead').first().waitFor();
    }],
    // A search that some rows do not match, so the pager shows its dimmed total.
    ['Users, searched', async (page) => {
      await tabNamed(page, 'Users').click();
      await search(page).fill('member');
      await page.locator('.pagerdim').waitFor();
    }],
    ['Groups', async (page) => {
      await tabNamed(page, 'Groups').click();
      await page.locator('.cardhead').first().waitFor();
    }],
    ['Identity', async (page) => {
      await tabNamed(page, 'Identity').click();
      await page.getByRole('heading', { name: 'Identity' }).waitFor();
      await page.locator('.table tbody tr').first().waitFor();
    }],
    ['Policies', async (page) => {
      await tabNamed(page, 'Policies').click();
      await page.locator('.policyrow .hint').first().waitFor();
    }],
    ['Activity', async (page) => {
      await tabNamed(page, 'Activity').click();
      await page.locator('.table tbody tr').first().waitFor();
    }],
  ],
  'the dialogs': [
    ['Edit organisation', dialogOpenedBy('Edit organisation', 'Tenants', (page) =>
      page.locator('tbody tr', { has: page.locator('strong', { hasText: /^Engineering$/ }) }).getByRole('button', { name: 'Edit' })),
    closeDialog],
    ['Delegated permissions', dialogOpenedBy('Delegated permissions', 'Users', (page) =>
      userRow(page, 'amara.okafor@demo.example').getByRole('button', { name: /^Permissions/ })), closeDialog],
    ['Devices', dialogOpenedBy('Devices', 'Users', (page) =>
      userRow(page, 'jonas.berg@demo.example').getByRole('button', { name: /^Devices/ })), closeDialog],
    ['Move account', dialogOpenedBy('Move account', 'Users', (page) =>
      userRow(page, 'jonas.berg@demo.example').getByRole('button', { name: 'Move', exact: true })), closeDialog],
    ['Recovery code issued', dialogOpenedBy('Recovery code issued', 'Users', (page) =>
      userRow(page, 'jonas.berg@demo.example').getByRole('button', { name: 'Recover', exact: true })), closeDialog],
  ],
  'an open folder card and the confirmations': [
    // With the member picker showing its matches, the current one marked.
    ['an open folder card', async (page) => {
      await tabNamed(page, 'Shared folders').click();
      await page.locator('.cardhead', { hasText: 'Infrastructure' }).click();
      await page.locator('.cardbody .userpicker input').fill('ma');
      await page.locator('.userpicker-opt').first().waitFor();
      await page.keyboard.press('ArrowDown');
      await page.locator('.userpicker-opt.current').waitFor();
    }],
    ['the Delete folder confirmation', async (page) => {
      await page.getByRole('button', { name: 'Delete folder' }).click();
      await page.getByRole('button', { name: 'Cancel' }).waitFor();
    }],
    // The pointer left on a suspended account's row, whose texts are dimmed over the row's tint.
    ['the Suspend confirmation', async (page) => {
      await tabNamed(page, 'Users').click();
      await userRow(page, 'jonas.berg@demo.example').getByRole('button', { name: 'Suspend' }).click();
      await userRow(page, 'jonas.berg@demo.example').getByRole('button', { name: 'Confirm' }).waitFor();
      await userRow(page, 'maria.rossi@demo.example').locator('td.grow').hover();
    }],
  ],
};

// Axe checks only what is in view: a window tall enough that no pane scrolls.
const TALL = { viewport: { width: 1450, height: 2000 } };

const assertNone = (problems) => assert.equal(problems.length, 0, problems.join('\n'));

describe('no serious or critical accessibility problem', () => {
  test('the sign-in card, with the single sign-on offer and an error', () =>
    shared.withPage(TALL, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', { value: signedOut('https://vault.example.com') });
      bridge.on('admin_sso_availability', { value: { enabled: true, required: false, provider: 'entra' } });
      bridge.on('admin_login', { error: 'wrong email or master password' });
      await goto();
      await page.getByLabel('Admin email', { exact: true }).fill(me.email);
      await page.locator('.ssobtn').waitFor();
      await page.getByLabel('Master password', { exact: true }).fill('not it');
      await page.locator('.signin-card button[type=submit]').click();
      await page.locator('.signin-card .error').waitFor();
      assertNone(await accessibilityProblems(page));
    }));

  for (const [title, places] of Object.entries(placeGroups)) {
    test(title, () =>
      shared.withPage(TALL, async ({ page, bridge, goto }) => {
        answerConsole(bridge);
        await goto();
        await page.locator('.whoami select').waitFor();
        const problems = [];
        for (const [name, reach, leave] of places) {
          await reach(page);
          problems.push(...(await accessibilityProblems(page)).map((problem) => `${name}: ${problem}`));
          await leave?.(page);
        }
        assertNone(problems);
      }));
  }
});
