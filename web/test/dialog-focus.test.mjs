// The keyboard in every dialog of every pane: the focus goes in when the
// dialog opens, Tab and Shift+Tab go round inside it, and closing gives the
// focus back to the control that opened it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { focusedName, sharedPaneBrowser, waitForFocus } from './harness.mjs';
import { admin, tenant, user } from './fixtures.mjs';
import { baseProps, callbacks as tenantCallbacks, rowOf as tenantRow } from './tenants-pane-setup.mjs';

const shared = sharedPaneBrowser();

const me = admin('u-me', { email: 'admin@example.com', role: 'root_admin' });
const jo = user('u-jo', { email: 'jo@example.com', pendingDevices: 1 });
const usersProps = {
  users: [me, jo],
  folders: [],
  tenants: [tenant('t-root', 'Root'), tenant('t-eng', 'Engineering')],
  activeTenant: 't-root',
  currentEmail: me.email,
  currentUserId: me.id,
  actorRole: 'root_admin',
  recoveryAdminId: me.id,
};
const joRow = (page) =>
  page.locator('section.pane > table > tbody > tr').filter({ has: page.locator('td.grow').getByText('jo@example.com') });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

// Each dialog: how its pane is mounted, the control that opens it, where the
// focus goes when it opens (its first stop unless named), and the first and
// last stops of its Tab cycle.
const dialogs = [
  {
    title: 'Edit organisation',
    pane: 'TenantsPane',
    // The managed tenant, so the Security controls close the cycle.
    props: baseProps({ activeTenant: 't-eng' }),
    callbacks: tenantCallbacks,
    opener: (page) => button(tenantRow(page, 'Engineering'), 'Edit'),
    focusIn: (dialog) => dialog.getByLabel('Name', { exact: true }),
    first: (dialog) => button(dialog, 'Close'),
    last: (dialog) => dialog.getByLabel('Allow signing in with single sign-on alone'),
  },
  {
    title: 'Move account',
    pane: 'UsersPane',
    props: usersProps,
    opener: (page) => button(joRow(page), 'Move'),
    first: (dialog) => button(dialog, 'Close'),
    last: (dialog) => button(dialog, 'Move account'),
  },
  {
    title: 'Devices',
    pane: 'UsersPane',
    props: usersProps,
    script: (bridge) => bridge.on('list_user_devices', { value: [{ id: 'd-1', name: 'Phone', approved: false }] }),
    opener: (page) => button(joRow(page), 'Devices (1 waiting)'),
    first: (dialog) => button(dialog, 'Close'),
    last: (dialog) => button(dialog, 'Approve'),
  },
  {
    title: 'Recovery code issued',
    pane: 'UsersPane',
    props: usersProps,
    // Recover is disabled while the code is issued, so it has lost the focus when the dialog opens.
    script: (bridge) => bridge.on('issue_recovery_code', { value: 'ABCDE-FGHIJ' }),
    opener: (page) => button(joRow(page), 'Recover'),
    first: (dialog) => button(dialog, 'Close'),
    last: (dialog) => button(dialog, 'Done'),
  },
  {
    title: 'Delegated permissions',
    pane: 'UsersPane',
    props: usersProps,
    opener: (page) => joRow(page).getByRole('button', { name: /^Permissions/ }),
    first: (dialog) => button(dialog, 'Close'),
    last: (dialog) => button(dialog, 'Save permissions'),
  },
];

const focusInOf = (entry, dialog) => (entry.focusIn ?? entry.first)(dialog);

const withDialogPane = (entry, fn) =>
  shared.withPane(entry.pane, entry.props, { callbacks: entry.callbacks, script: entry.script }, fn);

// Opens the dialog from the keyboard, as a keyboard user does.
async function openFromKeyboard(page, entry) {
  await entry.opener(page).focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: entry.title });
  await dialog.waitFor();
  return dialog;
}

// Presses key until the focus is back where it started, checking that it
// never leaves the dialog; gives the number of stops on the way round.
async function goRound(page, key) {
  await page.evaluate(() => {
    window.__roundStart = document.activeElement;
  });
  for (let presses = 1; presses <= 40; presses += 1) {
    await page.keyboard.press(key);
    const where = await page.evaluate(() => ({
      inside: document.querySelector('[role="dialog"]').contains(document.activeElement),
      home: document.activeElement === window.__roundStart,
    }));
    assert.ok(where.inside, `${key} ${presses} left the dialog for ${await focusedName(page)}`);
    if (where.home) return presses;
  }
  throw new Error(`${key} did not come back round within 40 presses`);
}

describe('dialog focus', () => {
  for (const entry of dialogs) {
    test(`${entry.title}: the focus goes in, and Tab and Shift+Tab go round inside`, () =>
      withDialogPane(entry, async ({ page }) => {
        const dialog = await openFromKeyboard(page, entry);
        const first = entry.first(dialog);
        const last = entry.last(dialog);
        await waitForFocus(page, focusInOf(entry, dialog), 'the control that takes the focus on opening');
        await first.focus();
        await page.keyboard.press('Shift+Tab');
        await waitForFocus(page, last, 'the last stop, after Shift+Tab on the first');
        await page.keyboard.press('Tab');
        await waitForFocus(page, first, 'the first stop, after Tab on the last');
        const forward = await goRound(page, 'Tab');
        const backward = await goRound(page, 'Shift+Tab');
        assert.equal(forward, backward);
        // WebKitGTK's Shift+Tab: key "Unidentified", code "Tab".
        await first.focus();
        await first.dispatchEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true });
        await waitForFocus(page, last, 'the last stop, after a Shift+Tab named Unidentified');
      }));

    test(`${entry.title}: closing gives the focus back to its opener`, () =>
      withDialogPane(entry, async ({ page }) => {
        const closers = [
          ['Escape', () => page.keyboard.press('Escape')],
          ['the close button', (dialog) => button(dialog, 'Close').click()],
          ['a click on the overlay', () => page.mouse.click(5, 5)],
        ];
        for (const [name, close] of closers) {
          const dialog = await openFromKeyboard(page, entry);
          await waitForFocus(page, focusInOf(entry, dialog), 'the control that takes the focus on opening');
          await close(dialog);
          await page.getByRole('dialog').waitFor({ state: 'detached' });
          await waitForFocus(page, entry.opener(page), `the opener, after ${name}`);
        }
      }));
  }

  test('a button of the dialog that closes it gives the focus back as well', () =>
    withDialogPane(dialogs[1], async ({ page }) => {
      const dialog = await openFromKeyboard(page, dialogs[1]);
      await button(dialog, 'Cancel').click();
      await waitForFocus(page, dialogs[1].opener(page), 'the opener, after Cancel');
    }));

  test('a reload while a field is being typed in leaves the focus there', () =>
    withDialogPane(dialogs[0], async ({ page, pane }) => {
      const dialog = await openFromKeyboard(page, dialogs[0]);
      const domains = dialog.getByLabel('Email domains');
      await domains.focus();
      await page.keyboard.type('x');
      await pane.update({ tenants: baseProps().tenants.map((row) => ({ ...row, users: 9 })) });
      await page.keyboard.type('y');
      await waitForFocus(page, domains, 'the Email domains field');
      assert.match(await domains.inputValue(), /xy$/);
    }));

  // Devices answers while Move account is open, and opens over it; `before`
  // runs in Move account before that answer.
  const withStackedDialogs = (fn, before) =>
    shared.withPane(
      'UsersPane',
      usersProps,
      { script: (bridge) => bridge.on('list_user_devices', 'hold') },
      async ({ page, bridge }) => {
        await button(joRow(page), 'Devices (1 waiting)').click();
        const held = await bridge.heldCall('list_user_devices');
        const move = await openFromKeyboard(page, dialogs[1]);
        await waitForFocus(page, button(move, 'Close'), 'the first stop of Move account');
        await before?.(move);
        held.resolve([{ id: 'd-1', name: 'Phone', approved: false }]);
        const devices = page.getByRole('dialog', { name: 'Devices' });
        await waitForFocus(page, button(devices, 'Close'), 'the first stop of Devices');
        return fn({ page, move, devices });
      },
    );

  test('a dialog opened over another holds the Tab key alone', () =>
    withStackedDialogs(async ({ page, devices }) => {
      await page.keyboard.press('Tab');
      await waitForFocus(page, button(devices, 'Approve'), 'the next stop of Devices');
      await page.keyboard.press('Tab');
      await waitForFocus(page, button(devices, 'Close'), 'the first stop of Devices again');
    }));

  // A dialog opened by an answer while another is open, the later one placed
  // earlier in the pane: it is drawn on top, where the keys it holds are.
  const laterOnTop = [
    { under: dialogs[4], over: dialogs[3], cmd: 'issue_recovery_code', answer: 'ABCDE-FGHIJ' },
    { under: dialogs[4], over: dialogs[2], cmd: 'list_user_devices', answer: [{ id: 'd-1', name: 'Phone', approved: false }] },
    { under: dialogs[3], over: dialogs[2], cmd: 'list_user_devices', answer: [{ id: 'd-1', name: 'Phone', approved: false }] },
  ];
  // Whether the middle of the dialog's box shows the box itself.
  const drawnOnTop = (dialog) =>
    dialog.evaluate((box) => {
      const { x, y, width, height } = box.getBoundingClientRect();
      return box.contains(document.elementFromPoint(x + width / 2, y + height / 2));
    });
  for (const { under, over, cmd, answer } of laterOnTop) {
    test(`${over.title}, opened over ${under.title}, is drawn on top of it`, () =>
      shared.withPane('UsersPane', usersProps, { script: under.script }, async ({ page, bridge }) => {
        bridge.on(cmd, 'hold');
        await over.opener(page).click();
        const held = await bridge.heldCall(cmd);
        const below = await openFromKeyboard(page, under);
        held.resolve(answer);
        const above = page.getByRole('dialog', { name: over.title });
        await waitForFocus(page, button(above, 'Close'), `the first stop of ${over.title}`);
        assert.equal(await drawnOnTop(above), true, `${over.title} on top`);
        await page.keyboard.press('Escape');
        await above.waitFor({ state: 'detached' });
        assert.equal(await drawnOnTop(below), true, `${under.title} on top once the other has closed`);
      }));
  }

  test('Escape closes only the dialog opened last and gives the focus back to its opener', () =>
    withStackedDialogs(
      async ({ page, move, devices }) => {
        await page.keyboard.press('Escape');
        await devices.waitFor({ state: 'detached' });
        assert.deepEqual(await page.getByRole('dialog').evaluateAll((all) => all.map((d) => d.querySelector('h3').textContent)),
          ['Move account']);
        await waitForFocus(page, move.getByLabel('Destination tenant'), 'the control of Move account that had the focus');
        await page.keyboard.press('Escape');
        await move.waitFor({ state: 'detached' });
        await waitForFocus(page, dialogs[1].opener(page), 'the opener of Move account');
      },
      (move) => move.getByLabel('Destination tenant').focus(),
    ));
});
