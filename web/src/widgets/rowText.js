// Server rows as the panes show them: odd fields must not break the page.

// A server row: anything that is an object.
export const isRow = (value) => value !== null && typeof value === 'object';

// The rows of a list answer: anything but a list counts as none, and what is
// not an object in it is left out.
export const rowsOf = (list) => (Array.isArray(list) ? list.filter(isRow) : []);

// A field as text on screen: anything but a string or a number shows as nothing.
export function asText(value) {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

// React keys for a page of rows: each row's id, made unique should the
// server repeat one or leave it out.
export function rowKeys(rows, idOf) {
  const seen = new Map();
  return rows.map((row) => {
    const id = asText(idOf(row));
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? `id:${id}` : `id:${id}#${n}`;
  });
}
