// Real key presses in the real window, where WebKitGTK reports Shift+Tab
// with the key "Unidentified": a dialog keeps Tab and Shift+Tab inside and
// gives the focus back on Escape, Escape closes only the top one of two,
// the tab list answers the arrow keys and is one Tab stop, the member
// pickers pick with Down and Enter, a role select and the tenant switcher
// send only the choice left on them, the switcher keeps the focus and its
// ring through the switch, Enter in a single-line field presses its row's
// button, the focus stays on a control after an action (also where that
// control turns into another) and after sign-out, and a dialog
// opened over another is drawn on top.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  KEYS, captureWindow, clickText, consoleSession, fakeVaultBinary, isViewable, signOutByClick, topWindows, vaultSettled,
  waitFor,
} from './harness.mjs';

const skip = !fakeVaultBinary;
const session = consoleSession({ skip });

// Runs fn in the page with the arguments; fn's source is sent as text.
const inPage = (fn, ...args) => session.app.execute(`return (${fn})(...arguments);`, args);

// What has the focus: its label, name or text, and whether it is in a dialog.
const focused = () =>
  inPage(() => {
    const n = document.activeElement;
    const name = n === document.body ? 'the body'
      : (n.getAttribute('aria-label') ?? n.labels?.[0]?.textContent ?? n.textContent).trim();
    return { name, inDialog: n.closest('[role="dialog"]') !== null };
  });

test('the arrow keys move the focus along the tab list, round at the ends', { skip }, async () => {
  await inPage(() => document.querySelector('.tabs [role="tab"]').focus());
  await session.app.press(KEYS.ArrowLeft);
  assert.deepEqual(await focused(), { name: 'Activity', inDialog: false });
  await session.app.press(KEYS.ArrowRight, KEYS.ArrowRight);
  assert.deepEqual(await focused(), { name: 'Shared folders', inDialog: false });
});

test('Shift+Tab and Tab stay inside Edit organisation; Escape gives the focus back to Edit', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Tenants');
  await session.app.waitForElement('section.pane tbody tr button');
  // The key values the page is handed, for the failure message.
  await inPage(() => {
    window.__keysSeen = [];
    window.addEventListener('keydown', (event) => window.__keysSeen.push(`${event.key}/${event.code}`), true);
  });
  await inPage(() => [...document.querySelectorAll('section.pane tbody tr button')].find((b) => b.textContent === 'Edit').focus());
  await session.app.press(KEYS.Enter);
  await waitFor(async () => (await focused()).name === 'Name', { what: 'the focus on the Name field' });
  const shiftTab = [KEYS.Shift, KEYS.Tab];
  // Back past the close button, the first stop, to the last one.
  await session.app.press(shiftTab, shiftTab);
  const seen = () => inPage(() => window.__keysSeen.join(' '));
  assert.deepEqual(await focused(), { name: 'Allow signing in with single sign-on alone', inDialog: true },
    `keys: ${await seen()}`);
  await session.app.press(KEYS.Tab);
  assert.deepEqual(await focused(), { name: 'Close', inDialog: true });
  await session.app.press(KEYS.Escape);
  await waitFor(() => inPage(() => document.querySelector('[role="dialog"]') === null), { what: 'the dialog to close' });
  assert.deepEqual(await focused(), { name: 'Edit', inDialog: false });
});

// Puts the focus on the first element matching css whose text (or label) is text.
const focusOn = (css, text) =>
  inPage((selector, wanted) => {
    const hit = [...document.querySelectorAll(selector)]
      .find((n) => (n.getAttribute('aria-label') ?? n.textContent).trim() === wanted);
    if (!hit) throw new Error(`no ${selector} reading ${wanted}`);
    hit.focus();
  }, css, text);

const invoke = async (cmd) => (await session.app.executeAsync(`return await window.__ZUVAVIR__.invoke('${cmd}', {});`)).value;
const toastShown = (text) =>
  waitFor(() => inPage((t) => [...document.querySelectorAll('.toasts .toast')].some((n) => n.textContent === t), text),
    { what: `the toast "${text}"` });
// The changes the vault received since mark, once the console has settled.
async function changesSince(mark) {
  await vaultSettled(session.vault);
  return session.vault.since(mark).filter((r) => r.method !== 'GET')
    .map(({ method, target, body }) => ({ method, target, body }));
}

test('Tab from the selected tab leaves the tab list', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Groups');
  await inPage(() => document.querySelector('.tabs [aria-selected="true"]').focus());
  await session.app.press(KEYS.Tab);
  const after = await inPage(() => document.activeElement.getAttribute('role'));
  assert.notEqual(after, 'tab', `Tab went to ${JSON.stringify(await focused())}`);
});

test('a group member and a folder member are added by typing, Down and Enter', { skip }, async () => {
  const amara = (await invoke('list_users')).find((u) => u.email === 'amara.okafor@demo.example');
  const cases = [
    { tab: 'Groups', card: 'Security team', list: 'list_groups', path: (id) => `/api/v1/admin/groups/${id}/members/${amara.id}` },
    { tab: 'Shared folders', card: 'Infrastructure', list: 'list_shared_folders',
      path: (id) => `/api/v1/admin/shared-folders/${id}/members/${amara.id}` },
  ];
  for (const { tab, card, list, path } of cases) {
    const id = (await invoke(list)).find((row) => row.name === card).id;
    await clickText(session.app, '.tabs .tab', tab);
    await session.app.waitForElement('.cardhead');
    await inPage((name) => [...document.querySelectorAll('.cardhead')]
      .find((h) => h.querySelector('.fname').textContent.trim() === name).focus(), card);
    await session.app.press(KEYS.Enter);
    await session.app.waitForElement('.cardbody .userpicker input:not([disabled])');
    const mark = session.vault.mark();
    await session.app.type('.cardbody .userpicker input', 'amara');
    await session.app.waitForElement('.userpicker-opt');
    await session.app.press(KEYS.ArrowDown, KEYS.Enter);
    const added = await session.vault.waitForRequest((r) => r.method === 'PUT' && r.target === path(id), { from: mark });
    assert.ok(added, `${tab}: the member added`);
    assert.deepEqual(await focused(), { name: card === 'Security team' ? 'Add a member — search by email…'
      : 'Add a member as “read” — search by email…', inDialog: false }, `${tab}: the focus stays in the picker`);
  }
});

test('an arrow key on a role select sends nothing; Tab out of it sends the role it shows, once', { skip }, async () => {
  const email = 'omar.haddad@demo.example';
  const omar = (await invoke('list_users')).find((u) => u.email === email);
  await clickText(session.app, '.tabs .tab', 'Users');
  await session.app.waitForElement(`select[aria-label="Role of ${email}"]`);
  const mark = await vaultSettled(session.vault);
  await focusOn('select', `Role of ${email}`);
  await session.app.press(KEYS.ArrowUp, KEYS.ArrowUp);
  assert.equal(await inPage((e) => document.querySelector(`select[aria-label="Role of ${e}"]`).value, email), 'tenant_admin');
  assert.deepEqual(await changesSince(mark), [], 'the arrows send nothing');
  await session.app.press(KEYS.Tab);
  await toastShown(`${email} is now Tenant Admin`);
  assert.deepEqual(await changesSince(mark), [
    { method: 'PUT', target: `/api/v1/admin/users/${omar.id}/role`, body: '{"role":"tenant_admin"}' },
  ]);
});

// Presses the button reading text in the Users row of email.
const focusInUserRow = (email, text) =>
  inPage((e, t) => {
    const row = [...document.querySelectorAll('section.pane > table > tbody > tr')]
      .find((tr) => tr.querySelector('td.grow').textContent === e);
    [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === t).focus();
  }, email, text);

test('Suspend turns into Cancel and back with the focus on them, and sends nothing', { skip }, async () => {
  const email = 'omar.haddad@demo.example';
  await clickText(session.app, '.tabs .tab', 'Users');
  await session.app.waitForElement('section.pane > table > tbody > tr');
  const mark = await vaultSettled(session.vault);
  await focusInUserRow(email, 'Suspend');
  await session.app.press(KEYS.Enter);
  assert.deepEqual(await focused(), { name: 'Cancel', inDialog: false }, 'the confirmation takes the focus');
  await session.app.press(KEYS.Enter);
  assert.deepEqual(await focused(), { name: 'Suspend', inDialog: false }, 'Cancel gives it back');
  assert.deepEqual(await changesSince(mark), []);
});

test('with the mouse, Suspend and Cancel hand the focus on alike, drawn without the ring', { skip }, async () => {
  const email = 'omar.haddad@demo.example';
  await clickText(session.app, '.tabs .tab', 'Users');
  await session.app.waitForElement('section.pane > table > tbody > tr');
  const row = await inPage((e) =>
    [...document.querySelectorAll('section.pane > table > tbody > tr')].findIndex((tr) => tr.querySelector('td.grow').textContent === e) + 1,
  email);
  const actions = `section.pane > table > tbody > tr:nth-child(${row}) td:last-child > div`;
  const ring = () => inPage(() => document.activeElement.matches(':focus-visible'));
  const mark = await vaultSettled(session.vault);
  // A toast of an earlier test may still lie over the row's last buttons, where a click would land on it.
  await waitFor(() => inPage(() => document.querySelector('.toasts .toast') === null), { what: 'the toasts to go' });
  await session.app.click(`${actions} > button:last-child`);
  await waitFor(async () => (await focused()).name === 'Cancel', { what: 'the focus on Cancel' });
  assert.equal(await ring(), false, 'no ring on Cancel');
  await session.app.click(`${actions} > button:nth-last-child(2)`);
  await waitFor(async () => (await focused()).name === 'Suspend', { what: 'the focus on Suspend' });
  assert.equal(await ring(), false, 'no ring on Suspend');
  assert.deepEqual(await changesSince(mark), []);
});

test('Enter in "New tenant name" creates the tenant; after Create tenant the focus is on a control', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Tenants');
  await session.app.waitForElement('input[aria-label="New tenant name"]');
  for (const [name, press] of [
    ['Keyboard Corp', async () => session.app.press(KEYS.Enter)],
    ['Button Corp', async () => {
      await focusOn('.addrow button', 'Create tenant');
      await session.app.press(KEYS.Enter);
    }],
  ]) {
    const mark = session.vault.mark();
    await session.app.type('input[aria-label="New tenant name"]', name);
    await press();
    const created = await session.vault.waitForRequest((r) => r.method === 'POST' && r.target === '/api/v1/admin/tenants',
      { from: mark });
    assert.equal(JSON.parse(created.body).name, name);
    await toastShown(`Created ${name}`);
    await waitFor(() => inPage(() => document.querySelector('input[aria-label="New tenant name"]').value === ''),
      { what: 'the name field emptied' });
    assert.deepEqual(await focused(), { name: 'New tenant name', inDialog: false }, `after ${name}`);
  }
});

test('after Save policies the focus is on it', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Policies');
  await session.app.waitForElement('.pane .btn.primary');
  await focusOn('.pane .btn.primary', 'Save policies');
  await session.app.press(KEYS.Enter);
  await toastShown('Policies saved — clients apply them on next sign-in');
  await waitFor(() => inPage(() => document.querySelector('.pane .btn.primary').textContent === 'Save policies'),
    { what: 'the save to end' });
  assert.deepEqual(await focused(), { name: 'Save policies', inDialog: false });
});

test('after Approve the focus is on a control of the Devices dialog', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Users');
  await session.app.waitForElement('section.pane > table > tbody > tr');
  await focusOn('section.pane button', 'Devices (1 waiting)');
  await session.app.press(KEYS.Enter);
  await session.app.waitForElement('[role="dialog"] tbody button');
  await focusOn('[role="dialog"] tbody button', 'Approve');
  await session.app.press(KEYS.Enter);
  await toastShown('Device approved — their vault will open on it shortly');
  await waitFor(() => inPage(() => document.querySelector('[role="dialog"] tbody button') === null),
    { what: 'the approved list fetched again' });
  // jonas's only waiting device: the close button is next.
  assert.deepEqual(await focused(), { name: 'Close', inDialog: true });
  await session.app.press(KEYS.Escape);
  await waitFor(() => inPage(() => document.querySelector('[role="dialog"]') === null), { what: 'the dialog to close' });
});

test('Escape with two dialogs open closes only the one opened last', { skip }, async () => {
  await focusOn('section.pane button', 'Move');
  await session.app.press(KEYS.Enter);
  await waitFor(async () => (await focused()).inDialog, { what: 'the focus in Move account' });
  const opener = await focused();
  // An answer that opens a dialog while another is open: the Devices button
  // behind the overlay, pressed from the page.
  await inPage(() => [...document.querySelectorAll('section.pane button')].find((b) => b.textContent.startsWith('Devices')).click());
  const titles = () => inPage(() => [...document.querySelectorAll('[role="dialog"] h3')].map((h) => h.textContent));
  await waitFor(async () => (await titles()).length === 2, { what: 'the second dialog' });
  assert.deepEqual(await titles(), ['Move account', 'Devices']);
  await session.app.press(KEYS.Escape);
  await waitFor(async () => (await titles()).length === 1, { what: 'the top dialog to close' });
  assert.deepEqual(await titles(), ['Move account']);
  assert.deepEqual(await focused(), opener, 'back to what had the focus in Move account');
  await session.app.press(KEYS.Escape);
  await waitFor(async () => (await titles()).length === 0, { what: 'Move account to close' });
  assert.deepEqual(await focused(), { name: 'Move', inDialog: false });
});

test('a dialog opened over another, placed before it in the page, is drawn on top', { skip }, async () => {
  await clickText(session.app, '.tabs .tab', 'Users');
  await session.app.waitForElement('section.pane > table > tbody > tr');
  await inPage(() => [...document.querySelectorAll('section.pane button')].find((b) => b.textContent.startsWith('Permissions')).focus());
  await session.app.press(KEYS.Enter);
  await waitFor(async () => (await focused()).inDialog, { what: 'the focus in Delegated permissions' });
  // Devices comes before Permissions in the pane; its answer opens it over them.
  await inPage(() => [...document.querySelectorAll('section.pane button')].find((b) => b.textContent.startsWith('Devices')).click());
  const titles = () => inPage(() => [...document.querySelectorAll('[role="dialog"] h3')].map((h) => h.textContent));
  await waitFor(async () => (await titles()).length === 2, { what: 'the second dialog' });
  assert.deepEqual(await titles(), ['Devices', 'Delegated permissions'], 'the page order');
  const onTop = (title) =>
    inPage((t) => {
      const box = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('h3').textContent === t);
      const { x, y, width, height } = box.getBoundingClientRect();
      return box.contains(document.elementFromPoint(x + width / 2, y + height / 2));
    }, title);
  assert.equal(await onTop('Devices'), true, 'Devices, opened last, on top');
  await session.app.press(KEYS.Escape);
  await waitFor(async () => (await titles()).length === 1, { what: 'Devices to close' });
  assert.equal(await onTop('Delegated permissions'), true);
  await session.app.press(KEYS.Escape);
  await waitFor(async () => (await titles()).length === 0, { what: 'Delegated permissions to close' });
});

test('an arrow key on the tenant switcher sends nothing; Tab switches to the tenant it shows', { skip }, async () => {
  const switcher = () => inPage(() => {
    const select = document.querySelector('.whoami select');
    return { value: select.value, next: select.options[select.selectedIndex + 1]?.value };
  });
  const { value: managed, next } = await switcher();
  assert.ok(next, 'a tenant after the managed one');
  const mark = await vaultSettled(session.vault);
  await inPage(() => document.querySelector('.whoami select').focus());
  await session.app.press(KEYS.ArrowDown);
  assert.equal((await switcher()).value, next, 'the next tenant shown');
  assert.deepEqual(await vaultSettled(session.vault), mark, 'nothing sent: no switch, no reload');
  await session.app.press(KEYS.Tab);
  await session.vault.waitForRequest((r) => r.tenant === next, { from: mark });
  await vaultSettled(session.vault);
  assert.deepEqual([...new Set(session.vault.since(mark).map((r) => r.tenant))], [next], 'one switch, to the tenant shown');
  // Back to the tenant the other tests manage, with Enter.
  const back = await vaultSettled(session.vault);
  await inPage(() => document.querySelector('.whoami select').focus());
  await session.app.press(KEYS.ArrowUp, KEYS.Enter);
  await session.vault.waitForRequest((r) => r.tenant === managed, { from: back });
  await waitFor(async () => (await switcher()).value === managed, { what: 'the managed tenant shown again' });
});

test('after a switch with Enter the switcher keeps the focus with its ring drawn, and Tab goes on to Refresh', { skip }, async () => {
  const switcher = () => inPage(() => {
    const select = document.querySelector('.whoami select');
    const { left, top, height } = select.getBoundingClientRect();
    return {
      value: select.value,
      next: select.options[select.selectedIndex + 1]?.value,
      focus: { onSwitcher: document.activeElement === select, ring: select.matches(':focus-visible'), inPage: document.hasFocus() },
      // A point of its left border, half way down: amber while the ring is drawn.
      border: [Math.round(left), Math.round(top + height / 2)],
    };
  });
  const { display } = session.xvfb;
  const window = topWindows(display).find((w) => isViewable(display, w.id));
  const { value: managed, next } = await switcher();
  // To the next tenant and back to the one the other tests manage.
  for (const [key, tenant] of [[KEYS.ArrowDown, next], [KEYS.ArrowUp, managed]]) {
    // From the selected tab, as a keyboard user comes to it.
    await inPage(() => document.querySelector('.tabs [aria-selected="true"]').focus());
    await session.app.press(KEYS.Tab);
    const mark = await vaultSettled(session.vault);
    await session.app.press(key, KEYS.Enter);
    await session.vault.waitForRequest((r) => r.tenant === tenant, { from: mark });
    await vaultSettled(session.vault);
    const after = await switcher();
    assert.equal(after.value, tenant);
    assert.deepEqual(after.focus, { onSwitcher: true, ring: true, inPage: true },
      `after the switch to ${tenant}: ${JSON.stringify(await focused())} has the focus`);
    const [r, g, b] = captureWindow(display, window.id).rgb(...after.border);
    assert.ok(r > 150 && g > 100 && b < 90, `the switcher's border is drawn in amber, not rgb(${r}, ${g}, ${b})`);
    await session.app.press(KEYS.Tab);
    assert.equal(await inPage(() => document.activeElement.textContent.trim()), 'Refresh');
  }
});

test('the sign-in card after Sign out has the focus in a field', { skip }, async () => {
  await signOutByClick(session.app);
  await waitFor(() => inPage(() => document.activeElement.matches('.signin-card input')), { what: 'the focus in a field' });
  assert.deepEqual(await focused(), { name: 'Admin email', inDialog: false });
});
