// One keystroke in the Users pane's search box until the page is drawn, over
// directories of 1,000 and 10,000 users, against a bare baseline that filters
// the same array and draws the same rows with plain DOM calls.
//
// Each sample is timed inside the page: the input event, then a yield to the
// next task (React has committed by then), then a forced layout, so the time
// holds the filter, the render, the commit, style and layout, and no wait for
// a display frame. The four pages take their keystrokes in turn.
import { openPage, startPageServer, launchBrowser, harnessDir } from '../test/harness.mjs';

const SIZES = [1000, 10000];
const WARMUP = 10;
const SAMPLES = 50;
// Typed and erased again character by character: every step is one keystroke.
const WORD = 'user001';
const queries = [];
for (let i = 1; i <= WORD.length; i += 1) queries.push(WORD.slice(0, i));
for (let i = WORD.length - 1; i >= 0; i -= 1) queries.push(WORD.slice(0, i));

// Runs in the page: the directory every side draws.
function makeDirectory(n) {
  const roles = ['user', 'user', 'user', 'admin', 'tenant_admin'];
  const users = [];
  for (let i = 0; i < n; i += 1) {
    const id = `u${String(i).padStart(5, '0')}`;
    const role = roles[i % roles.length];
    users.push({
      id,
      email: `user${String(i).padStart(5, '0')}@example.com`,
      role,
      active: i % 17 !== 0,
      hasKeys: i % 11 !== 0,
      isAdmin: role !== 'user',
      permissions: i % 7 === 0 ? { folders: { read: true }, users: {}, groups: {} } : null,
      pendingDevices: i % 13 === 0 ? 1 : 0,
    });
  }
  const folders = [];
  for (let f = 0; f < 200; f += 1) {
    const members = [];
    for (let m = 0; m < 25; m += 1) members.push({ userId: users[(f * 37 + m * 101) % n].id, role: 'read' });
    folders.push({ id: `f${f}`, name: `Folder ${f}`, members });
  }
  return { users, folders };
}

// Runs in the page: one keystroke and the time until layout is done.
const keystrokeInPage = `async (text) => {
  const input = window.__benchInput();
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
  const start = performance.now();
  setValue.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await nextTask();
  document.body.getBoundingClientRect();
  void document.body.offsetHeight;
  return performance.now() - start;
}`;

async function panePage(browser, server, n) {
  const session = await openPage(browser, server, { bridge: false });
  await session.goto();
  await session.page.waitForFunction(() => window.__pane !== undefined);
  await session.page.evaluate(
    ([make, size]) => {
      const { users, folders } = new Function(`return (${make})`)()(size);
      window.__pane.mount(
        'UsersPane',
        {
          users,
          folders,
          tenants: [
            { id: 't1', name: 'Root', kind: 'standard' },
            { id: 't2', name: 'Other', kind: 'standard' },
          ],
          activeTenant: 't1',
          currentEmail: users[0].email,
          currentUserId: users[0].id,
          actorRole: 'root_admin',
          recoveryAdminId: users[0].id,
        },
        ['onChanged'],
      );
      window.__benchInput = () => document.querySelector('.panehead input');
    },
    [makeDirectory.toString(), n],
  );
  await session.page.waitForSelector('section.pane > table > tbody > tr');
  return { name: `pane ${n}`, session };
}

// Runs in the page: the baseline, the same filter and the same first page
// drawn into the same classes with plain DOM calls.
function installBaseline([make, size]) {
  const { users, folders } = new Function(`return (${make})`)()(size);
  const counts = new Map();
  for (const folder of folders) {
    for (const entry of folder.members) counts.set(entry.userId, (counts.get(entry.userId) ?? 0) + 1);
  }
  const labels = { root_admin: 'Root Admin', tenant_admin: 'Tenant Admin', admin: 'Admin', user: 'User' };
  const el = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  document.getElementById('root').replaceChildren();
  const section = el('section', 'pane');
  const head = el('div', 'panehead');
  const box = el('div', 'searchbox');
  const input = el('input');
  box.append(input);
  head.append(el('h2', '', 'Users'), el('div', 'spacer'), box);
  const table = el('table', 'table');
  const thead = el('thead');
  const headRow = el('tr');
  for (const title of ['Email', 'Role', 'Status', 'Sharing key', 'Folders', '']) headRow.append(el('th', '', title));
  thead.append(headRow);
  const tbody = el('tbody');
  table.append(thead, tbody);
  const pager = el('div', 'pager');
  section.append(head, table, pager);
  document.getElementById('root').append(section);

  // Like the pane's keyed rows, a page that holds the same accounts is not drawn again.
  let shownIds = null;
  const draw = (query) => {
    const needle = query.trim().toLowerCase();
    const matches = needle === '' ? users : users.filter((u) => `${u.email} ${u.role}`.toLowerCase().includes(needle));
    const page = matches.slice(0, 10);
    pager.textContent = `1–${page.length} of ${matches.length} users`;
    const ids = page.map((u) => u.id).join(' ');
    if (ids === shownIds) return;
    shownIds = ids;
    const rows = [];
    for (const u of page) {
      const tr = el('tr');
      if (!u.active) tr.style.opacity = '0.62';
      const role = el('select', 'input');
      for (const value of Object.keys(labels)) {
        const option = el('option', '', labels[value]);
        option.value = value;
        role.append(option);
      }
      role.value = u.role;
      const roleCell = el('td');
      roleCell.append(role);
      const status = el('td');
      status.append(u.active ? el('span', 'chip ok', 'active') : el('span', 'chip warn', 'suspended'));
      const key = el('td');
      key.append(u.hasKeys ? el('span', 'chip ok', 'ready') : el('span', 'chip warn', 'never signed in'));
      const actions = el('div');
      actions.style.cssText = 'display:flex;flex-wrap:wrap;justify-content:flex-end;align-items:center;gap:6px';
      for (const text of ['Permissions', 'Devices', 'Recover', 'Move', 'Suspend']) {
        actions.append(el('button', 'btn ghost small', text));
      }
      const actionCell = el('td');
      actionCell.append(actions);
      tr.append(el('td', 'grow', u.email), roleCell, status, key, el('td', 'num', String(counts.get(u.id) ?? 0)), actionCell);
      rows.push(tr);
    }
    tbody.replaceChildren(...rows);
  };
  input.addEventListener('input', () => draw(input.value));
  draw('');
  window.__benchInput = () => input;
}

async function baselinePage(browser, server, n) {
  const session = await openPage(browser, server, { bridge: false });
  await session.goto();
  await session.page.waitForFunction(() => window.__pane !== undefined);
  await session.page.evaluate(installBaseline, [makeDirectory.toString(), n]);
  return { name: `baseline ${n}`, session };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const server = await startPageServer(harnessDir);
const browser = await launchBrowser();
try {
  const sides = [];
  for (const n of SIZES) {
    sides.push(await panePage(browser, server, n));
    sides.push(await baselinePage(browser, server, n));
  }
  const times = new Map(sides.map((side) => [side.name, []]));
  for (let i = 0; i < WARMUP + SAMPLES; i += 1) {
    const query = queries[i % queries.length];
    for (const side of sides) {
      const ms = await side.session.page.evaluate(`(${keystrokeInPage})(${JSON.stringify(query)})`);
      if (i >= WARMUP) times.get(side.name).push(ms);
    }
  }
  // Each side must have drawn what it was timed for.
  for (const side of sides) {
    await side.session.page.evaluate(`(${keystrokeInPage})("user001")`);
    const first = await side.session.page.evaluate(
      () => document.querySelector('section.pane > table > tbody > tr td.grow')?.textContent,
    );
    if (!first?.startsWith('user001')) throw new Error(`${side.name} drew ${first} for "user001"`);
  }
  const m = Object.fromEntries([...times].map(([name, values]) => [name, median(values)]));
  const fmt = (ms) => `${ms.toFixed(3)} ms`;
  console.log(`median of ${SAMPLES} keystrokes, search box to laid-out page`);
  for (const name of times.keys()) console.log(`  ${name.padEnd(16)} ${fmt(m[name])}`);
  const growth = m['pane 10000'] / m['pane 1000'];
  const overBaseline = m['pane 10000'] / m['baseline 10000'];
  console.log(`  pane 10,000 / pane 1,000:     ${growth.toFixed(2)} (target <= 12)`);
  console.log(`  pane / baseline at 10,000:    ${overBaseline.toFixed(2)} (target <= 3)`);
  for (const side of sides) await side.session.close();
} finally {
  await browser.close();
  await server.close();
}
