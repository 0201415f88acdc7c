// Groups and the user picker with rows the server should never send: each
// draws what it can, leaves the rest out, and the page keeps working.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, waitForToast } from './harness.mjs';
import { group, user } from './fixtures.mjs';

const shared = sharedPaneBrowser();

const ann = user('u1', { email: 'ann@example.com' });
const bob = user('u2', { email: 'bob@example.com' });
const picker = 'Add a member — search by email…';

// Opens every card in turn (one is open at a time) and, in each, types into
// the picker: what each card body and its menu show, in card order.
async function openEachCard(page) {
  const seen = [];
  const heads = page.locator('.cardhead');
  for (let i = 0; i < (await heads.count()); i += 1) {
    await heads.nth(i).click();
    assert.equal(await page.locator('.cardbody').count(), 1, `card ${i} opens alone`);
    await page.getByLabel(picker).fill('example');
    seen.push({
      chips: await textOf(page, '.memberchip'),
      options: await textOf(page, '.userpicker-opt'),
    });
    await page.getByLabel(picker).fill('');
  }
  return seen;
}

describe('groups pane', () => {
  const cases = [
    {
      name: 'a null group row is left out',
      groups: [null, group('g1', 'Security team', ['u1'])],
      names: ['Security team'],
      meta: ['1 member'],
      bodies: [{ chips: ['ann@example.com✕'], options: ['bob@example.com'] }],
    },
    {
      name: 'number and text group rows are left out',
      groups: [7, 'Support', group('g1', 'Security team')],
      names: ['Security team'],
      meta: ['0 members'],
      bodies: [{ chips: [], options: ['ann@example.com', 'bob@example.com'] }],
    },
    {
      name: 'a name that is not text shows as nothing, a number as itself',
      groups: [group('g1', { en: 'Security' }, ['u1']), group('g2', 12), group('g3', null), group('g4', ['x'])],
      names: ['', '12', '', ''],
      meta: ['1 member', '0 members', '0 members', '0 members'],
      bodies: [
        { chips: ['ann@example.com✕'], options: ['bob@example.com'] },
        ...Array(3).fill({ chips: [], options: ['ann@example.com', 'bob@example.com'] }),
      ],
    },
    {
      name: 'memberIds of the wrong type name no one',
      groups: [group('g1', 'Text', 'u1'), group('g2', 'Object', { u1: true }), group('g3', 'Number', 2), group('g4', 'Null', null)],
      names: ['Text', 'Object', 'Number', 'Null'],
      meta: Array(4).fill('0 members'),
      bodies: Array(4).fill({ chips: [], options: ['ann@example.com', 'bob@example.com'] }),
    },
    {
      name: 'member ids that are not text, or name no user, have no chip',
      groups: [group('g1', 'Mixed', [null, 7, { id: 'u2' }, 'u1', 'gone'])],
      names: ['Mixed'],
      meta: ['2 members'],
      bodies: [{ chips: ['ann@example.com✕'], options: ['bob@example.com'] }],
    },
    {
      name: 'groups that share an id or have none open one at a time',
      groups: [group('g1', 'First'), group('g1', 'Second'), { name: 'No id one' }, { name: 'No id two' }],
      names: ['First', 'Second', 'No id one', 'No id two'],
      meta: Array(4).fill('0 members'),
      bodies: Array(4).fill({ chips: [], options: ['ann@example.com', 'bob@example.com'] }),
    },
    {
      name: 'odd user rows: left out of chips and picker, an e-mail that is not text shows as nothing',
      groups: [group('g1', 'Security team', ['u1', 'u3', 'u4'])],
      users: [null, ann, 5, 'bob@example.com', user('u3', { email: { at: 'example' } }), bob, user('u4', { email: 4 })],
      names: ['Security team'],
      meta: ['3 members'],
      bodies: [{ chips: ['ann@example.com✕', '✕', '4✕'], options: ['bob@example.com'] }],
    },
    {
      name: 'a user list that is not a list offers no one',
      groups: [group('g1', 'Security team', ['u1'])],
      users: { u1: ann },
      names: ['Security team'],
      meta: ['1 member'],
      bodies: [{ chips: [], options: [] }],
    },
  ];
  for (const c of cases) {
    test(c.name, () =>
      shared.withPane('GroupsPane', { groups: c.groups, users: c.users ?? [ann, bob] }, {}, async ({ page, unexpectedProblems }) => {
        assert.deepEqual(await textOf(page, '.pane h2'), ['Groups']);
        assert.deepEqual(await textOf(page, '.fname'), c.names);
        assert.deepEqual(await textOf(page, '.cardmeta'), c.meta);
        assert.deepEqual(await openEachCard(page), c.bodies);
        assert.deepEqual(unexpectedProblems(), []);
      }));
  }

  test('beside odd rows the sound ones still act: pick, remove and delete', () =>
    shared.withPane(
      'GroupsPane',
      { groups: [null, group('g1', 'Security team', ['u1', 'gone'])], users: [null, ann, { email: 'x' }, bob] },
      {},
      async ({ page, bridge, pane, unexpectedProblems }) => {
        bridge.on('set_group_member', { value: null }).on('delete_group', { value: null });
        await page.locator('.cardhead', { hasText: 'Security team' }).click();
        await page.getByLabel(picker).fill('bob');
        await page.locator('.userpicker-opt', { hasText: 'bob@example.com' }).dispatchEvent('mousedown');
        await waitForToast(page, 'Added bob@example.com');
        await page.getByRole('button', { name: 'Remove ann@example.com' }).click();
        await waitForToast(page, 'Removed ann@example.com');
        await page.getByRole('button', { name: 'Delete group' }).click();
        await waitForToast(page, 'Deleted Security team');
        await pane.waitForEvent('onChanged', 3);
        assert.deepEqual(bridge.calls.map((c) => [c.cmd, c.argsJson]), [
          ['set_group_member', '{"groupId":"g1","userId":"u2","member":true}'],
          ['set_group_member', '{"groupId":"g1","userId":"u1","member":false}'],
          ['delete_group', '{"groupId":"g1"}'],
        ]);
        assert.deepEqual(unexpectedProblems(), []);
      },
    ));
});

describe('user picker', () => {
  test('offers rows only, matched on e-mails that are text, with repeated and missing ids', () =>
    shared.withPane(
      'WidgetSamplePane',
      {
        users: [
          null,
          3,
          'odd@example.com',
          { id: 'u1', email: { odd: 'example' } },
          { id: 'u2', email: 'two@example.com' },
          { id: 'u2', email: 'twin@example.com' },
          { email: 'noid@example.com' },
          { id: { odd: true }, email: 'objid@example.com' },
          { id: 'u5' },
        ],
      },
      { callbacks: ['onPick'] },
      async ({ page, pane, unexpectedProblems }) => {
        const field = page.getByLabel('Search users by email…');
        await field.fill('example');
        assert.deepEqual(await textOf(page, '.userpicker-opt'), [
          'two@example.com',
          'twin@example.com',
          'noid@example.com',
          'objid@example.com',
        ]);
        // "[object Object]" and "undefined" are never matched.
        for (const typed of ['object', 'undefined', 'odd']) {
          await field.fill(typed);
          assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users'], typed);
        }
        await field.fill('twin');
        await page.locator('.userpicker-opt', { hasText: 'twin@example.com' }).dispatchEvent('mousedown');
        assert.deepEqual((await pane.waitForEvent('onPick')).map((e) => e.args), [['u2']]);
        assert.deepEqual(unexpectedProblems(), []);
      },
    ));

  test('a user list that is not a list offers no one', () =>
    shared.withPane('WidgetSamplePane', { users: { u1: ann } }, {}, async ({ page, unexpectedProblems }) => {
      await page.getByLabel('Search users by email…').fill('ann');
      assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users']);
      assert.deepEqual(unexpectedProblems(), []);
    }));
});
