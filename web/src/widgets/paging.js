// Search and paging over a list, worked out from scratch on every call.
import { asText, rowsOf } from './rowText.js';

export const DEFAULT_PAGE_SIZE = 10;

export function normaliseQuery(query) {
  return String(query ?? '').trim().toLowerCase();
}

// The rows whose key text contains the query, in list order.
export function matchingRows(rows, keyOf, query) {
  const needle = normaliseQuery(query);
  if (needle === '') return rows;
  return rows.filter((row) => String(keyOf(row) ?? '').toLowerCase().includes(needle));
}

// The page shown for a stored page index. The index itself is never rewritten,
// so a list that shrinks and grows again returns to the stored page.
export function pageOf(matches, storedPage, pageSize = DEFAULT_PAGE_SIZE) {
  const pageCount = Math.max(1, Math.ceil(matches.length / pageSize));
  const page = Math.max(0, Math.min(storedPage, pageCount - 1));
  const start = page * pageSize;
  return { page, pageCount, start, pageRows: matches.slice(start, start + pageSize) };
}

// The pager's range text: null when the pager shows nothing.
export function pagerRange({ page, pageCount, total, fullTotal, start, shown, noun = 'rows' }) {
  if (pageCount <= 1 && total === fullTotal) return null;
  const first = total === 0 ? 0 : start + 1;
  const last = start + shown;
  const filtered = total !== fullTotal;
  return {
    text: `${first}\u2013${last} of ${total} ${filtered ? 'matching ' : ''}${noun}`,
    dim: filtered ? `(${fullTotal} total)` : null,
    pageNumber: `${page + 1} / ${pageCount}`,
    prevDisabled: page <= 0,
    nextDisabled: page >= pageCount - 1,
  };
}

// The users a picker offers for the typed text: rows only, matched on an
// e-mail that is text.
export function userMatches(users, typed, exclude, max = 8) {
  const needle = normaliseQuery(typed);
  if (needle === '') return [];
  const found = [];
  for (const user of rowsOf(users)) {
    if (found.length >= max) break;
    if (exclude?.has(user.id)) continue;
    if (asText(user.email).toLowerCase().includes(needle)) found.push(user);
  }
  return found;
}
