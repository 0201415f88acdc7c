// The Users pane's rules that need no page: roles, delegated permissions,
// tenants offered for a move, folder counts.
import { emptyPermissions, permissionActions, permissionAreas, roleLabels } from '../../widgets/labels.js';
import { asText, isRow } from '../../widgets/rowText.js';

export { asText };

const isPlainObject = (value) => isRow(value) && !Array.isArray(value);

// Table lookups by own key only, so a role such as "constructor" finds nothing.
const own = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined);

const rolesByActor = {
  root_admin: ['root_admin', 'tenant_admin', 'admin', 'user'],
  tenant_admin: ['admin', 'user'],
};

// The roles the signed-in administrator may hand out, in select order.
export function assignableRoles(actorRole) {
  return own(rolesByActor, actorRole) ?? [];
}

const chipClassByRole = {
  root_admin: 'chip admin',
  tenant_admin: 'chip admin',
  admin: 'chip admin',
  user: 'chip',
};

// A role outside the four ids is drawn as an unstyled, empty label.
export function roleChipClasses(role) {
  return own(chipClassByRole, role) ?? '';
}

export function roleLabel(role) {
  return own(roleLabels, role) ?? '';
}

export function isGranted(permissions, area, action) {
  if (!isPlainObject(permissions)) return false;
  const entries = own(permissions, area);
  return isPlainObject(entries) && Boolean(own(entries, action));
}

export function grantedPermissionCount(user) {
  let count = 0;
  for (const area of permissionAreas) {
    for (const action of permissionActions) count += isGranted(user?.permissions, area, action) ? 1 : 0;
  }
  return count;
}

// The editor's starting value: the three empty areas, each replaced whole by
// the row's own area, and every other key of the row's value kept as it came.
export function editablePermissions(permissions) {
  return { ...emptyPermissions, ...(isPlainObject(permissions) ? permissions : {}) };
}

// A new value with one entry negated; a missing entry becomes true, and an
// area that is not an object starts again from an empty one.
export function togglePermission(value, area, action) {
  const entries = isPlainObject(own(value, area)) ? value[area] : {};
  return { ...value, [area]: { ...entries, [action]: !own(entries, action) } };
}

// Rows that are not objects cannot be offered, and are left out.
export function otherTenantsOf(tenants, activeTenant) {
  return tenants.filter((tenant) => isRow(tenant) && tenant.id !== activeTenant);
}

const kindSuffix = { public: ' (Public)', family: ' (family)' };

export function destinationLabel(tenant) {
  return `${asText(tenant.name)}${own(kindSuffix, tenant.kind) ?? ''}`;
}

export function destinationName(tenants, target) {
  const row = tenants.find((tenant) => isRow(tenant) && tenant.id === target);
  return row === undefined ? 'another tenant' : asText(row.name);
}

// Shared folders per user id, counted once per folder list rather than once per row.
export function folderCountsByUser(folders) {
  const counts = new Map();
  for (const folder of folders) {
    const members = Array.isArray(folder?.members) ? folder.members : [];
    const seen = new Set();
    for (const entry of members) {
      const id = entry?.userId;
      if (seen.has(id)) continue;
      seen.add(id);
      counts.set(id, (counts.get(id) ?? 0) + 1);
    }
  }
  return counts;
}

// What the search looks in: the address and the role id, not its label.
export function userSearchKey(user) {
  return `${user.email ?? ''} ${user.role ?? ''}`;
}

// The " (n)" and " (n waiting)" suffixes, only for a number above zero.
export function countSuffix(n, word = '') {
  return typeof n === 'number' && n > 0 ? ` (${n}${word})` : '';
}
