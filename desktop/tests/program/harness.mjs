// Drives the built program in its real window: a private Xvfb display, and
// WebKitWebDriver starting the program with --automation through a small
// wrapper that records the program's exit code, standard output and standard error.
//
// Every stop waits, within a bound, for what it stops to have ended (and
// kills it when it has not), runs all of its steps even when one fails, and
// every start that fails halfway stops what it had started: a test file
// ends promptly with its real failure and leaves nothing running.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  STOP_GRACE_MS, descendantsOf, endProcess, endProcesses, isRunning, once, processByPid, processOfChild, processTree,
  removeFolder, runSteps, startOrStop, track, within,
} from '../../../testing/processes.mjs';

export { STOP_GRACE_MS, isRunning, removeFolder, runSteps };

// How long a helper process (Xvfb, a fake vault) may take to be ready.
export const START_BOUND_MS = 60000;

// How long a wait for something the test expects may take before it fails.
// A bound for what hangs, not a guess of how long a step takes: beside a
// second run of the whole suite the program took over 20 s to start its web
// process. A passing test never spends it.
export const WAIT_MS = 60000;

export const programBinary = process.env.ZUVAVIR_ADMIN_BINARY;

export const shotsDir = join(process.env.ZUVAVIR_BUILD_DIR ?? tmpdir(), 'program-shots');

const proxyVariables = ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy',
  'NO_PROXY', 'no_proxy'];

export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const name of [...proxyVariables, 'WAYLAND_DISPLAY', 'DISPLAY']) delete env[name];
  return { ...env, ...extra };
}

export async function waitFor(check, { timeout = WAIT_MS, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// The program's top-level windows (GTK's 10 x 10 leader window left out).
export function topWindows(display) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env: { ...process.env, DISPLAY: display } })
    .toString();
  return [...tree.matchAll(/(0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)/g)]
    .map(([, id, title, w, h]) => ({ id, title, width: Number(w), height: Number(h) }))
    .filter((w) => w.title === 'Zuvavir Admin' && w.width > 100);
}

export function isViewable(display, windowId) {
  const info = execFileSync('xwininfo', ['-id', windowId], { env: { ...process.env, DISPLAY: display } });
  return /Map State: IsViewable/.test(info.toString());
}

// The pid of the program's web process (WebKit starts it as a child), or null.
export function webProcessOf(parent) {
  return childProcesses(parent).find((child) => child.name === 'WebKitWebProcess')?.pid ?? null;
}

// The pid of the program's network process, or null.
export function networkProcessOf(parent) {
  return childProcesses(parent).find((child) => child.name === 'WebKitNetworkProcess')?.pid ?? null;
}

// The descriptors process `pid` holds open on the web process extension's folder.
export function extensionFolderDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`).endsWith('/zuvavir-admin-page');
    } catch {
      return false; // closed meanwhile
    }
  });
}

// The processes `parent` started (WebKit's web and network processes): [{ pid, name }].
export function childProcesses(parent) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) children.push({ pid: Number(entry), name: basename(readlinkSync(`/proc/${entry}/exe`)) });
    } catch {
      // ended meanwhile
    }
  }
  return children;
}

// The window's pixels as the X server holds them (xwd, ZPixmap at 24 or 32
// bits per pixel): { width, height, rgb(x, y) }.
export function captureWindow(display, windowId) {
  const dump = execFileSync('xwd', ['-silent', '-id', windowId], {
    env: { ...process.env, DISPLAY: display }, maxBuffer: 64 * 1024 * 1024,
  });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  if (field(2) !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
    throw new Error(`unexpected xwd format ${field(2)} at ${bitsPerPixel} bits per pixel`);
  }
  const masks = [field(14), field(15), field(16)];
  const pixels = headerSize + colours * 12;
  const bytes = bitsPerPixel / 8;
  const rgb = (x, y) => {
    const at = pixels + y * bytesPerLine + x * bytes;
    let value = 0;
    for (let i = 0; i < bytes; i++) {
      value += dump[at + (byteOrder === 0 ? i : bytes - 1 - i)] * 2 ** (8 * i);
    }
    return masks.map((mask) => Math.round(((value & mask) >>> 0) / (mask & -mask)));
  };
  return { width, height, rgb };
}

// Whether a window of the program on `display` shows more than the theme's
// background: the page has painted.
export function pageIsDrawn(display) {
  const themeBackground = [0x0d, 0x0f, 0x14];
  const window = topWindows(display).find((w) => isViewable(display, w.id));
  const frame = window && captureWindow(display, window.id);
  if (!frame) return false;
  for (let y = 0; y < frame.height; y += 10) {
    for (let x = 0; x < frame.width; x += 10) {
      if (frame.rgb(x, y).some((c, i) => Math.abs(c - themeBackground[i]) > 24)) return true;
    }
  }
  return false;
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const SIGNIN_PASSWORD = 'correct horse battery';

// The fake vault with one administrator, whose master password is `password`:
// { url, password, requests (one "METHOD target" line each), tokens (every
// access and refresh token it issued), stop }.
export async function startSigninVault({ password = SIGNIN_PASSWORD } = {}) {
  const { child, stop } = spawnStoppable(process.env.ZUVAVIR_SIGNIN_VAULT_BINARY, [password],
    { stdio: ['ignore', 'pipe', 'inherit'] }, 'the sign-in vault');
  const vault = { url: null, password, requests: [], tokens: [], stop };
  await startOrStop(() => untilReady(child, 'the sign-in vault', (ready) => {
    createInterface({ input: child.stdout }).on('line', (text) => {
      if (vault.url === null) {
        vault.url = text.trim();
        ready();
      } else if (text.startsWith('tokens ')) {
        vault.tokens.push(...text.split(' ').slice(1));
      } else {
        vault.requests.push(text);
      }
    });
  }), stop);
  return vault;
}

// A child process, killed at this file's exit should it still run. Its
// stop({graceMs}) (SIGTERM, SIGKILL after graceMs) resolves once it and the
// processes it started have ended; a failure to start it shows as its having
// ended.
export function spawnStoppable(file, args, options, name = basename(String(file))) {
  const child = spawn(file, args, options);
  child.on('error', () => {});
  const target = track(processOfChild(child, name));
  return {
    child,
    stop: once(async ({ graceMs } = {}) => {
      // Once it has ended, its pid may belong to another process.
      if (!target.ended()) await endProcesses(processTree(child.pid, { name, graceMs }));
      await endProcess(target, { graceMs });
    }),
  };
}

// Resolves once `watch` calls its ready(); rejects when the child ends (or
// cannot be started) first, or has not been ready within the start bound.
function untilReady(child, name, watch) {
  return within(new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`${name} ended with ${code ?? signal} before it was ready`)));
    watch(resolve);
  }), START_BOUND_MS, `${name} to be ready`);
}

// The program on a private display with the fake vault beside it.
export async function startProgramWithVault(vaultOptions) {
  const running = {};
  running.stop = once(() => stopInTurn(running.app, running.xvfb, running.vault));
  await startOrStop(async () => {
    running.vault = await startSigninVault(vaultOptions);
    running.xvfb = await startXvfb();
    running.app = await startProgram(running.xvfb.display);
  }, running.stop);
  return running;
}

// Stops each of what is given (anything with a stop(); nothing skipped), the
// first given first, every one even when one before it fails.
export function stopInTurn(...stoppable) {
  return runSteps(stoppable.map((item) => item && (() => item.stop())));
}

export async function signIn(app, vault) {
  await app.waitForElement('.signin-card');
  await app.type('input[placeholder="vault.example.com"]', vault.url);
  await app.type('input[type=email]', 'admin@example.com');
  await app.type('input[type=password]', vault.password);
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar');
}

// Resolves once no request has reached the vault for half a second.
export async function vaultSettled(vault) {
  let count = -1;
  await waitFor(async () => {
    const quiet = vault.requests.length === count;
    count = vault.requests.length;
    if (!quiet) await sleep(500);
    return quiet;
  }, { what: 'the console to settle' });
  return count;
}

export async function startXvfb() {
  const { child, stop } = spawnStoppable('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  }, 'Xvfb');
  let text = '';
  await startOrStop(() => untilReady(child, 'Xvfb', (ready) => {
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) ready();
    });
  }), stop);
  return { display: `:${text.trim()}`, stop };
}

// A session of the real program under the given display; `env` adds to the
// program's environment, `launcher` is a command the driver (and so the
// program) is started through.
export async function startProgram(display, { home, env = {}, launcher = [] } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'zuvavir-program-'));
  const homeDir = home ?? join(work, 'home');
  const session = new Session(null, null, work, homeDir);
  return startOrStop(async () => {
    mkdirSync(homeDir, { recursive: true });
    const wrapper = join(work, 'zuvavir-admin-wrapper');
    writeFileSync(wrapper, [
      '#!/bin/sh',
      `echo $$ > "${join(work, 'wrapper-pid')}"`,
      `"${programBinary}" "$@" >"${join(work, 'stdout')}" 2>"${join(work, 'stderr')}" &`,
      `echo $! > "${join(work, 'pid')}"`,
      'wait $!',
      `echo $? > "${join(work, 'status')}"`,
      '',
    ].join('\n'));
    chmodSync(wrapper, 0o755);

    const port = await freePort();
    session.base = `http://127.0.0.1:${port}`;
    const driverCommand = [...launcher, 'WebKitWebDriver', `--port=${port}`];
    session.driver = spawn(driverCommand[0], driverCommand.slice(1), {
      env: cleanEnv({ ...env, DISPLAY: display, HOME: homeDir }),
      stdio: 'ignore',
    });
    session.driver.on('error', () => {}); // seen as the driver having ended
    const driver = track(processOfChild(session.driver, 'WebKitWebDriver'));
    await waitFor(async () => {
      if (driver.ended()) throw new Error('WebKitWebDriver ended before it answered');
      try {
        return (await fetch(`${session.base}/status`)).ok;
      } catch {
        return false;
      }
    }, { what: 'WebKitWebDriver' });

    const created = await request(session.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } },
      },
    }, { timeout: 2 * START_BOUND_MS });
    session.id = created.sessionId;
    session.trackProgram();
    // An asynchronous script may take as long as any other wait (the driver's own bound is 30 s).
    await session.call('POST', '/timeouts', { script: WAIT_MS });
    return session;
  }, () => session.stop());
}

async function request(base, method, path, body, { timeout } = {}) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: timeout === undefined ? undefined : AbortSignal.timeout(timeout),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

// The WebDriver code points of the keys the tests press.
export const KEYS = {
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Escape: '\uE00C',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
};

export class Session {
  constructor(base, id, work, home) {
    this.base = base;
    this.id = id;
    this.work = work;
    this.home = home;
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Closes the window the way a person would. The program then leaves at
  // once, so the driver may lose the session before it answers the close;
  // the caller checks the exit status instead.
  async closeWindow() {
    try {
      await this.call('DELETE', '/window');
    } catch (error) {
      if (!/invalid session id|session deleted/.test(String(error))) throw error;
    }
  }

  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  // `script` is an async function body; its result is the answer.
  executeAsync(body, args = []) {
    return this.call('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
          .then((value) => done({ value }), (error) => done({ error: String(error) }));`,
      args,
    });
  }

  async find(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  async waitForElement(css, timeout = WAIT_MS) {
    return waitFor(async () => {
      try {
        return await this.find(css);
      } catch {
        return null;
      }
    }, { timeout, what: css });
  }

  // React may replace the element between finding and using it; WebKit's
  // driver then answers "stale element" or cannot read the element's info.
  async onElement(css, action) {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await action(await this.find(css));
      } catch (error) {
        if (attempt >= 3 || !/stale element|Could not parse element info|no such element/i.test(String(error))) throw error;
        await sleep(200);
      }
    }
  }

  type(css, text) {
    return this.onElement(css, (element) => this.call('POST', `/element/${element}/value`, { text }));
  }

  click(css) {
    return this.onElement(css, (element) => this.call('POST', `/element/${element}/click`, {}));
  }

  // Real key presses, one after the other, through the driver's input
  // actions: each entry is a key of KEYS or a list of keys held together,
  // pressed in order and released in reverse.
  async press(...chords) {
    const actions = chords.flatMap((chord) => {
      const keys = [chord].flat();
      return [
        ...keys.map((value) => ({ type: 'keyDown', value })),
        ...keys.toReversed().map((value) => ({ type: 'keyUp', value })),
      ];
    });
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  // WebKit's snapshot fails now and then while the view is busy repainting
  // (the driver answers "unknown error"); a later attempt succeeds.
  async screenshot(name) {
    let data;
    for (let attempt = 1; ; attempt += 1) {
      try {
        data = await this.call('GET', '/screenshot');
        break;
      } catch (error) {
        if (attempt >= 5) throw error;
        await sleep(300);
      }
    }
    const png = Buffer.from(data, 'base64');
    mkdirSync(shotsDir, { recursive: true });
    writeFileSync(join(shotsDir, name), png);
    return png;
  }

  exitStatus() {
    const file = join(this.work, 'status');
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null;
  }

  // Whether the program still runs, or how it ended, for a failure message:
  // WebKitWebDriver reports a crashed program only as "unknown error". A
  // driver that stops answering may mean the program has just ended, so the
  // status its wrapper writes is waited for up to `timeout`.
  async standing({ timeout = 5000 } = {}) {
    await waitFor(() => this.exitStatus() !== null, { timeout, what: 'an exit status' }).catch(() => {});
    const status = this.exitStatus();
    return `program: ${status === null ? 'running' : `ended with status ${status}`}`
      + `\nits standard error: ${JSON.stringify(this.stderr())}`;
  }

  stderr() {
    const file = join(this.work, 'stderr');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  stdout() {
    const file = join(this.work, 'stdout');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  programPid() {
    return this.pidFrom('pid');
  }

  pidFrom(name) {
    const file = join(this.work, name);
    const pid = existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : NaN;
    return Number.isInteger(pid) && pid > 0 ? pid : null;
  }

  // The program, with the processes WebKit started for it, killed at this
  // file's exit should a failing test leave it running.
  trackProgram() {
    const pid = this.programPid();
    const program = pid && processByPid(pid, 'the program');
    if (!program) return;
    track({ ...program, kill: (signal) => [pid, ...descendantsOf(pid)].forEach((p) => processByPid(p)?.kill(signal)) });
  }

  // Ends the session (within the stop grace), the program (waiting for the
  // web processes it started and the wrapper that records its exit, which all
  // write into the work folder), and WebKitWebDriver, each killed when it has
  // not ended within `graceMs`, then removes the work folder; every step runs even when one
  // before it fails. Later calls share the first one's run.
  stop({ graceMs = STOP_GRACE_MS } = {}) {
    this.stopping ??= this.stopAll(graceMs);
    return this.stopping;
  }

  async stopAll(graceMs) {
    // The wrapper writes the exit status once the program has ended; with the
    // status written, both are done (and their pids may be another's by now).
    const writers = this.exitStatus() !== null ? [] : [
      ...processTree(this.programPid(), { name: 'the program', graceMs }),
      { target: processByPid(this.pidFrom('wrapper-pid'), 'the program\'s wrapper'), signal: null, graceMs },
    ];
    await runSteps([
      this.id && (() => request(this.base, 'DELETE', `/session/${this.id}`, undefined, { timeout: STOP_GRACE_MS })
        .catch(() => {})), // already gone with its window, or the driver does not answer
      () => endProcesses(writers),
      this.driver && (() => endProcess(processOfChild(this.driver, 'WebKitWebDriver'), { graceMs })),
      !process.env.ZUVAVIR_KEEP_WORK && (() => removeFolder(this.work)),
    ]);
  }
}

export const fakeVaultBinary = process.env.ZUVAVIR_FAKE_VAULT_BINARY;

// The fake vault with its demo organisation, recording every request it
// receives as {method, target, tenant, body}; vault.ssoEmail is the address
// the banner names for single sign-on. With demoKeys, vault.keys maps
// each demo account's e-mail to {userId, publicKey, privateKey}.
export async function startDemoVault({ password = 'demo master password', email, demoKeys = false } = {}) {
  const args = [
    '--demo', '--password', password, '--log-requests',
    ...(email ? ['--email', email] : []),
    ...(demoKeys ? ['--print-demo-keys'] : []),
  ];
  const { child, stop } = spawnStoppable(fakeVaultBinary, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
  }, 'the demo vault');
  const vault = { requests: [], keys: {}, stop };
  await startOrStop(() => untilReady(child, 'the demo vault', (ready) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      const field = /^\s+(Server address|Email|Single sign-on|Master password):\s+(.*)$/.exec(line);
      if (field) {
        const key = {
          'Server address': 'url', Email: 'email', 'Single sign-on': 'ssoEmail', 'Master password': 'password',
        }[field[1]];
        vault[key] = key === 'ssoEmail' ? field[2].split(' ')[0] : field[2];
        if (key === 'password' && !demoKeys) ready();
      } else if (line.startsWith('demo-keys ')) {
        for (const { email, ...pair } of JSON.parse(line.slice('demo-keys '.length))) vault.keys[email] = pair;
        ready();
      } else if (line.startsWith('{')) {
        vault.requests.push(JSON.parse(line));
      }
    });
  }), stop);
  // Requests received from now on, and a wait for one that matches.
  vault.mark = () => vault.requests.length;
  vault.since = (mark) => vault.requests.slice(mark);
  vault.waitForRequest = (match, { from = 0, timeout = WAIT_MS } = {}) =>
    waitFor(() => vault.requests.slice(from).find(match), { timeout, what: 'a request to the vault' });
  return vault;
}

// Clicks Sign out as a person would and waits for the sign-in screen of the
// page loaded afresh. That page comes in a view of its own and the old view
// closes, its web process with it; the driver then holds no window until it
// is told to drive the one left.
export async function signOutByClick(app) {
  const before = webProcessOf(app.programPid());
  await app.click('.whoami button:last-child').catch(() => {});
  await waitFor(() => !isRunning(before) && webProcessOf(app.programPid()),
    { what: 'the old web process to end after sign-out' });
  const [handle] = await app.call('GET', '/window/handles');
  await app.call('POST', '/window', { handle });
  await app.waitForElement('.signin-card');
}

// Signs in through the real sign-in screen and waits for the console.
export async function signInToConsole(app, vault) {
  await app.waitForElement('.signin-card');
  await app.type('input[placeholder="vault.example.com"]', vault.url);
  await app.type('input[type=email]', vault.email);
  // Where the address may sign on, the sign-on button comes in above the
  // password field: type and click once it has.
  if (vault.ssoEmail === vault.email) await app.waitForElement('.ssobtn');
  await app.type('input[type=password]', vault.password);
  await app.click('button[type=submit]');
  await app.waitForElement('.console .topbar');
  await app.waitForElement('.whoami button:not([disabled])');
}

// Clicks the first element matching css whose text content is exactly text.
export async function clickText(app, css, text) {
  const found = await app.execute(
    `const hit = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.trim() === arguments[1]);
     if (!hit) return false;
     hit.click();
     return true;`,
    [css, text],
  );
  if (!found) throw new Error(`no ${css} reading ${text}`);
}

// One program session for a whole test file: the demo vault, a display and
// the program, signed in before the first test and stopped after the last.
// Its `vault`, `app` and `xvfb` are set in before().
export function consoleSession({ vault: vaultOptions, skip = false } = {}) {
  const session = {};
  const stop = once(() => stopInTurn(session.app, session.xvfb, session.vault));
  before(async () => {
    if (skip) return;
    await startOrStop(async () => {
      session.vault = await startDemoVault(vaultOptions);
      session.xvfb = await startXvfb();
      session.app = await startProgram(session.xvfb.display);
      await signInToConsole(session.app, session.vault);
    }, stop);
  });
  after(stop);
  return session;
}
