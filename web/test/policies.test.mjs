// The Policies pane alone with the scripted bridge: the load, the number
// fields' fallbacks in real number inputs, saving, and late answers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, toasts, waitForToast } from './harness.mjs';

const shared = sharedPaneBrowser();

const stored = {
  generatorMinLength: 20,
  maxAutoLockMinutes: 15,
  minMasterPasswordLength: 12,
  retentionDays: { items: 30 },
  sharedFolderCreation: 'admins',
};
const SAVED = 'Policies saved — clients apply them on next sign-in';

const masterField = (page) => page.getByLabel('Minimum master password length');
const generatorField = (page) => page.getByLabel('Minimum generated password length');
const autoLockField = (page) => page.getByLabel('Maximum auto-lock delay (minutes, 0 = no limit)');
const creationSelect = (page) => page.getByLabel('Who may create shared folders');
const saveButton = (page) => page.locator('.pane .btn.primary');

// The pane once it has shown the given answer of get_policies.
function withPolicies(answer, fn, { responder = { value: answer } } = {}) {
  return shared.withPane('PoliciesPane', {}, { script: (bridge) => bridge.on('get_policies', responder) }, async (s) => {
    if (answer) await s.page.getByRole('heading', { name: 'Policies' }).waitFor();
    return fn(s);
  });
}

const sentPolicies = async (bridge, n = 1) => (await bridge.waitForCall('set_policies', n)).args;

describe('loading', () => {
  test('asks once with no arguments and shows every control with its value and hint', () =>
    withPolicies(stored, async ({ page, bridge }) => {
      assert.deepEqual(bridge.calls.map((c) => [c.cmd, c.argsJson]), [['get_policies', '{}']]);
      assert.deepEqual(
        await Promise.all([masterField, generatorField, autoLockField, creationSelect].map((f) => f(page).inputValue())),
        ['12', '20', '15', 'admins'],
      );
      assert.deepEqual(
        await masterField(page).evaluate((input) => [input.type, input.className, input.min, input.max]),
        ['number', 'input mono', '8', '64'],
      );
      assert.deepEqual(await textOf(page, '.policyrow .hint'), [
        'Applied when a user creates an account. Existing accounts are unaffected.',
        'Floor for the built-in password generator.',
        'Caps how long a user may leave their vault unlocked while idle.',
        'Folder creation happens in this console regardless; this governs client UI.',
      ]);
      assert.deepEqual(await textOf(page, 'select option'), [
        'Administrators only',
        'Administrators and folder managers',
      ]);
      assert.deepEqual(await textOf(page, '.panesub'), [
        'Organisation-wide defaults served to every client. These are enforced by the Zuvavir app at sign-in and ' +
          'when saving items; they are not a substitute for server-side access control, which is always enforced.',
      ]);
      assert.equal(await saveButton(page).textContent(), 'Save policies');
    }));

  const empties = [
    ['a failed load', { error: 'server error: HTTP 500: ' }, [{ text: 'server error: HTTP 500: ', kind: 'error' }]],
    ['an answer of null', { value: null }, []],
    ['an answer that is not an object', { value: 'policies' }, []],
  ];
  for (const [name, responder, wantToasts] of empties) {
    test(`${name} leaves the pane empty`, () =>
      withPolicies(null, async ({ page, bridge, afterAnswers }) => {
        await bridge.waitForCall('get_policies');
        if (wantToasts.length) await waitForToast(page, wantToasts[0].text, 'error');
        else await afterAnswers();
        assert.equal(await page.locator('.pane').innerHTML(), '');
        assert.deepEqual(await toasts(page), wantToasts);
      }, { responder }));
  }

  test('a missing key shows an empty field and an unknown choice the first option; both go back unchanged', () =>
    withPolicies({ generatorMinLength: 9, sharedFolderCreation: 'everyone' }, async ({ page, bridge }) => {
      bridge.on('set_policies', { value: null });
      assert.equal(await masterField(page).inputValue(), '');
      assert.equal(await creationSelect(page).evaluate((select) => select.selectedIndex), 0);
      await saveButton(page).click();
      assert.deepEqual(await sentPolicies(bridge), { policies: { generatorMinLength: 9, sharedFolderCreation: 'everyone' } });
    }));
});

describe('number fields', () => {
  // A cleared field or a zero shows the fallback at once.
  const fallbacks = [
    [masterField, '10'],
    [generatorField, '8'],
    [autoLockField, '0'],
  ];
  for (const [field, fallback] of fallbacks) {
    test(`${fallback}: clearing the field by keyboard, or typing 0, shows the fallback`, () =>
      withPolicies({ ...stored, maxAutoLockMinutes: 45 }, async ({ page }) => {
        await field(page).click();
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Backspace');
        assert.equal(await field(page).inputValue(), fallback);
        await field(page).fill('33');
        assert.equal(await field(page).inputValue(), '33');
        await page.keyboard.press('Control+A');
        await page.keyboard.type('0');
        assert.equal(await field(page).inputValue(), fallback);
      }));
  }

  test('negative, fractional and out-of-range values are stored and sent as they are, with the other keys', () =>
    withPolicies(stored, async ({ page, bridge }) => {
      bridge.on('set_policies', { value: null });
      await masterField(page).fill('-5');
      await generatorField(page).fill('7.5');
      await autoLockField(page).fill('5000');
      await creationSelect(page).selectOption('managers');
      await saveButton(page).click();
      assert.deepEqual(await sentPolicies(bridge), {
        policies: { ...stored, minMasterPasswordLength: -5, generatorMinLength: 7.5, maxAutoLockMinutes: 5000,
          sharedFolderCreation: 'managers' },
      });
      await masterField(page).fill('500');
      await saveButton(page).click();
      assert.equal((await sentPolicies(bridge, 2)).policies.minMasterPasswordLength, 500);
    }));
});

describe('saving', () => {
  test('a save shows its toast, reloads nothing and keeps the values sent; edits made meanwhile are not in it', () =>
    withPolicies(stored, async ({ page, bridge }) => {
      bridge.on('set_policies', 'hold');
      await masterField(page).fill('14');
      await saveButton(page).click();
      const held = await bridge.heldCall('set_policies');
      assert.equal(await saveButton(page).textContent(), 'Saving…');
      assert.equal(await saveButton(page).isDisabled(), true);
      await generatorField(page).fill('32');
      held.resolve();
      await waitForToast(page, SAVED);
      assert.deepEqual(held.call.args, { policies: { ...stored, minMasterPasswordLength: 14 } });
      assert.equal(await saveButton(page).textContent(), 'Save policies');
      assert.equal(await saveButton(page).isDisabled(), false);
      assert.deepEqual([await masterField(page).inputValue(), await generatorField(page).inputValue()], ['14', '32']);
      assert.equal(bridge.callsOf('get_policies').length, 1);
    }));

  test('a failed save shows the error, keeps the edits and can be sent again', () =>
    withPolicies(stored, async ({ page, bridge }) => {
      bridge.once('set_policies', { error: 'session expired; sign in again' }).on('set_policies', { value: null });
      await autoLockField(page).fill('60');
      await saveButton(page).click();
      await waitForToast(page, 'session expired; sign in again', 'error');
      assert.equal(await autoLockField(page).inputValue(), '60');
      await saveButton(page).click();
      await waitForToast(page, SAVED);
      assert.deepEqual((await sentPolicies(bridge, 2)).policies, { ...stored, maxAutoLockMinutes: 60 });
    }));
});

describe('late answers', () => {
  // A pane made anew (another tenant, another sign-in) never shows what was asked for the one before it.
  const late = [
    ['an answer', (held) => held.resolve({ ...stored, minMasterPasswordLength: 40 }), []],
    ['a failure', (held) => held.reject('network error: timed out'), []],
  ];
  for (const [name, settle, wantToasts] of late) {
    test(`${name} for a pane that has gone is dropped`, () =>
      shared.withPane('PoliciesPane', {}, { script: (bridge) => bridge.once('get_policies', 'hold') }, async ({ page, bridge, pane, afterAnswers }) => {
        const held = await bridge.heldCall('get_policies');
        bridge.on('get_policies', { value: stored });
        await pane.mount('PoliciesPane', {});
        await page.getByRole('heading', { name: 'Policies' }).waitFor();
        settle(held);
        await afterAnswers();
        assert.equal(await masterField(page).inputValue(), '12');
        assert.deepEqual(await toasts(page), wantToasts);
      }));
  }
});
