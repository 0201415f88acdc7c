// Builders of the directory rows that the panes read, with plain defaults.

export const user = (id, fields = {}) => ({
  id,
  email: `${id}@example.com`,
  role: 'user',
  active: true,
  hasKeys: true,
  isAdmin: false,
  permissions: null,
  pendingDevices: 0,
  ...fields,
});

export const admin = (id, fields = {}) => user(id, { role: 'admin', isAdmin: true, ...fields });

export const tenant = (id, name, fields = {}) => ({
  id,
  name,
  depth: 0,
  active: true,
  kind: 'organisation',
  domains: [],
  ...fields,
});

export const folder = (id, name, members = [], fields = {}) => ({ id, name, members, ...fields });

export const member = (userId, role = 'read', fields = {}) => ({ userId, role, ...fields });

// memberIds: the user ids of the members, as list_groups answers them.
export const group = (id, name, memberIds = [], fields = {}) => ({ id, name, memberIds, ...fields });

// n users u0001… with e-mails user0001@example.com…, for paging and search.
export function manyUsers(n, fields = () => ({})) {
  return Array.from({ length: n }, (_, i) => {
    const id = `u${String(i + 1).padStart(4, '0')}`;
    return user(id, { email: `user${String(i + 1).padStart(4, '0')}@example.com`, ...fields(i) });
  });
}

// The props the console hands the Users pane with `me` signed in as a root
// administrator, in a tenant of its own unless `fields` say otherwise.
export const usersPaneProps = (me, others, fields = {}) => ({
  users: [me, ...others],
  folders: [],
  tenants: [tenant('t-root', 'Root')],
  activeTenant: 't-root',
  currentEmail: me.email,
  currentUserId: me.id,
  actorRole: 'root_admin',
  ...fields,
});

// A tenant's single sign-on settings as get_sso_config answers them, and a
// provisioning token as list_scim_tokens does.
export const ssoConfig = (fields = {}) => ({
  enabled: true,
  provider: 'entra',
  issuer: 'https://login.microsoftonline.com/t1/v2.0',
  clientId: 'client-1',
  clientSecretSet: true,
  enforce: false,
  domains: ['acme.example', 'acme.test'],
  redirectUri: 'https://vault.example.com/api/v1/auth/sso/callback',
  scimBaseUrl: 'https://vault.example.com/scim/v2/t1',
  ...fields,
});

export const scimToken = (id, name, fields = {}) => ({
  id,
  name,
  createdAt: '2024-05-01T10:00:00.000Z',
  lastUsedAt: null,
  ...fields,
});
