// The Activity pane alone with the scripted bridge: the query of each
// request, the rows, "Load older", the counts and late answers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForText, waitForToast } from './harness.mjs';

const shared = sharedPaneBrowser();

const NOON = Date.UTC(2024, 4, 1, 12);
// n events, newest first, one minute apart, from the index `from` on.
function events(n, { from = 0, action = 'user.login', fields = () => ({}) } = {}) {
  return Array.from({ length: n }, (_, k) => {
    const i = from + k;
    return {
      id: `evt-${action}-${i}`,
      createdAt: new Date(NOON - i * 60000).toISOString(),
      actorEmail: `person${i}@example.com`,
      action,
      targetName: `target ${i}`,
      detail: '',
      ip: '203.0.113.9',
      ...fields(i),
    };
  });
}
const encoded = (createdAt) => encodeURIComponent(createdAt).replaceAll('%3a', '%3A');

const filter = (page) => page.getByLabel('Event filter');
const loadOlder = (page) => page.locator('.pager button');
const footer = async (page) => (await textOf(page, '.pagerinfo'))[0];
const shownRows = (page) => page.locator('.table tbody tr').count();
const queries = (bridge) => bridge.callsOf('list_audit').map((c) => c.args.query);

function withActivity(responder, fn) {
  return shared.withPane('ActivityPane', {}, { script: (bridge) => bridge.once('list_audit', responder) }, fn);
}

async function waitForRows(page, n) {
  await page.waitForFunction((want) => document.querySelectorAll('.table tbody tr').length === want, n);
}

describe('rows', () => {
  test('the first page asks for 100 events of every kind and shows each field', () =>
    withActivity(
      {
        value: [
          { id: 'a', createdAt: '2024-05-01T10:00:00.123Z', actorEmail: 'jonas@example.com', action: 'user.login',
            targetName: 'jonas@example.com', detail: 'password', ip: '203.0.113.24' },
          { id: 'b', createdAt: '2024-05-01T09:00:00.5+02:00', actorEmail: '', action: 'group.create',
            targetName: '', detail: 'Support', ip: '127.0.0.1' },
          { id: 'c', createdAt: '2024-05-01T08:00:00Z', action: 'folder.push' },
        ],
      },
      async ({ page, bridge }) => {
        await waitForRows(page, 3);
        assert.deepEqual(bridge.calls.map((c) => [c.cmd, c.argsJson]), [['list_audit', '{"query":"?limit=100"}']]);
        assert.deepEqual(await textOf(page, '.table th'), ['When', 'Actor', 'Event', 'Target', 'IP']);
        assert.deepEqual(
          await page.locator('.table th').evaluateAll((ths) => ths.map((th) => th.style.width)),
          ['172px', '240px', '190px', '', '130px'],
        );
        const cells = await page.locator('.table tbody tr').evaluateAll((trs) =>
          trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
        );
        assert.deepEqual(cells, [
          ['2024-05-01 10:00:00', 'jonas@example.com', 'Sign-in', 'jonas@example.com · password', '203.0.113.24'],
          ['2024-05-01 09:00:00.5+02:00', 'system', 'group.create', '— · Support', '127.0.0.1'],
          ['2024-05-01 08:00:00Z', 'system', 'Folder items written', '—', ''],
        ]);
        assert.deepEqual(await textOf(page, '.table .chip'), ['Sign-in', 'group.create', 'Folder items written']);
        assert.equal(await footer(page), '3 shown');
        assert.equal(await loadOlder(page).count(), 0);
      },
    ));

  test('while the first page is asked for, the header shows with no rows and the footer reads 0 shown', () =>
    withActivity('hold', async ({ page, bridge }) => {
      const held = await bridge.heldCall('list_audit');
      await page.locator('.table thead').waitFor();
      assert.equal(await shownRows(page), 0);
      assert.equal(await footer(page), '0 shown');
      held.resolve([]);
      await waitForText(page, '.empty', 'No activity recorded yet.');
      assert.equal(await page.locator('.table').count(), 0);
      assert.equal(await footer(page), '0 shown');
      assert.equal(await loadOlder(page).count(), 0);
    }));

  test('at the smallest window a long address and an unknown code are cut, whole in the tooltip, and the target keeps its room', () =>
    withActivity(
      {
        value: events(3, {
          action: 'directory.sync.provisioning.completed',
          fields: () => ({ ip: '2001:0db8:85a3:0000:0000:8a2e:0370:7334', targetName: 'Platform reliability on-call' }),
        }),
      },
      async ({ page }) => {
        await page.setViewportSize({ width: 1100, height: 600 });
        await waitForRows(page, 3);
        const ip = page.locator('.table tbody tr').first().locator('td').last();
        const chip = page.locator('.table .chip').first();
        assert.equal(await ip.getAttribute('title'), '2001:0db8:85a3:0000:0000:8a2e:0370:7334');
        assert.equal(await chip.getAttribute('title'), 'directory.sync.provisioning.completed');
        const widths = await page.locator('.table th').evaluateAll((ths) => ths.map((th) => th.offsetWidth));
        assert.ok(widths[3] >= 200, `target column ${widths[3]} px wide`);
        assert.ok(widths[4] <= 160, `IP column ${widths[4]} px wide`);
        for (const cut of [ip, chip]) {
          assert.ok(await cut.evaluate((el) => el.scrollWidth > el.clientWidth), 'cut, not overflowing');
        }
        const table = await page.locator('.table').boundingBox();
        assert.ok(table.x + table.width <= 1100, `table ends at ${table.x + table.width}`);
      },
    ));

  test('the filter offers "All events" and eleven kinds by their labels', () =>
    withActivity({ value: [] }, async ({ page }) => {
      assert.deepEqual(await textOf(page, '.panehead h2, .pane > .panesub'), [
        'Activity log',
        'Security-relevant events in this organisation — sign-ins, account and folder lifecycle, membership ' +
          'changes, and client-reported password reveals and copies. Newest first.',
      ]);
      assert.deepEqual(await textOf(page, '.panehead select option'), [
        'All events', 'Sign-in', 'Account created', 'Role changed', 'Suspended', 'Folder created', 'Folder deleted',
        'Member added', 'Member removed', 'Vault synced', 'Password revealed', 'Password copied',
      ]);
      assert.equal(await filter(page).inputValue(), '');
    }));
});

describe('older events', () => {
  // The sizes of the first page and of the older page, and what follows.
  const cases = [
    { first: 100, older: 0, total: 100, more: false },
    { first: 100, older: 37, total: 137, more: false },
    { first: 100, older: 100, total: 200, more: true },
  ];
  for (const { first, older, total, more } of cases) {
    test(`${first} rows and then ${older}: ${total} shown, ${more ? 'more to load' : 'the end'}`, () =>
      withActivity({ value: events(first) }, async ({ page, bridge }) => {
        await waitForRows(page, first);
        assert.equal(await loadOlder(page).textContent(), 'Load older');
        bridge.once('list_audit', 'hold');
        await loadOlder(page).click();
        const held = await bridge.heldCall('list_audit', 2);
        assert.equal(held.call.args.query, `?before=${encoded(events(first)[first - 1].createdAt)}&limit=100`);
        assert.equal(await loadOlder(page).textContent(), 'Loading…');
        assert.equal(await loadOlder(page).isDisabled(), true);
        held.resolve(events(older, { from: first }));
        await page.waitForFunction(() => document.querySelector('.pager button')?.textContent !== 'Loading…');
        assert.equal(await footer(page), `${total} shown`);
        assert.equal(await shownRows(page), total);
        assert.equal(await loadOlder(page).count(), more ? 1 : 0);
      }));
  }

  test('a first page of fewer than 100 rows offers no older ones', () =>
    withActivity({ value: events(99) }, async ({ page }) => {
      await waitForRows(page, 99);
      assert.equal(await loadOlder(page).count(), 0);
    }));

  test('a failed older page shows the error and keeps the rows and the button', () =>
    withActivity({ value: events(100) }, async ({ page, bridge }) => {
      await waitForRows(page, 100);
      bridge.once('list_audit', { error: 'rate limited, try again shortly' });
      await loadOlder(page).click();
      await waitForToast(page, 'rate limited, try again shortly', 'error');
      assert.equal(await shownRows(page), 100);
      assert.equal(await loadOlder(page).isDisabled(), false);
    }));
});

describe('filter', () => {
  test('a chosen kind is asked for from the first page on; the old rows stay until the answer', () =>
    withActivity({ value: events(100) }, async ({ page, bridge }) => {
      await waitForRows(page, 100);
      bridge.once('list_audit', 'hold');
      await filter(page).selectOption('user.login');
      const held = await bridge.heldCall('list_audit', 2);
      assert.equal(held.call.args.query, '?action=user.login&limit=100');
      assert.equal(await shownRows(page), 100);
      held.resolve(events(100, { action: 'user.login', from: 500 }));
      await page.waitForFunction(() => document.querySelector('.table tbody td:nth-child(2)')?.textContent === 'person500@example.com');
      bridge.once('list_audit', { value: [] });
      await loadOlder(page).click();
      await bridge.waitForCall('list_audit', 3);
      assert.equal(queries(bridge)[2], `?action=user.login&before=${encoded(events(1, { from: 599 })[0].createdAt)}&limit=100`);
    }));

  test('after a failed first page nothing is shown, and another filter asks again', () =>
    withActivity({ error: 'network error: error sending request for url (http://127.0.0.1:9/api/v1/admin/audit)' },
      async ({ page, bridge }) => {
        await waitForToast(page, 'network error: error sending request for url (http://127.0.0.1:9/api/v1/admin/audit)', 'error');
        await waitForText(page, '.empty', 'No activity recorded yet.');
        assert.equal(await loadOlder(page).count(), 0);
        bridge.once('list_audit', { value: events(2, { action: 'secret.copy' }) });
        await filter(page).selectOption('secret.copy');
        await waitForRows(page, 2);
        assert.deepEqual(queries(bridge), ['?limit=100', '?action=secret.copy&limit=100']);
      }));
});

describe('search over loaded rows', () => {
  test('counts the shown rows of the loaded ones; a search matching none says so', () => {
    const fields = (i) => ({ detail: [3, 140, 249].includes(i) ? 'Needle in the stack' : '' });
    return withActivity({ value: events(100, { fields }) }, async ({ page, bridge }) => {
      await waitForRows(page, 100);
      for (const from of [100, 200]) {
        bridge.once('list_audit', { value: events(from === 100 ? 100 : 50, { from, fields }) });
        await loadOlder(page).click();
        await waitForRows(page, from === 100 ? 200 : 250);
      }
      const search = page.getByLabel('Search actor or target…');
      await search.fill('needle');
      assert.equal(await footer(page), '3 shown (of 250 loaded)');
      assert.equal(await shownRows(page), 3);
      // Searching an event code finds it; its label is no part of the search.
      await search.fill('USER.LOGIN');
      assert.equal(await footer(page), '250 shown (of 250 loaded)');
      await search.fill(' Sign-in ');
      assert.deepEqual(await textOf(page, '.pane > .empty'), ['No loaded events match “ Sign-in ”.']);
      assert.equal(await footer(page), '0 shown (of 250 loaded)');
      await page.getByRole('button', { name: 'Clear search' }).click();
      assert.equal(await footer(page), '250 shown');
      assert.equal(await page.locator('.pane > .empty').count(), 0);
    });
  });
});

describe('late answers', () => {
  test('the first page of a filter left behind never shows, in whichever order the answers come', () =>
    withActivity('hold', async ({ page, bridge, afterAnswers }) => {
      const first = await bridge.heldCall('list_audit', 1);
      bridge.once('list_audit', 'hold');
      await filter(page).selectOption('secret.reveal');
      const second = await bridge.heldCall('list_audit', 2);
      first.resolve(events(100));
      await afterAnswers();
      assert.equal(await shownRows(page), 0);
      second.resolve(events(3, { action: 'secret.reveal' }));
      await waitForRows(page, 3);
      assert.deepEqual(await textOf(page, '.table .chip'), ['Password revealed', 'Password revealed', 'Password revealed']);
      assert.equal(await loadOlder(page).count(), 0);
    }));

  test('an older page of a filter left behind is not added to the new one', () =>
    withActivity({ value: events(100) }, async ({ page, bridge, afterAnswers }) => {
      await waitForRows(page, 100);
      bridge.once('list_audit', 'hold');
      await loadOlder(page).click();
      const older = await bridge.heldCall('list_audit', 2);
      bridge.once('list_audit', 'hold');
      await filter(page).selectOption('vault.push');
      const fresh = await bridge.heldCall('list_audit', 3);
      fresh.resolve(events(100, { action: 'vault.push' }));
      await page.waitForFunction(() => document.querySelector('.table .chip')?.textContent === 'Vault synced');
      older.reject('network error: timed out');
      await afterAnswers();
      assert.equal(await shownRows(page), 100);
      assert.deepEqual(await toasts(page), []);
      assert.equal(await loadOlder(page).isDisabled(), false);
    }));

  const gone = [
    ['an answer', (held) => held.resolve(events(5, { action: 'user.suspend' }))],
    ['a failure', (held) => held.reject('unauthorized')],
  ];
  for (const [name, settle] of gone) {
    test(`${name} for a pane that has gone is dropped`, () =>
      withActivity('hold', async ({ page, bridge, pane, afterAnswers }) => {
        const held = await bridge.heldCall('list_audit');
        bridge.once('list_audit', { value: events(2) });
        await pane.mount('ActivityPane', {});
        await waitForRows(page, 2);
        settle(held);
        await afterAnswers();
        assert.deepEqual(await textOf(page, '.table .chip'), ['Sign-in', 'Sign-in']);
        assert.deepEqual(await toasts(page), []);
      }));
  }
});
