// Test runs leave nothing in the temporary folder: every ctest entry runs
// under private-tmp.pl, whose folder goes however the command ends (with its
// exit status or signal passed through, and signals sent to it passed on),
// and the page harness removes what its browser made even when it had to
// kill the browser.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';

import { removeFolder, within } from './processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const launcher = path.join(here, 'private-tmp.pl');
const { ZUVAVIR_BUILD_DIR: buildDir, ZUVAVIR_CTEST: ctest, ZUVAVIR_TEST_TMP_DIR: runsDir } = process.env;
// Bounds for a hang: a signal the command never gets leaves it running.
const HANG_MS = 60000;
const PAGE_TEST_HANG_MS = 300000;

const scratch = mkdtempSync(path.join(tmpdir(), 'private-tmp-test-'));
after(() => removeFolder(scratch));

function fresh(name) {
  return mkdtempSync(path.join(scratch, `${name}-`));
}

// The entries ctest runs, as it reports them.
function ctestEntries() {
  assert.ok(buildDir && ctest && runsDir, 'ZUVAVIR_BUILD_DIR, ZUVAVIR_CTEST and ZUVAVIR_TEST_TMP_DIR are set');
  const listing = JSON.parse(execFileSync(ctest, ['--show-only=json-v1'], { cwd: buildDir, encoding: 'utf8' }));
  return listing.tests.map(({ name, command, properties = [] }) => {
    const property = (key) => properties.find((p) => p.name === key)?.value;
    return { name, command, environment: property('ENVIRONMENT') ?? [], cwd: property('WORKING_DIRECTORY') };
  });
}

// Starts a command in a process group of its own, so a hang is ended with
// all it started; `exited` resolves with how it ended and what it wrote,
// `firstLine` with the first line it wrote.
function start(command, args, { hangMs = HANG_MS, ...options } = {}) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const firstLine = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.slice(0, out.indexOf('\n')));
    });
    child.on('close', () => reject(new Error(`${command} ended before writing a line`)));
  });
  firstLine.catch(() => {});
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, out })));
  const bounded = within(exited, hangMs, `${command} ${args.join(' ')}`).catch((error) => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
    throw error;
  });
  return { child, firstLine, exited: bounded };
}

// The launcher on a shell script that writes into its TMPDIR and prints it.
function launch(parent, { setup = '', body = '' } = {}) {
  const script = `${setup}\nmkdir -p "\${TMPDIR:?}/made/here" && touch "$TMPDIR/made/here/file" && echo "$TMPDIR"\n${body}`;
  return start(launcher, [parent, '/bin/sh', '-c', script], { cwd: scratch });
}

test('every ctest entry runs under private-tmp.pl', () => {
  const entries = ctestEntries();
  assert.ok(entries.some((e) => e.name === 'testing_private_tmp'), 'this test is among the entries');
  const outside = entries.filter((e) => e.command?.[0] !== launcher || e.command[1] !== runsDir);
  assert.deepEqual(outside.map((e) => `${e.name}: ${e.command?.join(' ')}`), []);
});

describe('private-tmp.pl', () => {
  // A signal the command is to get is sent to the launcher once the
  // command has written its line.
  const cases = [
    { name: 'a run that passes', body: 'exit 0', code: 0 },
    { name: 'a run that fails, leaving an unreadable folder', body: 'chmod 0 "$TMPDIR/made"; exit 3', code: 3 },
    { name: 'a skipped run', body: 'exit 77', code: 77 },
    // A plain exit above 128 is no death by signal, nor the other way round.
    ...[130, 134, 143].map((code) => ({ name: `a run that exits ${code}`, body: `exit ${code}`, code })),
    ...['SIGINT', 'SIGABRT', 'SIGTERM', 'SIGUSR1'].map((signal) => ({
      name: `a command that ends by ${signal}`, body: `ulimit -c 0; kill -s ${signal.slice(3)} $$`, signal,
    })),
    // Each signal the launcher passes on reaches the command, which may
    // handle it; one it does not handle ends it (with no core file).
    ...['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGALRM'].flatMap((send) => [
      {
        name: `${send}, handled by the command`, setup: `trap "exit 5" ${send.slice(3)}`,
        body: 'while :; do sleep 0.1; done', send, code: 5,
      },
      { name: `${send}, not handled`, setup: 'ulimit -c 0', body: 'exec sleep 600', send, signal: send },
    ]),
  ];
  for (const { name, send, code = null, signal = null, ...script } of cases) {
    test(`${name}: its status comes through and its folder goes`, async () => {
      const parent = fresh('runs');
      const run = launch(parent, script);
      const own = await run.firstLine;
      assert.equal(path.dirname(own), parent);
      if (send) run.child.kill(send);
      const { code: gotCode, signal: gotSignal } = await run.exited;
      assert.deepEqual({ code: gotCode, signal: gotSignal }, { code, signal });
      assert.deepEqual(readdirSync(parent), []);
    });
  }

  test('two runs at once each get a folder of their own, and remove only theirs', async () => {
    const parent = fresh('runs');
    const first = launch(parent, { body: 'exec sleep 600' });
    const firstDir = await first.firstLine;
    const second = await launch(parent, { body: 'exit 0' }).exited;
    const secondDir = second.out.trim();
    assert.notEqual(secondDir, firstDir);
    assert.ok(existsSync(path.join(firstDir, 'made/here/file')), 'the first run still has its folder');
    first.child.kill('SIGTERM');
    await first.exited;
    assert.deepEqual(readdirSync(parent), []);
  });
});

// Run without the launcher, so only what the harness itself removes is gone.
// Its tests kill a browser that does not close, whose folders only the
// browser would have removed. The watched folder lies where the launcher's
// would: a socket path in one deeper is too long for Chromium.
test('a page-test file leaves nothing in its temporary folder', async (t) => {
  const entry = ctestEntries().find((e) => e.name === 'web_stopping');
  assert.ok(entry, 'ctest has an entry web_stopping');
  const command = entry.command[0] === launcher ? entry.command.slice(2) : entry.command;
  // The runner's own report differs between Node.js versions and between a
  // terminal and a pipe; the TAP one, named here, says how many tests passed.
  assert.ok(command.includes('--test') && !command.some((a) => a.startsWith('--test-reporter')), command.join(' '));
  const reported = [command[0], '--test-reporter=tap', ...command.slice(1)];
  const watched = mkdtempSync(path.join(runsDir, 'watched-'));
  t.after(() => removeFolder(watched));
  const environment = Object.fromEntries(entry.environment.map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  // Without this file's test context, which would make the inner runner skip its file.
  const { NODE_TEST_CONTEXT, ...outer } = process.env;
  const run = start(reported[0], reported.slice(1), {
    cwd: entry.cwd, env: { ...outer, ...environment, TMPDIR: watched }, hangMs: PAGE_TEST_HANG_MS,
  });
  const { code, signal, out } = await run.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, out);
  assert.match(out, /^# pass [1-9]/m, 'the file ran its tests');
  assert.deepEqual(readdirSync(watched), []);
});
