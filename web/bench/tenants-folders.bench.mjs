// How the Tenants and Shared folders panes scale: the time from one keystroke
// in the search box, and from one click (a subtree collapsed, a folder card
// opened), to the rendered page, over 1,000 and 10,000 rows. Measured inside
// the page from before the event to a double animation frame; median of 50.
// A ratio near 10 or above means work per row over the whole list.
import { PaneHandle, harnessDir, launchBrowser, openPage, startPageServer } from '../test/harness.mjs';

const SAMPLES = 50;
const SIZES = [1000, 10000];
const TARGET_RATIO = 12;

// A tree in the server's order (each parent before its subtree), ten
// children to a parent: four levels for 1,000 rows, five for 10,000.
function tenantTree(n, fanout = 10) {
  const children = Array.from({ length: n }, () => []);
  for (let i = 1; i < n; i += 1) children[Math.floor((i - 1) / fanout)].push(i);
  const rows = [];
  const stack = [[0, 0, null]];
  while (stack.length > 0) {
    const [i, depth, parentId] = stack.pop();
    const id = `t${i}`;
    rows.push({
      id,
      name: `Tenant ${id}`,
      parentId,
      depth,
      isRoot: depth === 0,
      kind: 'standard',
      domains: [`${id}.example`, `mail.${id}.example`],
      users: i % 40,
      folders: i % 7,
      active: i % 13 !== 0,
      recoveryAdminId: null,
      ssoOnlyLogin: false,
    });
    for (let c = children[i].length - 1; c >= 0; c -= 1) stack.push([children[i][c], depth + 1, id]);
  }
  return rows;
}

const users = Array.from({ length: 300 }, (_, i) => ({
  id: `u${i}`,
  email: `user${i}@example.com`,
  hasKeys: i % 5 !== 0,
  publicKey: i % 5 !== 0 ? 'AAAA' : null,
  isAdmin: i < 5,
}));

function folderList(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: `f${i}`,
    name: `Folder ${i}`,
    itemCount: i % 50,
    updatedAt: '2024-05-01T09:30:00.123Z',
    members: [0, 1, 2].map((k) => ({ userId: `u${(i + k * 7) % 300}`, email: `user${(i + k * 7) % 300}@example.com`, role: 'write' })),
  }));
}

// Runs `act` (a page function given `arg`) inside the page and times it to
// the second animation frame after it, when the page has been drawn.
function timeInPage(page, act, arg) {
  return page.evaluate(
    async ([source, value]) => {
      const run = new Function(`return (${source})`)();
      const start = performance.now();
      run(value);
      // React renders an event's update in a microtask queued by the event.
      await Promise.resolve();
      const handled = performance.now();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return { drawn: performance.now() - start, handled: handled - start };
    },
    [act.toString(), arg],
  );
}

// Page functions: typing into a controlled input, and a button click.
function typeInto([selector, text]) {
  const input = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
function clickOn(selector) {
  document.querySelector(selector).click();
}

// Median of each timing over the samples.
const medians = (samples) => ({
  drawn: median(samples.map((s) => s.drawn)),
  handled: median(samples.map((s) => s.handled)),
});
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function untimed(page, act, arg) {
  await page.evaluate(([source, value]) => new Function(`return (${source})`)()(value), [act.toString(), arg]);
}

async function benchTenants(page, pane, n) {
  await pane.mount('TenantsPane', { tenants: tenantTree(n), admins: [], activeTenant: 't0', canCreate: true }, ['onChanged', 'onSelect']);
  const search = 'input[aria-label="Search name or domain…"]';
  const collapseFew = async () => {
    for (const id of ['t11', 't12', 't13']) await untimed(page, clickOn, `button[aria-label="Collapse Tenant ${id}"]`);
  };
  const keystroke = [];
  const collapse = [];
  for (let i = 0; i < SAMPLES; i += 1) {
    await untimed(page, typeInto, [search, '']);
    await collapseFew();
    keystroke.push(await timeInPage(page, typeInto, [search, String(i % 10)]));
  }
  await untimed(page, typeInto, [search, '']);
  await collapseFew();
  for (let i = 0; i < SAMPLES; i += 1) {
    collapse.push(await timeInPage(page, clickOn, 'button[aria-label="Collapse Tenant t14"]'));
    await untimed(page, clickOn, 'button[aria-label="Expand Tenant t14"]');
  }
  return { keystroke: medians(keystroke), click: medians(collapse) };
}

async function benchFolders(page, pane, n) {
  const folders = folderList(n);
  const keyedFolders = folders.filter((_, i) => i % 2 === 0).map((f) => f.id);
  await pane.mount('SharedFoldersPane', { folders, users, keyedFolders });
  const search = 'input[aria-label="Search folders…"]';
  const keystroke = [];
  const open = [];
  for (let i = 0; i < SAMPLES; i += 1) {
    await untimed(page, typeInto, [search, '']);
    keystroke.push(await timeInPage(page, typeInto, [search, String(i % 10)]));
  }
  await untimed(page, typeInto, [search, '']);
  for (let i = 0; i < SAMPLES; i += 1) {
    open.push(await timeInPage(page, clickOn, '.card .cardhead'));
    await untimed(page, clickOn, '.card .cardhead');
  }
  return { keystroke: medians(keystroke), click: medians(open) };
}

const server = await startPageServer(harnessDir);
const browser = await launchBrowser();
try {
  const session = await openPage(browser, server);
  await session.goto();
  await session.page.waitForFunction(() => window.__pane !== undefined);
  const pane = new PaneHandle(session.page);
  const results = [];
  for (const [label, run, click] of [
    ['Tenants', benchTenants, 'collapse click'],
    ['Shared folders', benchFolders, 'card open click'],
  ]) {
    const bySize = {};
    for (const n of SIZES) bySize[n] = await run(session.page, pane, n);
    for (const [key, what] of [['keystroke', 'search keystroke'], ['click', click]]) {
      const [small, large] = SIZES.map((n) => bySize[n][key]);
      results.push({ label, what, small, large });
    }
  }
  const problems = session.unexpectedProblems();
  if (problems.length > 0) throw new Error(problems.join('\n'));
  console.log(`median of ${SAMPLES} in ms: event to the second animation frame (page drawn), and in brackets`);
  console.log('to the update rendered into the document (before paint)');
  const cell = (t) => `${t.drawn.toFixed(1).padStart(6)} (${t.handled.toFixed(1).padStart(5)})`;
  let worst = 0;
  for (const r of results) {
    const ratio = r.large.drawn / r.small.drawn;
    worst = Math.max(worst, ratio);
    console.log(
      `${r.label.padEnd(15)} ${r.what.padEnd(17)} 1,000: ${cell(r.small)}  10,000: ${cell(r.large)}  ` +
        `ratio 10,000/1,000: ${ratio.toFixed(2)} (${(r.large.handled / r.small.handled).toFixed(2)})`,
    );
  }
  console.log(`largest ratio ${worst.toFixed(2)}: ${worst <= TARGET_RATIO ? 'within' : 'ABOVE'} the target of ${TARGET_RATIO}`);
  await session.close();
} finally {
  await browser.close();
  await server.close();
}
