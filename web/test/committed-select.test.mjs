// The selects whose choice goes to the server at once: with the keyboard the
// arrows only move the shown choice, which is sent once on Enter or on
// leaving the select, and Escape puts the saved one back; a pick from the
// open list is sent at once.
import { describe, test } from 'node:test';
import { sharedPaneBrowser } from './harness.mjs';
import { checkCommittedChoice, committedChoiceCases, committedChoiceTitle } from './committed-choice.mjs';
import { admin, folder, member, user, usersPaneProps } from './fixtures.mjs';
import { baseProps, callbacks as tenantCallbacks, dialog, openEdit } from './tenants-pane-setup.mjs';

const shared = sharedPaneBrowser();
const me = admin('u-me', { email: 'admin@example.com', role: 'root_admin' });

// Each select: its pane, how it is reached, the key that moves through its
// options, the values after one and two presses of it, a value a pick from
// the list sends afterwards, the call a choice makes and a place to click
// that is not the select (the pane's heading unless named).
const selects = [
  {
    name: "a user's role",
    pane: 'UsersPane',
    props: usersPaneProps(me, [user('u-jo', { email: 'jo@example.com' })]),
    select: (page) => page.getByLabel('Role of jo@example.com'),
    key: 'ArrowUp',
    moves: ['admin', 'tenant_admin'],
    pick: 'root_admin',
    cmd: 'set_user_role',
    args: (role) => ({ userId: 'u-jo', role }),
  },
  {
    name: "a folder member's role",
    pane: 'SharedFoldersPane',
    props: {
      folders: [folder('f-infra', 'Infrastructure', [member('u-dee', 'read', { email: 'dee@example.com' })])],
      users: [user('u-dee', { email: 'dee@example.com' })],
      keyedFolders: ['f-infra'],
    },
    open: (page) => page.locator('.cardhead').click(),
    select: (page) => page.getByLabel('Role of dee@example.com'),
    key: 'ArrowDown',
    moves: ['write', 'manager'],
    pick: 'manager',
    cmd: 'set_member',
    args: (role) => ({ folderId: 'f-infra', grant: { userId: 'u-dee', role, existing: true } }),
  },
  {
    name: "the tenant's recovery administrator",
    pane: 'TenantsPane',
    props: baseProps({ activeTenant: 't-eng' }),
    callbacks: tenantCallbacks,
    open: (page) => openEdit(page, 'Engineering'),
    select: (page) => dialog(page).getByLabel('Recovery administrator'),
    key: 'ArrowDown',
    moves: ['u-admin', 'u-priya'],
    pick: 'u-priya',
    cmd: 'set_recovery_admin',
    args: (userId) => ({ tenantId: 't-eng', userId }),
    // Escape that puts the saved choice back leaves the dialog open.
    stillShown: (page) => dialog(page).count(),
    elsewhere: (page) => dialog(page).locator('h3'),
  },
];

describe('selects that save on the server', () => {
  for (const entry of selects) {
    for (const entryCase of committedChoiceCases) {
      test(committedChoiceTitle(entry.name, entryCase), () =>
        shared.withPane(entry.pane, entry.props, { callbacks: entry.callbacks }, async ({ page, bridge }) => {
          bridge.on(entry.cmd, { value: null });
          await entry.open?.(page);
          await checkCommittedChoice(page, bridge, entry, entryCase);
        }));
    }
  }
});
