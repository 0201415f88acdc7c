// Actions done from the keyboard alone, in each pane mounted alone with the
// scripted bridge: the focus stays on the control used while its call runs
// (refusing a second press) and never falls to the page's body afterwards,
// and Enter in a single-line field does what its row's button does.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, waitForFocus } from './harness.mjs';
import { admin, folder, user, usersPaneProps } from './fixtures.mjs';
import { baseProps, callbacks as tenantCallbacks, dialog, openEdit } from './tenants-pane-setup.mjs';

const shared = sharedPaneBrowser();

const me = admin('u-me', { email: 'admin@example.com', role: 'root_admin' });
const jo = user('u-jo', { email: 'jo@example.com', pendingDevices: 2 });
const usersProps = usersPaneProps(me, [jo], { recoveryAdminId: me.id });
const ssoConfig = {
  enabled: true, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa1', clientSecretSet: true,
  enforce: false, domains: [], redirectUri: 'https://vault.example.com/cb', scimBaseUrl: 'https://vault.example.com/scim',
};
const policies = { minMasterPasswordLength: 12, generatorMinLength: 20, maxAutoLockMinutes: 15, sharedFolderCreation: 'admins' };
// n audit events, newest first.
const events = (n, from = 0) =>
  Array.from({ length: n }, (_, k) => ({
    id: `e${from + k}`, createdAt: new Date(Date.UTC(2024, 4, 1) - (from + k) * 60000).toISOString(),
    actorEmail: 'a@example.com', action: 'user.login', targetName: '', detail: '', ip: '',
  }));

const button = (page, name) => page.getByRole('button', { name, exact: true });
const tokenName = (page) => page.getByPlaceholder('Token name (e.g. Entra provisioning)');

const panes = {
  tenants: { pane: 'TenantsPane', props: baseProps(), callbacks: tenantCallbacks },
  folders: { pane: 'SharedFoldersPane', props: { folders: [folder('f-1', 'Infra')], users: [], keyedFolders: ['f-1'] } },
  groups: { pane: 'GroupsPane', props: { groups: [], users: [] } },
  users: { pane: 'UsersPane', props: usersProps },
  policies: { pane: 'PoliciesPane', props: {}, script: (b) => b.on('get_policies', { value: policies }) },
  identity: {
    pane: 'IdentityPane',
    props: {},
    script: (b) => b.on('get_sso_config', { value: ssoConfig }).on('list_scim_tokens', { value: [] }),
  },
  activity: { pane: 'ActivityPane', props: {}, script: (b) => b.once('list_audit', { value: events(100) }) },
};

// Mounts one of the panes above once its content is in; `script` adds to its own.
function withPane(key, fn, script) {
  const { pane, props, callbacks, script: own } = panes[key];
  return shared.withPane(pane, props, {
    callbacks,
    script: (bridge) => {
      own?.(bridge);
      script?.(bridge);
    },
  }, async (session) => {
    await session.page.locator('h2').waitFor();
    return fn(session);
  });
}

// Each action: its pane, what is typed first, the button pressed with
// Enter, the call it makes (held until checked), its answer, and the
// control that has the focus once it has answered.
const actions = [
  {
    name: 'Create tenant', pane: 'tenants', fill: [(page) => page.getByLabel('New tenant name'), 'Acme'],
    cmd: 'create_tenant', answer: 't-new', after: (page) => page.getByLabel('New tenant name'),
  },
  {
    name: 'Create', pane: 'folders', fill: [(page) => page.getByLabel('New folder name'), 'Keys'],
    cmd: 'create_shared_folder', answer: 'f-new', after: (page) => page.getByLabel('New folder name'),
  },
  {
    name: 'Create', pane: 'groups', fill: [(page) => page.getByLabel('New group name'), 'Ops'],
    cmd: 'create_group', answer: 'g-new', after: (page) => page.getByLabel('New group name'),
  },
  {
    name: 'Generate token', pane: 'identity', fill: [tokenName, 'HR'],
    cmd: 'create_scim_token', answer: { id: 'k-1', name: 'HR', token: 'zvscim_1' },
    // The new token's notice: copying it is what comes next.
    after: (page) => page.locator('.nokey').getByRole('button', { name: 'Copy' }),
  },
  { name: 'Save policies', busy: 'Saving…', pane: 'policies', cmd: 'set_policies' },
  { name: 'Save settings', busy: 'Saving…', pane: 'identity', cmd: 'set_sso_config' },
  { name: 'Load older', busy: 'Loading…', pane: 'activity', cmd: 'list_audit', answer: events(100, 100) },
  {
    name: 'Load older', busy: 'Loading…', pane: 'activity', cmd: 'list_audit', answer: events(3, 100),
    // The end of the log: the button goes, the search field is the control nearest to it.
    after: (page) => page.getByLabel('Search actor or target…'),
  },
  { name: 'Recover', busy: 'Unsealing…', pane: 'users', cmd: 'issue_recovery_code', error: 'this account has not escrowed a recovery key' },
];

describe('the focus after an action', () => {
  for (const action of actions) {
    const outcome = action.error ? 'fails' : action.after ? 'answers' : 'answers and stays';
    test(`${action.pane}: "${action.name}" keeps the focus while it runs, refuses a second press, and ${outcome}`, () =>
      withPane(action.pane, async ({ page, bridge }) => {
        bridge.on(action.cmd, 'hold');
        if (action.fill) await action.fill[0](page).fill(action.fill[1]);
        const control = button(page, action.name);
        await control.focus();
        await page.keyboard.press('Enter');
        const n = action.cmd === 'list_audit' ? 2 : 1;
        const held = await bridge.heldCall(action.cmd, n);
        const busy = action.busy ? button(page, action.busy) : control;
        await waitForFocus(page, busy, `"${action.busy ?? action.name}" while its call runs`);
        assert.equal(await busy.getAttribute('aria-disabled'), 'true');
        await page.keyboard.press('Enter');
        await page.keyboard.press(' ');
        if (action.error) held.reject(action.error);
        else held.resolve(action.answer ?? null);
        await page.waitForFunction(() => !document.querySelector('[aria-disabled="true"]'));
        await waitForFocus(page, action.after ? action.after(page) : control, 'the control after the answer');
        assert.equal(bridge.callsOf(action.cmd).length, n, 'one call for the three presses');
      }));
  }

  test('Devices: each Approve passes the focus to the next device waiting, the last to the close button', () =>
    withPane('users', async ({ page, bridge }) => {
      const listed = (approved) => ({
        value: [
          { id: 'd-1', name: 'Laptop', approved: approved >= 1 },
          { id: 'd-2', name: 'Phone', approved: approved >= 2 },
        ],
      });
      bridge.once('list_user_devices', listed(0)).once('list_user_devices', listed(1)).once('list_user_devices', listed(2));
      bridge.on('approve_user_device', { value: null });
      await button(page, 'Devices (2 waiting)').click();
      const devices = page.getByRole('dialog', { name: 'Devices' });
      const approveOf = (name) => devices.locator('tr', { hasText: name }).getByRole('button', { name: 'Approve' });
      await approveOf('Laptop').focus();
      await page.keyboard.press('Enter');
      await waitForFocus(page, approveOf('Phone'), "the next device's Approve");
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('[role="dialog"] button:not(.iconclose)'));
      await waitForFocus(page, devices.getByRole('button', { name: 'Close' }), 'the close button');
      assert.equal(bridge.callsOf('approve_user_device').length, 2);
    }));

  test("the search box's clear button answers Enter and gives the focus back to the field", () =>
    withPane('activity', async ({ page }) => {
      const search = page.getByLabel('Search actor or target…');
      await search.fill('a@');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      assert.equal(await search.inputValue(), '');
      await waitForFocus(page, search, 'the search field');
    }));
});

describe('Enter in a single-line field', () => {
  // Each: the pane, how the field is reached and filled, the call Enter
  // makes and its arguments, and whether the button stays pressable while
  // that runs (Save changes does: a second Enter saves again, as a second
  // press does).
  const fields = [
    {
      name: 'New tenant name', pane: 'tenants', field: (page) => page.getByLabel('New tenant name'), text: 'Acme',
      cmd: 'create_tenant', args: { name: 'Acme', parentId: 't-root' },
    },
    {
      name: 'the Name of Edit organisation', pane: 'tenants', open: (page) => openEdit(page, 'Engineering'),
      field: (page) => dialog(page).getByLabel('Name', { exact: true }), text: 'R&D',
      cmd: 'update_tenant', args: { tenantId: 't-eng', name: 'R&D', active: null }, pressable: true,
    },
    {
      name: 'the Email domains of Edit organisation', pane: 'tenants', open: (page) => openEdit(page, 'Engineering'),
      field: (page) => dialog(page).getByLabel('Email domains'), text: 'eng.example',
      cmd: 'set_tenant_domains', args: { tenantId: 't-eng', domains: ['eng.example'] }, pressable: true,
    },
    {
      name: 'a policy', pane: 'policies', field: (page) => page.getByLabel('Minimum master password length'), text: '14',
      cmd: 'set_policies', args: { policies: { ...policies, minMasterPasswordLength: 14 } },
    },
    {
      name: 'the Client ID', pane: 'identity', field: (page) => page.getByLabel('Client ID'), text: '0oa2',
      cmd: 'set_sso_config',
      args: { config: { enabled: true, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa2', enforce: false } },
    },
    {
      name: 'the token name', pane: 'identity', field: tokenName,
      text: 'HR', cmd: 'create_scim_token', args: { name: 'HR' },
    },
  ];
  for (const entry of fields) {
    test(`in ${entry.name} does what its row's button does${entry.pressable ? '' : ', once while that runs'}`, () =>
      withPane(entry.pane, async ({ page, bridge }) => {
        bridge.on(entry.cmd, 'hold');
        await entry.open?.(page);
        const field = entry.field(page);
        await field.fill(entry.text);
        await field.press('Enter');
        const held = await bridge.heldCall(entry.cmd);
        assert.deepEqual(held.call.args, entry.args);
        await waitForFocus(page, field, 'the field');
        if (entry.pressable) return;
        await field.press('Enter');
        held.resolve(null);
        await page.waitForFunction(() => !document.querySelector('[aria-disabled="true"]'));
        assert.equal(bridge.callsOf(entry.cmd).length, 1);
      }));
  }

  // Fields whose button is disabled for their text: Enter sends nothing.
  const blanks = [
    ['New tenant name', (page) => page.getByLabel('New tenant name'), 'tenants', 'create_tenant', 'Acme'],
    ['the token name', tokenName, 'identity', 'create_scim_token', 'HR'],
  ];
  for (const [label, fieldOf, pane, cmd, name] of blanks) {
    test(`in ${label} holding blanks only does nothing`, () =>
      withPane(pane, async ({ page, bridge }) => {
        bridge.on(cmd, { value: null });
        const field = fieldOf(page);
        await field.fill('   ');
        await field.press('Enter');
        // A name then goes: once it is in, the blank Enter would have been too.
        await field.fill(name);
        await field.press('Enter');
        await bridge.waitForCall(cmd);
        assert.equal(bridge.callsOf(cmd).length, 1);
        assert.equal(bridge.callsOf(cmd)[0].args.name, name);
      }));
  }
});
