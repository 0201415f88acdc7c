// Drives the built program in its real window: a private Xvfb display, and
// WebKitWebDriver starting the program with --automation through a small
// wrapper that records the program's exit code, standard output and standard error.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const programBinary = process.env.ZUVAVIR_ADMIN_BINARY;

export const shotsDir = join(process.env.ZUVAVIR_BUILD_DIR ?? tmpdir(), 'program-shots');

const proxyVariables = ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy',
  'NO_PROXY', 'no_proxy'];

export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const name of [...proxyVariables, 'WAYLAND_DISPLAY', 'DISPLAY']) delete env[name];
  return { ...env, ...extra };
}

export async function waitFor(check, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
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

export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display: `:${number}`, stop: () => child.kill('SIGTERM') };
}

// A session of the real program under the given display.
export async function startProgram(display, { home } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'zuvavir-program-'));
  const homeDir = home ?? join(work, 'home');
  mkdirSync(homeDir, { recursive: true });
  const wrapper = join(work, 'zuvavir-admin-wrapper');
  writeFileSync(wrapper, [
    '#!/bin/sh',
    `"${programBinary}" "$@" >"${join(work, 'stdout')}" 2>"${join(work, 'stderr')}" &`,
    `echo $! > "${join(work, 'pid')}"`,
    'wait $!',
    `echo $? > "${join(work, 'status')}"`,
    '',
  ].join('\n'));
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: cleanEnv({ DISPLAY: display, HOME: homeDir }),
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, { what: 'WebKitWebDriver' });

  const created = await request(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation'] } },
    },
  });
  const session = new Session(base, created.sessionId, work, homeDir);
  session.driver = driver;
  return session;
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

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

  async waitForElement(css, timeout = 20000) {
    return waitFor(async () => {
      try {
        return await this.find(css);
      } catch {
        return null;
      }
    }, { timeout, what: css });
  }

  async type(css, text) {
    await this.call('POST', `/element/${await this.find(css)}/value`, { text });
  }

  async click(css) {
    await this.call('POST', `/element/${await this.find(css)}/click`, {});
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

  stderr() {
    const file = join(this.work, 'stderr');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  stdout() {
    const file = join(this.work, 'stdout');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  programPid() {
    const file = join(this.work, 'pid');
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null;
  }

  async stop() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`);
    } catch {
      // already gone with its window
    }
    const pid = this.programPid();
    if (pid && this.exitStatus() === null) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // ended meanwhile
      }
    }
    this.driver?.kill('SIGTERM');
    await sleep(200);
    if (!process.env.ZUVAVIR_KEEP_WORK) rmSync(this.work, { recursive: true, force: true });
  }
}
