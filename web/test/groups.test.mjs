// The Groups pane alone with the scripted bridge: each action's call, toast
// and reload, and the card rules that need a page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForToast } from './harness.mjs';
import { group, user } from './fixtures.mjs';

const shared = sharedPaneBrowser();

const users = [
  user('u1', { email: 'ann@example.com' }),
  user('u2', { email: 'bob@example.com', hasKeys: false }),
  user('u3', { email: 'cy@example.com', role: 'admin', isAdmin: true, active: false }),
];
const groups = [group('g1', 'Security team', ['u1']), group('g2', 'Support')];

const withGroups = (props, fn) => shared.withPane('GroupsPane', { groups, users, ...props }, {}, fn);

const cardHead = (page, name) => page.locator('.cardhead', { hasText: name });
const createButton = (page) => page.getByRole('button', { name: 'Create', exact: true });
const nameField = (page) => page.getByLabel('New group name');

// Presses the mouse on the picker's option: the picker acts on mouse-down.
async function pickUser(page, typed, email) {
  await page.getByLabel('Add a member — search by email…').fill(typed);
  const box = await page.locator('.userpicker-opt', { hasText: email }).boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.up();
}

describe('group actions', () => {
  // Both ways of creating send the trimmed name and empty the field after the answer.
  const creating = (name, submit) => ({
    name,
    cmd: 'create_group',
    args: '{"name":"Ops crew"}',
    done: 'Created Ops crew',
    run: async (page) => {
      await nameField(page).fill('  Ops crew ');
      await submit(page);
    },
    after: async (page) => assert.equal(await nameField(page).inputValue(), ''),
  });
  const inSecurityTeam = (steps) => async (page) => {
    await cardHead(page, 'Security team').click();
    await steps(page);
  };
  const actions = [
    creating('Create', (page) => createButton(page).click()),
    creating('Enter in the name field', (page) => nameField(page).press('Enter')),
    {
      name: 'a member chip\'s ✕',
      cmd: 'set_group_member',
      args: '{"groupId":"g1","userId":"u1","member":false}',
      done: 'Removed ann@example.com',
      run: inSecurityTeam((page) => page.getByRole('button', { name: 'Remove ann@example.com' }).click()),
    },
    {
      name: 'a user picked, one without a sharing key',
      cmd: 'set_group_member',
      args: '{"groupId":"g1","userId":"u2","member":true}',
      done: 'Added bob@example.com',
      run: inSecurityTeam((page) => pickUser(page, 'bob', 'bob@example.com')),
      after: async (page) =>
        assert.equal(await page.getByLabel('Add a member — search by email…').inputValue(), ''),
    },
    {
      name: 'Delete group, at once',
      cmd: 'delete_group',
      args: '{"groupId":"g1"}',
      done: 'Deleted Security team',
      run: inSecurityTeam((page) => page.getByRole('button', { name: 'Delete group' }).click()),
    },
  ];
  const outcomes = [
    { name: 'succeeds', responder: { value: null }, toast: (a) => [a.done, 'info'], reloads: 1 },
    {
      name: 'fails',
      responder: { error: 'server error: HTTP 403: {"error":"administrator rights required"}' },
      toast: () => ['server error: HTTP 403: {"error":"administrator rights required"}', 'error'],
      reloads: 0,
    },
  ];
  for (const action of actions) {
    for (const outcome of outcomes) {
      test(`${action.name} ${outcome.name}`, () =>
        withGroups({}, async ({ page, bridge, pane, afterAnswers }) => {
          bridge.on(action.cmd, outcome.responder);
          await action.run(page);
          const [text, kind] = outcome.toast(action);
          await waitForToast(page, text, kind);
          assert.deepEqual(bridge.calls.map((c) => [c.cmd, c.argsJson]), [[action.cmd, action.args]]);
          if (outcome.reloads) await pane.waitForEvent('onChanged', 1);
          else await afterAnswers();
          assert.equal((await pane.events('onChanged')).length, outcome.reloads);
          assert.deepEqual(await toasts(page), [{ text, kind }]);
          await action.after?.(page);
        }));
    }
  }
});

describe('creating', () => {
  test('Create waits for its answer: no second call from the button or Enter meanwhile', () =>
    withGroups({}, async ({ page, bridge, afterAnswers }) => {
      bridge.on('create_group', 'hold');
      await nameField(page).fill('Ops crew');
      await createButton(page).click();
      const held = await bridge.heldCall('create_group');
      assert.equal(await createButton(page).isDisabled(), true);
      await nameField(page).press('Enter');
      await afterAnswers();
      assert.equal(bridge.callsOf('create_group').length, 1);
      // The field is emptied only when the answer is in.
      assert.equal(await nameField(page).inputValue(), 'Ops crew');
      held.resolve();
      await waitForToast(page, 'Created Ops crew');
      assert.equal(await nameField(page).inputValue(), '');
      await nameField(page).fill('Next');
      assert.equal(await createButton(page).isDisabled(), false);
    }));

  test('a blank name cannot be created, by the button or by Enter', () =>
    withGroups({}, async ({ page, bridge, afterAnswers }) => {
      assert.equal(await createButton(page).isDisabled(), true);
      await nameField(page).fill('   ');
      assert.equal(await createButton(page).isDisabled(), true);
      await nameField(page).press('Enter');
      await afterAnswers();
      assert.deepEqual(bridge.calls, []);
    }));
});

describe('cards', () => {
  test('no groups: the head, the paragraph and "No groups yet."', () =>
    withGroups({ groups: [] }, async ({ page }) => {
      assert.deepEqual(await textOf(page, '.pane > *:not(.panehead)'), [
        'Groups organise your directory. Because every member\'s folder key is sealed individually, granting folder ' +
          'access is still done per user on the Shared folders tab — groups tell you who should be in which folder.',
        'No groups yet.',
      ]);
    }));

  test('heads count the listed ids; an unknown id has no chip', () =>
    withGroups(
      { groups: [group('g1', 'Security team', ['u1']), group('g2', 'Support'), group('g3', 'Ghosts', ['gone', 'u9'])] },
      async ({ page }) => {
        assert.deepEqual(await textOf(page, '.cardmeta'), ['1 member', '0 members', '2 members']);
        await cardHead(page, 'Ghosts').click();
        assert.deepEqual(await textOf(page, '.cardbody .panesub'), ['No members yet — search below to add people.']);
        assert.equal(await page.locator('.memberchip').count(), 0);
      },
    ));

  test('members show in the order of the users list; the picker offers every non-member', () =>
    withGroups({ groups: [group('g1', 'Everyone', ['u3', 'u1'])] }, async ({ page }) => {
      await cardHead(page, 'Everyone').click();
      assert.deepEqual(await textOf(page, '.memberchip'), ['ann@example.com✕', 'cy@example.com✕']);
      assert.equal(await page.getByRole('button', { name: 'Remove cy@example.com' }).getAttribute('title'),
        'Remove cy@example.com');
      await page.getByLabel('Add a member — search by email…').fill('example');
      assert.deepEqual(await textOf(page, '.userpicker-opt'), ['bob@example.com']);
    }));

  test('one card is open at a time, by click or keyboard; the open card survives a reload', () =>
    withGroups({}, async ({ page, pane }) => {
      await cardHead(page, 'Security team').click();
      await cardHead(page, 'Support').click();
      assert.deepEqual(await textOf(page, '.cardbody .panesub'), ['No members yet — search below to add people.']);
      await cardHead(page, 'Support').click();
      assert.equal(await page.locator('.cardbody').count(), 0);
      await cardHead(page, 'Security team').focus();
      await page.keyboard.press('Enter');
      assert.equal(await cardHead(page, 'Security team').getAttribute('aria-expanded'), 'true');
      await pane.update({ groups: [group('g1', 'Security team', ['u1', 'u2']), group('g2', 'Support')] });
      await page.waitForFunction(() => document.querySelectorAll('.memberchip').length === 2);
      assert.deepEqual(await textOf(page, '.memberchip'), ['ann@example.com✕', 'bob@example.com✕']);
    }));

  test('a long name is cut with an ellipsis and whole in the tooltip at the smallest window', () =>
    withGroups({ groups: [group('g1', 'A'.repeat(400), ['u1'])] }, async ({ page }) => {
      await page.setViewportSize({ width: 1100, height: 600 });
      const name = page.locator('.fname');
      assert.equal(await name.getAttribute('title'), 'A'.repeat(400));
      const head = await page.locator('.cardhead').boundingBox();
      const meta = await page.locator('.cardmeta').boundingBox();
      assert.ok(head.x + head.width <= 1100, `head ends at ${head.x + head.width}`);
      assert.ok(meta.x + meta.width <= head.x + head.width, 'the member count stays inside the head');
      assert.ok(meta.width > 40, `member count ${meta.width} px wide`);
    }));

  test("a long member e-mail is cut with an ellipsis, whole in the tooltip, and its ✕ stays in the card", () => {
    const email = `${'a'.repeat(60)}@${'subdomain.'.repeat(18)}example.com`;
    return withGroups(
      { groups: [group('g1', 'Security team', ['long'])], users: [user('long', { email })] },
      async ({ page }) => {
        await page.setViewportSize({ width: 1100, height: 600 });
        await cardHead(page, 'Security team').click();
        assert.equal(await page.locator('.memberchip span').getAttribute('title'), email);
        const card = await page.locator('.card').boundingBox();
        const remove = await page.getByRole('button', { name: `Remove ${email}` }).boundingBox();
        assert.ok(remove.x + remove.width <= card.x + card.width, `✕ ends at ${remove.x + remove.width}`);
        assert.ok(remove.width >= 18, `✕ ${remove.width} px wide`);
      },
    );
  });
});
