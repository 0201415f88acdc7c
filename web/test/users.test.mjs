// The Users pane and its dialogs in a real browser, mounted alone with the
// scripted bridge: each action's command, arguments, toast and reload.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForToast } from './harness.mjs';
import { admin, folder, manyUsers, member, tenant, user } from './fixtures.mjs';

const shared = sharedPaneBrowser();

const me = admin('u-me', { email: 'admin@example.com', role: 'root_admin' });
const jo = user('u-jo', { email: 'jo@example.com', pendingDevices: 1 });
const kim = admin('u-kim', { email: 'kim@example.com' });
const sue = user('u-sue', { email: 'sue@example.com', active: false });
const tenants = [
  tenant('t-root', 'Root'),
  tenant('t-eng', 'Engineering'),
  tenant('t-pub', 'Public', { kind: 'public' }),
  tenant('t-fam', 'Ridley', { kind: 'family' }),
];

const props = (overrides = {}) => ({
  users: [me, jo, kim, sue],
  folders: [],
  tenants,
  activeTenant: 't-root',
  currentEmail: me.email,
  currentUserId: me.id,
  actorRole: 'root_admin',
  recoveryAdminId: me.id,
  ...overrides,
});

const withUsers = (overrides, fn, options = {}) => shared.withPane('UsersPane', props(overrides), options, fn);

const listRows = (page) => page.locator('section.pane > table > tbody > tr');
const rowOf = (page, email) =>
  listRows(page).filter({ has: page.locator('td.grow').getByText(email, { exact: true }) });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const controlsOf = (page, email) => rowOf(page, email).locator('td:last-child > div > *').allTextContents();
const argsOf = (bridge, cmd) => bridge.callsOf(cmd).map((call) => call.argsJson);
const reloads = async (pane) => (await pane.events('onChanged')).length;

async function openMove(page, email, destination) {
  await button(rowOf(page, email), 'Move').click();
  if (destination) await page.getByLabel('Destination tenant').selectOption({ label: destination });
}

async function tickAndSave(page, email, boxes) {
  await rowOf(page, email).getByRole('button', { name: /^Permissions/ }).click();
  for (const box of boxes) await page.getByLabel(box, { exact: true }).click();
  await button(page, 'Save permissions').click();
}

describe('pane actions', () => {
  // Each: the trigger, the command with its exact arguments, the toast for a
  // success, and what stays on screen after a failure.
  const actions = [
    {
      name: 'a new role',
      cmd: 'set_user_role',
      trigger: (page) => page.getByLabel('Role of jo@example.com').selectOption('admin'),
      args: '{"userId":"u-jo","role":"admin"}',
      toast: 'jo@example.com is now Admin',
      after: async (page) => assert.equal(await page.getByLabel('Role of jo@example.com').inputValue(), 'user'),
    },
    {
      name: 'Suspend, then Confirm',
      cmd: 'set_user_active',
      trigger: async (page) => {
        await button(rowOf(page, 'jo@example.com'), 'Suspend').click();
        await button(rowOf(page, 'jo@example.com'), 'Confirm').click();
      },
      args: '{"userId":"u-jo","active":false}',
      toast: 'Suspended jo@example.com',
      after: async (page, ok) =>
        assert.deepEqual(
          (await controlsOf(page, 'jo@example.com')).slice(-2),
          ok ? ['Move', 'Suspend'] : ['Cancel', 'Confirm'],
        ),
    },
    {
      name: 'Reactivate',
      cmd: 'set_user_active',
      trigger: (page) => button(rowOf(page, 'sue@example.com'), 'Reactivate').click(),
      args: '{"userId":"u-sue","active":true}',
      toast: 'Reactivated sue@example.com',
      after: async (page) => assert.equal(await button(rowOf(page, 'sue@example.com'), 'Reactivate').count(), 1),
    },
    {
      name: 'Move account',
      cmd: 'move_user',
      trigger: async (page) => {
        await openMove(page, 'jo@example.com', 'Public (Public)');
        await button(page, 'Move account').click();
      },
      args: '{"userId":"u-jo","targetTenantId":"t-pub"}',
      toast: 'Moved jo@example.com to Public',
      after: async (page, ok) => {
        assert.equal(await page.getByRole('dialog', { name: 'Move account' }).count(), ok ? 0 : 1);
        if (!ok) assert.equal(await page.getByLabel('Destination tenant').inputValue(), 't-pub');
      },
    },
    {
      name: 'Save permissions',
      cmd: 'set_user_permissions',
      trigger: (page) => tickAndSave(page, 'jo@example.com', ['folders read']),
      args: '{"userId":"u-jo","permissions":{"folders":{"read":true},"users":{},"groups":{}}}',
      toast: 'Permissions updated for jo@example.com',
      after: async (page, ok) => {
        assert.equal(await page.getByRole('dialog', { name: 'Delegated permissions' }).count(), ok ? 0 : 1);
        if (!ok) assert.equal(await page.getByLabel('folders read', { exact: true }).isChecked(), true);
      },
    },
  ];

  for (const action of actions) {
    test(`${action.name}: success toasts and reloads`, () =>
      withUsers({}, async ({ page, bridge, pane }) => {
        bridge.on(action.cmd, { value: null });
        await action.trigger(page);
        await waitForToast(page, action.toast);
        assert.deepEqual(argsOf(bridge, action.cmd), [action.args]);
        assert.equal(await reloads(pane), 1);
        await action.after(page, true);
      }));

    test(`${action.name}: a failure shows the text unchanged and does not reload`, () =>
      withUsers({}, async ({ page, bridge, pane }) => {
        bridge.on(action.cmd, { error: 'HTTP 403: {"error":"not yours"}' });
        await action.trigger(page);
        await waitForToast(page, 'HTTP 403: {"error":"not yours"}', 'error');
        assert.deepEqual(argsOf(bridge, action.cmd), [action.args]);
        assert.equal(await reloads(pane), 0);
        assert.deepEqual(await toasts(page), [{ text: 'HTTP 403: {"error":"not yours"}', kind: 'error' }]);
        await action.after(page, false);
      }));
  }

  test('Cancel ends the confirmation without a call; Suspend on another row moves it there', () =>
    withUsers({}, async ({ page, bridge }) => {
      await button(rowOf(page, 'jo@example.com'), 'Suspend').click();
      await button(rowOf(page, 'kim@example.com'), 'Suspend').click();
      assert.equal(await button(rowOf(page, 'jo@example.com'), 'Confirm').count(), 0);
      await button(rowOf(page, 'kim@example.com'), 'Cancel').click();
      assert.equal(await button(rowOf(page, 'kim@example.com'), 'Suspend').count(), 1);
      assert.deepEqual(bridge.calls, []);
    }));

  test('a destination gone from the tenant list is still sent, and the toast names another tenant', () =>
    withUsers({}, async ({ page, bridge, pane }) => {
      bridge.on('move_user', { value: null });
      await openMove(page, 'jo@example.com');
      await pane.update({ tenants: [tenants[0], tenants[2]] });
      await button(page, 'Move account').click();
      await waitForToast(page, 'Moved jo@example.com to another tenant');
      assert.deepEqual(argsOf(bridge, 'move_user'), ['{"userId":"u-jo","targetTenantId":"t-eng"}']);
    }));

  test('the Move dialog offers the other tenants with their kinds and shows the account', () =>
    withUsers({}, async ({ page }) => {
      await openMove(page, 'jo@example.com');
      const options = await textOf(page, '.dialog select option');
      assert.deepEqual(options, ['Engineering', 'Public (Public)', 'Ridley (family)']);
      assert.equal(await page.getByLabel('Destination tenant').inputValue(), 't-eng');
      assert.deepEqual(await textOf(page, '.subject dd'), ['jo@example.com', 'User', 'active', 'ready']);
      await button(page, 'Cancel').click();
      assert.equal(await page.getByRole('dialog').count(), 0);
    }));
});

describe('devices and recovery', () => {
  const laptop = { id: 'd-1', name: 'Laptop', approved: true };
  const phone = { id: 'd-2', name: 'Phone', approved: false };

  test('Devices opens the list without a reload; Approve toasts and fetches it again', () =>
    withUsers({}, async ({ page, bridge, pane }) => {
      bridge.once('list_user_devices', { value: [laptop, phone] });
      bridge.once('list_user_devices', { value: [laptop, { ...phone, approved: true }] });
      bridge.on('approve_user_device', { value: null });
      await button(rowOf(page, 'jo@example.com'), 'Devices (1 waiting)').click();
      const dialog = page.getByRole('dialog', { name: 'Devices' });
      await dialog.waitFor();
      assert.deepEqual(await textOf(page, '.dialog td.grow'), ['Laptop', 'Phone']);
      assert.deepEqual(await textOf(page, '.subject dt'), [
        'Account', 'Role', 'Status', 'Sharing key', 'Enrolled', 'Awaiting approval',
      ]);
      assert.deepEqual((await textOf(page, '.subject dd')).slice(-2), ['2', '1']);
      await button(dialog, 'Approve').click();
      await waitForToast(page, 'Device approved — their vault will open on it shortly');
      await bridge.waitForCall('list_user_devices', 2);
      await page.waitForFunction(() => document.querySelectorAll('.dialogbody .chip.ok').length === 2);
      assert.deepEqual(argsOf(bridge, 'approve_user_device'), ['{"userId":"u-jo","deviceId":"d-2"}']);
      assert.deepEqual(argsOf(bridge, 'list_user_devices'), ['{"userId":"u-jo"}', '{"userId":"u-jo"}']);
      assert.deepEqual((await textOf(page, '.subject dd')).slice(-2), ['2', 'none']);
      assert.equal(await button(dialog, 'Approve').count(), 0);
      // The row's count waits for the next directory reload.
      assert.equal(await button(rowOf(page, 'jo@example.com'), 'Devices (1 waiting)').count(), 1);
      assert.equal(await reloads(pane), 0);
    }));

  test('a failed device list opens no dialog', () =>
    withUsers({}, async ({ page, bridge }) => {
      bridge.on('list_user_devices', { error: 'network error: error sending request' });
      await button(rowOf(page, 'jo@example.com'), 'Devices (1 waiting)').click();
      await waitForToast(page, 'network error: error sending request', 'error');
      assert.equal(await page.getByRole('dialog').count(), 0);
    }));

  test('a failed approval keeps the list and fetches nothing', () =>
    withUsers({}, async ({ page, bridge, pane }) => {
      const refusal = 'this account has not escrowed a recovery key, so its device cannot be approved';
      bridge.on('list_user_devices', { value: [phone] });
      bridge.on('approve_user_device', { error: refusal });
      await button(rowOf(page, 'jo@example.com'), 'Devices (1 waiting)').click();
      await button(page.getByRole('dialog'), 'Approve').click();
      await waitForToast(page, refusal, 'error');
      assert.equal(bridge.callsOf('list_user_devices').length, 1);
      assert.deepEqual(await textOf(page, '.dialogbody .chip'), ['waiting']);
      assert.equal(await reloads(pane), 0);
    }));

  test('a failed fetch after an approval keeps the old list under its own error toast', () =>
    withUsers({}, async ({ page, bridge }) => {
      bridge.once('list_user_devices', { value: [phone] });
      bridge.once('list_user_devices', { error: 'unauthorized' });
      bridge.on('approve_user_device', { value: null });
      await button(rowOf(page, 'jo@example.com'), 'Devices (1 waiting)').click();
      await button(page.getByRole('dialog'), 'Approve').click();
      await waitForToast(page, 'unauthorized', 'error');
      assert.deepEqual(await toasts(page), [
        { text: 'Device approved — their vault will open on it shortly', kind: 'info' },
        { text: 'unauthorized', kind: 'error' },
      ]);
      assert.deepEqual(await textOf(page, '.dialogbody .chip'), ['waiting']);
    }));

  test('an account with no device', () =>
    withUsers({}, async ({ page, bridge }) => {
      bridge.on('list_user_devices', { value: [] });
      await button(rowOf(page, 'kim@example.com'), 'Devices').click();
      await page.getByRole('dialog', { name: 'Devices' }).waitFor();
      assert.deepEqual(await textOf(page, '.dialog .empty'), ['This account has not enrolled any device.']);
      assert.deepEqual((await textOf(page, '.subject dd')).slice(-2), ['0', 'none']);
    }));

  test('Recover is busy while the code is issued, then shows it once and no toast', () =>
    withUsers({}, async ({ page, bridge, pane }) => {
      const code = 'ABCDE-FGHIJ-KLMNP-QRSTU-VWXYZ-23456';
      const logged = [];
      page.on('console', (message) => logged.push(message.text()));
      bridge.on('issue_recovery_code', 'hold');
      await button(rowOf(page, 'jo@example.com'), 'Recover').click();
      const held = await bridge.heldCall('issue_recovery_code');
      assert.equal(await button(rowOf(page, 'jo@example.com'), 'Unsealing…').isDisabled(), true);
      held.resolve(code);
      const dialog = page.getByRole('dialog', { name: 'Recovery code issued' });
      await dialog.waitFor();
      assert.deepEqual(argsOf(bridge, 'issue_recovery_code'), ['{"userId":"u-jo"}']);
      assert.deepEqual(await textOf(page, '.dialogbody > .mono'), [code]);
      assert.deepEqual(await textOf(page, '.subject dd'), ['jo@example.com', '48 hours, one use']);
      assert.match(await dialog.locator('.panesub').first().textContent(), /^Give this to jo@example\.com by a channel/);
      assert.equal(await button(rowOf(page, 'jo@example.com'), 'Recover').isEnabled(), true);
      assert.deepEqual(await toasts(page), []);
      assert.equal(await reloads(pane), 0);
      await button(dialog, 'Done').click();
      assert.equal(await page.getByText(code).count(), 0);
      assert.equal(logged.some((text) => text.includes(code)), false);
    }));

  test('a failed recovery issue opens nothing and enables Recover again', () =>
    withUsers({}, async ({ page, bridge }) => {
      bridge.on('issue_recovery_code', { error: 'this account has not escrowed a recovery key' });
      await button(rowOf(page, 'jo@example.com'), 'Recover').click();
      await waitForToast(page, 'this account has not escrowed a recovery key', 'error');
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await button(rowOf(page, 'jo@example.com'), 'Recover').isEnabled(), true);
    }));
});

describe('action column', () => {
  const alone = (row, overrides = {}) => props({ users: [me, row], ...overrides });
  const cases = [
    { name: 'another user, as recovery admin', row: jo, controls: ['Permissions', 'Devices (1 waiting)', 'Recover', 'Move', 'Suspend'] },
    { name: 'another administrator', row: kim, controls: ['Devices', 'Recover', 'Move', 'Suspend'] },
    { name: 'a suspended user', row: sue, controls: ['Permissions', 'Move', 'Reactivate'] },
    { name: 'the own row', row: me, over: { users: [me] }, controls: ['Devices', 'you'] },
    { name: 'the own row of a non-administrator', row: me, over: { users: [{ ...me, isAdmin: false }] }, controls: ['Permissions', 'Devices', 'you'] },
    { name: 'another recovery admin', row: jo, over: { recoveryAdminId: 'u-kim' }, controls: ['Permissions', 'Move', 'Suspend'] },
    { name: 'no recovery admin and no user id', row: jo, over: { recoveryAdminId: '', currentUserId: '' }, controls: ['Permissions', 'Move', 'Suspend'] },
    { name: 'one tenant', row: jo, over: { tenants: [tenants[0]] }, controls: ['Permissions', 'Devices (1 waiting)', 'Recover', 'Suspend'] },
    { name: 'no tenant', row: jo, over: { tenants: [], activeTenant: null, recoveryAdminId: '' }, controls: ['Permissions', 'Suspend'] },
    { name: 'no active tenant and one tenant', row: jo, over: { tenants: [tenants[0]], activeTenant: null, recoveryAdminId: '' }, controls: ['Permissions', 'Move', 'Suspend'] },
    { name: 'an address in another case is not the own row', row: jo, over: { users: [{ ...jo, email: 'Admin@example.com' }] }, email: 'Admin@example.com', controls: ['Permissions', 'Devices (1 waiting)', 'Recover', 'Move', 'Suspend'] },
    { name: 'three granted permissions', row: user('u-p', { permissions: { folders: { read: true, create: 1 }, users: null, groups: { delete: true, update: false } } }), controls: ['Permissions (3)', 'Devices', 'Recover', 'Move', 'Suspend'] },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withUsers(c.over ? { ...alone(c.row), ...c.over } : alone(c.row), async ({ page }) => {
        assert.deepEqual(await controlsOf(page, c.email ?? c.row.email), c.controls);
      }));
  }

  test('waiting devices emphasise the Devices button; suspended rows are dimmed', () =>
    withUsers({ users: [me, jo, kim, sue] }, async ({ page }) => {
      assert.equal(await button(rowOf(page, jo.email), 'Devices (1 waiting)').getAttribute('class'), 'btn small');
      assert.equal(await button(rowOf(page, kim.email), 'Devices').getAttribute('class'), 'btn ghost small');
      assert.equal(await rowOf(page, sue.email).evaluate((tr) => tr.style.opacity), '0.82');
      assert.equal(await rowOf(page, jo.email).evaluate((tr) => tr.style.opacity), '');
    }));
});

describe('role column', () => {
  const everyRole = [
    me,
    user('u-r', { email: 'r@example.com', role: 'root_admin', isAdmin: true }),
    user('u-t', { email: 't@example.com', role: 'tenant_admin', isAdmin: true }),
    user('u-a', { email: 'a@example.com', role: 'admin', isAdmin: true }),
    user('u-u', { email: 'u@example.com', role: 'user' }),
    user('u-o', { email: 'o@example.com', role: 'owner' }),
  ];
  // What each row shows: the options of its select, or the text of its label.
  const cases = [
    { actor: 'root_admin', seen: { r: 4, t: 4, a: 4, u: 4, o: '' } },
    { actor: 'tenant_admin', seen: { r: 'Root Admin', t: 'Tenant Admin', a: 2, u: 2, o: '' } },
    { actor: 'admin', seen: { r: 'Root Admin', t: 'Tenant Admin', a: 'Admin', u: 'User', o: '' } },
    { actor: 'user', seen: { r: 'Root Admin', t: 'Tenant Admin', a: 'Admin', u: 'User', o: '' } },
    { actor: null, seen: { r: 'Root Admin', t: 'Tenant Admin', a: 'Admin', u: 'User', o: '' } },
  ];
  for (const c of cases) {
    test(`as ${c.actor}`, () =>
      withUsers({ users: everyRole, actorRole: c.actor }, async ({ page }) => {
        const seen = {};
        for (const key of Object.keys(c.seen)) {
          const cell = rowOf(page, `${key}@example.com`).locator('td').nth(1);
          const select = cell.locator('select');
          seen[key] = (await select.count()) ? await select.locator('option').count() : await cell.textContent();
        }
        assert.deepEqual(seen, c.seen);
        // The own row never offers a select.
        assert.equal(await rowOf(page, me.email).locator('select').count(), 0);
      }));
  }

  test('options, tooltips and the label classes', () =>
    withUsers({ users: everyRole, actorRole: 'tenant_admin' }, async ({ page }) => {
      assert.deepEqual(await textOf(page, 'select[aria-label="Role of a@example.com"] option'), ['Admin', 'User']);
      assert.equal(
        await page.getByLabel('Role of u@example.com').getAttribute('title'),
        'No administrative access beyond any permissions granted below.',
      );
      const label = (key) => rowOf(page, `${key}@example.com`).locator('td').nth(1).locator('span');
      assert.equal(await label('r').getAttribute('class'), 'chip admin');
      assert.match(await label('r').getAttribute('title'), /^Manages every tenant/);
      assert.equal(await label('o').getAttribute('class'), '');
    }));
});

describe('list', () => {
  test('an empty directory shows its text and no table or pager', () =>
    withUsers({ users: [] }, async ({ page }) => {
      assert.deepEqual(await textOf(page, '.empty'), ['No users have registered yet.']);
      assert.equal(await page.locator('table, .pager').count(), 0);
    }));

  test('a search that matches nothing keeps the head and the pager, quoting the query as typed', () =>
    withUsers({ users: manyUsers(23) }, async ({ page }) => {
      await page.getByLabel('Search email or role…').fill(' nobody ');
      assert.deepEqual(await textOf(page, '.empty'), ['No users match “ nobody ”.']);
      assert.equal(await page.locator('section.pane > table th').count(), 6);
      assert.equal(await listRows(page).count(), 0);
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['0–0 of 0 matching users (23 total)']);
    }));

  test('the search looks in the address and the role id, not the label', () =>
    withUsers({}, async ({ page }) => {
      const search = page.getByLabel('Search email or role…');
      await search.fill('ADMIN');
      assert.deepEqual(await textOf(page, 'section.pane > table td.grow'), ['admin@example.com', 'kim@example.com']);
      await search.fill('Root Admin');
      assert.equal(await listRows(page).count(), 0);
    }));

  test('pages of ten with the users noun; a new search returns to the first page', () =>
    withUsers({ users: manyUsers(23) }, async ({ page }) => {
      await button(page, 'Next →').click();
      await button(page, 'Next →').click();
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['21–23 of 23 users']);
      await page.getByLabel('Search email or role…').fill('user');
      assert.deepEqual(await textOf(page, '.pagernum'), ['1 / 3']);
    }));

  test('at the smallest window a plain address keeps one line beside the wrapped controls', () =>
    withUsers(
      {},
      async ({ page }) => {
        const cell = rowOf(page, 'jo@example.com').locator('td.grow');
        const { width, lines } = await cell.evaluate((td) => {
          const range = document.createRange();
          range.selectNodeContents(td);
          return { width: td.getBoundingClientRect().width, lines: range.getClientRects().length };
        });
        assert.ok(width >= 180, `the address column is ${width} px wide`);
        assert.equal(lines, 1);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 1100);
      },
      { viewport: { width: 1100, height: 600 } },
    ));

  test('cells: chips and the folder count', () =>
    withUsers(
      {
        users: [me, user('u-new', { email: 'new@example.com', hasKeys: false })],
        folders: [
          folder('f1', 'One', [member('u-me'), member('u-new')]),
          folder('f2', 'Two', [member('u-me', 'manager')]),
        ],
      },
      async ({ page }) => {
        const cells = async (email) => rowOf(page, email).locator('td').allTextContents();
        assert.deepEqual((await cells('admin@example.com')).slice(2, 5), ['active', 'ready', '2']);
        assert.deepEqual((await cells('new@example.com')).slice(2, 5), ['active', 'never signed in', '1']);
      },
    ));
});

describe('delegated permissions', () => {
  const withRow = (row, fn) => withUsers({ users: [me, row] }, fn);

  test('an entry toggled twice is sent as false; keys the page does not know go back unchanged', () =>
    withRow(
      user('u-p', {
        email: 'p@example.com',
        permissions: { folders: { read: true, audit: true }, users: { create: 1 }, extra: { keep: [1, 2] } },
      }),
      async ({ page, bridge }) => {
        bridge.on('set_user_permissions', { value: null });
        await tickAndSave(page, 'p@example.com', ['groups update', 'groups update', 'folders read', 'users delete']);
        await waitForToast(page, 'Permissions updated for p@example.com');
        assert.deepEqual(JSON.parse(bridge.callsOf('set_user_permissions')[0].argsJson).permissions, {
          folders: { read: false, audit: true },
          users: { create: 1, delete: true },
          groups: { update: false },
          extra: { keep: [1, 2] },
        });
      },
    ));

  test('a row without permissions opens unchecked and saves three empty areas', () =>
    withRow(user('u-p', { email: 'p@example.com' }), async ({ page, bridge }) => {
      bridge.on('set_user_permissions', { value: null });
      await button(rowOf(page, 'p@example.com'), 'Permissions').click();
      assert.equal(await page.locator('.dialog input[type=checkbox]:checked').count(), 0);
      assert.equal(await page.locator('.dialog input[type=checkbox]').count(), 12);
      assert.match(await page.locator('.dialogbody .panesub').textContent(), /without making p@example\.com an administrator\./);
      await button(page, 'Save permissions').click();
      await waitForToast(page, 'Permissions updated for p@example.com');
      assert.deepEqual(argsOf(bridge, 'set_user_permissions'), [
        '{"userId":"u-p","permissions":{"folders":{},"users":{},"groups":{}}}',
      ]);
    }));

  test('the boxes are reached with Tab and show the amber ring', () =>
    withRow(user('u-p', { email: 'p@example.com' }), async ({ page }) => {
      await button(rowOf(page, 'p@example.com'), 'Permissions').click();
      await page.getByLabel('folders create', { exact: true }).focus();
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement);
        return [document.activeElement.getAttribute('aria-label'), style.outlineStyle, style.outlineColor];
      });
      assert.deepEqual(ring, ['folders read', 'solid', 'rgb(240, 180, 41)']);
    }));

  test('a reload keeps the edits; the dialog goes with its account and comes back fresh', () =>
    withRow(user('u-p', { email: 'p@example.com' }), async ({ page, pane }) => {
      const box = () => page.getByLabel('folders create', { exact: true });
      await button(rowOf(page, 'p@example.com'), 'Permissions').click();
      await box().click();
      await pane.update({ users: [me, user('u-p', { email: 'p@example.com', active: false })] });
      assert.equal(await box().isChecked(), true);
      assert.deepEqual((await textOf(page, '.subject dd')).slice(2, 3), ['suspended']);
      await pane.update({ users: [me] });
      assert.equal(await page.getByRole('dialog').count(), 0);
      await pane.update({ users: [me, user('u-p', { email: 'p@example.com' })] });
      assert.equal(await box().isChecked(), false);
      // The row's button, reached from the keyboard under the overlay, closes what it opened.
      await button(rowOf(page, 'p@example.com'), 'Permissions').focus();
      await page.keyboard.press('Enter');
      assert.equal(await page.getByRole('dialog').count(), 0);
    }));
});
