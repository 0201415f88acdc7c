// How a typed policy number becomes the stored value, without a page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { editablePolicies, policyNumberFields, typedPolicyNumber } from '../src/panes/policies/policyFields.js';

const field = Object.fromEntries(policyNumberFields.map((f) => [f.key, f]));

describe('typed policy numbers', () => {
  const cases = [
    // key, typed text, stored value
    ['minMasterPasswordLength', '', 10],
    ['minMasterPasswordLength', '0', 10],
    ['minMasterPasswordLength', '-0', 10],
    ['minMasterPasswordLength', 'abc', 10],
    ['minMasterPasswordLength', '-5', -5],
    ['minMasterPasswordLength', '7.5', 7.5],
    ['minMasterPasswordLength', '500', 500],
    ['minMasterPasswordLength', '12', 12],
    ['generatorMinLength', '', 8],
    ['generatorMinLength', '0', 8],
    ['generatorMinLength', '3', 3],
    ['maxAutoLockMinutes', '', 0],
    ['maxAutoLockMinutes', '0', 0],
    ['maxAutoLockMinutes', '1440', 1440],
  ];
  for (const [key, text, stored] of cases) {
    test(`${key} typed ${JSON.stringify(text)} stores ${stored}`, () => {
      assert.equal(Object.is(typedPolicyNumber(field[key], text), stored), true);
    });
  }

  test('the fields, in order, with their spin-button ranges', () => {
    assert.deepEqual(
      policyNumberFields.map((f) => [f.key, f.min, f.max]),
      [
        ['minMasterPasswordLength', 8, 64],
        ['generatorMinLength', 8, 128],
        ['maxAutoLockMinutes', 0, 1440],
      ],
    );
  });
});

describe('editable answers', () => {
  test('only an object is edited; anything else leaves the pane empty', () => {
    const policies = { minMasterPasswordLength: 12 };
    assert.equal(editablePolicies(policies), policies);
    for (const answer of [null, false, 0, '', 'text', 5, [1, 2]]) assert.equal(editablePolicies(answer), null);
  });
});
