// The shared widgets in a real browser: what needs focus, timers and events.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { sharedPaneBrowser, textOf, waitForFocus } from './harness.mjs';

const shared = sharedPaneBrowser();
const rows = (n) => Array.from({ length: n }, (_, i) => ({ name: `row ${i + 1}` }));
const pickerUsers = Array.from({ length: 12 }, (_, i) => ({ id: `u${i}`, email: `person${i}@example.com` }));
const callbacks = ['onPick', 'onClose'];

const withSample = (props, fn, options = {}) =>
  shared.withPane('WidgetSamplePane', props, { callbacks, ...options }, fn);

describe('search box and pager', () => {
  test('typing returns to the first page; the clear button empties the search', () =>
    withSample({ rows: rows(23) }, async ({ page }) => {
      await page.getByRole('button', { name: 'Next →' }).click();
      await page.getByRole('button', { name: 'Next →' }).click();
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['21–23 of 23 users']);
      assert.equal(await page.getByRole('button', { name: 'Next →' }).isDisabled(), true);
      await page.getByLabel('Search…').fill('row 1');
      assert.deepEqual(await textOf(page, '.pagerinfo'), ['1–10 of 11 matching users (23 total)']);
      assert.deepEqual(await textOf(page, '.pagerdim'), ['(23 total)']);
      await page.getByRole('button', { name: 'Next →' }).click();
      await page.getByRole('button', { name: 'Clear search' }).click();
      assert.equal(await page.getByLabel('Search…').inputValue(), '');
      assert.deepEqual(await textOf(page, '.pagernum'), ['1 / 3']);
    }));

  test('a list that loses its last page shows the new last page; Prev goes back from it', () =>
    withSample({ rows: rows(21) }, async ({ page, pane }) => {
      await page.getByRole('button', { name: 'Next →' }).click();
      await page.getByRole('button', { name: 'Next →' }).click();
      assert.deepEqual(await textOf(page, '.sample-rows li'), ['row 21']);
      await pane.update({ rows: rows(20) });
      assert.deepEqual(await textOf(page, '.pagernum'), ['2 / 2']);
      await page.getByRole('button', { name: '← Prev' }).click();
      assert.deepEqual(await textOf(page, '.pagernum'), ['1 / 2']);
    }));

  test('a page button pressed to the end it disables hands the focus to the other one', () =>
    withSample({ rows: rows(21) }, async ({ page }) => {
      const prev = page.getByRole('button', { name: '← Prev' });
      const next = page.getByRole('button', { name: 'Next →' });
      await next.focus();
      await page.keyboard.press('Enter');
      await waitForFocus(page, next, 'Next, still enabled');
      await page.keyboard.press('Enter');
      await waitForFocus(page, prev, 'Prev, once Next is disabled on the last page');
      await page.keyboard.press('Enter');
      await waitForFocus(page, prev, 'Prev, still enabled');
      await page.keyboard.press('Enter');
      await waitForFocus(page, next, 'Next, once Prev is disabled on the first page');
    }));

  test('a single unsearched page shows no pager, a white-space search keeps the clear button', () =>
    withSample({ rows: rows(4) }, async ({ page }) => {
      assert.equal(await page.locator('.pager').count(), 0);
      await page.getByLabel('Search…').fill('  ');
      assert.equal(await page.locator('.pager').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 1);
    }));
});

describe('user picker', () => {
  test('offers the first eight matches with their notes', () =>
    withSample({ users: pickerUsers.map((u, i) => ({ ...u, note: i === 1 ? 'no key' : '' })) }, async ({ page }) => {
      await page.getByLabel('Search users by email…').fill('person');
      assert.equal(await page.locator('.userpicker-opt').count(), 8);
      assert.deepEqual(await textOf(page, '.up-note'), ['no key']);
      await page.getByLabel('Search users by email…').fill('nobody');
      assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users']);
    }));

  test('picks on mouse-down although the press takes focus from the input', () =>
    withSample({ users: pickerUsers }, async ({ page, pane }) => {
      const input = page.getByLabel('Search users by email…');
      await input.fill('person3');
      const option = page.locator('.userpicker-opt', { hasText: 'person3@example.com' });
      const box = await option.boundingBox();
      await page.mouse.move(box.x + 5, box.y + 5);
      await page.mouse.down();
      assert.deepEqual((await pane.events('onPick')).map((e) => e.args), [['u3']]);
      await page.mouse.up();
      assert.equal(await input.inputValue(), '');
      assert.equal(await page.locator('.userpicker-menu').count(), 0);
    }));

  test('the menu closes 120 ms after the input loses focus', () =>
    withSample(
      { users: pickerUsers },
      async ({ page }) => {
        await page.getByLabel('Search users by email…').fill('person');
        await page.getByLabel('Search…').focus();
        await page.clock.runFor(100);
        assert.equal(await page.locator('.userpicker-menu').count(), 1);
        await page.clock.runFor(30);
        assert.equal(await page.locator('.userpicker-menu').count(), 0);
      },
      { clock: true },
    ));

  test('an excluded user is not offered on its exact address', () =>
    withSample({ users: pickerUsers, excludeIds: ['u3'] }, async ({ page }) => {
      await page.getByLabel('Search users by email…').fill('person3@example.com');
      assert.deepEqual(await textOf(page, '.userpicker-empty'), ['No matching users']);
    }));
});

describe('user picker from the keyboard', () => {
  const input = (page) => page.getByRole('combobox', { name: 'Search users by email…' });
  // The state a screen reader reads: the list, its options and the current one.
  const comboState = (page) =>
    input(page).evaluate((box) => {
      const list = document.getElementById(box.getAttribute('aria-controls'));
      const current = box.getAttribute('aria-activedescendant');
      return {
        expanded: box.getAttribute('aria-expanded'),
        list: list?.getAttribute('role') ?? null,
        options: list ? [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent) : [],
        current: current === null ? null : document.getElementById(current).textContent,
        shown: [...document.querySelectorAll('.userpicker-opt.current')].map((o) => o.textContent),
        focusInInput: document.activeElement === box,
      };
    });

  test('a combobox whose listbox of options is out of the Tab order', () =>
    withSample({ users: pickerUsers }, async ({ page }) => {
      assert.equal((await comboState(page)).expanded, 'false');
      await input(page).fill('person1');
      assert.deepEqual(await comboState(page), {
        expanded: 'true', list: 'listbox', options: ['person1@example.com', 'person10@example.com', 'person11@example.com'],
        current: null, shown: [], focusInInput: true,
      });
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Clear');
    }));

  // Keys pressed after typing "person1", and what the picker then shows.
  const moves = [
    [['ArrowDown'], 'person1@example.com'],
    [['ArrowDown', 'ArrowDown', 'ArrowDown'], 'person11@example.com'],
    [['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 'person1@example.com'],
    [['ArrowUp'], 'person11@example.com'],
    [['ArrowDown', 'ArrowUp', 'ArrowUp'], 'person10@example.com'],
  ];
  for (const [keys, current] of moves) {
    test(`${keys.join(', ')} shows ${current} as current, the focus in the input`, () =>
      withSample({ users: pickerUsers }, async ({ page }) => {
        await input(page).fill('person1');
        for (const key of keys) await page.keyboard.press(key);
        const state = await comboState(page);
        assert.deepEqual([state.current, state.shown, state.focusInInput], [current, [current], true]);
      }));
  }

  test('Enter picks the current match as a mouse-down does; without one it picks nothing', () =>
    withSample({ users: pickerUsers }, async ({ page, pane }) => {
      await input(page).fill('person1');
      await page.keyboard.press('Enter');
      assert.deepEqual(await pane.events('onPick'), []);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      assert.deepEqual((await pane.events('onPick')).map((e) => e.args), [['u10']]);
      assert.equal(await input(page).inputValue(), '');
      assert.equal(await page.locator('.userpicker-menu').count(), 0);
      assert.equal((await comboState(page)).focusInInput, true);
    }));

  test('Escape closes the list and keeps the text; Down opens it again from the first match', () =>
    withSample({ users: pickerUsers }, async ({ page }) => {
      await input(page).fill('person1');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.userpicker-menu').count(), 0);
      assert.deepEqual([(await comboState(page)).expanded, await input(page).inputValue()], ['false', 'person1']);
      await page.keyboard.press('ArrowDown');
      assert.equal((await comboState(page)).current, 'person1@example.com');
    }));

  for (const key of ['Enter', ' ']) {
    test(`the clear button answers ${key === ' ' ? 'Space' : key} and gives the focus back to the input`, () =>
      withSample({ users: pickerUsers }, async ({ page }) => {
        await input(page).fill('person1');
        await page.keyboard.press('Tab');
        await page.keyboard.press(key);
        assert.equal(await input(page).inputValue(), '');
        assert.equal((await comboState(page)).focusInInput, true);
      }));
  }
});

describe('dialog', () => {
  test('is a modal dialog named by its title', () =>
    withSample({ dialog: true }, async ({ page }) => {
      const dialog = page.getByRole('dialog', { name: 'Sample dialog' });
      assert.equal(await dialog.getAttribute('aria-modal'), 'true');
      assert.deepEqual(await textOf(page, '.subject .fact dt'), ['Account']);
    }));

  const closers = [
    ['Escape inside an input', async (page) => {
      await page.getByLabel('Inside').focus();
      await page.keyboard.press('Escape');
    }],
    ['the close button', (page) => page.getByRole('button', { name: 'Close' }).click()],
    ['a click on the overlay', (page) => page.mouse.click(5, 5)],
  ];
  for (const [name, close] of closers) {
    test(`closes on ${name}`, () =>
      withSample({ dialog: true }, async ({ page, pane }) => {
        await close(page);
        assert.equal((await pane.events('onClose')).length, 1);
      }));
  }

  test('a click inside the box does not close it', () =>
    withSample({ dialog: true }, async ({ page, pane }) => {
      await page.getByRole('button', { name: 'Inside button' }).click();
      await page.locator('.dialogbody').click({ position: { x: 2, y: 2 } });
      assert.deepEqual(await pane.events('onClose'), []);
    }));
});
