// The Identity pane mounted alone with the scripted bridge: its load, the
// single sign-on form and its save and test, the provisioning tokens, the
// copy buttons, and what a new mount forgets.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForToast } from './harness.mjs';
import { scimToken, ssoConfig } from './fixtures.mjs';

const shared = sharedPaneBrowser();

const SECRET_STORED = '•••••••• (stored — leave blank to keep)';
const TOKEN_NAME = 'Token name (e.g. Entra provisioning)';
const NEW_TOKEN = 'zvscim_4f1d2c3b4a5968778695a4b3c2d1e0f1';

// Mounts the pane with the load scripted: `config` and `tokens` answer the
// load (every load unless `script` queues others), `script(bridge)` adds more.
function withIdentity({ config = ssoConfig(), tokens = [], script, loaded = true } = {}, fn) {
  return shared.withPane(
    'IdentityPane',
    {},
    {
      callbacks: [],
      script: (bridge) => {
        bridge.on('get_sso_config', { value: config });
        bridge.on('list_scim_tokens', { value: tokens });
        script?.(bridge);
      },
    },
    async (session) => {
      if (loaded) await session.page.getByRole('heading', { name: 'Identity' }).waitFor();
      return fn(session);
    },
  );
}

const loadsOf = (bridge) => bridge.callsOf('get_sso_config').length;
const secretField = (page) => page.getByLabel('Client secret');
const fieldNamed = (page, label) => page.locator('.field').filter({ has: page.getByText(label, { exact: true }) });
const tokenRowsText = (page) =>
  page.locator('.table tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

async function waitForLoads(bridge, n) {
  await bridge.waitForCall('get_sso_config', n);
  await bridge.waitForCall('list_scim_tokens', n);
}

describe('loading', () => {
  test('asks for the configuration and the tokens once, without arguments', () =>
    withIdentity({ tokens: [scimToken('s1', 'HR')] }, async ({ page, bridge }) => {
      assert.deepEqual(
        bridge.calls.map((c) => [c.cmd, c.argsJson]),
        [['get_sso_config', '{}'], ['list_scim_tokens', '{}']],
      );
      assert.equal(await page.getByLabel('Issuer URL').inputValue(), 'https://login.microsoftonline.com/t1/v2.0');
      assert.equal(await page.locator('.table tbody tr').count(), 1);
    }));

  const failures = [
    ['the configuration', 'get_sso_config'],
    ['the token list', 'list_scim_tokens'],
  ];
  for (const [what, cmd] of failures) {
    test(`a failed load of ${what} shows its text once and leaves the pane empty`, () =>
      withIdentity({ loaded: false, script: (bridge) => bridge.on(cmd, { error: 'server error: boom' }) },
        async ({ page, bridge }) => {
          await waitForToast(page, 'server error: boom', 'error');
          await waitForLoads(bridge, 1);
          assert.deepEqual(await toasts(page), [{ text: 'server error: boom', kind: 'error' }]);
          assert.equal(await page.locator('section.pane').innerHTML(), '');
        }));
  }

  test('a configuration answer of null leaves the pane empty without a toast', () =>
    withIdentity({ config: null, loaded: false }, async ({ page, bridge, afterAnswers }) => {
      await waitForLoads(bridge, 1);
      await afterAnswers();
      assert.equal(await page.locator('section.pane').innerHTML(), '');
      assert.deepEqual(await toasts(page), []);
    }));

  // The console makes a new pane when the tenant changes; the old pane's
  // load may still be on its way.
  test("a previous mount's load lands nowhere, neither its answer nor its failure", () =>
    withIdentity(
      {
        loaded: false,
        script: (bridge) => {
          bridge.once('get_sso_config', 'hold').once('get_sso_config', 'hold');
        },
      },
      async ({ page, bridge, pane, afterAnswers }) => {
        const first = await bridge.heldCall('get_sso_config', 1);
        await pane.mount('IdentityPane', {}, []);
        const second = await bridge.heldCall('get_sso_config', 2);
        await pane.mount('IdentityPane', {}, []);
        await bridge.waitForCall('get_sso_config', 3);
        await page.getByRole('heading', { name: 'Identity' }).waitFor();
        first.resolve(ssoConfig({ issuer: 'https://old-tenant.example' }));
        second.reject('server error: old tenant');
        await afterAnswers();
        assert.equal(await page.getByLabel('Issuer URL').inputValue(), 'https://login.microsoftonline.com/t1/v2.0');
        assert.deepEqual(await toasts(page), []);
      },
    ));
});

describe('the single sign-on form', () => {
  test('chips, placeholders and guide follow the edits at once, before any save', () =>
    withIdentity({ config: ssoConfig({ enforce: true }) }, async ({ page, bridge }) => {
      const chips = () => page.locator('.card').first().locator('.cardmeta .chip').allTextContents();
      assert.deepEqual(await chips(), ['enabled', 'enforced']);
      assert.equal(await page.getByLabel('Issuer URL').getAttribute('placeholder'),
        'https://login.microsoftonline.com/{tenant-id}/v2.0');
      assert.equal(await fieldNamed(page, 'Tenant URL').count(), 1);
      assert.deepEqual(await textOf(page, '.card:last-child .fname'), ['Microsoft Entra ID setup']);
      assert.equal(await page.locator('ol li').count(), 6);

      await page.getByLabel('Allow signing in with an identity provider').uncheck();
      assert.deepEqual(await chips(), ['disabled']);
      assert.equal(await page.locator('.chip.admin').count(), 0, 'no "enforced" while disabled');

      await page.getByLabel('Provider', { exact: true }).selectOption('okta');
      assert.equal(await page.getByLabel('Issuer URL').getAttribute('placeholder'), 'https://{your-org}.okta.com');
      assert.equal(await fieldNamed(page, 'SCIM base URL').count(), 1);
      assert.deepEqual(await textOf(page, '.card:last-child .fname'), ['Okta setup']);
      assert.equal(await page.locator('ol li').count(), 5);
      assert.equal(bridge.callsOf('set_sso_config').length, 0);
    }));

  // The fixed texts as the page renders them: the pieces around inline
  // elements must join with exactly one blank.
  test('the explanations and hints read as written', () =>
    withIdentity({}, async ({ page }) => {
      const texts = [
        ['.pane > .panesub', [
          'Connect Microsoft Entra ID or Okta for sign-in and automatic user provisioning. Single sign-on replaces ' +
            'the login credential only — each person still enters their master password to decrypt their vault, ' +
            "because Zuvavir's servers never hold a key that could. Deprovisioning through your directory cuts " +
            'server access immediately.',
        ]],
        ['.pane > .panesub em', ['login']],
        ['.cardbody > .panesub', [
          'Your directory creates, updates, and deactivates Zuvavir accounts automatically. A provisioned person ' +
            'gets an account and group membership immediately; they choose a master password the first time they ' +
            'sign in, which is when their vault is created.',
        ]],
        ['.hint', [
          'Zuvavir appends /.well-known/openid-configuration to discover the rest.',
          'Stored encrypted on the server and never shown again. Leave blank to keep the current one.',
          'Claimed on the Tenants tab, because they also decide which organisation a self-service signup joins. ' +
            'Single sign-on is offered to these addresses; with none claimed it is offered to everyone in this tenant.',
          'Blocks master-password sign-in for matching addresses. Make sure sign-on works before turning this on, ' +
            'or you will lock people out.',
          'Register this exact URL in your identity provider.',
          "Paste this into your provider's provisioning configuration.",
        ]],
        ['.hint .mono', ['/.well-known/openid-configuration']],
        ['.hint strong', ['Tenants']],
        ['.cardhead .fname', ['Single sign-on (OIDC)', 'Provisioning (SCIM 2.0)', 'Microsoft Entra ID setup']],
      ];
      for (const [selector, want] of texts) assert.deepEqual(await textOf(page, selector), want, selector);
    }));

  test('the secret field is a password field whose placeholder tells whether a secret is stored', async () => {
    for (const [clientSecretSet, placeholder] of [[true, SECRET_STORED], [false, 'paste the secret']]) {
      await withIdentity({ config: ssoConfig({ clientSecretSet }) }, async ({ page }) => {
        assert.equal(await secretField(page).getAttribute('type'), 'password');
        assert.equal(await secretField(page).getAttribute('placeholder'), placeholder);
        assert.equal(await secretField(page).inputValue(), '');
      });
    }
  });

  test('a stored secret that the server sends anyway is neither shown nor sent back', () =>
    withIdentity(
      { config: ssoConfig({ clientSecret: 'leaked-secret-value' }), script: (b) => b.on('set_sso_config', { value: null }) },
      async ({ page, bridge }) => {
        assert.equal(await page.content().then((html) => html.includes('leaked-secret-value')), false);
        await page.getByRole('button', { name: 'Save settings' }).click();
        const call = await bridge.waitForCall('set_sso_config');
        assert.equal(call.argsJson.includes('leaked-secret-value'), false);
      },
    ));

  test('no domains read "none claimed — applies to everyone here"; domains are listed', async () => {
    for (const [domains, shown] of [[[], 'none claimed — applies to everyone here'], [['a.example', 'b.example'], 'a.example, b.example']]) {
      await withIdentity({ config: ssoConfig({ domains }) }, async ({ page }) => {
        assert.deepEqual(await textOf(page, '.field:has(> label:text-is("Email domains")) .mono'), [shown]);
      });
    }
  });
});

describe('saving the single sign-on settings', () => {
  const edited = (secret) => ({
    enabled: true,
    provider: 'okta',
    issuer: 'https://acme.okta.com',
    clientId: '0oa-client',
    ...(secret === undefined ? {} : { clientSecret: secret }),
    enforce: true,
  });
  const cases = [
    { name: 'no secret typed: no clientSecret key', secret: '', sent: edited() },
    { name: 'a typed secret is sent as typed', secret: ' s3cret ', sent: edited(' s3cret ') },
  ];
  for (const { name, secret, sent } of cases) {
    test(`${name}, then the settings-saved toast and a reload`, () =>
      withIdentity({ script: (b) => b.on('set_sso_config', { value: null }) }, async ({ page, bridge }) => {
        await page.getByLabel('Provider', { exact: true }).selectOption('okta');
        await page.getByLabel('Issuer URL').fill('  https://acme.okta.com  ');
        await page.getByLabel('Client ID').fill(' 0oa-client ');
        await page.getByLabel('Require single sign-on for those addresses').check();
        if (secret) await secretField(page).fill(secret);
        bridge.once('get_sso_config', { value: ssoConfig({ ...edited(), clientSecretSet: true }) });
        await page.getByRole('button', { name: 'Save settings' }).click();
        const call = await bridge.waitForCall('set_sso_config');
        assert.equal(call.argsJson, JSON.stringify({ config: sent }));
        await waitForToast(page, 'Single sign-on settings saved');
        await waitForLoads(bridge, 2);
        await page.waitForFunction(() => document.querySelector('.btn.primary')?.textContent === 'Save settings');
        assert.equal(await page.getByLabel('Issuer URL').inputValue(), 'https://acme.okta.com');
        assert.equal(await secretField(page).inputValue(), '');
        assert.equal(await secretField(page).getAttribute('placeholder'), SECRET_STORED);
      }));
  }

  test('a rejected save shows its text; the edits and the typed secret stay, nothing reloads', () =>
    withIdentity({ script: (b) => b.on('set_sso_config', { error: 'HTTP 400: provider must be entra or okta' }) },
      async ({ page, bridge }) => {
        await page.getByLabel('Client ID').fill('edited');
        await secretField(page).fill('typed secret');
        await page.getByRole('button', { name: 'Save settings' }).click();
        await waitForToast(page, 'HTTP 400: provider must be entra or okta', 'error');
        assert.equal(await page.getByRole('button', { name: 'Save settings' }).isEnabled(), true);
        assert.equal(await page.getByLabel('Client ID').inputValue(), 'edited');
        assert.equal(await secretField(page).inputValue(), 'typed secret');
        assert.equal(loadsOf(bridge), 1);
      }));

  test('while the save and its reload run the button reads "Saving…", disabled; a test result is cleared', () =>
    withIdentity(
      {
        script: (b) =>
          b.on('set_sso_config', 'hold').on('test_sso_config', { value: { ok: false, detail: 'missing: issuer URL' } }),
      },
      async ({ page, bridge }) => {
        await page.getByRole('button', { name: 'Test connection' }).click();
        await page.getByRole('alert').waitFor();
        await page.getByRole('button', { name: 'Save settings' }).click();
        const save = await bridge.heldCall('set_sso_config');
        const busy = page.getByRole('button', { name: 'Saving…' });
        assert.equal(await busy.isDisabled(), true);
        assert.equal(await page.getByRole('alert').count(), 0);
        await busy.click({ force: true });
        bridge.once('get_sso_config', 'hold');
        save.resolve(null);
        const reload = await bridge.heldCall('get_sso_config', 2);
        assert.equal(await busy.isDisabled(), true, 'still busy during the reload');
        reload.resolve(ssoConfig());
        await page.getByRole('button', { name: 'Save settings' }).waitFor();
        assert.equal(bridge.callsOf('set_sso_config').length, 1);
      },
    ));

  test('saved, but the reload fails: both toasts, the edits as typed, the secret field empty', () =>
    withIdentity({ script: (b) => b.on('set_sso_config', { value: null }) }, async ({ page, bridge }) => {
      await page.getByLabel('Client ID').fill(' spaced ');
      await secretField(page).fill('typed secret');
      bridge.once('get_sso_config', { error: 'network error: connection refused' });
      await page.getByRole('button', { name: 'Save settings' }).click();
      await waitForToast(page, 'network error: connection refused', 'error');
      assert.deepEqual((await toasts(page)).map((t) => t.text),
        ['Single sign-on settings saved', 'network error: connection refused']);
      assert.equal(await page.getByLabel('Client ID').inputValue(), ' spaced ');
      assert.equal(await secretField(page).inputValue(), '');
    }));
});

describe('testing the connection', () => {
  const cases = [
    {
      name: 'a reached provider shows its authorization endpoint',
      answer: { value: { ok: true, authorizationEndpoint: 'https://acme.okta.com/authorize', detail: '' } },
      selector: '.nokey',
      shown: 'Reached the provider. Authorization endpoint: https://acme.okta.com/authorize',
    },
    {
      name: 'an unreached provider shows the detail as an alert',
      answer: { value: { ok: false, authorizationEndpoint: null, detail: 'missing: client secret' } },
      selector: '[role=alert]',
      shown: 'Could not reach the provider: missing: client secret',
    },
  ];
  for (const { name, answer, selector, shown } of cases) {
    test(`${name}; unsaved edits are not sent first`, () =>
      withIdentity({ script: (b) => b.on('test_sso_config', answer) }, async ({ page, bridge }) => {
        await page.getByLabel('Client ID').fill('not saved');
        await page.getByRole('button', { name: 'Test connection' }).click();
        await page.locator(`.cardbody ${selector}`).waitFor();
        assert.deepEqual(await textOf(page, `.cardbody ${selector}`), [shown]);
        assert.deepEqual(bridge.calls.map((c) => c.cmd).slice(2), ['test_sso_config']);
        assert.equal(bridge.callsOf('test_sso_config')[0].argsJson, '{}');
      }));
  }

  test('a rejected test shows its text and keeps the earlier result', () =>
    withIdentity(
      {
        script: (b) =>
          b.once('test_sso_config', { value: { ok: false, detail: 'missing: issuer URL' } })
            .once('test_sso_config', { error: 'rate limited, try again shortly' }),
      },
      async ({ page }) => {
        await page.getByRole('button', { name: 'Test connection' }).click();
        await page.getByRole('alert').waitFor();
        await page.getByRole('button', { name: 'Test connection' }).click();
        await waitForToast(page, 'rate limited, try again shortly', 'error');
        assert.deepEqual(await textOf(page, '.cardbody [role=alert]'), ['Could not reach the provider: missing: issuer URL']);
      },
    ));
});

describe('provisioning tokens', () => {
  test('the count chip and the rows', async () => {
    const cases = [
      [[], '0 tokens', 'chip'],
      [[scimToken('s1', 'HR')], '1 token', 'chip ok'],
      [
        [
          scimToken('s1', 'HR', { lastUsedAt: '2024-06-02T08:30:00.000Z' }),
          scimToken('s2', 'Old sync', { lastUsedAt: '' }),
        ],
        '2 tokens',
        'chip ok',
      ],
    ];
    for (const [tokens, chip, chipClass] of cases) {
      await withIdentity({ tokens }, async ({ page }) => {
        const chipElement = page.locator('.card').nth(1).locator('.cardmeta .chip');
        assert.equal(await chipElement.textContent(), chip);
        assert.equal(await chipElement.getAttribute('class'), chipClass);
        assert.equal(await page.locator('.table').count(), tokens.length > 0 ? 1 : 0);
        if (tokens.length === 2) {
          assert.deepEqual(await tokenRowsText(page), [
            ['HR', '2024-05-01 10:00:00.000', '2024-06-02 08:30:00.000', 'Revoke'],
            ['Old sync', '2024-05-01 10:00:00.000', 'never', 'Revoke'],
          ]);
        }
      });
    }
  });

  test('generate sends the trimmed name, shows the token once with its notice, and reloads without a toast', () =>
    withIdentity(
      { script: (b) => b.on('create_scim_token', { value: { id: 's9', name: 'HR sync', token: NEW_TOKEN } }) },
      async ({ page, bridge }) => {
        const generate = page.getByRole('button', { name: 'Generate token' });
        assert.equal(await generate.isDisabled(), true, 'no name yet');
        await page.getByPlaceholder(TOKEN_NAME).fill('   ');
        assert.equal(await generate.isDisabled(), true, 'blanks only');
        await page.getByPlaceholder(TOKEN_NAME).fill('  HR sync  ');
        bridge.once('list_scim_tokens', { value: [scimToken('s9', 'HR sync')] });
        await generate.click();
        assert.equal((await bridge.waitForCall('create_scim_token')).argsJson, JSON.stringify({ name: 'HR sync' }));
        await waitForLoads(bridge, 2);
        await page.locator('.table').waitFor();
        assert.deepEqual(await textOf(page, '.nokey strong'), ['Copy this token now — it is never shown again.']);
        assert.equal(await page.getByLabel('Provisioning token').inputValue(), NEW_TOKEN);
        assert.equal(await page.getByPlaceholder(TOKEN_NAME).inputValue(), '');
        assert.deepEqual(await toasts(page), []);
      },
    ));

  test('"Generate token" is disabled while its call is outstanding', () =>
    withIdentity({ script: (b) => b.on('create_scim_token', 'hold') }, async ({ page, bridge }) => {
      await page.getByPlaceholder(TOKEN_NAME).fill('HR sync');
      const generate = page.getByRole('button', { name: 'Generate token' });
      await generate.click();
      const held = await bridge.heldCall('create_scim_token');
      assert.equal(await generate.isDisabled(), true);
      await generate.click({ force: true });
      await generate.dispatchEvent('click');
      held.reject('HTTP 400: name required');
      await waitForToast(page, 'HTTP 400: name required', 'error');
      assert.equal(await generate.isEnabled(), true);
      assert.equal(bridge.callsOf('create_scim_token').length, 1);
      assert.equal(await page.getByPlaceholder(TOKEN_NAME).inputValue(), 'HR sync', 'the name stays after a failure');
      assert.equal(await page.locator('.nokey').count(), 0);
      assert.equal(loadsOf(bridge), 1);
    }));

  test('an answer without a token shows no empty notice but says so, and reloads', () =>
    withIdentity({ script: (b) => b.on('create_scim_token', { value: { name: 'HR sync' } }) }, async ({ page, bridge }) => {
      await page.getByPlaceholder(TOKEN_NAME).fill('HR sync');
      await page.getByRole('button', { name: 'Generate token' }).click();
      await waitForToast(page, 'The server created the token but sent no token to show; revoke it and generate another', 'error');
      await waitForLoads(bridge, 2);
      assert.equal(await page.locator('.nokey').count(), 0);
    }));

  test('revoke deletes at once, names the token and reloads; the notice of a new token stays', () =>
    withIdentity(
      {
        tokens: [scimToken('s1', 'HR'), scimToken('s2', 'Old sync')],
        script: (b) =>
          b.on('create_scim_token', { value: { name: 'New', token: NEW_TOKEN } }).on('delete_scim_token', { value: null }),
      },
      async ({ page, bridge }) => {
        await page.getByPlaceholder(TOKEN_NAME).fill('New');
        await page.getByRole('button', { name: 'Generate token' }).click();
        await page.getByLabel('Provisioning token').waitFor();
        await waitForLoads(bridge, 2);
        bridge.once('list_scim_tokens', { value: [scimToken('s1', 'HR')] });
        await page.locator('.table tbody tr', { hasText: 'Old sync' }).getByRole('button', { name: 'Revoke' }).click();
        assert.equal((await bridge.waitForCall('delete_scim_token')).argsJson, JSON.stringify({ tokenId: 's2' }));
        await waitForToast(page, 'Revoked Old sync');
        await waitForLoads(bridge, 3);
        await page.waitForFunction(() => document.querySelectorAll('.table tbody tr').length === 1);
        assert.equal(await page.getByLabel('Provisioning token').inputValue(), NEW_TOKEN);
      },
    ));

  test('a rejected revoke shows its text and reloads nothing', () =>
    withIdentity(
      { tokens: [scimToken('s1', 'HR')], script: (b) => b.on('delete_scim_token', { error: 'HTTP 404: no such token' }) },
      async ({ page, bridge }) => {
        await page.getByRole('button', { name: 'Revoke' }).click();
        await waitForToast(page, 'HTTP 404: no such token', 'error');
        assert.equal(loadsOf(bridge), 1);
        assert.equal(await page.locator('.table tbody tr').count(), 1);
      },
    ));

  test('the token is gone with "Done", and gone for good once the pane is made anew', () =>
    withIdentity(
      { script: (b) => b.on('create_scim_token', { value: { name: 'HR sync', token: NEW_TOKEN } }) },
      async ({ page, bridge, pane }) => {
        const generateOne = async () => {
          await page.getByPlaceholder(TOKEN_NAME).fill('HR sync');
          await page.getByRole('button', { name: 'Generate token' }).click();
          await page.getByLabel('Provisioning token').waitFor();
        };
        await generateOne();
        await page.getByRole('button', { name: 'Done' }).click();
        assert.equal(await page.locator('.nokey').count(), 0);

        await generateOne();
        await secretField(page).fill('typed secret');
        await pane.mount('IdentityPane', {}, []);
        await waitForLoads(bridge, 4);
        await page.getByRole('heading', { name: 'Identity' }).waitFor();
        assert.equal(await page.locator('.nokey').count(), 0);
        assert.equal((await page.content()).includes(NEW_TOKEN), false);
        assert.equal(await secretField(page).inputValue(), '');
      },
    ));
});

describe('copy buttons', () => {
  const grantClipboard = (page) => page.context().grantPermissions(['clipboard-read', 'clipboard-write']);

  const fields = [
    ['Redirect URI', 'entra', 'https://vault.example.com/api/v1/auth/sso/callback', 'Redirect URI copied'],
    ['Tenant URL', 'entra', 'https://vault.example.com/scim/v2/t1', 'Tenant URL copied'],
    ['SCIM base URL', 'okta', 'https://vault.example.com/scim/v2/t1', 'SCIM base URL copied'],
  ];
  for (const [label, provider, value, toast] of fields) {
    test(`"${label}" copies its value and then says so`, () =>
      withIdentity({ config: ssoConfig({ provider }) }, async ({ page }) => {
        await grantClipboard(page);
        await fieldNamed(page, label).getByRole('button', { name: 'Copy' }).click();
        await waitForToast(page, toast);
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), value);
      }));
  }

  test('the new token copies and then says so', () =>
    withIdentity({ script: (b) => b.on('create_scim_token', { value: { name: 'HR', token: NEW_TOKEN } }) },
      async ({ page }) => {
        await grantClipboard(page);
        await page.getByPlaceholder(TOKEN_NAME).fill('HR');
        await page.getByRole('button', { name: 'Generate token' }).click();
        await page.locator('.nokey').getByRole('button', { name: 'Copy' }).click();
        await waitForToast(page, 'Provisioning token copied');
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), NEW_TOKEN);
      }));

  // The clipboard stands in for the platform's: each write waits until the
  // test settles it (window.__settleWrite(true | false)).
  const heldClipboard = (page) =>
    page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: {
          writeText: () =>
            new Promise((resolve, reject) => {
              window.__settleWrite = (ok) =>
                ok ? resolve() : reject(new DOMException('Write permission denied.', 'NotAllowedError'));
            }),
        },
      });
    });

  test('"copied" shows only once the clipboard has taken the text', () =>
    withIdentity({}, async ({ page, afterAnswers }) => {
      await heldClipboard(page);
      await fieldNamed(page, 'Redirect URI').getByRole('button', { name: 'Copy' }).click();
      await page.waitForFunction(() => typeof window.__settleWrite === 'function');
      await afterAnswers();
      assert.deepEqual(await toasts(page), []);
      await page.evaluate(() => window.__settleWrite(true));
      await waitForToast(page, 'Redirect URI copied');
    }));

  const refusals = [
    ['Redirect URI', (page) => fieldNamed(page, 'Redirect URI').getByRole('button', { name: 'Copy' }).click(),
      'Could not copy the Redirect URI to the clipboard'],
    ['the token', async (page) => {
      await page.getByPlaceholder(TOKEN_NAME).fill('HR');
      await page.getByRole('button', { name: 'Generate token' }).click();
      await page.locator('.nokey').getByRole('button', { name: 'Copy' }).click();
    }, 'Could not copy the provisioning token to the clipboard'],
  ];
  for (const [what, copy, failure] of refusals) {
    test(`a refused write of ${what} shows an error and no "copied"`, () =>
      withIdentity({ script: (b) => b.on('create_scim_token', { value: { name: 'HR', token: NEW_TOKEN } }) },
        async ({ page }) => {
          await heldClipboard(page);
          await copy(page);
          await page.waitForFunction(() => typeof window.__settleWrite === 'function');
          await page.evaluate(() => window.__settleWrite(false));
          await waitForToast(page, failure, 'error');
          assert.deepEqual(await toasts(page), [{ text: failure, kind: 'error' }]);
        }));
  }

  test('a page without a clipboard shows the error too', () =>
    withIdentity({}, async ({ page }) => {
      await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined }));
      await fieldNamed(page, 'Redirect URI').getByRole('button', { name: 'Copy' }).click();
      await waitForToast(page, 'Could not copy the Redirect URI to the clipboard', 'error');
    }));
});
