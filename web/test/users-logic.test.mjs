// The Users pane's rules that need no page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { emptyPermissions } from '../src/widgets/labels.js';
import {
  assignableRoles,
  countSuffix,
  destinationLabel,
  destinationName,
  editablePermissions,
  folderCountsByUser,
  grantedPermissionCount,
  otherTenantsOf,
  roleChipClasses,
  roleLabel,
  togglePermission,
} from '../src/panes/users/userRules.js';

describe('roles', () => {
  test('the roles each actor may hand out', () => {
    const cases = [
      ['root_admin', ['root_admin', 'tenant_admin', 'admin', 'user']],
      ['tenant_admin', ['admin', 'user']],
      ['admin', []],
      ['user', []],
      [null, []],
      ['', []],
      ['constructor', []],
    ];
    for (const [actor, roles] of cases) assert.deepEqual(assignableRoles(actor), roles, String(actor));
  });

  test('labels and chip classes, empty for a role outside the four', () => {
    const cases = [
      ['root_admin', 'chip admin', 'Root Admin'],
      ['tenant_admin', 'chip admin', 'Tenant Admin'],
      ['admin', 'chip admin', 'Admin'],
      ['user', 'chip', 'User'],
      ['owner', '', ''],
      ['toString', '', ''],
      [undefined, '', ''],
    ];
    for (const [role, classes, label] of cases) {
      assert.equal(roleChipClasses(role), classes, String(role));
      assert.equal(roleLabel(role), label, String(role));
    }
  });
});

describe('delegated permissions', () => {
  test('granted count: truthy entries of the three areas only', () => {
    const cases = [
      [undefined, 0],
      [null, 0],
      [{}, 0],
      [{ folders: null, users: 'all' }, 0],
      [{ folders: { read: true, create: 1, update: false }, users: null, groups: { delete: true } }, 3],
      [{ folders: { share: true }, audit: { read: true } }, 0],
      [Object.fromEntries(['folders', 'users', 'groups'].map((a) => [a, { create: 1, read: 1, update: 1, delete: 1 }])), 12],
    ];
    for (const [permissions, count] of cases) {
      assert.equal(grantedPermissionCount({ permissions }), count, JSON.stringify(permissions));
    }
  });

  test('the editor starts from the empty areas, each replaced whole by the row\'s own', () => {
    assert.deepEqual(editablePermissions(null), { folders: {}, users: {}, groups: {} });
    assert.deepEqual(editablePermissions(['folders']), { folders: {}, users: {}, groups: {} });
    assert.deepEqual(editablePermissions({ users: { read: true }, groups: null, extra: 7 }), {
      folders: {},
      users: { read: true },
      groups: null,
      extra: 7,
    });
  });

  test('a toggle negates one entry and changes nothing else, the shared empty set included', () => {
    const start = editablePermissions({ users: { read: 1, audit: true }, extra: { x: 1 } });
    const once = togglePermission(start, 'folders', 'read');
    assert.deepEqual(once, { folders: { read: true }, users: { read: 1, audit: true }, groups: {}, extra: { x: 1 } });
    assert.deepEqual(togglePermission(once, 'folders', 'read').folders, { read: false });
    assert.deepEqual(togglePermission(start, 'users', 'read').users, { read: false, audit: true });
    assert.deepEqual(start.folders, {});
    assert.deepEqual(emptyPermissions.folders, {});
    assert.deepEqual(togglePermission({ groups: null }, 'groups', 'delete'), { groups: { delete: true } });
  });
});

describe('tenants and folders', () => {
  const tenants = [
    { id: 't1', name: 'Root', kind: 'standard' },
    { id: 't2', name: 'Public', kind: 'public' },
    { id: 't3', name: 'Ridley', kind: 'family' },
  ];

  test('other tenants: all of them without an active one', () => {
    assert.deepEqual(otherTenantsOf(tenants, 't1').map((t) => t.id), ['t2', 't3']);
    assert.deepEqual(otherTenantsOf(tenants, null).map((t) => t.id), ['t1', 't2', 't3']);
    assert.deepEqual(otherTenantsOf([tenants[0]], 't1'), []);
    assert.deepEqual(otherTenantsOf([null, 'x', tenants[1]], 't1'), [tenants[1]]);
  });

  test('destination labels and the name in the move toast', () => {
    assert.deepEqual(tenants.map(destinationLabel), ['Root', 'Public (Public)', 'Ridley (family)']);
    assert.equal(destinationName(tenants, 't3'), 'Ridley');
    assert.equal(destinationName(tenants, 'gone'), 'another tenant');
    assert.equal(destinationName([null, { id: 't9', name: { nested: true } }], 't9'), '');
    assert.equal(destinationLabel({ name: null, kind: 'family' }), ' (family)');
  });

  test('folder counts: folders holding the user, each once', () => {
    const counts = folderCountsByUser([
      { members: [{ userId: 'a' }, { userId: 'b' }, { userId: 'a' }] },
      { members: [{ userId: 'a' }] },
      { members: null },
      null,
    ]);
    assert.equal(counts.get('a'), 2);
    assert.equal(counts.get('b'), 1);
    assert.equal(counts.get('c'), undefined);
  });

  test('count suffixes only for a number above zero', () => {
    const cases = [[2, ' waiting', ' (2 waiting)'], [3, '', ' (3)'], [0, '', ''], [undefined, '', ''], ['2', '', '']];
    for (const [n, word, text] of cases) assert.equal(countSuffix(n, word), text, String(n));
  });
});
