// The harness's stops: a session's stop outlasts a program that ignores
// SIGTERM and keeps writing into its work folder, a failing stop step leaves
// the others to run, a start that fails halfway stops what it started, and
// whatever a file leaves running is killed when the file's process ends; a
// session tells whether its program still runs or how it ended.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import {
  Session, removeFolder, runSteps, spawnStoppable, startProgramWithVault, startSigninVault, stopInTurn, waitFor,
} from './harness.mjs';
import { isRunning } from '../../../testing/processes.mjs';

const harness = new URL('./harness.mjs', import.meta.url).href;
const graceMs = 300;
const scratch = mkdtempSync(join(tmpdir(), 'zuvavir-harness-test-'));
after(() => removeFolder(scratch));

// This process's children that still run.
function runningChildren() {
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid && isRunning(entry);
    } catch {
      return false;
    }
  });
}

function script(name, lines) {
  const file = join(scratch, name);
  writeFileSync(file, ['#!/bin/sh', ...lines, ''].join('\n'), { mode: 0o755 });
  return file;
}

// A process that ignores SIGTERM (and says so on standard output) and runs
// until killed, writing a new file into the folder `writer` (when given)
// every millisecond.
const stubbornScript = join(scratch, 'stubborn.cjs');
writeFileSync(stubbornScript, `process.on('SIGTERM', () => {});
console.log('ignoring SIGTERM');
const fs = require('node:fs');
const dir = process.argv[2];
let n = 0;
setInterval(() => {
  try {
    if (dir) fs.mkdirSync(dir, { recursive: true }), fs.writeFileSync(dir + '/written-' + n++, 'x');
  } catch {}
}, 1);
`);
const stubborn = ({ writer } = {}) => [stubbornScript, ...(writer ? [writer] : [])];
const stubbornLine = (options) => [process.execPath, ...stubborn(options)].map((a) => `"${a}"`).join(' ');

async function stubbornHelper(name) {
  const helper = spawnStoppable(process.execPath, stubborn(), { stdio: ['ignore', 'pipe', 'ignore'] }, name);
  await new Promise((resolve) => helper.child.stdout.once('data', resolve));
  return helper;
}

describe("a session's stop", () => {
  test('ends a program that ignores SIGTERM and keeps writing into the work folder, then removes the folder',
    async () => {
      const work = mkdtempSync(join(tmpdir(), 'zuvavir-program-'));
      // As WebKitWebDriver does, a driver (ignoring SIGTERM as well) starts the
      // program through a wrapper that records its pid; the program starts a
      // writer of its own, as it starts its web process.
      const program = script('program', [
        `${stubbornLine({ writer: work })} &`,
        `exec ${stubbornLine({ writer: join(work, 'home') })}`,
      ]);
      const wrapper = script('wrapper', [
        `echo $$ > "${join(work, 'wrapper-pid')}"`,
        `"${program}" &`,
        `echo $! > "${join(work, 'pid')}"`,
        'wait $!',
        `echo $? > "${join(work, 'status')}"`,
      ]);
      const { child: driver } = spawnStoppable(process.execPath, ['-e', `process.on('SIGTERM', () => {});
        require('node:child_process').spawn(${JSON.stringify(wrapper)}, { stdio: 'ignore' });
        setInterval(() => {}, 1000);`], { stdio: 'ignore' });
      const requests = [];
      const server = createServer((request, response) => {
        requests.push(`${request.method} ${request.url}`);
        response.setHeader('content-type', 'application/json').end('{"value":null}');
      });
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
      const session = new Session(`http://127.0.0.1:${server.address().port}`, 'a-session', work, join(work, 'home'));
      session.driver = driver;
      let pids;
      try {
        await waitFor(() => existsSync(join(work, 'home')) && readdirSync(work).length > 10, { what: 'the writers' });
        pids = [session.pidFrom('wrapper-pid'), session.programPid()];
      } finally {
        await session.stop({ graceMs });
        server.close();
      }
      assert.deepEqual(requests, ['DELETE /session/a-session']);
      assert.equal(existsSync(work), false, 'the work folder is gone');
      assert.deepEqual(pids.filter(isRunning), [], 'the wrapper and the program have ended');
      assert.deepEqual(runningChildren(), [], 'the driver has ended');
      await session.stop({ graceMs });
    });
});

describe("a session's standing, for a failure message", () => {
  // What the wrapper has written into the work folder, and when.
  const cases = [
    ['still running', {}, 'program: running\nits standard error: ""'],
    ['crashed', { status: '139\n', stderr: '' }, 'program: ended with status 139\nits standard error: ""'],
    ['ended with a message', { status: '1\n', stderr: 'no display\n' },
      'program: ended with status 1\nits standard error: "no display\\n"'],
    ['ending just after the driver lost it', { status: '139\n', late: true }, 'program: ended with status 139\nits standard error: ""'],
  ];
  for (const [name, { status, stderr, late }, expected] of cases) {
    test(`tells a program ${name}`, async () => {
      const work = mkdtempSync(join(scratch, 'work-'));
      if (stderr !== undefined) writeFileSync(join(work, 'stderr'), stderr);
      const write = () => status !== undefined && writeFileSync(join(work, 'status'), status);
      const timer = late ? setTimeout(write, 300) : write();
      assert.equal(await new Session(null, null, work, work).standing({ timeout: 2000 }), expected);
      clearTimeout(timer);
    });
  }
});

describe('stopping in turn', () => {
  // Which of three stop steps fail; the others stop helpers that ignore SIGTERM.
  const cases = [[0], [1], [2], [0, 2]];
  for (const failing of cases) {
    test(`every step runs when step ${failing.join(' and ')} fails, and the first failure is the one passed on`,
      async () => {
        const helpers = [];
        const steps = [];
        for (const i of [0, 1, 2]) {
          if (failing.includes(i)) {
            steps.push({ stop: async () => { throw new Error(`step ${i}`); } });
          } else {
            const helper = await stubbornHelper(`helper ${i}`);
            helpers.push(helper);
            steps.push({ stop: () => helper.stop({ graceMs }) });
          }
        }
        await assert.rejects(stopInTurn(...steps), { message: `step ${failing[0]}` });
        assert.deepEqual(helpers.map(({ child }) => child.pid).filter(isRunning), []);
      });
  }
});

test('a step given as nothing is skipped, not counted as a failure', async () => {
  const ran = [];
  await runSteps([null, () => ran.push(1), undefined, false, '', () => ran.push(2)]);
  assert.deepEqual(ran, [1, 2]);
});

describe('a start that fails', () => {
  const env = { ...process.env };
  after(() => {
    for (const name of ['ZUVAVIR_SIGNIN_VAULT_BINARY', 'PATH']) {
      if (env[name] === undefined) delete process.env[name];
      else process.env[name] = env[name];
    }
  });

  const vaults = [
    ['ends before it is ready', script('vault-ends', ['exit 3']), /ended with 3 before it was ready/],
    ['cannot be started', join(scratch, 'no-such-vault'), /ENOENT/],
  ];
  for (const [name, binary, failure] of vaults) {
    test(`fails when the vault ${name}`, async () => {
      process.env.ZUVAVIR_SIGNIN_VAULT_BINARY = binary;
      await assert.rejects(startSigninVault(), failure);
      assert.deepEqual(runningChildren(), []);
    });
  }

  test('halfway stops the vault and the display it had started', async () => {
    process.env.ZUVAVIR_SIGNIN_VAULT_BINARY = script('vault', ['echo http://127.0.0.1:9', `exec "${process.execPath}" -e "setInterval(() => {}, 1000)"`]);
    // Xvfb is found; WebKitWebDriver is not.
    const bin = mkdtempSync(join(scratch, 'bin-'));
    const xvfb = env.PATH.split(':').map((dir) => join(dir, 'Xvfb')).find(existsSync);
    symlinkSync(xvfb, join(bin, 'Xvfb'));
    process.env.PATH = bin;
    await assert.rejects(startProgramWithVault(), /WebKitWebDriver ended before it answered/);
    process.env.PATH = env.PATH;
    assert.deepEqual(runningChildren(), []);
  });
});

describe("the file's exit", () => {
  // How the file's process ends while a helper that ignores SIGTERM still runs.
  const endings = [
    ['it exits', 'process.exit(0);', { code: 0, signal: null }],
    ['it throws', 'throw new Error("a test left this");', { code: 1, signal: null }],
    ['it is sent SIGTERM', 'process.kill(process.pid, "SIGTERM");', { code: null, signal: 'SIGTERM' }],
  ];
  for (const [name, ending, outcome] of endings) {
    test(`kills what is still running when ${name}`, async () => {
      const { child: file } = spawnStoppable(process.execPath, ['--input-type=module', '-e', `
        import { spawnStoppable } from ${JSON.stringify(harness)};
        const { child } = spawnStoppable(process.execPath, ${JSON.stringify(stubborn())}, { stdio: 'ignore' });
        process.stdout.write(child.pid + '\\n');
        setTimeout(() => { ${ending} }, 200);
        setInterval(() => {}, 1000);`], { stdio: ['ignore', 'pipe', 'ignore'] });
      let printed = '';
      file.stdout.on('data', (chunk) => { printed += chunk; });
      const [code, signal] = await new Promise((resolve) => file.on('exit', (...ended) => resolve(ended)));
      assert.deepEqual({ code, signal }, outcome);
      const helper = Number(printed.trim());
      assert.ok(helper > 0, printed);
      await waitFor(() => !isRunning(helper), { what: 'the helper to have been killed' });
    });
  }
});
