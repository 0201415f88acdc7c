// The Tenants pane mounted alone with a scripted bridge: each action's call,
// toast and reload.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, toasts, waitForToast } from './harness.mjs';
import { FAILURE, baseProps, dialog, openEdit, rowOf, tree, withTenantsIn } from './tenants-pane-setup.mjs';

const shared = sharedPaneBrowser();
const withTenants = withTenantsIn(shared);

// Runs one action twice, answered with success and then with a failure:
// the call and its arguments, the toast, and the reload only after success.
async function checkAction(c) {
  for (const outcome of ['success', 'failure']) {
    await withTenants(baseProps(c.props), async ({ page, bridge, pane }) => {
      for (const cmd of c.cmds) bridge.on(cmd, outcome === 'success' ? { value: null } : { error: FAILURE });
      await c.before?.(page);
      await c.trigger(page);
      const last = c.calls[c.calls.length - 1];
      if (outcome === 'success') {
        await waitForToast(page, c.toast);
        await pane.waitForEvent('onChanged', 1);
        assert.deepEqual(
          c.calls.map(([cmd]) => bridge.callsOf(cmd).map((call) => call.args)),
          c.calls.map(([, args]) => [args]),
        );
      } else {
        await waitForToast(page, FAILURE, 'error');
        // A failed first call of a sequence sends none of the rest.
        assert.deepEqual(bridge.callsOf(c.calls[0][0]).map((call) => call.args), [c.calls[0][1]]);
        if (c.calls.length > 1) assert.deepEqual(bridge.callsOf(last[0]), []);
        assert.deepEqual(await pane.events('onChanged'), []);
      }
      assert.deepEqual((await toasts(page)).length, 1);
      await c.after?.(page, outcome);
    });
  }
}

describe('tenant actions: call, toast, reload', () => {
  const cases = [
    {
      name: 'Create tenant under the default parent, with the trimmed name',
      cmds: ['create_tenant'],
      trigger: async (page) => {
        await page.getByLabel('New tenant name').fill('  Acme Corp  ');
        await page.getByRole('button', { name: 'Create tenant' }).click();
      },
      calls: [['create_tenant', { name: 'Acme Corp', parentId: 't-root' }]],
      toast: 'Created Acme Corp',
      // The name goes either way; the parent choice stays.
      after: async (page) => {
        await page.waitForFunction(() => document.querySelector('input[aria-label="New tenant name"]').value === '');
      },
    },
    {
      name: 'Create tenant under a chosen parent, a hidden one included',
      cmds: ['create_tenant'],
      before: (page) => rowOf(page, 'Engineering').getByRole('button', { name: 'Collapse Engineering' }).click(),
      trigger: async (page) => {
        await page.getByLabel('Parent organisation').selectOption({ label: 'under Build' });
        await page.getByLabel('New tenant name').fill('Nightly');
        await page.getByRole('button', { name: 'Create tenant' }).click();
      },
      calls: [['create_tenant', { name: 'Nightly', parentId: 't-build' }]],
      toast: 'Created Nightly',
      after: async (page) => {
        const parent = page.getByLabel('Parent organisation');
        assert.equal(await parent.inputValue(), 't-build');
        // The narrow select cuts long names; the choice is whole in its tooltip.
        assert.equal(await parent.getAttribute('title'), 'under Build');
      },
    },
    {
      name: 'Suspend',
      cmds: ['update_tenant'],
      trigger: (page) => rowOf(page, 'Engineering').getByRole('button', { name: 'Suspend' }).click(),
      calls: [['update_tenant', { tenantId: 't-eng', name: null, active: false }]],
      toast: 'Suspended Engineering',
    },
    {
      name: 'Reactivate',
      cmds: ['update_tenant'],
      trigger: (page) => rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Reactivate' }).click(),
      calls: [['update_tenant', { tenantId: 't-old', name: null, active: true }]],
      toast: 'Reactivated Old subsidiary',
    },
    {
      name: 'Delete, confirmed',
      cmds: ['delete_tenant'],
      trigger: async (page) => {
        await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Delete Old subsidiary' }).click();
        await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Confirm' }).click();
      },
      calls: [['delete_tenant', { tenantId: 't-old' }]],
      toast: 'Deleted Old subsidiary',
      // The answer ends the confirmation, whatever it was.
      after: async (page) => {
        await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Delete Old subsidiary' }).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Confirm' }).count(), 0);
      },
    },
    {
      name: 'Save changes: rename, then the parsed domains',
      cmds: ['update_tenant', 'set_tenant_domains'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Name').fill('  R&D  ');
        await dialog(page).getByLabel('Email domains').fill(' ENG.demo.example, ,Labs.Example ,');
        await dialog(page).getByRole('button', { name: 'Save changes' }).click();
      },
      calls: [
        ['update_tenant', { tenantId: 't-eng', name: 'R&D', active: null }],
        ['set_tenant_domains', { tenantId: 't-eng', domains: ['eng.demo.example', 'labs.example'] }],
      ],
      toast: 'Saved R&D',
      after: async (page) => {
        await dialog(page).waitFor({ state: 'detached' });
      },
    },
    {
      name: 'Save changes with the name unchanged but for blanks sends only the domains',
      cmds: ['set_tenant_domains'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Name').fill(' Engineering ');
        await dialog(page).getByLabel('Email domains').fill('');
        await dialog(page).getByRole('button', { name: 'Save changes' }).click();
      },
      calls: [['set_tenant_domains', { tenantId: 't-eng', domains: [] }]],
      toast: 'Saved Engineering',
      after: async (page) => {
        await dialog(page).waitFor({ state: 'detached' });
      },
    },
    {
      name: 'Save changes with a blank name keeps the name',
      cmds: ['set_tenant_domains'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Name').fill('   ');
        await dialog(page).getByRole('button', { name: 'Save changes' }).click();
      },
      calls: [['set_tenant_domains', { tenantId: 't-eng', domains: ['eng.demo.example', 'engineering.example'] }]],
      toast: 'Saved Engineering',
    },
    {
      name: 'Claim a domain',
      cmds: ['claim_domain'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByRole('button', { name: 'Claim @engineering.example' }).click();
      },
      calls: [['claim_domain', { tenantId: 't-eng', domain: 'engineering.example' }]],
      toast: 'Swept engineering.example accounts from Public',
      after: async (page) => {
        await dialog(page).waitFor({ state: 'detached' });
      },
    },
    {
      name: 'Choose a recovery administrator',
      props: { activeTenant: 't-eng' },
      cmds: ['set_recovery_admin'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Recovery administrator').selectOption('u-priya');
      },
      calls: [['set_recovery_admin', { tenantId: 't-eng', userId: 'u-priya' }]],
      toast: 'Account recovery enabled',
      // The dialog stays, still showing the stored value until a reload.
      after: async (page) => {
        assert.equal(await dialog(page).getByLabel('Recovery administrator').inputValue(), '');
      },
    },
    {
      name: 'Turn recovery off',
      props: { activeTenant: 't-eng', tenants: tree().map((t) => (t.id === 't-eng' ? { ...t, recoveryAdminId: 'u-admin' } : t)) },
      cmds: ['set_recovery_admin'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Recovery administrator').selectOption('');
      },
      calls: [['set_recovery_admin', { tenantId: 't-eng', userId: null }]],
      toast: 'Account recovery turned off',
    },
    {
      name: 'Allow single sign-on alone',
      props: { activeTenant: 't-eng' },
      cmds: ['set_sso_only_login'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Allow signing in with single sign-on alone').click();
      },
      calls: [['set_sso_only_login', { tenantId: 't-eng', enabled: true }]],
      toast: 'Members may now sign in without a master password',
      after: async (page) => {
        assert.equal(await dialog(page).getByLabel('Allow signing in with single sign-on alone').isChecked(), false);
      },
    },
    {
      name: 'Withdraw single sign-on alone',
      props: { activeTenant: 't-eng', tenants: tree().map((t) => (t.id === 't-eng' ? { ...t, ssoOnlyLogin: true } : t)) },
      cmds: ['set_sso_only_login'],
      trigger: async (page) => {
        await openEdit(page, 'Engineering');
        await dialog(page).getByLabel('Allow signing in with single sign-on alone').click();
      },
      calls: [['set_sso_only_login', { tenantId: 't-eng', enabled: false }]],
      toast: 'Passwordless sign-in withdrawn',
    },
  ];
  for (const c of cases) test(c.name, () => checkAction(c));

  test('a failed rename sends no domains and still closes the dialog', () =>
    withTenants(baseProps(), async ({ page, bridge, pane }) => {
      bridge.on('update_tenant', { error: FAILURE }).on('set_tenant_domains', { value: null });
      await openEdit(page, 'Engineering');
      await dialog(page).getByLabel('Name').fill('R&D');
      await dialog(page).getByRole('button', { name: 'Save changes' }).click();
      await waitForToast(page, FAILURE, 'error');
      await dialog(page).waitFor({ state: 'detached' });
      assert.deepEqual(bridge.callsOf('set_tenant_domains'), []);
      assert.deepEqual(await pane.events('onChanged'), []);
    }));

  test('Manage hands the row to onSelect and calls nothing itself', () =>
    withTenants(baseProps(), async ({ page, bridge, pane }) => {
      await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Manage' }).click();
      assert.deepEqual((await pane.events('onSelect')).map((e) => e.args), [['t-old']]);
      assert.deepEqual(bridge.calls, []);
    }));

  test('Create is disabled while its call is outstanding', () =>
    withTenants(baseProps(), async ({ page, bridge }) => {
      bridge.on('create_tenant', 'hold');
      const create = page.getByRole('button', { name: 'Create tenant' });
      await page.getByLabel('New tenant name').fill('Acme');
      await create.click();
      const held = await bridge.heldCall('create_tenant');
      await page.getByLabel('New tenant name').fill('Acme again');
      assert.equal(await create.isDisabled(), true);
      held.resolve('t-new');
      await waitForToast(page, 'Created Acme');
      await page.getByLabel('New tenant name').fill('Second');
      assert.equal(await create.isDisabled(), false);
      assert.equal(bridge.callsOf('create_tenant').length, 1);
    }));
});
