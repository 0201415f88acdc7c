// Display names and help texts shared by the panes.

export const memberRoles = ['read', 'write', 'manager'];

export const memberRoleHints = {
  read: 'Can view and copy items. Cannot add, edit, or delete.',
  write: 'Can view and change items in this folder.',
  manager: 'Full access to items; intended for folder owners.',
};

export const roleLabels = {
  root_admin: 'Root Admin',
  tenant_admin: 'Tenant Admin',
  admin: 'Admin',
  user: 'User',
};

export const roleHints = {
  root_admin:
    'Manages every tenant, creates tenants anywhere, and is the only role that can appoint Tenant Admins.',
  tenant_admin:
    'Manages this organisation and everything beneath it. Can create sub-tenants and appoint Admins.',
  admin: 'Manages this organisation only. Cannot create tenants or appoint other administrators.',
  user: 'No administrative access beyond any permissions granted below.',
};

export const permissionAreas = ['folders', 'users', 'groups'];
export const permissionActions = ['create', 'read', 'update', 'delete'];

// Frozen so that an editor laying a user's grants over it cannot change it for everyone.
export const emptyPermissions = Object.freeze({
  folders: Object.freeze({}),
  users: Object.freeze({}),
  groups: Object.freeze({}),
});
