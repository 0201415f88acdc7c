// The page's only way to the native side: every call names a command and
// passes a camelCase argument object through the shell's bridge.

// Async so that a missing bridge (or any throw inside it) rejects the
// returned promise instead of throwing at the call site.
export async function invokeCommand(cmd, args = {}, options) {
  return window.__ZUVAVIR__.invoke(cmd, args, options);
}

export const adminApi = {
  status: () => invokeCommand('admin_status'),
  login: (serverUrl, email, masterPassword) =>
    invokeCommand('admin_login', { serverUrl, email, masterPassword }),
  logout: () => invokeCommand('admin_logout'),
  ssoAvailability: (serverUrl, email) => invokeCommand('admin_sso_availability', { serverUrl, email }),
  ssoLogin: (serverUrl, email) => invokeCommand('admin_sso_login', { serverUrl, email }),
  ssoComplete: (masterPassword) => invokeCommand('admin_sso_complete', { masterPassword }),
  setTenant: (tenantId) => invokeCommand('set_active_tenant', { tenantId }),
  listTenants: () => invokeCommand('list_tenants'),
  createTenant: (name, parentId) => invokeCommand('create_tenant', { name, parentId }),
  updateTenant: (tenantId, name, active) => invokeCommand('update_tenant', { tenantId, name, active }),
  deleteTenant: (tenantId) => invokeCommand('delete_tenant', { tenantId }),
  tenantDomains: (tenantId) => invokeCommand('tenant_domains', { tenantId }),
  setTenantDomains: (tenantId, domains) => invokeCommand('set_tenant_domains', { tenantId, domains }),
  claimDomain: (tenantId, domain) => invokeCommand('claim_domain', { tenantId, domain }),
  moveUser: (userId, targetTenantId) => invokeCommand('move_user', { userId, targetTenantId }),
  setRecoveryAdmin: (tenantId, userId) => invokeCommand('set_recovery_admin', { tenantId, userId }),
  setSSOOnlyLogin: (tenantId, enabled) => invokeCommand('set_sso_only_login', { tenantId, enabled }),
  listUserDevices: (userId) => invokeCommand('list_user_devices', { userId }),
  approveUserDevice: (userId, deviceId) => invokeCommand('approve_user_device', { userId, deviceId }),
  issueRecoveryCode: (userId) => invokeCommand('issue_recovery_code', { userId }),
  setUserRole: (userId, role) => invokeCommand('set_user_role', { userId, role }),
  setUserPermissions: (userId, permissions) =>
    invokeCommand('set_user_permissions', { userId, permissions }),
  setUserActive: (userId, active) => invokeCommand('set_user_active', { userId, active }),
  listUsers: () => invokeCommand('list_users'),
  listAudit: (query) => invokeCommand('list_audit', { query }),
  listFolders: () => invokeCommand('list_shared_folders'),
  keyedFolders: () => invokeCommand('keyed_folders'),
  createFolder: (name) => invokeCommand('create_shared_folder', { name }),
  deleteFolder: (folderId) => invokeCommand('delete_shared_folder', { folderId }),
  setMember: (folderId, grant) => invokeCommand('set_member', { folderId, grant }),
  removeMember: (folderId, userId) => invokeCommand('remove_member', { folderId, userId }),
  listGroups: () => invokeCommand('list_groups'),
  createGroup: (name) => invokeCommand('create_group', { name }),
  deleteGroup: (groupId) => invokeCommand('delete_group', { groupId }),
  setGroupMember: (groupId, userId, member) =>
    invokeCommand('set_group_member', { groupId, userId, member }),
  getSSOConfig: () => invokeCommand('get_sso_config'),
  setSSOConfig: (config) => invokeCommand('set_sso_config', { config }),
  testSSOConfig: () => invokeCommand('test_sso_config'),
  listScimTokens: () => invokeCommand('list_scim_tokens'),
  createScimToken: (name) => invokeCommand('create_scim_token', { name }),
  deleteScimToken: (tokenId) => invokeCommand('delete_scim_token', { tokenId }),
  getPolicies: () => invokeCommand('get_policies'),
  setPolicies: (policies) => invokeCommand('set_policies', { policies }),
};

// A rejection as the administrator sees it: the command's own text, unchanged.
export function errorText(reason) {
  return String(reason);
}
