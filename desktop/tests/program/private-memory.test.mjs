// The program's processes keep their memory to themselves: started with the
// highest core-file limit this run may give, the program, its web process
// and its network process run with none; an aborted web process and an
// aborted program leave no core file; and a process of the same user cannot
// open the program's memory. Run as root, the program and the readers are
// started without the right to trace, so root is a user like any other.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  captureWindow, childProcesses, cleanEnv, isViewable, programBinary, removeFolder, runSteps, spawnStoppable,
  startXvfb, topWindows, waitFor,
} from './harness.mjs';

const themeBackground = [0x0d, 0x0f, 0x14];
const asRoot = process.getuid?.() === 0;
const withoutTracing = asRoot ? ['setpriv', '--bounding-set=-sys_ptrace', '--inh-caps=-sys_ptrace', '--'] : [];

// Where the kernel writes a core: in the process's folder unless the pattern
// names another folder or a program.
const corePattern = readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
const coresInFolder = !corePattern.startsWith('|') && !corePattern.includes('/');

let xvfb;
let work;
let program;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'zuvavir-private-memory-'));
  mkdirSync(join(work, 'home'));
  mkdirSync(join(work, 'cwd'));
  xvfb = await startXvfb();
  program = spawnStoppable('/bin/sh', ['-c', 'ulimit -S -c "$(ulimit -H -c)" && exec "$@"', 'sh',
    ...withoutTracing, programBinary], {
    cwd: join(work, 'cwd'),
    env: cleanEnv({ DISPLAY: xvfb.display, HOME: join(work, 'home') }),
    stdio: 'ignore',
  }, 'the program');

  await waitFor(() => named('WebKitWebProcess').length > 0 && named('WebKitNetworkProcess').length > 0,
    { what: 'the web and network processes' });
  // The engine takes a web process that ends before it has fully started for
  // a failure of its own and ends the program: the page is drawn first.
  await waitFor(() => {
    const window = topWindows(xvfb.display).find((w) => isViewable(xvfb.display, w.id));
    const frame = window && captureWindow(xvfb.display, window.id);
    if (!frame) return false;
    for (let y = 0; y < frame.height; y += 10) {
      for (let x = 0; x < frame.width; x += 10) {
        if (frame.rgb(x, y).some((c, i) => Math.abs(c - themeBackground[i]) > 24)) return true;
      }
    }
    return false;
  }, { interval: 250, what: 'the page to be drawn' });
});

after(() => runSteps([() => program?.stop(), () => xvfb?.stop(), () => work && removeFolder(work)]));

function named(name) {
  return childProcesses(program.child.pid).filter((child) => child.name === name).map((child) => child.pid);
}

// The soft core-file limit of a process, as /proc writes it.
function coreLimitOf(pid) {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max core file size'));
  return line.slice('Max core file size'.length).trim().split(/\s+/)[0];
}

// Whether a process of the same user that may not trace could open the memory of `pid`.
function sameUserOpens(pid) {
  const reader = [...withoutTracing, '/bin/sh', '-c', 'exec 3< "/proc/$1/mem"', 'sh', String(pid)];
  const result = spawnSync(reader[0], reader.slice(1), { encoding: 'utf8' });
  return { opened: result.status === 0, said: result.stderr.trim() };
}

function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3));
  } catch {
    return true;
  }
}

const cores = () => readdirSync(join(work, 'cwd'));

test('the run gives the program a core-file limit above 0', () => {
  assert.notEqual(spawnSync('/bin/sh', ['-c', 'ulimit -H -c'], { encoding: 'utf8' }).stdout.trim(), '0',
    'this run may give no process a core-file limit, so nothing here could show one');
});

test('the program, its web process and its network process run with a core-file limit of 0', () => {
  const processes = [program.child.pid, ...named('WebKitWebProcess'), ...named('WebKitNetworkProcess')];
  assert.deepEqual(processes.map(coreLimitOf), processes.map(() => '0'));
});

test('a process of the same user cannot open the program\'s memory', (t) => {
  const [web] = named('WebKitWebProcess');
  const control = sameUserOpens(web);
  if (!control.opened) {
    t.skip(`here a process of the user may open no other's memory at all: ${control.said}`);
    return;
  }
  const console = sameUserOpens(program.child.pid);
  assert.equal(console.opened, false, 'it opened');
  assert.match(console.said, /Permission denied/);
});

describe('aborted', { skip: !coresInFolder && `cores go to ${corePattern}, not to the process's folder` }, () => {
  test('a web process leaves no core file, and the page comes back', async () => {
    const [web] = named('WebKitWebProcess');
    process.kill(web, 'SIGABRT');
    await waitFor(() => ended(web), { what: 'the web process to end' });
    await waitFor(() => named('WebKitWebProcess').some((pid) => pid !== web), { what: 'a new web process' });
    assert.deepEqual(cores(), []);
  });

  test('the program leaves no core file', async () => {
    const exited = new Promise((resolve) => program.child.once('exit', (code, signal) => resolve(signal)));
    process.kill(program.child.pid, 'SIGABRT');
    assert.equal(await exited, 'SIGABRT');
    assert.deepEqual(cores(), []);
  });
});
