// The sign-in screen in the built page: the availability probe, both ways in
// and every state of the card.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { WAIT_MS, focusedName, screenshotDir, sharedBrowser, signedInAs, signedOut } from './harness.mjs';

const shared = sharedBrowser();

const offer = (fields = {}) => ({ value: { enabled: true, required: false, provider: 'okta', ...fields } });

// A signed-in answer and the lists the console then loads.
function answerConsoleLoad(bridge) {
  for (const cmd of ['list_users', 'list_shared_folders', 'list_groups', 'keyed_folders', 'list_tenants']) {
    bridge.on(cmd, { value: [] });
  }
}

async function showSignIn(session, status = signedOut()) {
  session.bridge.on('admin_status', { value: status });
  await session.goto();
  await session.page.waitForSelector('.signin-card');
}

const field = (page, label) => page.getByLabel(label, { exact: true });
const card = (page) => page.locator('.signin-card');
const button = (page, name) => page.locator('.signin-card button', { hasText: name });

// Fills server and e-mail and lets the probe's pause pass on the fake clock.
async function typeAddress(page, serverText, emailText) {
  await field(page, 'Server').fill(serverText);
  await field(page, 'Admin email').fill(emailText);
  await page.clock.runFor(400);
}

describe('remembered server', () => {
  for (const [name, remembered, shown] of [
    ['no remembered server leaves the field empty', null, ''],
    ['a remembered server fills the field', 'vault.acme.test', 'vault.acme.test'],
  ]) {
    test(name, () =>
      shared.withPage({}, async (session) => {
        await showSignIn(session, signedOut(remembered));
        assert.equal(await field(session.page, 'Server').inputValue(), shown);
        assert.equal(await field(session.page, 'Admin email').inputValue(), '');
        assert.equal(await field(session.page, 'Server').getAttribute('placeholder'), 'vault.example.com');
        assert.deepEqual(session.unexpectedProblems(), []);
      }));
  }
});

describe('single sign-on probe', () => {
  test('waits for a pause of 400 ms and sends trimmed values', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', offer());
      await field(page, 'Server').fill('  vault.acme.tes');
      await field(page, 'Admin email').fill('ann@acme.test');
      await page.clock.runFor(300);
      await field(page, 'Server').fill('  vault.acme.test ');
      await page.clock.runFor(399);
      assert.equal(bridge.callsOf('admin_sso_availability').length, 0);
      await page.clock.runFor(1);
      const call = await bridge.waitForCall('admin_sso_availability');
      assert.deepEqual(call.args, { serverUrl: 'vault.acme.test', email: 'ann@acme.test' });
      await page.waitForSelector('.ssobtn');
      assert.equal(await button(page, 'Continue with').textContent(), ' Continue with Okta');
      assert.equal(await page.locator('.ssodivider').textContent(), 'or use your master password');
      assert.equal(bridge.callsOf('admin_sso_availability').length, 1);
    }));

  for (const [name, serverText, emailText] of [
    ['a server of three characters after trimming', '  abc  ', 'ann@acme.test'],
    ['an e-mail without "@"', 'vault.acme.test', 'ann.acme.test'],
  ]) {
    test(`${name} makes no probe and hides the offer at once`, () =>
      shared.withPage({ clock: true }, async (session) => {
        const { page, bridge } = session;
        await showSignIn(session);
        bridge.on('admin_sso_availability', offer());
        await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
        await page.waitForSelector('.ssobtn');
        await field(page, 'Server').fill(serverText);
        await field(page, 'Admin email').fill(emailText);
        assert.equal(await page.locator('.ssobtn').count(), 0);
        await page.clock.runFor(1000);
        assert.equal(bridge.callsOf('admin_sso_availability').length, 1);
      }));
  }

  test('an answer that arrives after a field changed is dropped', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', 'hold');
      await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
      const first = await bridge.heldCall('admin_sso_availability', 1);
      await field(page, 'Admin email').fill('bob@acme.test');
      await first.resolve({ enabled: true, required: true, provider: 'entra' });
      await page.clock.runFor(400);
      const second = await bridge.heldCall('admin_sso_availability', 2);
      assert.equal(second.call.args.email, 'bob@acme.test');
      assert.equal(await page.locator('.ssobtn').count(), 0, 'the stale offer never shows');
      await second.resolve({ enabled: true, required: false, provider: 'entra' });
      await page.waitForSelector('.ssobtn');
      assert.equal(await button(page, 'Continue with').textContent(), ' Continue with Microsoft');
    }));

  test('an offer stays while the next probe is pending, then a refusal or failure hides it silently', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.once('admin_sso_availability', offer());
      bridge.once('admin_sso_availability', { value: { enabled: false, required: true, provider: 'okta' } });
      bridge.once('admin_sso_availability', offer());
      bridge.once('admin_sso_availability', { error: 'network error: refused' });
      await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
      await page.waitForSelector('.ssobtn');
      await field(page, 'Admin email').fill('bob@acme.test');
      assert.equal(await page.locator('.ssobtn').count(), 1, 'kept until the new answer');
      await page.clock.runFor(400);
      await page.waitForSelector('.ssobtn', { state: 'detached' });
      await typeAddress(page, 'vault.acme.test', 'cy@acme.test');
      await page.waitForSelector('.ssobtn');
      await typeAddress(page, 'vault.acme.test', 'di@acme.test');
      await page.waitForSelector('.ssobtn', { state: 'detached' });
      assert.equal(await page.locator('.error').count(), 0);
      assert.equal(bridge.callsOf('admin_sso_availability').length, 4);
    }));

  for (const [provider, name] of [
    ['entra', 'Microsoft'],
    ['okta', 'Okta'],
    ['', 'your provider'],
    ['google', 'your provider'],
    ['toString', 'your provider'],
  ]) {
    test(`provider "${provider}" puts "${name}" on the button`, () =>
      shared.withPage({ clock: true }, async (session) => {
        await showSignIn(session);
        session.bridge.on('admin_sso_availability', offer({ provider }));
        await typeAddress(session.page, 'vault.acme.test', 'ann@acme.test');
        await session.page.waitForSelector('.ssobtn');
        assert.equal(await button(session.page, 'Continue with').textContent(), ` Continue with ${name}`);
      }));
  }

  test('a required offer hides the password path and Enter signs nobody in', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', offer({ required: true }));
      await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
      await page.waitForSelector('.ssonote');
      assert.equal(
        await page.locator('.ssonote').textContent(),
        'Your organisation requires single sign-on for this address. You will still enter your master password afterwards to unseal your keys.',
      );
      assert.equal(await page.locator('.ssodivider').count(), 0);
      assert.equal(await field(page, 'Master password').count(), 0);
      assert.equal(await button(page, 'Sign in').count(), 0);
      await field(page, 'Admin email').press('Enter');
      await page.clock.runFor(1000);
      assert.equal(bridge.callsOf('admin_login').length + bridge.callsOf('admin_sso_login').length, 0);
    }));
});

describe('the focus on the card', () => {
  // Waits for the focus to come to the control labelled or reading `want`;
  // polled from here, since the fake clock of some tests stops the page's own timers.
  async function focusComesTo(page, want) {
    const focusedLabel = () =>
      page.evaluate(() => {
        const n = document.activeElement;
        return n?.labels?.[0]?.textContent ?? n?.textContent?.trim();
      });
    const deadline = Date.now() + WAIT_MS;
    while ((await focusedLabel()) !== want) {
      if (Date.now() > deadline) assert.fail(`the focus is on ${await focusedName(page)}, not on ${want}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  for (const [name, remembered, focused] of [
    ['at start without a remembered server, in Server', null, 'Server'],
    ['at start with a remembered server, in Admin email', 'vault.acme.test', 'Admin email'],
  ]) {
    test(name, () =>
      shared.withPage({}, async (session) => {
        await showSignIn(session, signedOut(remembered));
        await focusComesTo(session.page, focused);
      }));
  }

  // A call pressed from a button that is disabled while it runs, then failing:
  // the first empty field, or the button of the way in shown first.
  const failures = [
    {
      name: 'a cancelled single sign-on, in the empty Master password',
      offer: offer(),
      press: (page) => page.locator('.ssobtn'),
      cmd: 'admin_sso_login',
      focused: 'Master password',
    },
    {
      name: 'a cancelled single sign-on that the address requires, on its button',
      offer: offer({ required: true }),
      press: (page) => page.locator('.ssobtn'),
      cmd: 'admin_sso_login',
      focused: 'Continue with Okta',
    },
    {
      name: 'a refused master password pressed with Sign in, in the emptied Master password',
      offer: { value: { enabled: false } },
      password: 'wrong',
      press: (page) => button(page, 'Sign in'),
      cmd: 'admin_login',
      focused: 'Master password',
    },
  ];
  for (const entry of failures) {
    test(`after ${entry.name}`, () =>
      shared.withPage({ clock: true }, async (session) => {
        const { page, bridge } = session;
        await showSignIn(session);
        bridge.on('admin_sso_availability', entry.offer);
        bridge.on(entry.cmd, 'hold');
        await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
        if (entry.password) await field(page, 'Master password').fill(entry.password);
        await entry.press(page).focus();
        await page.keyboard.press('Enter');
        (await bridge.heldCall(entry.cmd)).reject('sign-in was cancelled or timed out');
        await page.waitForSelector('.signin-card .error');
        await focusComesTo(page, entry.focused);
      }));
  }

  test('back from the single sign-on step: a failed completion in Master password, Start over on Sign in', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', offer());
      bridge.on('admin_sso_login', { value: { state: 'needs_unlock', email: 'ann@acme.test' } });
      bridge.on('admin_sso_complete', { error: 'wrong master password' });
      await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
      await page.locator('.ssobtn').click();
      await focusComesTo(page, 'Master password');
      await field(page, 'Master password').fill('pw');
      await field(page, 'Master password').press('Enter');
      await page.waitForSelector('.signin-card h1:text-is("Zuvavir Admin")');
      await focusComesTo(page, 'Master password');
      await page.locator('.ssobtn').click();
      await page.waitForSelector('.signin-card h1:text-is("Unlock the console")');
      await field(page, 'Master password').fill('typed');
      await button(page, 'Start over').click();
      // Every field filled in: the first way in offered, single sign-on here.
      await focusComesTo(page, 'Continue with Okta');
    }));

  test('a signed-in console puts the focus on the selected tab', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      answerConsoleLoad(bridge);
      bridge.on('admin_login', { value: signedInAs() });
      await field(page, 'Server').fill('vault.acme.test');
      await field(page, 'Admin email').fill('ann@acme.test');
      await field(page, 'Master password').fill('pw');
      await button(page, 'Sign in').click();
      await page.waitForSelector('.topbar');
      await focusComesTo(page, 'Shared folders');
    }));
});

describe('master-password sign-in', () => {
  test('a failure shows the text unchanged, empties the password and keeps the rest', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', offer());
      bridge.on('admin_login', 'hold');
      await typeAddress(page, ' vault.acme.test ', ' ann@acme.test ');
      await page.waitForSelector('.ssobtn');
      await field(page, 'Master password').fill(' secret pw ');
      await field(page, 'Master password').press('Enter');
      const held = await bridge.heldCall('admin_login');
      assert.deepEqual(held.call.args, {
        serverUrl: 'vault.acme.test',
        email: 'ann@acme.test',
        masterPassword: ' secret pw ',
      });
      // busy: both buttons disabled with their busy texts, fields still editable
      assert.equal(await button(page, 'Deriving keys…').isDisabled(), true);
      assert.equal(await button(page, 'Waiting for your browser…').isDisabled(), true);
      assert.equal(await field(page, 'Admin email').isEditable(), true);
      await field(page, 'Master password').press('Enter');
      await held.reject('invalid email or master password');
      await page.waitForSelector('.signin-card .error');
      assert.equal(await page.locator('.signin-card .error').textContent(), 'invalid email or master password');
      assert.equal(await field(page, 'Master password').inputValue(), '');
      assert.equal(await field(page, 'Server').inputValue(), ' vault.acme.test ');
      assert.equal(await field(page, 'Admin email').inputValue(), 'ann@acme.test');
      assert.equal(await button(page, 'Sign in').isEnabled(), true);
      assert.equal(await page.locator('.ssobtn').count(), 1);
      assert.equal(bridge.callsOf('admin_login').length, 1, 'Enter while busy sends nothing');
    }));

  test('the form validation stops an invalid e-mail before any call', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      await field(page, 'Server').fill('vault.acme.test');
      await field(page, 'Admin email').fill('not an address');
      await field(page, 'Master password').fill('pw');
      await button(page, 'Sign in').click();
      assert.equal(await field(page, 'Admin email').evaluate((input) => input.validity.valid), false);
      assert.equal(bridge.callsOf('admin_login').length, 0);
    }));

  test('a success hands the status over and the console replaces the screen', () =>
    shared.withPage({}, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      answerConsoleLoad(bridge);
      bridge.on('admin_login', { value: signedInAs({ email: 'Ann@Acme.test' }) });
      await field(page, 'Server').fill('vault.acme.test');
      await field(page, 'Admin email').fill('ann@acme.test');
      await field(page, 'Master password').fill('pw');
      await button(page, 'Sign in').click();
      await page.waitForSelector('.topbar');
      assert.equal(await page.locator('.whoami .mono').textContent(), 'Ann@Acme.test');
      assert.equal(await page.locator('.signin').count(), 0);
    }));
});

describe('single sign-on', () => {
  // Shows the card's single sign-on step for the given answer of the browser sign-in.
  async function ssoStep(session, state, email = 'Ann@acme.test') {
    const { page, bridge } = session;
    await showSignIn(session);
    bridge.on('admin_sso_availability', offer());
    bridge.once('admin_sso_login', { value: { state, email } });
    await typeAddress(page, 'vault.acme.test', ' ann@acme.test');
    await page.waitForSelector('.ssobtn');
    await field(page, 'Master password').fill('typed before');
    await page.locator('.ssobtn').click();
    await page.waitForSelector('.signin-card h1:text-is("Create your master password"), .signin-card h1:text-is("Unlock the console")');
  }

  test('a failed browser sign-in shows the text and keeps the password', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await showSignIn(session);
      bridge.on('admin_sso_availability', offer());
      bridge.on('admin_sso_login', 'hold');
      await typeAddress(page, 'vault.acme.test', 'ann@acme.test');
      await page.waitForSelector('.ssobtn');
      await field(page, 'Master password').fill('kept');
      await page.locator('.ssobtn').click();
      const held = await bridge.heldCall('admin_sso_login');
      assert.deepEqual(held.call.args, { serverUrl: 'vault.acme.test', email: 'ann@acme.test' });
      assert.equal(await page.locator('.ssobtn').textContent(), ' Waiting for your browser…');
      assert.equal(await button(page, 'Deriving keys…').isDisabled(), true);
      await held.reject('sign-in was cancelled or timed out');
      await page.waitForSelector('.signin-card .error');
      assert.equal(await page.locator('.signin-card .error').textContent(), 'sign-in was cancelled or timed out');
      assert.equal(await field(page, 'Master password').inputValue(), 'kept');
      assert.equal(await page.locator('.signin-card h1').textContent(), 'Zuvavir Admin');
    }));

  test('vault set-up: texts, focus, and a confirmation that differs in any character', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await ssoStep(session, 'needs_setup');
      assert.equal(
        await page.locator('.signin-card .sub').textContent(),
        'Signed in as Ann@acme.test. Choose a master password. It encrypts your vault and is never sent to the server — nobody, including another administrator, can recover it for you.',
      );
      assert.equal(await page.locator('.signin-card .sub .mono').textContent(), 'Ann@acme.test');
      assert.equal(await field(page, 'Master password').inputValue(), '', 'emptied for the new step');
      assert.equal(await field(page, 'Master password').evaluate((input) => input === document.activeElement), true);
      for (const confirmation of ['Correct horse', 'correct horse ', 'correct  horse']) {
        await field(page, 'Master password').fill('correct horse');
        await field(page, 'Confirm master password').fill(confirmation);
        await button(page, 'Create vault').click();
        await page.waitForSelector('.signin-card .error');
        assert.equal(await page.locator('.signin-card .error').textContent(), "Master passwords don't match.");
        assert.equal(await field(page, 'Master password').inputValue(), 'correct horse');
        assert.equal(await field(page, 'Confirm master password').inputValue(), confirmation);
      }
      assert.equal(bridge.callsOf('admin_sso_complete').length, 0);
    }));

  test('vault unlock for any state but set-up; a failed completion returns to the credentials', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await ssoStep(session, 'something_else');
      assert.equal(await page.locator('.signin-card h1').textContent(), 'Unlock the console');
      assert.equal(
        await page.locator('.signin-card .sub').textContent(),
        'Signed in as Ann@acme.test. Your master password unseals the shared folder keys you hold. Single sign-on proves who you are; it cannot decrypt anything.',
      );
      assert.equal(await field(page, 'Confirm master password').count(), 0);
      bridge.on('admin_sso_complete', 'hold');
      await field(page, 'Master password').fill(' unlock pw');
      await field(page, 'Master password').press('Enter');
      const held = await bridge.heldCall('admin_sso_complete');
      assert.deepEqual(held.call.args, { masterPassword: ' unlock pw' });
      assert.equal(await button(page, 'Deriving keys…').isDisabled(), true);
      assert.equal(await button(page, 'Start over').isEnabled(), true);
      await held.reject('wrong master password');
      await page.waitForSelector('.signin-card h1:text-is("Zuvavir Admin")');
      assert.equal(await page.locator('.signin-card .error').textContent(), 'wrong master password');
      assert.equal(await field(page, 'Master password').inputValue(), '');
      assert.equal(await field(page, 'Admin email').inputValue(), 'ann@acme.test');
      assert.equal(await page.locator('.ssobtn').count(), 1, 'the offer is still held');
    }));

  test('"Start over" keeps the error and carries the typed password back', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await ssoStep(session, 'needs_setup');
      await field(page, 'Master password').fill('abc');
      await field(page, 'Confirm master password').fill('abd');
      await button(page, 'Create vault').click();
      await page.waitForSelector('.signin-card .error');
      await button(page, 'Start over').click();
      await page.waitForSelector('.signin-card h1:text-is("Zuvavir Admin")');
      assert.equal(await page.locator('.signin-card .error').textContent(), "Master passwords don't match.");
      assert.equal(await field(page, 'Master password').inputValue(), 'abc');
      assert.equal(bridge.callsOf('admin_sso_complete').length, 0);
    }));

  test('a completion that answers after "Start over" still signs in', () =>
    shared.withPage({ clock: true }, async (session) => {
      const { page, bridge } = session;
      await ssoStep(session, 'needs_unlock');
      answerConsoleLoad(bridge);
      bridge.on('admin_sso_complete', 'hold');
      await field(page, 'Master password').fill('pw');
      await button(page, 'Unlock').click();
      const held = await bridge.heldCall('admin_sso_complete');
      await button(page, 'Start over').click();
      await page.waitForSelector('.signin-card h1:text-is("Zuvavir Admin")');
      assert.equal(await button(page, 'Deriving keys…').isDisabled(), true, 'still busy');
      await held.resolve(signedInAs());
      await page.waitForSelector('.topbar');
    }));
});

describe('look', () => {
  test('screenshot of the sign-in screen at the window size', async (t) => {
    const dir = await screenshotDir();
    if (!dir) {
      t.skip('ZUVAVIR_SHOTS_DIR not set');
      return;
    }
    await shared.withPage({ reducedMotion: 'no-preference' }, async (session) => {
      await showSignIn(session, signedOut('vault.acme.test'));
      await session.page.waitForTimeout(2000);
      await session.page.screenshot({ path: `${dir}/signin.png` });
      assert.deepEqual(session.unexpectedProblems(), []);
    });
  });
});
