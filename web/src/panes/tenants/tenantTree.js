// The organisation tree as the Tenants pane reads it from the server's flat,
// parent-linked list. Everything here is linear in the number of rows: the
// links are indexed once, so no row walks the whole list again.

// Deeper rows are indented no further, so a corrupt depth cannot push the
// name out of the window.
export const MAX_INDENT_DEPTH = 64;

// A parent link that names no parent: null, absent or the empty string.
export function hasParentLink(parentId) {
  return parentId !== null && parentId !== undefined && parentId !== '';
}

// The index of one list: the parent of each id, the rows below each id, and
// the counts and defaults the pane shows. Built once per list.
export function indexTenants(tenants) {
  const parentOf = new Map();
  const childrenOf = new Map();
  let defaultParentRow = null;
  for (const row of tenants) {
    parentOf.set(row.id, row.parentId);
    if (hasParentLink(row.parentId)) {
      const siblings = childrenOf.get(row.parentId);
      if (siblings) siblings.push(row);
      else childrenOf.set(row.parentId, [row]);
    }
    if (defaultParentRow === null && row.depth === 0) defaultParentRow = row;
  }

  const parentTenantIds = [];
  const seenParents = new Set();
  for (const row of tenants) {
    if (childrenOf.has(row.id) && !seenParents.has(row.id)) {
      seenParents.add(row.id);
      parentTenantIds.push(row.id);
    }
  }

  return {
    parentOf,
    loopOf: findLoops(parentOf),
    childrenOf,
    // The first top row: the parent of a new tenant unless another is chosen.
    defaultParentRow,
    defaultParentId: defaultParentRow === null ? '' : defaultParentRow.id,
    parentTenantIds,
    descendantCounts: countDescendants(tenants, childrenOf),
    hasChildren: (id) => childrenOf.has(id),
  };
}

// The ids that lie on a loop of parent links, each mapped to its loop's
// number. Each id has one parent, so every walk up either ends or runs into
// exactly one loop; marking the walked ids makes the search linear.
function findLoops(parentOf) {
  const loopOf = new Map();
  const state = new Map(); // id -> 'walking' | 'done'
  let loops = 0;
  for (const start of parentOf.keys()) {
    const path = [];
    let id = start;
    while (hasParentLink(id) && parentOf.has(id) && !state.has(id)) {
      state.set(id, 'walking');
      path.push(id);
      id = parentOf.get(id);
    }
    if (state.get(id) === 'walking') {
      for (let i = path.indexOf(id); i < path.length; i += 1) loopOf.set(path[i], loops);
      loops += 1;
    }
    for (const passed of path) state.set(passed, 'done');
  }
  return loopOf;
}

// Rows below each id, at any depth. Each id is counted once, bottom-up, with
// an explicit stack so a deep tree cannot overflow the call stack; a row met
// again while its own count is open (a loop in the links) adds nothing more.
function countDescendants(tenants, childrenOf) {
  const counts = new Map();
  const open = new Set();
  for (const row of tenants) {
    if (counts.has(row.id)) continue;
    const stack = [row.id];
    while (stack.length > 0) {
      const id = stack[stack.length - 1];
      if (!open.has(id)) {
        open.add(id);
        for (const child of childrenOf.get(id) ?? []) {
          if (!counts.has(child.id) && !open.has(child.id)) stack.push(child.id);
        }
        continue;
      }
      stack.pop();
      if (counts.has(id)) continue;
      let total = 0;
      for (const child of childrenOf.get(id) ?? []) total += 1 + (counts.get(child.id) ?? 0);
      counts.set(id, total);
    }
  }
  return counts;
}

// The rows that lie below no collapsed row, in list order. Each id's answer is
// worked out once and shared by every row below it. A walk up a loop of
// parent links ends when it comes back round, so a row on a loop is hidden
// when another row of its loop is collapsed, and a collapsed row stays shown.
export function visibleRows(tenants, index, collapsedIds) {
  if (collapsedIds.size === 0) return tenants;
  const collapsedInLoop = new Map(); // loop number -> collapsed rows on it
  for (const id of collapsedIds) {
    const loop = index.loopOf.get(id);
    if (loop !== undefined) collapsedInLoop.set(loop, (collapsedInLoop.get(loop) ?? 0) + 1);
  }
  const hiddenBelow = new Map(); // id -> whether a row whose parent is id is hidden
  const belowCollapsed = (start) => {
    const path = [];
    let id = start;
    let hidden = false;
    // A parent missing from the list makes its row a top row, never hidden.
    while (hasParentLink(id) && index.parentOf.has(id)) {
      if (hiddenBelow.has(id)) {
        hidden = hiddenBelow.get(id);
        break;
      }
      const loop = index.loopOf.get(id);
      if (loop !== undefined) {
        hidden = (collapsedInLoop.get(loop) ?? 0) > 0;
        break;
      }
      if (collapsedIds.has(id)) {
        hidden = true;
        break;
      }
      path.push(id);
      id = index.parentOf.get(id);
    }
    for (const passed of path) hiddenBelow.set(passed, hidden);
    return hidden;
  };
  return tenants.filter((row) => {
    const loop = index.loopOf.get(row.id);
    if (loop === undefined) return !belowCollapsed(row.parentId);
    return (collapsedInLoop.get(loop) ?? 0) - (collapsedIds.has(row.id) ? 1 : 0) === 0;
  });
}

// Every parent collapsed: what "Expand all" undoes.
export function allCollapsed(parentTenantIds, collapsedIds) {
  return parentTenantIds.length > 0 && parentTenantIds.every((id) => collapsedIds.has(id));
}

// The text the search looks in: the name, then the domains, blank-separated.
export function tenantSearchKey(row) {
  const domains = Array.isArray(row.domains) ? row.domains : [];
  return `${row.name ?? ''} ${domains.join(' ')}`;
}

// The Create call's parent: the chosen one, else the default (never null).
export function createParentId(chosenParentId, defaultParentId) {
  return chosenParentId !== '' ? chosenParentId : defaultParentId;
}

// A comma-separated domain list as the server is sent it: each piece trimmed
// and lower-cased, empty pieces dropped, order and duplicates kept.
export function parseDomains(text) {
  return String(text)
    .split(',')
    .map((piece) => piece.trim().toLowerCase())
    .filter((piece) => piece !== '');
}
