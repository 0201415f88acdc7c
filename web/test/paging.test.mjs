// Search, paging and picker matching, without a page.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { matchingRows, pageOf, pagerRange, userMatches } from '../src/widgets/paging.js';

const rows = (n) => Array.from({ length: n }, (_, i) => ({ name: `row ${i + 1}` }));
const keyOf = (row) => row.name;

function view(list, query, storedPage, pageSize = 10) {
  const matches = matchingRows(list, keyOf, query);
  const paged = pageOf(matches, storedPage, pageSize);
  const range = pagerRange({
    ...paged,
    total: matches.length,
    fullTotal: list.length,
    shown: paged.pageRows.length,
    noun: 'users',
  });
  return { ...paged, range };
}

describe('search and paging', () => {
  const cases = [
    { name: 'empty list', list: rows(0), query: '', page: 0, pageCount: 1, shown: 0, range: null },
    { name: 'white space matches all', list: rows(5), query: '   ', page: 0, pageCount: 1, shown: 5, range: null },
    { name: 'third of 23', list: rows(23), query: '', page: 2, pageCount: 3, shown: 3, text: '21\u201323 of 23 users', num: '3 / 3', prev: false, next: true },
    { name: 'no match', list: rows(23), query: 'zzz', page: 0, pageCount: 1, shown: 0, text: '0\u20130 of 0 matching users', dim: '(23 total)', num: '1 / 1', prev: true, next: true },
    { name: 'one-page narrowed', list: rows(23), query: 'ROW 2', page: 0, pageCount: 1, shown: 5, text: '1\u20135 of 5 matching users', dim: '(23 total)' },
    { name: 'search matching every row of one page', list: rows(4), query: 'row', page: 0, pageCount: 1, shown: 4, range: null },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const v = view(c.list, c.query, c.page);
      assert.equal(v.pageCount, c.pageCount);
      assert.equal(v.pageRows.length, c.shown);
      if ('range' in c) {
        assert.equal(v.range, c.range);
        return;
      }
      assert.equal(v.range.text, c.text);
      if (c.dim !== undefined) assert.equal(v.range.dim, c.dim);
      if (c.num !== undefined) assert.equal(v.range.pageNumber, c.num);
      if (c.prev !== undefined) assert.equal(v.range.prevDisabled, c.prev);
      if (c.next !== undefined) assert.equal(v.range.nextDisabled, c.next);
    });
  }

  test('a stored page past the end shows the last page and is kept', () => {
    assert.deepEqual(pageOf(rows(21), 2, 10).pageRows, [{ name: 'row 21' }]);
    const shrunk = pageOf(rows(20), 2, 10);
    assert.equal(shrunk.page, 1);
    assert.equal(shrunk.start, 10);
    assert.equal(pageOf(rows(21), 2, 10).page, 2, 'the list growing again returns to the stored page');
  });

  test('matching keeps list order and is case-insensitive on the key', () => {
    const list = [{ name: 'Bob' }, { name: 'alice' }, { name: 'BOBBY' }];
    assert.deepEqual(matchingRows(list, keyOf, ' bob '), [{ name: 'Bob' }, { name: 'BOBBY' }]);
  });
});

describe('picker matching', () => {
  const users = Array.from({ length: 12 }, (_, i) => ({ id: `u${i}`, email: `Person${i}@Example.com` }));

  test('the first max matches in list order, none for empty text', () => {
    assert.deepEqual(userMatches(users, 'person', undefined).map((u) => u.id), ['u0', 'u1', 'u2', 'u3', 'u4', 'u5', 'u6', 'u7']);
    assert.deepEqual(userMatches(users, 'EXAMPLE', undefined, 3).map((u) => u.id), ['u0', 'u1', 'u2']);
    assert.deepEqual(userMatches(users, '   ', undefined), []);
  });

  test('an excluded user is never offered, even on an exact address', () => {
    assert.deepEqual(userMatches(users, 'person3@example.com', new Set(['u3'])), []);
    assert.deepEqual(userMatches(users, 'person1', new Set(['u1'])).map((u) => u.id), ['u10', 'u11']);
  });
});
