// The activity log's query text, time stamps, labels and search, without a page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { auditQuery } from '../src/panes/activity/auditQuery.js';
import {
  actionLabel,
  actionLabels,
  auditSearchKey,
  filterActions,
  formatAuditTime,
  matchingAuditRows,
} from '../src/panes/activity/auditEvents.js';

describe('audit query', () => {
  const cases = [
    ['first page, all events', '', null, '?limit=100'],
    ['first page of sign-ins', 'user.login', null, '?action=user.login&limit=100'],
    ['older page, all events', '', '2024-05-01T10:00:00.123Z', '?before=2024-05-01T10%3A00%3A00.123Z&limit=100'],
    ['older page of a filter', 'secret.copy', '2024-05-01T10:00:00+02:00', '?action=secret.copy&before=2024-05-01T10%3A00%3A00%2B02%3A00&limit=100'],
    // The form encoding: "*-._" and alphanumerics kept, a blank as "+", other bytes as upper-case %XX of UTF-8.
    ['form encoding', 'a b*-._~/&=é', 'x y', '?action=a+b*-._%7E%2F%26%3D%C3%A9&before=x+y&limit=100'],
  ];
  for (const [name, action, before, query] of cases) {
    test(name, () => assert.equal(auditQuery(action, before), query));
  }
});

describe('time stamps', () => {
  const cases = [
    ['2024-05-01T10:00:00.123Z', '2024-05-01 10:00:00'],
    ['2024-05-01T10:00:00.5Z', '2024-05-01 10:00:00'],
    // Only a fraction directly before a final Z goes with it.
    ['2024-05-01T10:00:00Z', '2024-05-01 10:00:00Z'],
    ['2024-05-01T10:00:00.123+02:00', '2024-05-01 10:00:00.123+02:00'],
    ['2024-05-01T10:00:00.123ZT', '2024-05-01 10:00:00.123ZT'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [given, shown] of cases) {
    test(`${given} reads ${shown}`, () => assert.equal(formatAuditTime(given), shown));
  }
});

describe('labels', () => {
  test('fourteen codes have labels; the filter offers eleven of them', () => {
    assert.equal(Object.keys(actionLabels).length, 14);
    assert.equal(filterActions.length, 11);
    assert.ok(filterActions.every((code) => code in actionLabels));
    for (const hidden of ['user.activate', 'folder.member.role', 'folder.push']) {
      assert.ok(!filterActions.includes(hidden));
    }
  });

  test('an unknown code reads as itself, also one named like an object member', () => {
    assert.equal(actionLabel('user.login'), 'Sign-in');
    assert.equal(actionLabel('group.create'), 'group.create');
    assert.equal(actionLabel('constructor'), 'constructor');
  });
});

describe('search over loaded rows', () => {
  const rows = [
    { id: '1', actorEmail: 'jonas@example.com', action: 'user.login', targetName: 'jonas@example.com', detail: 'password' },
    { id: '2', actorEmail: '', action: 'folder.member.add', targetName: 'Infrastructure', detail: 'Sign-in helper as write' },
    { id: '3', actorEmail: null, action: 'secret.copy', targetName: undefined },
  ];
  const ids = (search) => matchingAuditRows(rows, search).map((row) => row.id);

  test('searches the event code, not its label', () => {
    assert.deepEqual(ids('user.login'), ['1']);
    assert.deepEqual(ids('Sign-in'), ['2']);
  });

  test('trims and ignores case; an empty search keeps every row', () => {
    assert.deepEqual(ids('  INFRA  '), ['2']);
    assert.deepEqual(ids('   '), ['1', '2', '3']);
  });

  test('missing fields count as empty text, not "null" or "undefined"', () => {
    assert.equal(auditSearchKey(rows[2]), ' secret.copy  ');
    assert.deepEqual(ids('null'), []);
    assert.deepEqual(ids('undefined'), []);
  });
});
