// The Tenants pane's test fixtures: a tree of every kind of tenant, the
// administrators, and finders for its rows and dialog.
import { textOf } from './harness.mjs';
import { tenant } from './fixtures.mjs';

export const callbacks = ['onChanged', 'onSelect'];

// Demo Organisation ─ Engineering ─ Platform ─ Build, Release
//                   ├ Public, Ridley family, Old subsidiary (suspended)
export const tree = () => [
  tenant('t-root', 'Demo Organisation', { isRoot: true, kind: 'standard', domains: ['demo.example'], users: 6, folders: 3 }),
  tenant('t-eng', 'Engineering', {
    depth: 1,
    parentId: 't-root',
    kind: 'standard',
    domains: ['eng.demo.example', 'engineering.example'],
    users: 2,
    folders: 1,
    recoveryAdminId: null,
    ssoOnlyLogin: false,
  }),
  tenant('t-plat', 'Platform', { depth: 2, parentId: 't-eng', kind: 'standard' }),
  tenant('t-build', 'Build', { depth: 3, parentId: 't-plat', kind: 'standard' }),
  tenant('t-rel', 'Release', { depth: 3, parentId: 't-plat', kind: 'standard' }),
  tenant('t-pub', 'Public', { depth: 1, parentId: 't-root', kind: 'public' }),
  tenant('t-fam', 'Ridley family', { depth: 1, parentId: 't-root', kind: 'family', domains: ['family.example'] }),
  tenant('t-old', 'Old subsidiary', { depth: 1, parentId: 't-root', kind: 'standard', active: false }),
];
export const admins = [
  { id: 'u-admin', email: 'admin@demo.example', hasKeys: true },
  { id: 'u-new', email: 'new.admin@demo.example', hasKeys: false },
  { id: 'u-priya', email: 'priya@demo.example', hasKeys: true },
];
export const baseProps = (fields = {}) => ({ tenants: tree(), admins, activeTenant: 't-root', canCreate: true, ...fields });

// Runs fn with the pane mounted alone in one of the file's pages.
export const withTenantsIn = (shared) => (props, fn) => shared.withPane('TenantsPane', props, { callbacks }, fn);
export const rowOf = (page, name) => page.locator('tbody tr', { has: page.locator('strong', { hasText: new RegExp(`^${name}$`) }) });
export const treeChips = (page, name) => rowOf(page, name).locator('td:first-child .chip').allTextContents();
export const orgNames = (page) => textOf(page, 'tbody tr td:first-child strong');
export const dialog = (page) => page.getByRole('dialog', { name: 'Edit organisation' });
export const openEdit = (page, name) => rowOf(page, name).getByRole('button', { name: 'Edit' }).click();

export const FAILURE = 'server error: HTTP 400: {"error":"refused"}';
