// The organisation tree and the domain list of the Tenants pane, without a page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  allCollapsed,
  createParentId,
  indexTenants,
  parseDomains,
  tenantSearchKey,
  visibleRows,
} from '../src/panes/tenants/tenantTree.js';

const row = (id, depth, parentId, fields = {}) => ({ id, name: id, depth, parentId, domains: [], ...fields });

// root ─ A ─ A1 ─ A1a, A1b, A1c
//          └ A2
//      └ B
// plus a top row whose parent link is empty and one whose parent is not listed.
const tree = [
  row('root', 0, null),
  row('A', 1, 'root'),
  row('A1', 2, 'A'),
  row('A1a', 3, 'A1'),
  row('A1b', 3, 'A1'),
  row('A1c', 3, 'A1'),
  row('A2', 2, 'A'),
  row('B', 1, 'root'),
  row('C', 0, ''),
  row('orphan', 2, 'gone'),
];

const ids = (rows) => rows.map((r) => r.id);
const shown = (collapsed) => ids(visibleRows(tree, indexTenants(tree), new Set(collapsed)));

describe('tree visibility', () => {
  const cases = [
    { collapsed: [], hidden: [] },
    { collapsed: ['A'], hidden: ['A1', 'A1a', 'A1b', 'A1c', 'A2'] },
    { collapsed: ['A1'], hidden: ['A1a', 'A1b', 'A1c'] },
    { collapsed: ['A', 'A1'], hidden: ['A1', 'A1a', 'A1b', 'A1c', 'A2'] },
    { collapsed: ['root'], hidden: ['A', 'A1', 'A1a', 'A1b', 'A1c', 'A2', 'B'] },
    // A leaf or an id no longer listed hides nothing; the orphan stays a top row.
    { collapsed: ['B', 'gone'], hidden: [] },
  ];
  for (const c of cases) {
    test(`collapsed ${JSON.stringify(c.collapsed)}`, () => {
      assert.deepEqual(shown(c.collapsed), ids(tree).filter((id) => !c.hidden.includes(id)));
    });
  }

  test('the same collapsed set gives the same rows whichever row is asked first', () => {
    const reversed = [...tree].reverse();
    const visible = ids(visibleRows(reversed, indexTenants(reversed), new Set(['A1'])));
    assert.deepEqual(visible, shown(['A1']).reverse());
  });
});

describe('tree index', () => {
  const index = indexTenants(tree);

  test('descendants are counted at any depth, whatever else is collapsed', () => {
    const counts = Object.fromEntries(ids(tree).map((id) => [id, index.descendantCounts.get(id)]));
    assert.deepEqual(counts, { root: 7, A: 5, A1: 3, A1a: 0, A1b: 0, A1c: 0, A2: 0, B: 0, C: 0, orphan: 0 });
  });

  test('parents in list order, and when all of them are collapsed', () => {
    assert.deepEqual(index.parentTenantIds, ['root', 'A', 'A1']);
    assert.equal(index.hasChildren('A1'), true);
    assert.equal(index.hasChildren('A2'), false);
    assert.equal(allCollapsed(index.parentTenantIds, new Set(['root', 'A'])), false);
    assert.equal(allCollapsed(index.parentTenantIds, new Set(['A', 'A1', 'root'])), true);
    assert.equal(allCollapsed([], new Set()), false);
  });

  test('the default parent is the first top row, or none', () => {
    const listed = [row('x', 1, 'root'), row('second', 0, null), row('third', 0, null)];
    assert.equal(indexTenants(listed).defaultParentId, 'second');
    assert.equal(indexTenants([row('x', 1, 'gone')]).defaultParentId, '');
    assert.equal(indexTenants([]).defaultParentId, '');
    assert.equal(createParentId('', 'second'), 'second');
    assert.equal(createParentId('x', 'second'), 'x');
    assert.equal(createParentId('', ''), '');
  });

  test('a loop in the parent links: the walk ends, a collapsed row stays shown', () => {
    const loop = [row('p', 1, 'r'), row('q', 1, 'p'), row('r', 1, 'q'), row('c', 2, 'p'), row('d', 3, 'c')];
    const loopIndex = indexTenants(loop);
    const visible = (collapsed) => ids(visibleRows(loop, loopIndex, new Set(collapsed)));
    assert.deepEqual(visible(['zzz']), ['p', 'q', 'r', 'c', 'd']);
    assert.deepEqual(visible(['q']), ['q']);
    assert.deepEqual(visible(['c']), ['p', 'q', 'r', 'c']);
    assert.deepEqual(visible(['q', 'r']), []);
    assert.ok(loop.every((r) => Number.isFinite(loopIndex.descendantCounts.get(r.id))));
  });

  test('a chain far deeper than the call stack is indexed and walked', () => {
    const n = 200_000;
    const chain = Array.from({ length: n }, (_, i) => row(`t${i}`, i, i === 0 ? null : `t${i - 1}`));
    const chainIndex = indexTenants(chain);
    assert.equal(chainIndex.descendantCounts.get('t0'), n - 1);
    assert.equal(visibleRows(chain, chainIndex, new Set([`t${n - 3}`])).length, n - 2);
  });
});

describe('search key and domains', () => {
  test('the search key is the name, a blank, then the domains', () => {
    assert.equal(tenantSearchKey(row('Acme', 0, null, { domains: ['acme.com', 'acme.org'] })), 'Acme acme.com acme.org');
    assert.equal(tenantSearchKey(row('Acme', 0, null)), 'Acme ');
  });

  const domainCases = [
    ['upper case, blanks, trailing comma, empty piece', ' Acme.COM , ,Foo.org,\t,', ['acme.com', 'foo.org']],
    ['duplicates and order stay', 'b.org, a.org, b.org', ['b.org', 'a.org', 'b.org']],
    ['an empty field sends an empty list', '', []],
    ['no form check', 'not a domain', ['not a domain']],
  ];
  for (const [name, text, want] of domainCases) {
    test(name, () => assert.deepEqual(parseDomains(text), want));
  }
});
