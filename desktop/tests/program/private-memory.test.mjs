// The program's processes keep their memory to themselves: started with the
// highest core-file limit this run may give, the program, its web process
// and its network process run with none; an aborted web process and an
// aborted program leave no core file; and a process of the same user can
// neither open the memory of the program and of its web processes nor
// attach to them: the first, the fresh page's after sign-out and the one
// that replaces a killed one. Run as root, the program and the readers are
// started without the right to trace, so root is a user like any other.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  childProcesses, cleanEnv, pageIsDrawn, programBinary, removeFolder, runSteps, signIn, signOutByClick,
  spawnStoppable, startProgram, startSigninVault, startXvfb, stopInTurn, vaultSettled, waitFor, webProcessOf,
} from './harness.mjs';
import { scanMemory } from './memory_scan.mjs';

const asRoot = process.getuid?.() === 0;
const withoutTracing = asRoot ? ['setpriv', '--bounding-set=-sys_ptrace', '--inh-caps=-sys_ptrace', '--'] : [];

// Where the kernel writes a core: in the process's folder unless the pattern
// names another folder or a program.
const corePattern = readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
const coresInFolder = !corePattern.startsWith('|') && !corePattern.includes('/');

const signinVaultBinary = process.env.ZUVAVIR_SIGNIN_VAULT_BINARY;

let xvfb;
let work;
let program;
// A process of the user that anyone of the user may read, and why this run
// may read none (null when it may).
let readable;
let readerRefusal = null;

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
  await waitFor(() => pageIsDrawn(xvfb.display), { interval: 250, what: 'the page to be drawn' });

  const sleeper = [...withoutTracing, 'sleep', '600'];
  readable = spawnStoppable(sleeper[0], sleeper.slice(1), { stdio: 'ignore' }, 'a readable process');
  await waitFor(() => readFileSync(`/proc/${readable.child.pid}/cmdline`, 'utf8').startsWith('sleep'),
    { what: 'the readable process' });
  const control = sameUserReads(readable.child.pid);
  if (!control.opened || !control.attached) {
    readerRefusal = `here a process of the user may not read another's memory at all: ${control.said}`;
  }
});

after(() => runSteps([() => readable?.stop(), () => program?.stop(), () => xvfb?.stop(),
  () => work && removeFolder(work)]));

function named(name) {
  return childProcesses(program.child.pid).filter((child) => child.name === name).map((child) => child.pid);
}

// The soft core-file limit of a process, as /proc writes it.
function coreLimitOf(pid) {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max core file size'));
  return line.slice('Max core file size'.length).trim().split(/\s+/)[0];
}

// Whether a process of the same user that may not trace could open the
// memory of `pid` and attach to it.
function sameUserReads(pid) {
  const scan = scanMemory(pid, [], { launcher: withoutTracing });
  return { opened: scan.error === '', attached: scan.traced, said: scan.error };
}

// Each of `processes` ([what, pid]) refuses such a reader.
function assertUnreadable(t, processes) {
  if (readerRefusal) {
    t.skip(readerRefusal);
    return;
  }
  for (const [what, pid] of processes) {
    assert.ok(pid, `${what} runs`);
    const reader = sameUserReads(pid);
    assert.deepEqual({ what, opened: reader.opened, attached: reader.attached },
      { what, opened: false, attached: false });
    assert.match(reader.said, /Permission denied/, what);
  }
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

test('a process of the same user can neither read the program nor its web process', (t) => {
  assertUnreadable(t, [['the program', program.child.pid], ['its web process', named('WebKitWebProcess')[0]]]);
});

// The network process is left out: the engine runs no code of the console's
// there, and it was measured to hold none of the page's secrets.
describe('signed in', { skip: !signinVaultBinary && 'no sign-in vault was built' }, () => {
  let vault;
  let app;

  before(async () => {
    vault = await startSigninVault();
    app = await startProgram(xvfb.display, { launcher: withoutTracing });
    await signIn(app, vault);
    await app.waitForElement('.whoami button:not([disabled])');
  });

  after(() => stopInTurn(app, vault));

  test('the fresh page\'s web process after sign-out cannot be read', async (t) => {
    const before = webProcessOf(app.programPid());
    await signOutByClick(app);
    const fresh = webProcessOf(app.programPid());
    assert.notEqual(fresh, before);
    assertUnreadable(t, [['the fresh page\'s web process', fresh]]);
  });

  // The driver loses its session with the killed page: that the page came
  // back is seen in the vault's requests, which only a signed-in page makes.
  test('the web process that replaces a killed one cannot be read', async (t) => {
    // The fresh page offers the last server again.
    await app.waitForElement('.signin-card');
    await app.onElement('input[placeholder="vault.example.com"]',
      (element) => app.call('POST', `/element/${element}/clear`, {}));
    await signIn(app, vault);
    const asked = await vaultSettled(vault);
    const killed = webProcessOf(app.programPid());
    process.kill(killed, 'SIGKILL');
    await waitFor(() => vault.requests.slice(asked).some((r) => r.startsWith('GET ')),
      { what: 'the page to load again' });
    const replacement = webProcessOf(app.programPid());
    assert.notEqual(replacement, killed);
    assertUnreadable(t, [['the web process that replaced a killed one', replacement]]);
  });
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
