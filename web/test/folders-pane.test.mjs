// The Shared folders pane and its folder cards, mounted alone with a scripted
// bridge: each action's call, toast and reload, and the two key conditions.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForToast } from './harness.mjs';
import { folder, member, user } from './fixtures.mjs';

const shared = sharedPaneBrowser();

// Public keys pass through the page untouched, odd spelling and all.
const users = () => [
  user('u-ana', { email: 'ana@example.com', publicKey: 'AAEC+/8=' }),
  user('u-ben', { email: 'ben@example.com', publicKey: 'QkVO' }),
  user('u-cy', { email: 'cy@example.com', hasKeys: false, publicKey: null }),
  user('u-dee', { email: 'dee@example.com', hasKeys: false }),
  user('u-eve', { email: 'eve@example.com', publicKey: 'RVZF', active: false, isAdmin: true }),
];
const infra = () =>
  folder('f-infra', 'Infrastructure', [member('u-ana', 'manager', { email: 'ana@example.com' }), member('u-dee', 'read', { email: 'dee@example.com' })], {
    itemCount: 42,
    updatedAt: '2024-05-01T09:30:00.123Z',
  });
const finance = () =>
  folder('f-fin', 'Finance', [member('u-ben', 'write', { email: 'ben@example.com' })], { itemCount: 1, updatedAt: '2024-06-02T10:00:00Z' });
const empty = () => folder('f-new', 'Empty', [], { itemCount: 0, updatedAt: '2024-06-03T00:00:00.000Z' });
const props = (fields = {}) => ({ folders: [infra(), finance(), empty()], users: users(), keyedFolders: ['f-infra', 'f-new'], ...fields });

const withFolders = (fields, fn) => shared.withPane('SharedFoldersPane', props(fields), { callbacks: ['onChanged'] }, fn);
const card = (page, name) => page.locator('.card', { has: page.locator('.fname', { hasText: new RegExp(`^\\s*${name}$`) }) });
const openCard = (page, name) => card(page, name).locator('.cardhead').click();

async function pickUser(page, scope, text, email) {
  const input = scope.locator('.userpicker input');
  await input.fill(text);
  await scope.locator('.userpicker-opt', { hasText: email }).dispatchEvent('mousedown');
}

const FAILURE = "you don't hold this folder's key, so you can't add members to it";

async function checkAction(c) {
  for (const outcome of ['success', 'failure']) {
    await withFolders(c.props ?? {}, async ({ page, bridge, pane }) => {
      bridge.on(c.cmd, outcome === 'success' ? { value: c.answer ?? null } : { error: FAILURE });
      await c.trigger(page);
      const call = await bridge.waitForCall(c.cmd);
      assert.deepEqual(call.args, c.args);
      if (outcome === 'success') {
        await waitForToast(page, c.toast);
        await pane.waitForEvent('onChanged', 1);
      } else {
        await waitForToast(page, FAILURE, 'error');
        assert.deepEqual(await pane.events('onChanged'), []);
      }
      assert.equal((await toasts(page)).length, 1);
      assert.equal(bridge.callsOf(c.cmd).length, 1);
      await c.after?.(page, outcome);
    });
  }
}

describe('folder actions: call, toast, reload', () => {
  const cases = [
    {
      name: 'Create with the button, the name trimmed',
      cmd: 'create_shared_folder',
      answer: 'f-made',
      trigger: async (page) => {
        await page.getByLabel('New folder name').fill('  Deploy keys ');
        await page.getByRole('button', { name: 'Create', exact: true }).click();
      },
      args: { name: 'Deploy keys' },
      toast: 'Created Deploy keys',
      // Emptied after success; kept after a failure, to try again.
      after: async (page, outcome) => {
        await page.waitForFunction(
          (want) => document.querySelector('input[aria-label="New folder name"]').value === want,
          outcome === 'success' ? '' : '  Deploy keys ',
        );
      },
    },
    {
      name: 'Create with Enter in the field',
      cmd: 'create_shared_folder',
      trigger: async (page) => {
        await page.getByLabel('New folder name').fill('Keys');
        await page.getByLabel('New folder name').press('Enter');
      },
      args: { name: 'Keys' },
      toast: 'Created Keys',
    },
    {
      name: "A member's role change carries no key",
      cmd: 'set_member',
      trigger: async (page) => {
        await openCard(page, 'Infrastructure');
        await page.getByLabel('Role of dee@example.com').selectOption('write');
      },
      args: { folderId: 'f-infra', grant: { userId: 'u-dee', role: 'write', existing: true } },
      toast: 'dee@example.com is now write',
      // Until a reload the select shows the listed role.
      after: async (page) => assert.equal(await page.getByLabel('Role of dee@example.com').inputValue(), 'read'),
    },
    {
      name: 'A role change works without the folder key',
      cmd: 'set_member',
      trigger: async (page) => {
        await openCard(page, 'Finance');
        await page.getByLabel('Role of ben@example.com').selectOption('manager');
      },
      args: { folderId: 'f-fin', grant: { userId: 'u-ben', role: 'manager', existing: true } },
      toast: 'ben@example.com is now manager',
    },
    {
      name: 'Revoke, without confirmation',
      cmd: 'remove_member',
      trigger: async (page) => {
        await openCard(page, 'Finance');
        await card(page, 'Finance').getByRole('button', { name: 'Revoke' }).click();
      },
      args: { folderId: 'f-fin', userId: 'u-ben' },
      toast: 'Removed ben@example.com',
    },
    {
      name: "An addition carries the user's public key untouched, with the default role",
      cmd: 'set_member',
      trigger: async (page) => {
        await openCard(page, 'Infrastructure');
        await pickUser(page, card(page, 'Infrastructure'), 'ben@', 'ben@example.com');
      },
      args: { folderId: 'f-infra', grant: { userId: 'u-ben', publicKey: 'QkVO', role: 'read', existing: false } },
      toast: 'Granted ben@example.com read access',
    },
    {
      name: 'An addition with the chosen role',
      cmd: 'set_member',
      trigger: async (page) => {
        await openCard(page, 'Empty');
        await page.getByLabel('Role for new members').selectOption('manager');
        await pickUser(page, card(page, 'Empty'), 'ana', 'ana@example.com');
      },
      args: { folderId: 'f-new', grant: { userId: 'u-ana', publicKey: 'AAEC+/8=', role: 'manager', existing: false } },
      toast: 'Granted ana@example.com manager access',
      // The role stays chosen and the picker empties itself.
      after: async (page) => {
        assert.equal(await page.getByLabel('Role for new members').inputValue(), 'manager');
        assert.equal(await card(page, 'Empty').locator('.userpicker input').inputValue(), '');
      },
    },
    {
      name: 'Delete permanently, after the confirmation',
      cmd: 'delete_shared_folder',
      trigger: async (page) => {
        await openCard(page, 'Finance');
        await card(page, 'Finance').getByRole('button', { name: 'Delete folder' }).click();
        await card(page, 'Finance').getByRole('button', { name: 'Delete permanently' }).click();
      },
      args: { folderId: 'f-fin' },
      toast: 'Deleted Finance',
      // The confirmation stays until a reload removes the folder.
      after: async (page) => {
        assert.equal(await card(page, 'Finance').getByRole('button', { name: 'Delete permanently' }).count(), 1);
      },
    },
  ];
  for (const c of cases) test(c.name, () => checkAction(c));

  test('a role change sends no publicKey key at all', () =>
    withFolders({}, async ({ page, bridge }) => {
      bridge.on('set_member', { value: null });
      await openCard(page, 'Infrastructure');
      await page.getByLabel('Role of ana@example.com').selectOption('read');
      assert.equal((await bridge.waitForCall('set_member')).argsJson.includes('publicKey'), false);
    }));

  test('a keyed user without a public key in the row: the refusal is the toast', () =>
    withFolders({ users: [user('u-nokey', { email: 'nokey@example.com' })] }, async ({ page, bridge }) => {
      const refusal = "that user hasn't signed in to Zuvavir yet, so they have no sharing key";
      bridge.on('set_member', { error: refusal });
      await openCard(page, 'Empty');
      await pickUser(page, card(page, 'Empty'), 'nokey', 'nokey@example.com');
      const call = await bridge.waitForCall('set_member');
      assert.deepEqual(call.args.grant, { userId: 'u-nokey', role: 'read', existing: false });
      await waitForToast(page, refusal, 'error');
    }));

  test('Create is disabled, and Enter ignored, while its call is outstanding', () =>
    withFolders({}, async ({ page, bridge, pane }) => {
      bridge.on('create_shared_folder', 'hold');
      const field = page.getByLabel('New folder name');
      const create = page.getByRole('button', { name: 'Create', exact: true });
      await field.fill('Vault');
      await create.click();
      const held = await bridge.heldCall('create_shared_folder');
      assert.equal(await create.isDisabled(), true);
      await field.press('Enter');
      held.resolve('f-1');
      await waitForToast(page, 'Created Vault');
      await pane.waitForEvent('onChanged', 1);
      await field.fill('Second');
      assert.equal(await create.isDisabled(), false);
      assert.equal(bridge.callsOf('create_shared_folder').length, 1);
    }));

  test('a blank name: Create disabled and Enter does nothing', () =>
    withFolders({}, async ({ page, bridge }) => {
      await page.getByLabel('New folder name').fill('   ');
      assert.equal(await page.getByRole('button', { name: 'Create', exact: true }).isDisabled(), true);
      await page.getByLabel('New folder name').press('Enter');
      assert.deepEqual(bridge.calls, []);
    }));

  test('Cancel closes the delete confirmation without a call', () =>
    withFolders({}, async ({ page, bridge }) => {
      await openCard(page, 'Empty');
      await card(page, 'Empty').getByRole('button', { name: 'Delete folder' }).click();
      assert.equal(
        await card(page, 'Empty').getByText(/^Delete “Empty”/).textContent(),
        'Delete “Empty” and all 0 items for every member?',
      );
      await card(page, 'Empty').getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await card(page, 'Empty').getByRole('button', { name: 'Delete folder' }).count(), 1);
      assert.deepEqual(bridge.calls, []);
    }));
});

describe('folder key conditions', () => {
  test('a folder without the key: chip, warning, disabled add row; roles, revoke and delete still work', () =>
    withFolders({}, async ({ page }) => {
      const fin = card(page, 'Finance');
      const chip = fin.locator('.cardmeta .chip.warn');
      assert.equal(await chip.textContent(), 'no key');
      assert.equal(await chip.getAttribute('title'), "You don't hold this folder's key");
      assert.equal(await card(page, 'Infrastructure').locator('.chip.warn').count(), 0);
      await openCard(page, 'Finance');
      assert.match(await fin.locator('.nokey').textContent(), /^You don't hold this folder's encryption key, so you cannot add new members/);
      assert.equal(await fin.getByLabel('Role for new members').isDisabled(), true);
      const picker = fin.locator('.userpicker input');
      assert.equal(await picker.isDisabled(), true);
      assert.equal(await picker.getAttribute('placeholder'), "You don't hold this folder's key");
      assert.equal(await fin.getByLabel('Role of ben@example.com').isDisabled(), false);
      assert.equal(await fin.getByRole('button', { name: 'Revoke' }).isDisabled(), false);
      assert.equal(await fin.getByRole('button', { name: 'Delete folder' }).isDisabled(), false);
    }));

  test('only non-members with a sharing key are offered, suspended and administrators included', () =>
    withFolders({}, async ({ page }) => {
      await openCard(page, 'Infrastructure');
      const infraCard = card(page, 'Infrastructure');
      const picker = infraCard.locator('.userpicker input');
      assert.equal(await picker.getAttribute('placeholder'), 'Add a member as “read” — search by email…');
      await picker.fill('@example.com');
      assert.deepEqual(await textOf(page, '.userpicker-opt .up-email'), ['ben@example.com', 'eve@example.com']);
      // Keyless, even on the exact address; a member, whatever their key.
      await picker.fill('cy@example.com');
      assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users']);
      await picker.fill('ana@example.com');
      assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users']);
      await infraCard.getByLabel('Role for new members').selectOption('write');
      assert.equal(await picker.getAttribute('placeholder'), 'Add a member as “write” — search by email…');
      assert.equal(await infraCard.getByLabel('Role for new members').getAttribute('title'), 'Can view and change items in this folder.');
    }));

  const sentences = [
    ['one keyless non-member, singular', 'Infrastructure', ['1 user has never signed in, so they have no sharing key yet and cannot be added: cy@example.com']],
    ['two, plural, in list order', 'Finance', ['2 users have never signed in, so they have no sharing key yet and cannot be added: cy@example.com, dee@example.com']],
  ];
  for (const [name, folderName, want] of sentences) {
    test(`the sentence about users without a sharing key: ${name}`, () =>
      withFolders({}, async ({ page }) => {
        await openCard(page, folderName);
        assert.deepEqual(await textOf(page, '.cardbody p.panesub'), want);
      }));
  }

  test('three keyless users, and none at all', () =>
    withFolders({ users: [...users(), user('u-fay', { email: 'fay@example.com', hasKeys: false })] }, async ({ page, pane }) => {
      await openCard(page, 'Finance');
      assert.deepEqual(await textOf(page, '.cardbody p.panesub'), [
        '3 users have never signed in, so they have no sharing key yet and cannot be added: cy@example.com, dee@example.com, fay@example.com',
      ]);
      await pane.update({ users: users().filter((u) => u.hasKeys) });
      assert.equal(await page.locator('.cardbody p.panesub').count(), 0);
    }));
});

describe('folder list and cards', () => {
  test('head counts, time text and the member table', () =>
    withFolders({}, async ({ page }) => {
      assert.deepEqual(await textOf(page, '.cardmeta'), [
        '42 items2 members2024-05-01 09:30:00.123',
        '1 item1 member2024-06-02 10:00:00no key',
        '0 items0 members2024-06-03 00:00:00.000',
      ]);
      await openCard(page, 'Infrastructure');
      assert.deepEqual(await textOf(page, '.cardbody th'), ['Member', 'Role', '']);
      assert.deepEqual(await textOf(page, '.cardbody td.grow'), ['ana@example.com', 'dee@example.com']);
      assert.equal(await page.getByLabel('Role of ana@example.com').getAttribute('title'), 'Full access to items; intended for folder owners.');
      await openCard(page, 'Empty');
      assert.deepEqual(await textOf(page, '.card:nth-child(3) .cardbody .empty'), ['No members yet.']);
      await openCard(page, 'Infrastructure');
      assert.equal(await card(page, 'Infrastructure').locator('.cardbody').count(), 0);
    }));

  test('no folders at all: the empty notice only, no search', () =>
    withFolders({ folders: [] }, async ({ page }) => {
      assert.deepEqual(await textOf(page, '.empty'), ['No shared folders yet.Create one above to start sharing credentials with your team.']);
      assert.equal(await page.locator('.cards, .pager, .searchbox').count(), 0);
    }));

  test('eight cards to a page; a card that leaves the page comes back closed', () => {
    const nine = Array.from({ length: 9 }, (_, i) => folder(`f${i + 1}`, `Folder ${i + 1}`, [], { itemCount: 0, updatedAt: '' }));
    return withFolders({ folders: nine, keyedFolders: [] }, async ({ page }) => {
      assert.equal(await page.locator('.card').count(), 8);
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['1–8 of 9 folders']);
      await openCard(page, 'Folder 1');
      await card(page, 'Folder 1').getByRole('button', { name: 'Delete folder' }).click();
      await page.getByRole('button', { name: 'Next →' }).click();
      assert.deepEqual(await textOf(page, '.fname'), [' Folder 9']);
      await page.getByRole('button', { name: '← Prev' }).click();
      assert.equal(await card(page, 'Folder 1').locator('.cardbody').count(), 0);
      await openCard(page, 'Folder 1');
      assert.equal(await card(page, 'Folder 1').getByRole('button', { name: 'Delete folder' }).count(), 1);
    });
  });

  test('a card head is reached with Tab, shows the amber ring, and opens and closes from the keyboard', () =>
    withFolders({}, async ({ page }) => {
      await page.getByLabel('New folder name').focus();
      // Create is disabled for the empty name, so the next stop is the first card's head.
      await page.keyboard.press('Tab');
      const head = card(page, 'Infrastructure').locator('.cardhead');
      assert.equal(await head.evaluate((el) => el === document.activeElement), true);
      const ring = await head.evaluate((el) => {
        const style = getComputedStyle(el);
        return [style.outlineStyle, style.outlineColor, style.outlineWidth];
      });
      assert.deepEqual(ring, ['solid', 'rgb(240, 180, 41)', '2px']);
      await page.keyboard.press('Enter');
      assert.equal(await card(page, 'Infrastructure').locator('.cardbody').count(), 1);
      await page.keyboard.press(' ');
      assert.equal(await card(page, 'Infrastructure').locator('.cardbody').count(), 0);
    }));

  test('an open card stays open across a reload', () =>
    withFolders({}, async ({ page, pane }) => {
      await openCard(page, 'Infrastructure');
      await card(page, 'Infrastructure').getByLabel('Role for new members').selectOption('write');
      await pane.update({ folders: [infra(), empty()] });
      assert.equal(await card(page, 'Infrastructure').getByLabel('Role for new members').inputValue(), 'write');
    }));

  test('search by name; no match shows the query as typed', () =>
    withFolders({}, async ({ page }) => {
      const search = page.getByLabel('Search folders…');
      await search.fill('FIN');
      assert.deepEqual(await textOf(page, '.fname'), [' Finance']);
      await search.fill('  zzz ');
      assert.equal(await page.locator('.card').count(), 0);
      assert.deepEqual(await textOf(page, '.empty'), ['No folders match “  zzz ”.']);
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['0–0 of 0 matching folders (3 total)']);
    }));

  test('at the smallest window a long name is cut and the counts and time keep one line each', () => {
    const name = 'Infrastructure credentials for the production clusters and cloud accounts in every region we operate';
    const long = folder('f-long', name, [member('u-ana', 'manager', { email: 'ana@example.com' })], {
      itemCount: 42,
      updatedAt: '2024-05-01T09:30:00.123Z',
    });
    return shared.withPane(
      'SharedFoldersPane',
      props({ folders: [long], keyedFolders: ['f-long'] }),
      { callbacks: ['onChanged'], viewport: { width: 1100, height: 600 } },
      async ({ page }) => {
        const fname = page.locator('.fname');
        assert.equal(await fname.getAttribute('title'), name);
        assert.equal(await fname.locator('span').evaluate((s) => s.scrollWidth > s.clientWidth), true);
        const lines = await page.locator('.cardmeta > span').evaluateAll((spans) =>
          spans.map((s) => Math.round(s.offsetHeight / parseFloat(getComputedStyle(s).fontSize))),
        );
        assert.deepEqual(lines, [1, 1, 1]);
      },
    );
  });

  test('a member role outside the member roles shows as itself', () =>
    withFolders({ folders: [folder('f-odd', 'Odd', [member('u-ana', 'owner', { email: 'ana@example.com' })], { itemCount: 0, updatedAt: '' })] }, async ({ page }) => {
      await openCard(page, 'Odd');
      const select = page.getByLabel('Role of ana@example.com');
      assert.equal(await select.inputValue(), 'owner');
      assert.deepEqual(await select.locator('option').allTextContents(), ['owner', 'read', 'write', 'manager']);
    }));
});

test('odd rows render without an error: missing ids, repeated ids, fields that are not text', () =>
  shared.withPane(
    'SharedFoldersPane',
    {
      folders: [
        null,
        { name: { not: 'text' }, members: [null, { userId: 'u-ana', email: 7, role: null }], itemCount: 1 },
        { id: 'same', name: 'One', members: 'not a list' },
        { id: 'same', name: 'Two', members: [] },
      ],
      users: [null, user('u-ana')],
      keyedFolders: [null, 'same'],
    },
    { callbacks: ['onChanged'] },
    async ({ page, unexpectedProblems }) => {
      assert.equal(await page.locator('.card').count(), 3);
      // A count or time that is not one shows as nothing, never as "undefined".
      assert.deepEqual(await textOf(page, '.cardmeta'), ['1 item1 memberno key', ' items0 members', ' items0 members']);
      for (let i = 0; i < 3; i += 1) await page.locator('.cardhead').nth(i).click();
      assert.deepEqual(await textOf(page, '.cardbody td.grow'), ['7']);
      assert.deepEqual(unexpectedProblems(), []);
    },
  ));
