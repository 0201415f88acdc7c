// The Tenants pane and its edit dialog, mounted alone with a scripted bridge:
// the tree rules and the dialog's conditions (its actions are in
// tenant-actions.test.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, waitForToast } from './harness.mjs';
import { admin, tenant } from './fixtures.mjs';
import {
  FAILURE, admins, baseProps, callbacks, dialog, openEdit, orgNames, rowOf, tree, treeChips, withTenantsIn,
} from './tenants-pane-setup.mjs';

const shared = sharedPaneBrowser();
const withTenants = withTenantsIn(shared);

describe('tenant tree', () => {
  test('indentation, the marker, chips and status of each row', () =>
    withTenants(baseProps(), async ({ page }) => {
      const cells = await page.locator('tbody tr td:first-child > span').evaluateAll((spans) =>
        spans.map((s) => ({ pad: s.style.paddingLeft, text: s.textContent })),
      );
      assert.deepEqual(cells, [
        { pad: '0px', text: 'Demo Organisationroot' },
        { pad: '20px', text: '└ Engineering' },
        { pad: '40px', text: '└ Platform' },
        { pad: '60px', text: '└ Build' },
        { pad: '60px', text: '└ Release' },
        { pad: '20px', text: '└ Publicpublic' },
        { pad: '20px', text: '└ Ridley familyfamily' },
        { pad: '20px', text: '└ Old subsidiary' },
      ]);
      assert.deepEqual(await textOf(page, 'tbody tr td:nth-child(5)'), [
        'active', 'active', 'active', 'active', 'active', 'active', 'active', 'suspended',
      ]);
      assert.deepEqual(await textOf(page, 'tbody tr td:nth-child(2)'), [
        'demo.example', 'eng.demo.example, engineering.example', '—', '—', '—', '—', 'family.example', '—',
      ]);
      // The root row cannot be suspended or deleted; the managed row has its chip instead of Manage.
      const root = rowOf(page, 'Demo Organisation');
      assert.deepEqual(await textOf(page, 'tbody tr:first-child td:last-child button'), ['Edit']);
      assert.deepEqual(await root.locator('.chip.admin').allTextContents(), ['root', 'managing']);
      assert.equal(await root.evaluate((tr) => tr.style.background), 'rgba(240, 180, 41, 0.06)');
      assert.equal(await rowOf(page, 'Engineering').evaluate((tr) => tr.style.background), '');
    }));

  test('collapsing hides every row below, counts at any depth, keeps the collapsed row', () =>
    withTenants(baseProps(), async ({ page }) => {
      const platform = page.getByRole('button', { name: 'Collapse Platform' });
      assert.equal(await platform.getAttribute('aria-expanded'), 'true');
      assert.equal(await platform.getAttribute('title'), 'Collapse subtree');
      await platform.click();
      const expand = page.getByRole('button', { name: 'Expand Platform' });
      assert.equal(await expand.getAttribute('aria-expanded'), 'false');
      assert.equal(await expand.getAttribute('title'), 'Expand subtree');
      assert.deepEqual(await treeChips(page, 'Platform'), ['2 hidden']);
      // Engineering counts Platform and both of its children, collapsed or not.
      await page.getByRole('button', { name: 'Collapse Engineering' }).click();
      assert.deepEqual(await treeChips(page, 'Engineering'), ['3 hidden']);
      assert.deepEqual(await orgNames(page), ['Demo Organisation', 'Engineering', 'Public', 'Ridley family', 'Old subsidiary']);
      await page.getByRole('button', { name: 'Expand Engineering' }).click();
      assert.deepEqual(await orgNames(page), [
        'Demo Organisation', 'Engineering', 'Platform', 'Public', 'Ridley family', 'Old subsidiary',
      ]);
    }));

  test('Collapse all and Expand all, and the label once every parent is collapsed one by one', () =>
    withTenants(baseProps(), async ({ page }) => {
      await page.getByRole('button', { name: 'Collapse all' }).click();
      assert.deepEqual(await orgNames(page), ['Demo Organisation']);
      assert.deepEqual(await treeChips(page, 'Demo Organisation'), ['root', '7 hidden']);
      await page.getByRole('button', { name: 'Expand all' }).click();
      assert.equal((await orgNames(page)).length, 8);
      for (const name of ['Platform', 'Engineering', 'Demo Organisation']) {
        await page.getByRole('button', { name: `Collapse ${name}` }).click();
      }
      assert.equal(await page.getByRole('button', { name: 'Expand all' }).count(), 1);
    }));

  test('typing a search opens the tree; clearing it does not close it again', () =>
    withTenants(baseProps(), async ({ page }) => {
      await page.getByRole('button', { name: 'Collapse all' }).click();
      const search = page.getByLabel('Search name or domain…');
      await search.fill('ENGINEERING.ex');
      // A domain match shows its row with its indentation, its parent not matching.
      assert.deepEqual(await orgNames(page), ['Engineering']);
      assert.equal(await page.locator('tbody tr td:first-child > span').first().evaluate((s) => s.style.paddingLeft), '20px');
      await search.fill('family fam');
      assert.deepEqual(await orgNames(page), ['Ridley family']);
      await page.getByRole('button', { name: 'Clear search' }).click();
      assert.equal((await orgNames(page)).length, 8);
      assert.equal(await page.getByRole('button', { name: 'Collapse all' }).count(), 1);
      // Rows collapsed while a query is set drop out of its results.
      await search.fill('a');
      assert.equal((await orgNames(page)).includes('Release'), true);
      await page.getByRole('button', { name: 'Collapse Platform' }).click();
      assert.equal((await orgNames(page)).includes('Release'), false);
    }));

  test('the pager counts visible rows only', () => {
    // 30 tenants: one collapsed row hides 12 of them.
    const rows = [tenant('r', 'Root', { isRoot: true, kind: 'standard' })];
    rows.push(tenant('big', 'Big', { depth: 1, parentId: 'r' }));
    for (let i = 0; i < 12; i += 1) rows.push(tenant(`b${i}`, `Big child ${i}`, { depth: 2, parentId: 'big' }));
    for (let i = 0; i < 16; i += 1) rows.push(tenant(`o${i}`, `Other ${i}`, { depth: 1, parentId: 'r' }));
    return withTenants(baseProps({ tenants: rows }), async ({ page }) => {
      await page.getByRole('button', { name: 'Collapse Big' }).click();
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['1–10 of 18 organisations']);
      assert.deepEqual(await textOf(page, '.pagernum'), ['1 / 2']);
      await page.getByLabel('Search name or domain…').fill('zzz');
      assert.deepEqual(await textOf(page, '.empty'), ['No organisations match “zzz”.']);
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['0–0 of 0 matching organisations (30 total)']);
    });
  });

  test('a parent missing from the list: never hidden, indented, marked', () =>
    withTenants(
      baseProps({ tenants: [...tree(), tenant('t-lost', 'Lost child', { depth: 2, parentId: 't-gone', kind: 'standard' })] }),
      async ({ page }) => {
        await page.getByRole('button', { name: 'Collapse all' }).click();
        assert.deepEqual(await orgNames(page), ['Demo Organisation', 'Lost child']);
        assert.equal(await rowOf(page, 'Lost child').locator('td:first-child > span').textContent(), '└ Lost child');
      },
    ));

  // A long name is cut only where the window leaves no room for it, and is whole in its tooltip.
  const longName = 'Research and Development International';
  for (const [width, cut] of [[1450, false], [1100, true]]) {
    test(`a long name at ${width} px is ${cut ? '' : 'not '}cut`, () =>
      shared.withPane(
        'TenantsPane',
        baseProps({ tenants: tree().map((t) => (t.id === 't-eng' ? { ...t, name: longName } : t)) }),
        { callbacks, viewport: { width, height: 600 } },
        async ({ page }) => {
          const name = rowOf(page, longName).locator('td:first-child strong');
          assert.equal(await name.getAttribute('title'), longName);
          assert.equal(await name.evaluate((el) => el.scrollWidth > el.clientWidth), cut);
          assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
        },
      ));
  }

  test('an empty list: head, empty notice, no pager, parent "root" and an empty parent id', () =>
    withTenants(baseProps({ tenants: [] }), async ({ page, bridge }) => {
      bridge.on('create_tenant', { value: 't-1' });
      assert.deepEqual(await textOf(page, '.empty'), ['No organisations match “”.']);
      assert.equal(await page.locator('.pager').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Collapse all' }).count(), 0);
      assert.deepEqual(await textOf(page, 'select[aria-label="Parent organisation"] option'), ['under root']);
      await page.getByLabel('New tenant name').fill('First');
      await page.getByRole('button', { name: 'Create tenant' }).click();
      assert.deepEqual((await bridge.waitForCall('create_tenant')).args, { name: 'First', parentId: '' });
    }));

  test('the parent select lists every other row, hidden and suspended ones included', () =>
    withTenants(baseProps(), async ({ page }) => {
      await page.getByRole('button', { name: 'Collapse all' }).click();
      assert.deepEqual(await textOf(page, 'select[aria-label="Parent organisation"] option'), [
        'under Demo Organisation', 'under Engineering', 'under Platform', 'under Build', 'under Release',
        'under Public', 'under Ridley family', 'under Old subsidiary',
      ]);
      assert.equal(await page.getByLabel('Parent organisation').getAttribute('title'), 'under Demo Organisation');
      assert.equal(await page.getByRole('button', { name: 'Create tenant' }).isDisabled(), true);
      await page.getByLabel('New tenant name').fill('   ');
      assert.equal(await page.getByRole('button', { name: 'Create tenant' }).isDisabled(), true);
    }));

  test('an administrator who cannot create sees the scope notice and still suspends and deletes', () =>
    withTenants(baseProps({ canCreate: false, activeTenant: null }), async ({ page }) => {
      assert.equal(await page.getByLabel('New tenant name').count(), 0);
      assert.match(await page.locator('.nokey').textContent(), /^Your administrator account is scoped to a single organisation/);
      assert.equal(await rowOf(page, 'Engineering').getByRole('button', { name: 'Suspend' }).count(), 1);
      assert.equal(await rowOf(page, 'Engineering').getByRole('button', { name: 'Delete Engineering' }).count(), 1);
      // No active tenant: no highlight, Manage everywhere, no "managing" chip.
      assert.equal(await page.getByRole('button', { name: 'Manage' }).count(), 8);
      assert.equal(await page.getByText('managing', { exact: true }).count(), 0);
    }));

  test('one row at a time awaits delete confirmation, across paging and searching', () =>
    withTenants(baseProps(), async ({ page, bridge }) => {
      await rowOf(page, 'Engineering').getByRole('button', { name: 'Delete Engineering' }).click();
      await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Delete Old subsidiary' }).click();
      assert.equal(await page.getByRole('button', { name: 'Confirm' }).count(), 1);
      assert.equal(await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Confirm' }).count(), 1);
      await page.getByLabel('Search name or domain…').fill('old');
      await page.getByRole('button', { name: 'Clear search' }).click();
      await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await page.getByRole('button', { name: 'Confirm' }).count(), 0);
      assert.deepEqual(bridge.calls, []);
    }));

  test('a delete answer ends the confirmation, also one moved to another row meanwhile', () =>
    withTenants(baseProps(), async ({ page, bridge }) => {
      bridge.on('delete_tenant', 'hold');
      await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Delete Old subsidiary' }).click();
      await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Confirm' }).click();
      const held = await bridge.heldCall('delete_tenant');
      // Still open while the call runs, until the trash button of another row moves it.
      assert.equal(await rowOf(page, 'Old subsidiary').getByRole('button', { name: 'Confirm' }).count(), 1);
      await rowOf(page, 'Engineering').getByRole('button', { name: 'Delete Engineering' }).click();
      held.reject(FAILURE);
      await waitForToast(page, FAILURE, 'error');
      assert.equal(await page.getByRole('button', { name: 'Confirm' }).count(), 0);
    }));
});

describe('tenant edit dialog', () => {
  test('facts of the kept row, name focused, claim buttons of the listed domains', () =>
    withTenants(baseProps(), async ({ page }) => {
      await openEdit(page, 'Engineering');
      assert.deepEqual(await textOf(page, '.subject .fact dd'), ['Engineering', 'Demo Organisation', '2', '1', 'active']);
      assert.equal(await page.evaluate(() => document.activeElement.value), 'Engineering');
      assert.equal(await dialog(page).getByLabel('Email domains').inputValue(), 'eng.demo.example, engineering.example');
      await dialog(page).getByLabel('Email domains').fill('eng.demo.example, new.example');
      assert.deepEqual(await textOf(page, '.dialog .btn.ghost.small'), ['Claim @eng.demo.example', 'Claim @engineering.example']);
      await page.keyboard.press('Escape');
      await openEdit(page, 'Demo Organisation');
      assert.deepEqual(await textOf(page, '.subject .fact dd'), ['Demo Organisation', 'root', '6', '3', 'active']);
    }));

  const noClaim = [
    ['a public tenant', 'Public'],
    ['a family tenant', 'Ridley family'],
    ['a standard tenant without domains', 'Old subsidiary'],
  ];
  for (const [what, name] of noClaim) {
    test(`no claim section for ${what}`, () =>
      withTenants(baseProps(), async ({ page }) => {
        await openEdit(page, name);
        assert.equal(await dialog(page).getByText('Claim existing accounts from Public').count(), 0);
      }));
  }

  test('security controls only for the managed tenant', () =>
    withTenants(baseProps({ activeTenant: 't-root' }), async ({ page }) => {
      await openEdit(page, 'Engineering');
      assert.equal(await dialog(page).getByLabel('Recovery administrator').count(), 0);
      assert.equal(
        await dialog(page).locator('.nokey').textContent(),
        'Choose Manage on this organisation first to edit its recovery administrator and passwordless sign-in — those settings read its own members.',
      );
    }));

  test('only administrators with a sharing key are offered; an unknown stored one shows as "off"', () =>
    withTenants(
      baseProps({ activeTenant: 't-eng', tenants: tree().map((t) => (t.id === 't-eng' ? { ...t, recoveryAdminId: 'u-new' } : t)) }),
      async ({ page, pane }) => {
        await openEdit(page, 'Engineering');
        const select = dialog(page).getByLabel('Recovery administrator');
        assert.deepEqual(await textOf(page, '.dialog select option'), [
          'off — a forgotten master password cannot be recovered', 'admin@demo.example', 'priya@demo.example',
        ]);
        assert.equal(await select.inputValue(), '');
        assert.equal(await dialog(page).locator('.nokey').count(), 0);
        // The reload after a change shows the stored value; the dialog stays open across it.
        await pane.update({ tenants: tree().map((t) => (t.id === 't-eng' ? { ...t, recoveryAdminId: 'u-priya', ssoOnlyLogin: true } : t)) });
        assert.equal(await select.inputValue(), 'u-priya');
        assert.equal(await dialog(page).getByLabel('Allow signing in with single sign-on alone').isChecked(), true);
        await pane.update({ admins: [admin('u-x', { hasKeys: false })].map(({ id, email, hasKeys }) => ({ id, email, hasKeys })) });
        assert.deepEqual(await textOf(page, '.dialog select option'), ['off — a forgotten master password cannot be recovered']);
        assert.match(await dialog(page).locator('.nokey').textContent(), /^No administrator in this organisation has signed in/);
      },
    ));

  test('closes on Cancel, the close button and Escape without a call', () =>
    withTenants(baseProps(), async ({ page, bridge }) => {
      for (const close of [
        () => dialog(page).getByRole('button', { name: 'Cancel' }).click(),
        () => dialog(page).getByRole('button', { name: 'Close' }).click(),
        () => page.keyboard.press('Escape'),
      ]) {
        await openEdit(page, 'Engineering');
        await close();
        assert.equal(await dialog(page).count(), 0);
      }
      assert.deepEqual(bridge.calls, []);
    }));
});

test('odd rows render without an error: repeated and missing ids, fields that are not text', () =>
  withTenants(
    baseProps({
      tenants: [
        tenant('t-a', 'A', { kind: 'standard' }),
        tenant('t-a', 'A again', { depth: 1e9, parentId: 't-a', users: { n: 1 } }),
        { name: { nested: true }, depth: -3, domains: 'not a list' },
        null,
      ],
    }),
    async ({ page, unexpectedProblems }) => {
      assert.equal(await page.locator('tbody tr').count(), 3);
      assert.equal(await page.locator('tbody tr:nth-child(2) td:first-child > span').evaluate((s) => s.style.paddingLeft), '1280px');
      await page.getByRole('button', { name: 'Collapse A', exact: true }).click();
      await page.locator('tbody tr:last-child').getByRole('button', { name: 'Edit' }).click();
      await dialog(page).waitFor();
      assert.deepEqual(unexpectedProblems(), []);
    },
  ));
