// The keyboard on a select whose choice goes to the server at once: the
// arrows only move the shown choice, which is sent once on Enter or on
// leaving the select, Escape puts the saved one back, and a pick from the
// open list is sent at once.
import assert from 'node:assert/strict';
import { WAIT_MS } from './harness.mjs';

// Keys pressed on the focused select, then what leaves it (or nothing), the
// number of moves shown at the end and the moves sent.
export const committedChoiceCases = [
  { keys: ['move'], shown: 1, sent: [] },
  { keys: ['move', 'Tab'], shown: 0, sent: [1] },
  { keys: ['move', 'move', 'Enter'], shown: 0, sent: [2] },
  { keys: ['move', 'Escape'], shown: 0, sent: [] },
  { keys: ['move', 'Escape', 'Tab'], shown: 0, sent: [] },
  { keys: ['move', 'move', 'click elsewhere'], shown: 0, sent: [2] },
  { keys: ['move', 'Enter', 'Tab'], shown: 0, sent: [1] },
];

export const committedChoiceTitle = (name, { keys, sent }) =>
  `${name}: ${keys.join(', ')} sends ${sent.length === 0 ? 'nothing' : 'the shown choice once'}`;

// Runs one case on entry's select, on a page already showing it: entry
// names the select, the key that moves through its options, the values
// after one and two presses of it, a value a pick from the list sends
// afterwards, the call a choice makes and its arguments, a place to click
// that is not the select (the pane's heading unless named) and whether the
// select shows a choice once it is taken (follows) or keeps the saved one,
// as a select whose owner has not been handed the new value yet does.
export async function checkCommittedChoice(page, bridge, entry, { keys, shown, sent }) {
  const { cmd } = entry;
  const valueAfter = (moves) => entry.moves[moves - 1];
  const select = entry.select(page);
  const saved = await select.inputValue();
  await select.focus();
  for (const key of keys) {
    if (key === 'move') await page.keyboard.press(entry.key);
    else if (key === 'click elsewhere') await (entry.elsewhere ?? ((p) => p.locator('h2')))(page).click();
    else await page.keyboard.press(key);
  }
  const settled = entry.follows && sent.length > 0 ? valueAfter(sent.at(-1)) : saved;
  const wanted = shown === 0 ? settled : valueAfter(shown);
  const handle = await select.elementHandle();
  await page.waitForFunction(([node, value]) => node.value === value, [handle, wanted], { timeout: WAIT_MS }).catch(() => {});
  assert.equal(await select.inputValue(), wanted, 'the choice shown');
  if (entry.stillShown) assert.equal(await entry.stillShown(page), 1);
  // A pick from the list goes at once: once it is in, every earlier call is too.
  await select.selectOption(entry.pick);
  await bridge.waitForCall(cmd, sent.length + 1);
  assert.deepEqual(
    bridge.callsOf(cmd).map((call) => call.args),
    [...sent.map((moves) => entry.args(valueAfter(moves))), entry.args(entry.pick)],
  );
}
