// Shared browser-test harness: serves the built page the way the shell does
// (boot-document fallback, fresh style nonce, the content-security policy
// header) and stands in for the shell's bridge with scripted answers. What a
// file started is stopped within a bound (the browser killed when it does
// not close), every stop step running even when one before it fails.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readlinkSync } from 'node:fs';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

import {
  STOP_GRACE_MS, descendantsOf, endProcesses, processTree, removeFolder, runSteps, within,
} from '../../testing/processes.mjs';

export { STOP_GRACE_MS, removeFolder, runSteps, within };

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = process.env.ZUVAVIR_DIST_DIR || path.resolve(here, '../../dist');
// The test-only page that mounts one pane alone (test/pane/).
export const harnessDir = process.env.ZUVAVIR_HARNESS_DIR || path.resolve(here, '../../build/web-harness');

export const STYLE_NONCE_PLACEHOLDER = '__ZUVAVIR_STYLE_NONCE__';
export const SCRIPT_NONCE_PLACEHOLDER = '__ZUVAVIR_SCRIPT_NONCE__';
export const POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// How long a wait for something the test expects may take before it fails:
// generous, since a loaded machine is slow (20 s ran out beside a -j 8 build),
// and never spent by a passing test.
export const WAIT_MS = 60000;

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff': 'application/font-woff',
  '.woff2': 'application/font-woff',
};

async function readTree(root, prefix = '') {
  const files = new Map();
  for (const entry of await readdir(path.join(root, prefix), { withFileTypes: true })) {
    const rel = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) {
      for (const [p, bytes] of await readTree(root, rel)) files.set(p, bytes);
    } else {
      files.set(rel, await readFile(path.join(root, rel)));
    }
  }
  return files;
}

function randomNonce() {
  return randomBytes(8).readBigUInt64BE().toString(10);
}

function parsePolicy(text) {
  return text
    .split(';')
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const [name, ...sources] = part.split(/\s+/);
      return { name, sources };
    });
}

// Fills the placeholders of one HTML page and returns it with its policy.
export function applyPolicy(html, scriptHashes, policyText = POLICY) {
  const directives = parsePolicy(policyText);
  const nonces = { 'script-src': [], 'style-src': [] };
  for (const [name, placeholder] of [
    ['script-src', SCRIPT_NONCE_PLACEHOLDER],
    ['style-src', STYLE_NONCE_PLACEHOLDER],
  ]) {
    html = html.split(placeholder).reduce((done, part, index) => {
      if (index === 0) return part;
      const nonce = randomNonce();
      nonces[name].push(nonce);
      return done + nonce + part;
    }, '');
    const hashes = name === 'script-src' ? scriptHashes : [];
    if (nonces[name].length === 0 && hashes.length === 0) continue;
    let directive = directives.find((d) => d.name === name);
    if (!directive) {
      directive = { name, sources: [] };
      directives.push(directive);
    }
    if (!directive.sources.includes("'self'")) directive.sources.push("'self'");
    for (const nonce of nonces[name]) directive.sources.push(`'nonce-${nonce}'`);
    directive.sources.push(...hashes);
  }
  const header = directives.map((d) => [d.name, ...d.sources].join(' ')).join('; ');
  return { html, header, nonces };
}

// Serves dist/ on 127.0.0.1 at a port the system picks.
export async function startPageServer(root = distDir) {
  const files = await readTree(root);
  const scripts = [...files.keys()].filter((p) => p.endsWith('.js'));
  const scriptHashes = scripts.map((p) => `'sha256-${createHash('sha256').update(files.get(p)).digest('base64')}'`);
  const served = [];
  const server = createServer((request, response) => {
    const wanted = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const resolved = [wanted, `${wanted}.html`, `${wanted}/index.html`, '/index.html'].find((p) => files.has(p));
    const bytes = files.get(resolved);
    const headers = { 'Content-Type': contentTypes[path.extname(resolved)] || 'application/octet-stream' };
    let body = bytes;
    if (resolved.endsWith('.html')) {
      const page = applyPolicy(bytes.toString('utf8'), scriptHashes);
      body = Buffer.from(page.html, 'utf8');
      headers['Content-Security-Policy'] = page.header;
      served.push({ path: resolved, header: page.header, nonces: page.nonces });
    }
    headers['Content-Length'] = body.length;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    files,
    served,
    // Connections still busy after the grace period are cut.
    close: async ({ graceMs = STOP_GRACE_MS } = {}) => {
      const closed = new Promise((resolve) => server.close(resolve));
      await within(closed, graceMs, 'closing the page server').catch(() => {
        server.closeAllConnections();
        return closed;
      });
    },
  };
}

// What each launch started, for closeBrowser to end and remove: the browser
// processes and Chromium's singleton-socket folder, which only Chromium
// itself removes as it closes, not when it is killed.
const browserLeftovers = new WeakMap();

function browserChildren() {
  return descendantsOf(process.pid).filter((pid) => {
    try {
      return path.basename(readlinkSync(`/proc/${pid}/exe`)) === 'chromium';
    } catch {
      return false;
    }
  });
}

export async function launchBrowser() {
  const earlier = new Set(browserChildren());
  const browser = await chromium.launch({
    executablePath: path.join(here, 'chromium.sh'),
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const pids = browserChildren().filter((pid) => !earlier.has(pid));
  browserLeftovers.set(browser, { pids, singletonDir: singletonDirOf(pids) });
  return browser;
}

// The folder the browser's singleton socket lies in, found through the link
// to it in the profile folder of its main process (the one not started with
// a --type).
function singletonDirOf(pids) {
  for (const pid of pids) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const profile = args.find((arg) => arg.startsWith('--user-data-dir='));
      if (!profile || args.some((arg) => arg.startsWith('--type='))) continue;
      const dir = path.dirname(readlinkSync(path.join(profile.slice('--user-data-dir='.length), 'SingletonSocket')));
      if (path.basename(dir).startsWith('org.chromium.Chromium.')) return dir;
    } catch {
      // ended meanwhile, or started without a singleton
    }
  }
  return null;
}

// Closes a browser from launchBrowser; one that has not closed within the
// grace period is killed with every process it started. Either way the
// folders it made in the temporary folder are gone afterwards.
export async function closeBrowser(browser, { graceMs = STOP_GRACE_MS } = {}) {
  if (!browser) return;
  const { pids = [], singletonDir = null } = browserLeftovers.get(browser) ?? {};
  const closing = browser.close();
  try {
    await within(closing, graceMs, 'closing the browser');
  } catch (error) {
    closing.catch(() => {});
    const tree = pids.flatMap((pid) => processTree(pid, { name: 'the browser', signal: 'SIGKILL', graceMs }));
    await endProcesses(tree);
    console.error(`${error.message}; killed it`);
    // Once the browser has ended, Playwright removes its profile and
    // artifacts folders before the close settles.
    await within(closing, STOP_GRACE_MS, 'closing the killed browser').catch(() => {});
  }
  if (singletonDir) await removeFolder(singletonDir);
}

// The page side of the stand-in: forwards every call to the test as JSON,
// exactly what the real bridge carries, and settles with the test's envelope.
// It counts the answers that have reached the page (see afterAnswers).
function installBridge() {
  const call = window.__harnessBridgeCall;
  window.__harnessAnswers = 0;
  window.__ZUVAVIR__ = {
    invoke(cmd, args, options) {
      const argsJson = args === undefined ? '<undefined>' : JSON.stringify(args);
      return call(cmd, argsJson, options === undefined).then((envelope) => {
        window.__harnessAnswers += 1;
        return envelope.ok ? envelope.value : Promise.reject(envelope.error);
      });
    },
  };
}

// One scripted bridge per page. A responder is {value}, {error} (a plain
// text, as the shell rejects), 'hold' (settled later through a held call) or
// a function of the arguments giving one of those (or a promise of one).
export class Bridge {
  constructor() {
    this.calls = [];
    this.defaults = new Map();
    this.queues = new Map();
    this.held = [];
    this.waiters = [];
    // Answers given so far, held ones once settled.
    this.answered = 0;
  }

  on(cmd, responder) {
    this.defaults.set(cmd, responder);
    return this;
  }

  once(cmd, responder) {
    if (!this.queues.has(cmd)) this.queues.set(cmd, []);
    this.queues.get(cmd).push(responder);
    return this;
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Resolves with what `check` gives once it gives something, checked
  // again whenever a call arrives or is answered.
  until(check, what, timeoutMs = WAIT_MS) {
    if (check()) return Promise.resolve(check());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what} within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push(() => {
        const found = check();
        if (!found) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      });
    });
  }

  changed() {
    this.waiters = this.waiters.filter((w) => !w());
  }

  // Resolves with the n-th call (from 1) of the command once it has arrived.
  waitForCall(cmd, n = 1, timeoutMs = WAIT_MS) {
    return this.until(() => this.callsOf(cmd)[n - 1], `call ${n} of ${cmd}`, timeoutMs);
  }

  // The n-th held call of a command (from 1), with resolve(value) and reject(text).
  async heldCall(cmd, n = 1) {
    const call = await this.waitForCall(cmd, n);
    const decided = await this.until(
      () => this.held.find((h) => h.call === call) ?? (call.answeredAt !== undefined && 'answered'),
      `decision on call ${n} of ${cmd}`,
    );
    if (decided === 'answered') throw new Error(`call ${n} of ${cmd} was answered, not held`);
    return decided;
  }

  // Picks the responder at once, so a held call is registered as soon as it is seen.
  respond(cmd, args, call) {
    const queue = this.queues.get(cmd);
    const responder = queue?.length ? queue.shift() : this.defaults.get(cmd);
    if (responder === undefined) return this.answer(call, { ok: false, error: `Command ${cmd} not found` });
    if (responder === 'hold') return this.hold(call);
    if (typeof responder === 'function') {
      return Promise.resolve(responder(args)).then((r) => (r === 'hold' ? this.hold(call) : this.answer(call, envelope(r))));
    }
    return this.answer(call, envelope(responder));
  }

  answer(call, reply) {
    this.answered += 1;
    call.answeredAt = this.answered;
    this.changed();
    return reply;
  }

  hold(call) {
    return new Promise((resolve) => {
      const settle = (reply) => resolve(this.answer(call, reply));
      this.held.push({
        call,
        resolve: (value = null) => settle({ ok: true, value }),
        reject: (error) => settle({ ok: false, error }),
      });
      this.changed();
    });
  }

  handle(cmd, argsJson, optionsAbsent) {
    const args = argsJson === '<undefined>' ? undefined : JSON.parse(argsJson);
    const call = { cmd, args, argsJson, optionsAbsent };
    this.calls.push(call);
    const answer = this.respond(cmd, args, call);
    this.changed();
    return answer;
  }
}

function envelope(responder) {
  if ('error' in responder) return { ok: false, error: responder.error };
  return { ok: true, value: responder.value ?? null };
}

// How long a toast stays, as the page says it (read from its source, so the
// two cannot drift apart).
const toastLifetimeMs = (() => {
  const source = readFileSync(path.join(here, '../src/app/toast.jsx'), 'utf8');
  const found = /export const TOAST_LIFETIME_MS = (\d+);/.exec(source);
  if (!found) throw new Error('the toast lifetime is no longer TOAST_LIFETIME_MS in src/app/toast.jsx');
  return Number(found[1]);
})();

// On the real clock a toast would go while a loaded machine is still
// between showing it and reading it: its timer is made a hundred times
// longer. Tests of the lifetime itself run on the fake clock, which this
// leaves alone.
function holdToasts(lifetime) {
  const original = window.setTimeout;
  window.setTimeout = function setTimeout(callback, delay, ...rest) {
    return original.call(this, callback, delay === lifetime ? lifetime * 100 : delay, ...rest);
  };
}

const DEFAULT_VIEWPORT = { width: 1450, height: 820 };

// Sets up a page before anything loads in it: the stand-in bridge (calls go
// to holder.bridge), the toast hold or the fake clock, and problems reported
// into holder.problems.
async function preparePage(page, holder, { bridge, clock }) {
  page.on('pageerror', (error) => holder.problems?.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') holder.problems?.push(`console error: ${message.text()}`);
  });
  // With the fake clock, time stands still from the start: only runFor moves
  // it. The clock runs from install until paused, and the pause must lie
  // ahead of it: an hour ahead, so a slow machine never overtakes it. Nothing
  // has loaded yet, so no timer fires on the way.
  if (clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(60 * 60 * 1000);
  } else {
    await page.addInitScript(holdToasts, toastLifetimeMs);
  }
  if (bridge) {
    await page.exposeFunction('__harnessBridgeCall', (cmd, argsJson, optionsAbsent) =>
      holder.bridge.handle(cmd, argsJson, optionsAbsent),
    );
    await page.addInitScript(installBridge);
  }
}

// What a test gets: the page, its stand-in bridge and what went wrong in it.
function sessionOf(page, server, holder, { bridge, close }) {
  const stand = holder.bridge;
  const problems = holder.problems;
  return {
    page,
    bridge: stand,
    problems,
    // The policy refuses the style sheet's data-URL font sources by design.
    unexpectedProblems: () => problems.filter((p) => !p.includes("Loading the font 'data:")),
    // Resolves once every answer given so far has reached the page and the
    // page has acted on it: for checks that a late or failed answer changes
    // nothing, without guessing how long that takes. React renders and then
    // runs effects in posted-message tasks queued behind the answer; two
    // more such tasks come after both (and are not held by a fake clock).
    afterAnswers: async () => {
      if (bridge) {
        await page.waitForFunction((n) => window.__harnessAnswers >= n, stand.answered, { timeout: WAIT_MS });
      }
      await page.evaluate(async () => {
        for (let round = 0; round < 2; round += 1) {
          await new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(null);
          });
        }
      });
    },
    goto: () => page.goto(server.url),
    close,
  };
}

// A browser context whose every navigation and action waits up to WAIT_MS,
// not Playwright's 30 s: a first load beside a full suite has taken longer.
async function newTestContext(browser, options) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(WAIT_MS);
  return context;
}

// A fresh context and page with the stand-in in place before the page script.
export async function openPage(browser, server, { bridge = true, clock = false, viewport, reducedMotion } = {}) {
  const context = await newTestContext(browser, {
    viewport: viewport ?? DEFAULT_VIEWPORT,
    reducedMotion: reducedMotion ?? 'reduce',
  });
  const page = await context.newPage();
  const holder = { bridge: new Bridge(), problems: [] };
  await preparePage(page, holder, { bridge, clock });
  return sessionOf(page, server, holder, { bridge, close: () => context.close() });
}

// What a test may do to a page that a reset cannot undo: a page where one of
// these was called is not handed to another test.
const lastingPageChanges = ['addInitScript', 'exposeFunction', 'exposeBinding', 'route', 'routeFromHAR',
  'routeWebSocket', 'setExtraHTTPHeaders'];
const lastingContextChanges = [...lastingPageChanges, 'setOffline', 'setGeolocation', 'setHTTPCredentials'];
const clockChanges = ['install', 'fastForward', 'pauseAt', 'resume', 'runFor', 'setFixedTime', 'setSystemTime'];

function noteCalls(target, names, note) {
  for (const name of names) {
    const original = target[name];
    if (typeof original === 'function') {
      target[name] = (...args) => {
        note();
        return original.apply(target, args);
      };
    }
  }
}

// One context and page that serve test after test of a file. Opening a
// context starts a renderer, which costs more than the test itself on a
// loaded machine; between tests the page is reset to what a fresh one is:
// about:blank, the origin's storage, cookies and permissions cleared, the
// listeners tests added removed, the viewport and reduced motion of the next
// test's options, a new stand-in bridge and problem list. A page that a
// test changed in a lasting way (see lastingPageChanges), that failed, that
// left the page server's origin or whose reset failed is closed instead.
class ReusedPage {
  static async open(browser, server) {
    const context = await newTestContext(browser, { viewport: DEFAULT_VIEWPORT, reducedMotion: 'reduce' });
    const reused = new ReusedPage(context, await context.newPage(), server);
    await preparePage(reused.page, reused.holder, { bridge: true, clock: false });
    reused.ownListeners = new Map(reused.page.eventNames().map((name) => [name, new Set(reused.page.listeners(name))]));
    const lasting = () => { reused.changed = true; };
    noteCalls(reused.page, lastingPageChanges, lasting);
    noteCalls(context, lastingContextChanges, lasting);
    noteCalls(reused.page.clock, clockChanges, lasting);
    return reused;
  }

  constructor(context, page, server) {
    this.context = context;
    this.page = page;
    this.server = server;
    this.holder = { bridge: null, problems: null };
    this.busy = false;
    this.changed = false;
  }

  usable() {
    return !this.busy && !this.changed && !this.page.isClosed();
  }

  async take({ viewport, reducedMotion } = {}) {
    this.busy = true;
    await this.page.setViewportSize(viewport ?? DEFAULT_VIEWPORT);
    // Every media feature, so none a test emulated outlives it.
    await this.page.emulateMedia({
      media: null, colorScheme: 'light', reducedMotion: reducedMotion ?? 'reduce', forcedColors: 'none', contrast: 'no-preference',
    });
    this.holder.bridge = new Bridge();
    this.holder.problems = [];
    return sessionOf(this.page, this.server, this.holder, {
      bridge: true,
      close: ({ failed = false } = {}) => this.release(failed),
    });
  }

  // Resolves true when the page is ready for the next test.
  async release(failed) {
    this.holder.bridge = null;
    this.holder.problems = null;
    if (failed || this.changed || this.page.isClosed()) return this.discard();
    try {
      await within(this.reset(), STOP_GRACE_MS, 'resetting the page');
      this.busy = false;
      return true;
    } catch {
      return this.discard();
    }
  }

  async reset() {
    const { page, context } = this;
    for (const name of page.eventNames()) {
      const own = this.ownListeners.get(name) ?? new Set();
      for (const listener of page.listeners(name)) if (!own.has(listener)) page.off(name, listener);
    }
    const here = page.url();
    if (here !== 'about:blank') {
      // Storage outlives a load in the same tab; only the page server's own can be cleared here.
      if (new URL(here).origin !== new URL(this.server.url).origin) throw new Error(`the page went to ${here}`);
      await page.evaluate(() => {
        sessionStorage.clear();
        localStorage.clear();
      });
    }
    // The new document starts with nothing hovered or focused, wherever the pointer was left.
    await page.goto('about:blank');
    await context.clearCookies();
    await context.clearPermissions();
  }

  // The file's next test opens a new shared page.
  async discard() {
    this.changed = true;
    this.busy = false;
    await this.context.close().catch(() => {});
    return false;
  }
}

async function runAndClose(session, fn) {
  let failed = true;
  try {
    const result = await fn(session);
    failed = false;
    return result;
  } finally {
    await session.close({ failed });
  }
}

// Runs fn in a fresh page and closes it whatever happens.
export async function withPage(browser, server, options, fn) {
  return runAndClose(await openPage(browser, server, options), fn);
}

// The options that shape a fresh page before it loads, as one comparable key.
function pageKey({ bridge = true, clock = false, viewport, reducedMotion } = {}) {
  return JSON.stringify([bridge, clock, viewport ?? null, reducedMotion ?? null]);
}

// Registers a test file's hooks: one page server and one browser for all its
// tests. Tests with the stand-in bridge on the real clock share one reused
// page; a test with the fake clock or without the bridge, or one that runs
// while the shared page is in use, gets a fresh context and page. Opening
// one costs as much as a short test, so once a test has taken a fresh page,
// the next one is opened with the same options while it runs; it is as fresh
// as one opened on demand, since nothing has loaded in it.
export function sharedBrowser({ root = distDir } = {}) {
  let reused = null;
  let spare = null;
  const open = (options) => {
    const opening = openPage(shared.browser, shared.server, options);
    opening.catch(() => {});
    return { key: pageKey(options), opening };
  };
  const fresh = (options) => {
    const ready = spare?.key === pageKey(options) ? spare : open(options);
    if (spare && spare !== ready) spare.opening.then((unused) => unused.close(), () => {});
    spare = open(options);
    return ready.opening;
  };
  const take = async (options = {}) => {
    const { bridge = true, clock = false } = options;
    if (!bridge || clock || reused?.busy) return fresh(options);
    if (!reused?.usable()) reused = await ReusedPage.open(shared.browser, shared.server);
    return reused.take(options);
  };
  const shared = {
    withPage: async (options, fn) => runAndClose(await take(options), fn),
  };
  before(async () => {
    shared.server = await startPageServer(root);
    shared.browser = await launchBrowser();
  });
  after(() => runSteps([
    () => spare && within(spare.opening.then((unused) => unused.close(), () => {}), STOP_GRACE_MS, 'closing the spare page'),
    () => reused && within(reused.discard(), STOP_GRACE_MS, 'closing the shared page'),
    () => closeBrowser(shared.browser),
    () => shared.server?.close(),
  ]));
  return shared;
}

export async function textOf(page, selector) {
  return page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));
}

export async function waitForText(page, selector, text, timeout = WAIT_MS) {
  await page.waitForFunction(
    ([sel, want]) => [...document.querySelectorAll(sel)].some((n) => n.textContent === want),
    [selector, text],
    { timeout },
  );
}

// Where screenshots go when asked for (never into the checkout by default).
export async function screenshotDir() {
  const dir = process.env.ZUVAVIR_SHOTS_DIR;
  if (!dir) return null;
  await mkdir(dir, { recursive: true });
  return dir;
}

export const signedOut = (serverUrl = null) => ({
  signedIn: false,
  userId: null,
  email: null,
  serverUrl,
  tenantId: null,
  role: null,
});

export const signedInAs = (fields = {}) => ({
  signedIn: true,
  userId: 'u-admin',
  email: 'admin@example.com',
  serverUrl: 'https://vault.example.com',
  tenantId: 't-root',
  role: 'root_admin',
  ...fields,
});

// Pane tests: the harness page with one pane mounted alone.
export function sharedPaneBrowser() {
  const shared = sharedBrowser({ root: harnessDir });
  // Runs fn with a page showing the named pane with the given props; the
  // callbacks named are recorded (see PaneHandle). options.script(bridge)
  // scripts the bridge before the pane is mounted, for panes that call it
  // as they are created.
  shared.withPane = (name, props, options, fn) =>
    shared.withPage(options, async (session) => {
      options.script?.(session.bridge);
      await session.goto();
      await session.page.waitForFunction(() => window.__pane !== undefined);
      const pane = new PaneHandle(session.page);
      await pane.mount(name, props, options.callbacks);
      return fn({ ...session, pane });
    });
  return shared;
}

export class PaneHandle {
  constructor(page) {
    this.page = page;
  }

  mount(name, props, callbacks = ['onChanged']) {
    return this.page.evaluate(([n, p, c]) => window.__pane.mount(n, p, c), [name, props, callbacks]);
  }

  // Hands the pane new props, as a reload of the directory lists would.
  update(patch) {
    return this.page.evaluate((p) => window.__pane.update(p), patch);
  }

  events(name) {
    return this.page.evaluate((n) => window.__pane.events.filter((e) => n === undefined || e.name === n), name);
  }

  // Waits until the callback has been called n times in all.
  async waitForEvent(name, n = 1, timeout = WAIT_MS) {
    await this.page.waitForFunction(
      ([want, count]) => window.__pane.events.filter((e) => e.name === want).length >= count,
      [name, n],
      { timeout },
    );
    return this.events(name);
  }
}

// Texts of the toasts on screen, oldest first, with their kind.
export async function toasts(page) {
  return page.locator('.toasts .toast').evaluateAll((nodes) =>
    nodes.map((n) => ({ text: n.textContent, kind: n.classList.contains('error') ? 'error' : 'info' })),
  );
}

export async function waitForToast(page, text, kind = 'info', timeout = WAIT_MS) {
  await page.waitForFunction(
    ([want, wantKind]) =>
      [...document.querySelectorAll('.toasts .toast')].some(
        (n) => n.textContent === want && n.classList.contains('error') === (wantKind === 'error'),
      ),
    [text, kind],
    { timeout },
  );
}

// What has the keyboard focus, by the name a person reads: "the body", or the
// element's tag and its label, accessible name or text.
export function focusedName(page) {
  return page.evaluate(() => {
    const n = document.activeElement;
    if (n === null || n === document.body) return 'the body';
    return `${n.tagName.toLowerCase()} "${(n.getAttribute('aria-label') ?? n.labels?.[0]?.textContent ?? n.textContent).trim()}"`;
  });
}

// Resolves once `locator` has the focus; names what has it instead on failure.
export async function waitForFocus(page, locator, what) {
  const node = await locator.elementHandle();
  await page.waitForFunction((n) => document.activeElement === n, node).catch(async () => {
    throw new Error(`${what} has not the focus; ${await focusedName(page)} has`);
  });
}
