// The console frame in the built page: start, directory load, tenant
// switcher, Refresh, tabs and sign-out.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { WAIT_MS, sharedBrowser, signedInAs, signedOut, textOf, waitForFocus } from './harness.mjs';
import { checkCommittedChoice, committedChoiceCases, committedChoiceTitle } from './committed-choice.mjs';

const shared = sharedBrowser();

const LOAD = ['list_users', 'list_shared_folders', 'list_groups', 'keyed_folders', 'list_tenants'];
const NBSP = '\u00a0';

const tenant = (id, name, fields = {}) => ({ id, name, depth: 0, active: true, ...fields });
const twoTenants = [tenant('t-root', 'Root'), tenant('t-sub', 'Sub', { depth: 1 })];

function answerLoad(bridge, { tenants = twoTenants, users = [] } = {}) {
  bridge.on('list_users', { value: users });
  bridge.on('list_shared_folders', { value: [] });
  bridge.on('list_groups', { value: [] });
  bridge.on('keyed_folders', { value: [] });
  bridge.on('list_tenants', { value: tenants });
}

async function showConsole(session, status = signedInAs(), lists) {
  session.bridge.on('admin_status', { value: status });
  answerLoad(session.bridge, lists);
  await session.goto();
  await session.page.waitForSelector('.topbar');
  await session.bridge.waitForCall('list_tenants');
  await session.page.waitForSelector('.whoami button:text-is(" Refresh")');
}

// Sign out from the given tab with the given signed-out answer.
async function signOutFrom(session, tab, answer = signedOut()) {
  const { page, bridge } = session;
  await page.locator('.tabs .tab', { hasText: tab }).click();
  bridge.on('admin_logout', { value: answer });
  await page.locator('.whoami button', { hasText: 'Sign out' }).click();
  await page.waitForSelector('.signin-card');
}

// Master-password sign-in on the sign-in screen; the server field keeps what it holds.
async function signInAgain(page, email) {
  await page.getByLabel('Admin email', { exact: true }).fill(email);
  await page.getByLabel('Master password', { exact: true }).fill('pw');
  await page.locator('.signin-card button', { hasText: 'Sign in' }).click();
  await page.waitForSelector('.topbar');
}

const refresh = (page) => page.locator('.whoami button', { hasText: /Refresh|Loading/ });
const switcher = (page) => page.locator('.whoami select');

describe('page start', () => {
  test('the boot document as built and served', () =>
    shared.withPage({}, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', { value: signedOut() });
      await goto();
      const paths = [...shared.server.files.keys()].sort();
      assert.equal(paths.length, 24);
      assert.equal(paths.filter((p) => /^\/assets\/index-[\w-]{8}\.js$/.test(p)).length, 1);
      assert.equal(paths.filter((p) => /^\/assets\/index-[\w-]{8}\.css$/.test(p)).length, 1);
      assert.equal(paths.filter((p) => /^\/assets\/[\w-]+\.woff2?$/.test(p)).length, 21);
      const html = shared.server.files.get('/index.html').toString('utf8');
      assert.equal(html.split('nonce="__ZUVAVIR_STYLE_NONCE__"').length, 2, 'one style-nonce placeholder');
      const shape = await page.evaluate(async () => {
        const served = await fetch('/no/such/page');
        const doc = new DOMParser().parseFromString(await served.text(), 'text/html');
        const style = doc.querySelector('style');
        return {
          type: served.headers.get('content-type'),
          policy: served.headers.get('content-security-policy'),
          lang: doc.documentElement.lang,
          head: [...doc.head.children].map((e) =>
            [e.tagName.toLowerCase(), ...e.getAttributeNames().filter((a) => a !== 'content' && a !== 'nonce')].join(' '),
          ),
          title: doc.title,
          nonce: style.getAttribute('nonce'),
          styleText: style.textContent,
          body: doc.body.innerHTML.trim(),
          inlineScripts: [...doc.scripts].filter((s) => !s.src).length,
        };
      });
      assert.equal(shape.type, 'text/html');
      assert.equal(shape.lang, 'en');
      assert.deepEqual(shape.head, [
        'meta charset',
        'meta name',
        'title',
        'style',
        'script type crossorigin src',
        'link rel crossorigin href',
      ]);
      assert.equal(shape.title, 'Zuvavir Admin');
      assert.equal(shape.styleText, 'html{background:#0d0f14}');
      assert.match(shape.nonce, /^\d+$/);
      assert.ok(shape.policy.includes(`'nonce-${shape.nonce}'`), 'the same nonce in the page and its header');
      assert.equal(shape.body, '<div id="root"></div>');
      assert.equal(shape.inlineScripts, 0);
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor),
        'rgb(13, 15, 20)',
      );
    }));

  test('renders nothing but the empty toasts box until the status answers', () =>
    shared.withPage({}, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', 'hold');
      await goto();
      const held = await bridge.heldCall('admin_status');
      assert.deepEqual(held.call.args, {});
      assert.deepEqual(await page.locator('#root > *').evaluateAll((n) => n.map((e) => e.className)), ['toasts']);
      assert.equal(await page.locator('.toasts').innerHTML(), '');
      await held.resolve(signedOut());
      await page.waitForSelector('.signin-card');
      assert.equal(bridge.callsOf('admin_status').length, 1, 'asked once');
    }));

  test('tells its host once that it is shown, only once the first screen is in and has come in', () =>
    shared.withPage({}, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', 'hold');
      await page.addInitScript(() => {
        window.__shown = [];
        window.addEventListener('zuvavir:shown', () => {
          const root = document.getElementById('root');
          window.__shown.push({
            card: document.querySelector('.signin-card') !== null,
            entering: document.getAnimations()
              .filter((a) => a.playState === 'running' && root.contains(a.effect?.target ?? null)).length,
          });
        });
      });
      const frames = (n) => page.evaluate(async (count) => {
        for (let i = 0; i < count; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
      }, n);
      await goto();
      const held = await bridge.heldCall('admin_status');
      await frames(5);
      assert.deepEqual(await page.evaluate(() => window.__shown), [], 'nothing on screen yet');
      await held.resolve(signedOut());
      await page.waitForFunction(() => window.__shown.length > 0, null, { timeout: WAIT_MS });
      await frames(5);
      assert.deepEqual(await page.evaluate(() => window.__shown), [{ card: true, entering: 0 }]);
    }));

  for (const [name, status] of [
    ['false', { ...signedOut(), signedIn: false }],
    ['null', { ...signedOut(), signedIn: null }],
    ['absent', { serverUrl: null }],
    ['the text "true"', { ...signedInAs(), signedIn: 'true' }],
    ['a status that is no object', null],
  ]) {
    test(`signedIn ${name} shows the sign-in screen`, () =>
      shared.withPage({}, async ({ page, bridge, goto }) => {
        bridge.on('admin_status', { value: status });
        await goto();
        await page.waitForSelector('.signin-card');
        assert.equal(await page.locator('.topbar').count(), 0);
        assert.equal(bridge.callsOf('list_users').length, 0);
      }));
  }

  test('a rejected status shows its text in an error toast', () =>
    shared.withPage({}, async ({ page, bridge, goto }) => {
      bridge.on('admin_status', { error: 'task 7 failed' });
      await goto();
      await page.waitForSelector('.toast.error');
      assert.deepEqual(await textOf(page, '.toast'), ['task 7 failed']);
      assert.deepEqual(await page.locator('#root > *').evaluateAll((n) => n.map((e) => e.className)), ['toasts']);
    }));

  test('a missing bridge rejects the status call; the page shows the engine error and does not crash', () =>
    shared.withPage({ bridge: false }, async ({ page, goto, unexpectedProblems }) => {
      await goto();
      await page.waitForSelector('.toast.error');
      const [text] = await textOf(page, '.toast');
      assert.match(text, /^TypeError: /);
      assert.deepEqual(unexpectedProblems(), []);
    }));
});

describe('console frame', () => {
  test('top bar, tabs, address and the five load calls issued together', () =>
    shared.withPage({}, async ({ page, bridge, goto, unexpectedProblems }) => {
      bridge.on('admin_status', { value: signedInAs({ email: 'Root@Example.com' }) });
      for (const cmd of LOAD) bridge.on(cmd, 'hold');
      await goto();
      await page.waitForSelector('.topbar');
      const held = [];
      for (const cmd of LOAD) held.push(await bridge.heldCall(cmd));
      assert.deepEqual(
        bridge.calls.map((c) => c.cmd),
        ['admin_status', ...LOAD],
        'issued in order, without waiting for one another',
      );
      for (const h of held) assert.deepEqual(h.call.args, {});
      assert.equal(bridge.callsOf('set_active_tenant').length, 0, 'the sign-in load chooses no tenant');
      assert.equal(await page.locator('.brand').textContent(), ' Zuvavir Admin');
      assert.equal(await page.locator('.brand .tag').textContent(), 'Admin');
      assert.deepEqual(await textOf(page, '.tabs .tab'), [
        'Tenants', 'Shared folders', 'Users', 'Groups', 'Identity', 'Policies', 'Activity',
      ]);
      assert.deepEqual(await textOf(page, '.tabs .tab.active'), ['Shared folders']);
      assert.equal(await page.locator('.whoami .mono').textContent(), 'Root@Example.com');
      assert.equal(await refresh(page).textContent(), ' Loading…');
      assert.equal(await refresh(page).isDisabled(), true);
      for (const [i, h] of held.entries()) await h.resolve(i === 4 ? twoTenants : []);
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      assert.equal(await refresh(page).isEnabled(), true);
      assert.equal(await switcher(page).count(), 1);
      assert.deepEqual(unexpectedProblems(), []);
    }));

  test('selecting a tab shows its pane and loads nothing', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      await page.locator('.tabs .tab', { hasText: 'Activity' }).click();
      assert.deepEqual(await textOf(page, '.tabs .tab.active'), ['Activity']);
      assert.equal(await page.locator('.pane h2').textContent(), 'Activity log');
      assert.equal(bridge.callsOf('list_users').length, 1);
    }));

  test('Refresh is busy until its load ends, and a failed load shows one toast with the first text', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      for (const cmd of LOAD) bridge.on(cmd, 'hold');
      await refresh(page).click();
      const held = {};
      for (const cmd of LOAD) held[cmd] = await bridge.heldCall(cmd, 2);
      assert.equal(await refresh(page).textContent(), ' Loading…');
      assert.equal(await refresh(page).isDisabled(), true);
      await held.list_users.resolve([]);
      await held.list_groups.reject('not signed in');
      await page.waitForSelector('.toast.error');
      // the first rejection ends the load; later answers change nothing
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      await held.list_tenants.reject('server error: HTTP 500: boom');
      await held.list_shared_folders.resolve([]);
      await held.keyed_folders.resolve([]);
      await session.afterAnswers();
      assert.deepEqual(await textOf(page, '.toast'), ['not signed in']);
      assert.equal(await switcher(page).locator('option').count(), 2, 'the lists keep what they held');
    }));
});

describe('tenant switcher', () => {
  for (const [name, tenants, shown] of [
    ['no rows', [], false],
    ['one row', [tenant('t-root', 'Root')], false],
    ['two rows', twoTenants, true],
  ]) {
    test(`${name}: switcher ${shown ? 'shown' : 'absent'}`, () =>
      shared.withPage({}, async (session) => {
        await showConsole(session, signedInAs(), { tenants });
        assert.equal(await switcher(session.page).count(), shown ? 1 : 0);
      }));
  }

  test('option texts, attributes and the status tenant chosen', () =>
    shared.withPage({}, async (session) => {
      const { page } = session;
      await showConsole(session, signedInAs({ tenantId: 't-c' }), {
        tenants: [
          tenant('t-root', 'Root'),
          tenant('t-b', 'Branch', { depth: 1, active: false }),
          tenant('t-c', 'Leaf', { depth: 2, active: null }),
          { id: 't-d', name: 'NoFlag', depth: 1 },
        ],
      });
      assert.deepEqual(await textOf(page, '.whoami select option'), [
        'Root',
        `${NBSP.repeat(2)}Branch (suspended)`,
        `${NBSP.repeat(4)}Leaf (suspended)`,
        `${NBSP.repeat(2)}NoFlag (suspended)`,
      ]);
      assert.equal(await switcher(page).inputValue(), 't-c');
      assert.equal(await switcher(page).getAttribute('title'), 'Organisation these tabs operate on');
      assert.equal(await switcher(page).getAttribute('class'), 'input');
    }));

  for (const [name, tenantId] of [
    ['an empty tenant id', ''],
    ['a tenant id not in the list', 't-gone'],
  ]) {
    test(`${name} shows the first row as chosen`, () =>
      shared.withPage({}, async (session) => {
        await showConsole(session, signedInAs({ tenantId }), { tenants: [tenant('t-b', 'B'), tenant('t-a', 'A')] });
        assert.equal(await switcher(session.page).inputValue(), 't-b');
      }));
  }

  test('a switch shows only once the native side took it, then loads the lists', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('set_active_tenant', 'hold');
      await switcher(page).selectOption('t-sub');
      const held = await bridge.heldCall('set_active_tenant');
      assert.deepEqual(held.call.args, { tenantId: 't-sub' });
      assert.equal(await switcher(page).inputValue(), 't-root', 'not yet the active tenant');
      await held.resolve(null);
      await bridge.waitForCall('list_tenants', 2);
      await page.waitForFunction(() => document.querySelector('.whoami select').value === 't-sub');
    }));

  test('a rejected switch shows its text and changes nothing', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('set_active_tenant', { error: 'not signed in' });
      await switcher(page).selectOption('t-sub');
      await page.waitForSelector('.toast.error');
      assert.deepEqual(await textOf(page, '.toast'), ['not signed in']);
      assert.equal(await switcher(page).inputValue(), 't-root');
      assert.equal(bridge.callsOf('list_users').length, 1, 'nothing reloaded');
    }));

  // Each switch reloads the directory and makes the Identity, Policies and
  // Activity panes anew: the arrow keys only show another tenant.
  const switcherEntry = {
    select: switcher,
    key: 'ArrowDown',
    moves: ['t-sub', 't-deep'],
    pick: 't-last',
    cmd: 'set_active_tenant',
    args: (tenantId) => ({ tenantId }),
    elsewhere: (page) => page.locator('.pane h2'),
    follows: true,
  };
  const fourTenants = [...twoTenants, tenant('t-deep', 'Deep', { depth: 2 }), tenant('t-last', 'Last')];
  for (const entryCase of committedChoiceCases) {
    test(committedChoiceTitle('the keyboard', entryCase), () =>
      shared.withPage({}, async (session) => {
        await showConsole(session, signedInAs(), { tenants: fourTenants });
        session.bridge.on('set_active_tenant', { value: null });
        await checkCommittedChoice(session.page, session.bridge, switcherEntry, entryCase);
      }));
  }

  test('a switch recreates a self-loading pane and keeps a list pane', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('set_active_tenant', { value: null });
      const paneAfterSwitch = async (tab, tenantId, loads) => {
        await page.locator('.tabs .tab', { hasText: tab }).click();
        const before = await page.locator('.pane').elementHandle();
        await switcher(page).selectOption(tenantId);
        await bridge.waitForCall('list_tenants', loads);
        await page.waitForFunction((id) => document.querySelector('.whoami select').value === id, tenantId);
        return before.evaluate((node) => node.isConnected);
      };
      assert.equal(await paneAfterSwitch('Policies', 't-sub', 2), false, 'Policies made anew');
      assert.equal(await paneAfterSwitch('Tenants', 't-root', 3), true, 'Tenants stays');
    }));
});

describe('sign-out', () => {
  test('shows a fresh sign-in screen and empties the directory; the next sign-in keeps the tab', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      await signOutFrom(session, 'Groups', signedOut('https://vault.example.com'));
      assert.deepEqual(bridge.callsOf('admin_logout')[0].args, {});
      assert.equal(await page.getByLabel('Server', { exact: true }).inputValue(), 'https://vault.example.com');
      assert.equal(await page.getByLabel('Admin email', { exact: true }).inputValue(), '');
      assert.equal(await page.locator('.ssobtn').count(), 0);

      for (const cmd of LOAD) bridge.on(cmd, 'hold');
      bridge.on('admin_login', { value: signedInAs({ email: 'next@example.com', tenantId: 't-next' }) });
      await signInAgain(page, 'next@example.com');
      const tenantsCall = await bridge.heldCall('list_tenants', 2);
      assert.equal(await switcher(page).count(), 0, "the previous administrator's tenants are gone");
      assert.deepEqual(await textOf(page, '.tabs .tab.active'), ['Groups']);
      for (const cmd of LOAD.slice(0, 4)) (await bridge.heldCall(cmd, 2)).resolve([]);
      await tenantsCall.resolve([tenant('t-other', 'Other'), tenant('t-next', 'Next')]);
      await page.waitForFunction(() => document.querySelector('.whoami select')?.value === 't-next');
      await session.afterAnswers();
      assert.equal(bridge.callsOf('list_users').length, 2, 'one load for the new sign-in');
    }));

  test('the fresh sign-in screen has the focus in its first empty field', () =>
    shared.withPage({}, async (session) => {
      const { page } = session;
      await showConsole(session);
      await signOutFrom(session, 'Users', signedOut('https://vault.example.com'));
      await waitForFocus(page, page.getByLabel('Admin email', { exact: true }), 'Admin email');
    }));

  test('a self-loading pane selected at sign-out is made once by the next sign-in', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      await signOutFrom(session, 'Policies', signedOut('vault.example.com'));
      await page.evaluate(() => {
        window.panesMade = 0;
        new MutationObserver((records) => {
          for (const record of records) {
            for (const node of record.addedNodes) {
              if (node.nodeType !== 1) continue;
              window.panesMade += (node.matches('.pane') ? 1 : 0) + node.querySelectorAll('.pane').length;
            }
          }
        }).observe(document.getElementById('root'), { childList: true, subtree: true });
      });
      bridge.on('admin_login', { value: signedInAs() });
      await signInAgain(page, 'admin@example.com');
      await bridge.waitForCall('list_tenants', 2);
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      await session.afterAnswers();
      assert.equal(await page.evaluate(() => window.panesMade), 1);
    }));

  test('a load still running at sign-out does not bring the old directory back', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('list_tenants', 'hold');
      await refresh(page).click();
      const stale = await bridge.heldCall('list_tenants', 2);
      bridge.on('admin_logout', { value: signedOut() });
      await page.locator('.whoami button', { hasText: 'Sign out' }).click();
      await page.waitForSelector('.signin-card');
      await stale.resolve(twoTenants);
      answerLoad(bridge, { tenants: [] });
      bridge.on('admin_login', { value: signedInAs() });
      await page.getByLabel('Server', { exact: true }).fill('vault.example.com');
      await signInAgain(page, 'a@example.com');
      await bridge.waitForCall('list_tenants', 3);
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      assert.equal(await switcher(page).count(), 0);
    }));

  test('a rejected sign-out keeps the console and shows nothing', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showConsole(session);
      bridge.on('admin_logout', { error: 'task 3 failed' });
      await page.locator('.whoami button', { hasText: 'Sign out' }).click();
      await bridge.waitForCall('admin_logout');
      await session.afterAnswers();
      assert.equal(await page.locator('.topbar').count(), 1);
      assert.equal(await page.locator('.toast').count(), 0);
    }));
});

describe('odd answers', () => {
  test('missing fields and lists that are not lists render without crashing', () =>
    shared.withPage({}, async ({ page, bridge, goto, unexpectedProblems }) => {
      bridge.on('admin_status', { value: { signedIn: true } });
      bridge.on('list_users', { value: null });
      bridge.on('list_shared_folders', { value: { not: 'a list' } });
      bridge.on('list_groups', { value: 'text' });
      bridge.on('keyed_folders', { value: [] });
      bridge.on('list_tenants', {
        value: [null, { id: 't1' }, { name: { nested: true }, depth: -3 }, { id: 't2', name: 'Deep', depth: 1e9, active: true }],
      });
      await goto();
      await page.waitForSelector('.whoami button:text-is(" Refresh")');
      assert.equal(await page.locator('.whoami .mono').textContent(), '');
      const options = await textOf(page, '.whoami select option');
      assert.equal(options.length, 3);
      assert.equal(options[0], ' (suspended)');
      assert.ok(options[2].endsWith('Deep'));
      for (const tab of ['Tenants', 'Users', 'Groups', 'Identity']) {
        await page.locator('.tabs .tab', { hasText: tab }).click();
      }
      assert.deepEqual(unexpectedProblems(), []);
    }));
});
