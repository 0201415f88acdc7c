// Actions done from the keyboard alone, in each pane mounted alone with the
// scripted bridge: the focus stays on the control used while its call runs
// (refusing a second press) and never falls to the page's body afterwards,
// not even where that control goes away, and Enter in a single-line field
// does what its row's button does.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, waitForFocus } from './harness.mjs';
import { admin, folder, group, member, tenant, user, usersPaneProps } from './fixtures.mjs';
import {
  baseProps, callbacks as tenantCallbacks, dialog, openEdit, rowOf as tenantRow, tree,
} from './tenants-pane-setup.mjs';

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
const noticeCopy = (page) => page.locator('.nokey').getByRole('button', { name: 'Copy' });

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
    after: noticeCopy,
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

// Panes where the control pressed turns into another or goes away (at once,
// or with the reload after its call). Each step: a control focused and
// pressed with Enter, or clicked, after a text typed in a field; the call it
// makes; new props handed to the pane as the reload after it would; and the
// control that then has the focus.
const ana = user('u-ana', { email: 'ana@example.com' });
const ben = user('u-ben', { email: 'ben@example.com' });
const cy = user('u-cy', { email: 'cy@example.com' });
const withoutTenant = (id) => tree().filter((row) => row.id !== id);
const memberOf = (person) => member(person.id, 'read', { email: person.email });
const infra = (...people) => folder('f-infra', 'Infrastructure', people.map(memberOf));
const keysFolder = folder('f-keys', 'Keys');
const ops = (...people) => group('g-ops', 'Ops', people.map((person) => person.id));
const devGroup = group('g-dev', 'Dev');
const tokenRow = (id, name) => ({ id, name, createdAt: '2024-05-01T10:00:00Z', lastUsedAt: null });
const cardHead = (page, name) => page.locator('.cardhead', { hasText: name });
const picker = (page, placeholder) => page.getByLabel(placeholder, { exact: true });
const GROUP_PICKER = 'Add a member — search by email…';
const FOLDER_PICKER = 'Add a member as “read” — search by email…';
const usersRow = (page, email) =>
  page.locator('section.pane > table > tbody > tr').filter({ has: page.locator('td.grow').getByText(email, { exact: true }) });
const moveDialog = (page) => page.getByRole('dialog', { name: 'Move account' });
const memberRow = (page, email) => page.locator('.cardbody tbody tr', { hasText: email });
const tokenTableRow = (page, name) => page.locator('.cardbody tbody tr', { hasText: name });

const goneControls = [
  {
    name: 'Tenants: the delete button turns into Cancel and back',
    pane: 'TenantsPane', props: baseProps(), callbacks: tenantCallbacks,
    steps: [
      { press: (page) => button(page, 'Delete Public'), focus: (page) => button(tenantRow(page, 'Public'), 'Cancel') },
      { press: (page) => button(tenantRow(page, 'Public'), 'Cancel'), focus: (page) => button(page, 'Delete Public') },
    ],
  },
  // Confirm on a row, the tenant it deletes and the row whose delete button is nearest then.
  ...[['Public', 't-pub', 'Ridley family'], ['Old subsidiary', 't-old', 'Ridley family']].map(([name, id, nearest]) => ({
    name: `Tenants: Confirm on ${name} gives the focus to the row's delete button, then to ${nearest}'s`,
    pane: 'TenantsPane', props: baseProps(), callbacks: tenantCallbacks,
    script: (bridge) => bridge.on('delete_tenant', { value: null }),
    steps: [
      { press: (page) => button(page, `Delete ${name}`), focus: (page) => button(tenantRow(page, name), 'Cancel') },
      { press: (page) => button(tenantRow(page, name), 'Confirm'), focus: (page) => button(page, `Delete ${name}`) },
      { update: { tenants: withoutTenant(id) }, focus: (page) => button(page, `Delete ${nearest}`) },
    ],
  })),
  {
    name: "Tenants: Manage gives way to the managed chip, and the row's Edit takes the focus",
    pane: 'TenantsPane', props: baseProps(), callbacks: tenantCallbacks,
    steps: [
      { press: (page) => button(tenantRow(page, 'Engineering'), 'Manage'), update: { activeTenant: 't-eng' },
        focus: (page) => button(tenantRow(page, 'Engineering'), 'Edit') },
    ],
  },
  {
    name: 'Users: Suspend turns into Cancel and back, and after Confirm into Reactivate and back',
    pane: 'UsersPane', props: usersPaneProps(me, [ana, ben]),
    script: (bridge) => bridge.on('set_user_active', { value: null }),
    steps: [
      { press: (page) => button(usersRow(page, ana.email), 'Suspend'), focus: (page) => button(usersRow(page, ana.email), 'Cancel') },
      { press: (page) => button(usersRow(page, ana.email), 'Cancel'), focus: (page) => button(usersRow(page, ana.email), 'Suspend') },
      { press: (page) => button(usersRow(page, ana.email), 'Suspend'), focus: (page) => button(usersRow(page, ana.email), 'Cancel') },
      // Suspend is back once the call has answered; the reload turns it into Reactivate.
      { press: (page) => button(usersRow(page, ana.email), 'Confirm'), focus: (page) => button(usersRow(page, ana.email), 'Suspend') },
      { update: { users: [me, { ...ana, active: false }, ben] }, focus: (page) => button(usersRow(page, ana.email), 'Reactivate') },
      { press: (page) => button(usersRow(page, ana.email), 'Reactivate'), call: ['set_user_active', 2], update: { users: [me, ana, ben] },
        focus: (page) => button(usersRow(page, ana.email), 'Suspend') },
    ],
  },
  {
    name: "Users: after Move the row's Move has the focus, and once the row has gone the next row's, then the search field",
    dialog: true,
    pane: 'UsersPane', props: usersPaneProps(me, [ana, ben], { tenants: [tenant('t-root', 'Root'), tenant('t-eng', 'Engineering')] }),
    script: (bridge) => bridge.on('move_user', { value: null }),
    steps: [
      { press: (page) => button(usersRow(page, ana.email), 'Move'), focus: (page) => button(moveDialog(page), 'Close') },
      { press: (page) => button(moveDialog(page), 'Move account'), focus: (page) => button(usersRow(page, ana.email), 'Move') },
      { update: { users: [me, ben] }, focus: (page) => button(usersRow(page, ben.email), 'Move') },
      { press: (page) => button(usersRow(page, ben.email), 'Move'), focus: (page) => button(moveDialog(page), 'Close') },
      { press: (page) => button(moveDialog(page), 'Move account'), call: ['move_user', 2], update: { users: [me] },
        focus: (page) => page.getByLabel('Search email or role…') },
    ],
  },
  {
    name: "Shared folders: Revoke gives the focus to the next member's Revoke, the last one to the card's picker",
    pane: 'SharedFoldersPane', props: { folders: [infra(ana, ben)], users: [ana, ben, cy], keyedFolders: ['f-infra'] },
    script: (bridge) => bridge.on('remove_member', { value: null }),
    open: (page) => cardHead(page, 'Infrastructure').click(),
    steps: [
      { press: (page) => button(memberRow(page, ana.email), 'Revoke'), call: 'remove_member', update: { folders: [infra(ben)] },
        focus: (page) => button(memberRow(page, ben.email), 'Revoke') },
      { press: (page) => button(memberRow(page, ben.email), 'Revoke'), call: ['remove_member', 2], update: { folders: [infra()] },
        focus: (page) => picker(page, FOLDER_PICKER) },
    ],
  },
  {
    name: "Shared folders: Delete folder turns into its confirmation and back; deleting gives the focus to the next card's head, the last one to the name field",
    pane: 'SharedFoldersPane', props: { folders: [infra(), keysFolder], users: [], keyedFolders: ['f-infra', 'f-keys'] },
    script: (bridge) => bridge.on('delete_shared_folder', { value: null }),
    open: (page) => cardHead(page, 'Infrastructure').click(),
    steps: [
      { press: (page) => button(page, 'Delete folder'), focus: (page) => button(page, 'Cancel') },
      { press: (page) => button(page, 'Cancel'), focus: (page) => button(page, 'Delete folder') },
      { press: (page) => button(page, 'Delete folder'), focus: (page) => button(page, 'Cancel') },
      { press: (page) => button(page, 'Delete permanently'), call: 'delete_shared_folder', update: { folders: [keysFolder] },
        focus: (page) => cardHead(page, 'Keys') },
      { press: (page) => cardHead(page, 'Keys'), focus: (page) => cardHead(page, 'Keys') },
      { press: (page) => button(page, 'Delete folder'), focus: (page) => button(page, 'Cancel') },
      { press: (page) => button(page, 'Delete permanently'), call: ['delete_shared_folder', 2], update: { folders: [] },
        focus: (page) => page.getByLabel('New folder name') },
    ],
  },
  {
    name: "Shared folders: a member picked with the mouse leaves the focus in the picker",
    pane: 'SharedFoldersPane', props: { folders: [infra()], users: [ana], keyedFolders: ['f-infra'] },
    script: (bridge) => bridge.on('set_member', { value: null }),
    open: (page) => cardHead(page, 'Infrastructure').click(),
    steps: [
      { type: [(page) => picker(page, FOLDER_PICKER), 'ana'], click: (page) => page.getByRole('option', { name: ana.email }),
        call: 'set_member', focus: (page) => picker(page, FOLDER_PICKER) },
    ],
  },
  {
    name: "Groups: a member's ✕ gives the focus to the next member's, the last one to the picker",
    pane: 'GroupsPane', props: { groups: [ops(ana, ben)], users: [ana, ben, cy] },
    script: (bridge) => bridge.on('set_group_member', { value: null }),
    open: (page) => cardHead(page, 'Ops').click(),
    steps: [
      { press: (page) => button(page, `Remove ${ana.email}`), call: 'set_group_member', update: { groups: [ops(ben)] },
        focus: (page) => button(page, `Remove ${ben.email}`) },
      { press: (page) => button(page, `Remove ${ben.email}`), call: ['set_group_member', 2], update: { groups: [ops()] },
        focus: (page) => picker(page, GROUP_PICKER) },
      // A member picked with the mouse: the picker keeps the focus.
      { type: [(page) => picker(page, GROUP_PICKER), 'cy'], click: (page) => page.getByRole('option', { name: cy.email }),
        call: ['set_group_member', 3], focus: (page) => picker(page, GROUP_PICKER) },
    ],
  },
  {
    name: "Groups: Delete group gives the focus to the next card's head, the last one to the name field",
    pane: 'GroupsPane', props: { groups: [ops(), devGroup], users: [] },
    script: (bridge) => bridge.on('delete_group', { value: null }),
    open: (page) => cardHead(page, 'Ops').click(),
    steps: [
      { press: (page) => button(page, 'Delete group'), call: 'delete_group', update: { groups: [devGroup] },
        focus: (page) => cardHead(page, 'Dev') },
      { press: (page) => cardHead(page, 'Dev'), focus: (page) => cardHead(page, 'Dev') },
      { press: (page) => button(page, 'Delete group'), call: ['delete_group', 2], update: { groups: [] },
        focus: (page) => page.getByLabel('New group name') },
    ],
  },
  {
    name: "Identity: Revoke gives the focus to the next token's Revoke, the last one to the token name",
    pane: 'IdentityPane', props: {},
    script: (bridge) => bridge.on('get_sso_config', { value: ssoConfig }).on('delete_scim_token', { value: null })
      .once('list_scim_tokens', { value: [tokenRow('k-1', 'HR'), tokenRow('k-2', 'Payroll')] })
      .once('list_scim_tokens', { value: [tokenRow('k-2', 'Payroll')] })
      .on('list_scim_tokens', { value: [] }),
    steps: [
      { press: (page) => button(tokenTableRow(page, 'HR'), 'Revoke'), focus: (page) => button(tokenTableRow(page, 'Payroll'), 'Revoke') },
      { press: (page) => button(tokenTableRow(page, 'Payroll'), 'Revoke'), focus: tokenName },
    ],
  },
  {
    name: "Identity: the new token's Done gives the focus to Generate token, or to the name it waits for",
    pane: 'IdentityPane', props: {},
    script: (bridge) => bridge.on('get_sso_config', { value: ssoConfig }).on('list_scim_tokens', { value: [] })
      .on('create_scim_token', { value: { id: 'k-1', name: 'HR', token: 'zvscim_1' } }),
    steps: [
      { type: [tokenName, 'HR'], press: (page) => button(page, 'Generate token'), focus: noticeCopy },
      { press: (page) => button(page, 'Done'), focus: tokenName },
      { type: [tokenName, 'HR'], press: (page) => button(page, 'Generate token'), focus: noticeCopy },
      { type: [tokenName, 'Payroll'], press: (page) => button(page, 'Done'), focus: (page) => button(page, 'Generate token') },
    ],
  },
];

// Runs the steps of entry, pressing each control with Enter or, byMouse,
// clicking it; a focus moved for a click is drawn without the ring, as the
// focus a click gives a button is.
const runSteps = (entry, byMouse) =>
  shared.withPane(entry.pane, entry.props, { callbacks: entry.callbacks, script: entry.script }, async ({ page, bridge, pane }) => {
    await page.locator('h2').waitFor();
    await entry.open?.(page);
    for (const [at, step] of entry.steps.entries()) {
      if (step.type) await step.type[0](page).fill(step.type[1]);
      if (step.press && byMouse) await step.press(page).click();
      else if (step.press) {
        await step.press(page).focus();
        await page.keyboard.press('Enter');
      }
      if (step.click) await step.click(page).click();
      if (step.call) await bridge.waitForCall(...[step.call].flat());
      if (step.update) await pane.update(step.update);
      const expected = step.focus(page);
      await waitForFocus(page, expected, `after step ${at + 1}, the control expected`);
      // Text fields show that they have the focus whatever moved it there.
      const ring = (node) => node.matches('button, [role="button"]') && node.matches(':focus-visible');
      if (byMouse) assert.equal(await expected.evaluate(ring), false, `the ring after step ${at + 1}`);
    }
  });

describe('the focus where the control used goes away', () => {
  for (const entry of goneControls) test(entry.name, () => runSteps(entry, false));
  // Where no dialog takes the focus on the way: a dialog draws its own.
  for (const entry of goneControls.filter((candidate) => !candidate.dialog)) {
    test(`with the mouse, ${entry.name}`, () => runSteps(entry, true));
  }

  // Done follows the focus to Generate token or the name field; the keys
  // typed next start another action. Its answer empties the name while
  // Generate token still has the focus: that is no longer Done's to follow,
  // and the new token's Copy takes the focus once the list is read again.
  test("a key pressed ends the following of the action before: the second token's Copy takes the focus", () =>
    shared.withPane('IdentityPane', {}, {
      script: (bridge) => bridge.on('get_sso_config', { value: ssoConfig })
        .once('list_scim_tokens', { value: [] })
        .once('list_scim_tokens', { value: [tokenRow('k-1', 'HR')] })
        .on('list_scim_tokens', 'hold')
        .on('create_scim_token', ({ name }) => ({ value: { id: `k-${name}`, name, token: `zvscim_${name}` } })),
    }, async ({ page, bridge }) => {
      await tokenName(page).focus();
      await page.keyboard.type('HR');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await waitForFocus(page, noticeCopy(page), 'the first token\'s Copy');
      await button(page, 'Done').focus();
      await page.keyboard.press('Enter');
      await waitForFocus(page, tokenName(page), 'the name field after Done');
      await page.keyboard.type('Payroll');
      await page.keyboard.press('Tab');
      await waitForFocus(page, button(page, 'Generate token'), 'Generate token');
      await page.keyboard.press('Enter');
      const reload = await bridge.heldCall('list_scim_tokens', 3);
      await noticeCopy(page).waitFor();
      reload.resolve([tokenRow('k-1', 'HR'), tokenRow('k-2', 'Payroll')]);
      await waitForFocus(page, noticeCopy(page), 'the second token\'s Copy');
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
