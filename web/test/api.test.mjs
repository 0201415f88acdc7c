// The command client against a recording stand-in of the bridge: every
// method names its command and sends exactly its argument object.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

const calls = [];
let answer = () => Promise.resolve(null);
globalThis.window = {
  __ZUVAVIR__: {
    invoke(cmd, args, options) {
      calls.push({ cmd, args, options, argCount: arguments.length, json: JSON.stringify(args) });
      return answer(cmd, args);
    },
  },
};
const { adminApi, invokeCommand, errorText } = await import('../src/bridge/api.js');

const grantChange = { userId: 'u1', role: 'write', existing: true };
const grantAdd = { userId: 'u1', publicKey: 'cGs=', role: 'read', existing: false };
const perms = { folders: { read: true }, users: {}, groups: {} };
const ssoConfig = { enabled: true, provider: 'okta', issuer: 'https://id', clientId: 'c', enforce: false };
const policies = { minMasterPasswordLength: 12, extra: 1 };

// method, arguments passed, command, the JSON the bridge carries
const table = [
  ['status', [], 'admin_status', '{}'],
  ['login', ['vault.example.com', 'a@b.c', ' pw '], 'admin_login',
    '{"serverUrl":"vault.example.com","email":"a@b.c","masterPassword":" pw "}'],
  ['logout', [], 'admin_logout', '{}'],
  ['ssoAvailability', ['s', 'e@x'], 'admin_sso_availability', '{"serverUrl":"s","email":"e@x"}'],
  ['ssoLogin', ['s', 'e@x'], 'admin_sso_login', '{"serverUrl":"s","email":"e@x"}'],
  ['ssoComplete', ['pw'], 'admin_sso_complete', '{"masterPassword":"pw"}'],
  ['setTenant', ['t1'], 'set_active_tenant', '{"tenantId":"t1"}'],
  ['listTenants', [], 'list_tenants', '{}'],
  ['createTenant', ['Acme', 'p1'], 'create_tenant', '{"name":"Acme","parentId":"p1"}'],
  ['updateTenant', ['t1', null, false], 'update_tenant', '{"tenantId":"t1","name":null,"active":false}'],
  ['updateTenant', ['t1', 'New', null], 'update_tenant', '{"tenantId":"t1","name":"New","active":null}'],
  ['deleteTenant', ['t1'], 'delete_tenant', '{"tenantId":"t1"}'],
  ['tenantDomains', ['t1'], 'tenant_domains', '{"tenantId":"t1"}'],
  ['setTenantDomains', ['t1', ['a.com', 'b.com']], 'set_tenant_domains', '{"tenantId":"t1","domains":["a.com","b.com"]}'],
  ['claimDomain', ['t1', 'a.com'], 'claim_domain', '{"tenantId":"t1","domain":"a.com"}'],
  ['moveUser', ['u1', 't2'], 'move_user', '{"userId":"u1","targetTenantId":"t2"}'],
  ['setRecoveryAdmin', ['t1', null], 'set_recovery_admin', '{"tenantId":"t1","userId":null}'],
  ['setSSOOnlyLogin', ['t1', true], 'set_sso_only_login', '{"tenantId":"t1","enabled":true}'],
  ['listUserDevices', ['u1'], 'list_user_devices', '{"userId":"u1"}'],
  ['approveUserDevice', ['u1', 'd1'], 'approve_user_device', '{"userId":"u1","deviceId":"d1"}'],
  ['issueRecoveryCode', ['u1'], 'issue_recovery_code', '{"userId":"u1"}'],
  ['setUserRole', ['u1', 'tenant_admin'], 'set_user_role', '{"userId":"u1","role":"tenant_admin"}'],
  ['setUserPermissions', ['u1', perms], 'set_user_permissions',
    '{"userId":"u1","permissions":{"folders":{"read":true},"users":{},"groups":{}}}'],
  ['setUserActive', ['u1', false], 'set_user_active', '{"userId":"u1","active":false}'],
  ['listUsers', [], 'list_users', '{}'],
  ['listAudit', ['?limit=100'], 'list_audit', '{"query":"?limit=100"}'],
  ['listFolders', [], 'list_shared_folders', '{}'],
  ['keyedFolders', [], 'keyed_folders', '{}'],
  ['createFolder', ['Ops'], 'create_shared_folder', '{"name":"Ops"}'],
  ['deleteFolder', ['f1'], 'delete_shared_folder', '{"folderId":"f1"}'],
  ['setMember', ['f1', grantChange], 'set_member', '{"folderId":"f1","grant":{"userId":"u1","role":"write","existing":true}}'],
  ['setMember', ['f1', grantAdd], 'set_member',
    '{"folderId":"f1","grant":{"userId":"u1","publicKey":"cGs=","role":"read","existing":false}}'],
  ['removeMember', ['f1', 'u1'], 'remove_member', '{"folderId":"f1","userId":"u1"}'],
  ['listGroups', [], 'list_groups', '{}'],
  ['createGroup', ['Eng'], 'create_group', '{"name":"Eng"}'],
  ['deleteGroup', ['g1'], 'delete_group', '{"groupId":"g1"}'],
  ['setGroupMember', ['g1', 'u1', false], 'set_group_member', '{"groupId":"g1","userId":"u1","member":false}'],
  ['getSSOConfig', [], 'get_sso_config', '{}'],
  ['setSSOConfig', [ssoConfig], 'set_sso_config',
    '{"config":{"enabled":true,"provider":"okta","issuer":"https://id","clientId":"c","enforce":false}}'],
  ['testSSOConfig', [], 'test_sso_config', '{}'],
  ['listScimTokens', [], 'list_scim_tokens', '{}'],
  ['createScimToken', ['ci'], 'create_scim_token', '{"name":"ci"}'],
  ['deleteScimToken', ['k1'], 'delete_scim_token', '{"tokenId":"k1"}'],
  ['getPolicies', [], 'get_policies', '{}'],
  ['setPolicies', [policies], 'set_policies', '{"policies":{"minMasterPasswordLength":12,"extra":1}}'],
];

beforeEach(() => {
  calls.length = 0;
  answer = () => Promise.resolve(null);
});

describe('adminApi', () => {
  test('has exactly the 43 methods, each one command', () => {
    const methods = Object.keys(adminApi);
    assert.equal(methods.length, 43);
    assert.deepEqual(new Set(table.map(([m]) => m)), new Set(methods));
    assert.equal(new Set(table.map(([, , cmd]) => cmd)).size, 43);
  });

  for (const [method, args, cmd, json] of table) {
    test(`${method}(${args.map((a) => JSON.stringify(a)).join(', ')}) sends ${cmd} ${json}`, async () => {
      answer = () => Promise.resolve({ echoed: cmd });
      const result = await adminApi[method](...args);
      assert.equal(calls.length, 1);
      assert.equal(calls[0].cmd, cmd);
      assert.equal(calls[0].json, json);
      assert.equal(calls[0].options, undefined, 'no method passes options');
      assert.deepEqual(result, { echoed: cmd }, 'the answer comes back unchanged');
    });
  }

  test('a rejection reaches the caller with the command text unchanged', async () => {
    answer = () => Promise.reject('session expired; sign in again');
    await assert.rejects(adminApi.listUsers(), (reason) => {
      assert.equal(reason, 'session expired; sign in again');
      assert.equal(errorText(reason), 'session expired; sign in again');
      return true;
    });
  });

  test('a null answer of a command without result resolves to null', async () => {
    assert.equal(await adminApi.deleteGroup('g1'), null);
  });
});

describe('invokeCommand', () => {
  test('passes name, arguments and options through unchanged', async () => {
    const args = { a: 1 };
    const options = { headers: {} };
    await invokeCommand('x', args, options);
    assert.equal(calls[0].cmd, 'x');
    assert.equal(calls[0].args, args);
    assert.equal(calls[0].options, options);
  });

  test('sends an empty object when no arguments are given, a new one each call', async () => {
    await invokeCommand('x');
    await invokeCommand('x');
    assert.deepEqual(calls[0].args, {});
    assert.notEqual(calls[0].args, calls[1].args);
  });

  test('a missing bridge rejects instead of throwing at the call', async () => {
    const saved = globalThis.window;
    globalThis.window = {};
    try {
      let promise;
      assert.doesNotThrow(() => {
        promise = adminApi.status();
      });
      await assert.rejects(promise, TypeError);
    } finally {
      globalThis.window = saved;
    }
  });

  test('a bridge that throws synchronously also turns into a rejection', async () => {
    const saved = globalThis.window.__ZUVAVIR__.invoke;
    globalThis.window.__ZUVAVIR__.invoke = () => {
      throw new Error('bridge broke');
    };
    try {
      await assert.rejects(adminApi.listGroups(), /bridge broke/);
    } finally {
      globalThis.window.__ZUVAVIR__.invoke = saved;
    }
  });
});
