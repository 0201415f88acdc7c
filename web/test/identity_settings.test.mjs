// The Identity pane's pure rules: what a save sends, how the token list
// reads, which guide and placeholder a provider gets. No page needed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { issuerPlaceholder, readSsoConfig, ssoSaveObject } from '../src/panes/identity/ssoSettings.js';
import { issuedTokenOf, lastUsedText, tokenCountText, tokenTimeText } from '../src/panes/identity/scimTokens.js';
import { provisioningLabel, setupGuideFor } from '../src/panes/identity/setupGuides.js';

const stored = {
  enabled: true,
  provider: 'okta',
  issuer: '  https://acme.okta.com  ',
  clientId: ' 0oa123 ',
  clientSecretSet: true,
  enforce: false,
  domains: ['acme.example'],
  redirectUri: 'https://vault.example.com/api/v1/auth/sso/callback',
  scimBaseUrl: 'https://vault.example.com/scim/v2/t1',
  clientSecret: 'a stored secret a faulty server sent back',
  somethingElse: 1,
};

describe('the save object', () => {
  const cases = [
    ['no secret typed: no clientSecret key at all', stored, '',
      { enabled: true, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa123', enforce: false }],
    ['a typed secret goes as typed, between clientId and enforce', stored, ' s3cret ',
      { enabled: true, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa123', clientSecret: ' s3cret ',
        enforce: false }],
    ['a secret of blanks is not empty', stored, '   ',
      { enabled: true, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa123', clientSecret: '   ',
        enforce: false }],
    ['enforce without enabled is sent as it is', { ...stored, enabled: false, enforce: true }, '',
      { enabled: false, provider: 'okta', issuer: 'https://acme.okta.com', clientId: '0oa123', enforce: true }],
    ['missing or mistyped fields go as empty texts, off flags and a null provider',
      { issuer: null, clientId: 7, enabled: 'yes' }, '',
      { enabled: false, provider: null, issuer: '', clientId: '', enforce: false }],
  ];
  for (const [name, config, secret, expected] of cases) {
    test(name, () => {
      const saved = ssoSaveObject(config, secret);
      // Key order is part of the contract, so compare the JSON text.
      assert.equal(JSON.stringify(saved), JSON.stringify(expected));
    });
  }

  test('an unknown provider text is sent back for the server to judge', () => {
    assert.equal(ssoSaveObject({ ...stored, provider: 'other' }, '').provider, 'other');
  });
});

describe('reading the configuration', () => {
  test('domains that are no list, or hold non-texts, read as the texts only', () => {
    assert.deepEqual(readSsoConfig({ domains: 'acme.example' }).domains, []);
    assert.deepEqual(readSsoConfig({ domains: ['a.example', 3, null] }).domains, ['a.example']);
  });

  test('only a true clientSecretSet counts as a stored secret', () => {
    assert.equal(readSsoConfig({ clientSecretSet: 'true' }).clientSecretSet, false);
    assert.equal(readSsoConfig({ clientSecretSet: true }).clientSecretSet, true);
  });
});

describe('provider-dependent texts', () => {
  const cases = [
    ['entra', /^https:\/\/login\.microsoftonline\.com\/\{tenant-id\}\/v2\.0$/, 'Tenant URL', 6],
    ['okta', /^https:\/\/\{your-org\}\.okta\.com$/, 'SCIM base URL', 5],
    ['other', undefined, 'SCIM base URL', null],
    ['constructor', undefined, 'SCIM base URL', null],
    [null, undefined, 'SCIM base URL', null],
  ];
  for (const [provider, placeholder, label, steps] of cases) {
    test(`${provider}: placeholder, provisioning label and guide`, () => {
      if (placeholder) assert.match(issuerPlaceholder(provider), placeholder);
      else assert.equal(issuerPlaceholder(provider), undefined);
      assert.equal(provisioningLabel(provider), label);
      assert.equal(setupGuideFor(provider)?.steps.length ?? null, steps);
    });
  }
});

describe('token list texts', () => {
  test('the count chip', () => {
    assert.deepEqual([0, 1, 2].map(tokenCountText), ['0 tokens', '1 token', '2 tokens']);
  });

  const times = [
    ['2024-05-01T10:00:00.000Z', '2024-05-01 10:00:00.000'],
    ['2024-05-01T10:00:00+02:00', '2024-05-01 10:00:00+02:00'],
    ['2024-05-01T10:00:00ZT', '2024-05-01 10:00:00T'],
    [undefined, '—'],
  ];
  for (const [given, shown] of times) {
    test(`time ${given} reads ${shown}`, () => assert.equal(tokenTimeText(given), shown));
  }

  test('a token never used reads "never"', () => {
    assert.deepEqual([null, undefined, ''].map(lastUsedText), ['never', 'never', 'never']);
    assert.equal(lastUsedText('2024-05-01T10:00:00Z'), '2024-05-01 10:00:00');
  });

  test('a generate answer without a token text gives nothing to show', () => {
    assert.deepEqual(issuedTokenOf({ name: 'HR', token: 'zvscim_1' }), { name: 'HR', token: 'zvscim_1' });
    for (const answer of [null, {}, { name: 'HR', token: '' }, { token: 5 }, 'zvscim_1']) {
      assert.equal(issuedTokenOf(answer), null);
    }
  });
});
