// Where the web processes' extension comes from: the folder beside the
// program, found however the program was started (through a link, as from
// /usr/bin, or through the dynamic loader by hand), checked at start with
// every folder above it, and held: a start under a folder others may write
// is refused with the reason, and a folder put in place of the checked one
// after the start is never loaded, not by a web process started later either.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, closeSync, copyFileSync, linkSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync,
  realpathSync, renameSync, symlinkSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  WAIT_MS, cleanEnv, pageIsDrawn, programBinary, removeFolder, runSteps, spawnStoppable, startXvfb, waitFor,
  webProcessOf,
} from './harness.mjs';

const extensionFolder = 'zuvavir-admin-page';
const extensionFile = 'libzuvavir-admin-page.so';

let xvfb;
let work;
const running = [];

before(async () => {
  xvfb = await startXvfb();
  work = realpathSync(mkdtempSync(join(tmpdir(), 'zuvavir-extension-')));
});

after(() => runSteps([...running.map((program) => () => program.stop()), () => xvfb?.stop(),
  () => work && removeFolder(work)]));

// The program and its extension's folder put into `folder`, made as the
// build makes them; the program's path there. The program is linked where it
// may be (it is tens of megabytes), the extension copied.
function placeProgram(folder) {
  mkdirSync(join(folder, extensionFolder), { recursive: true });
  try {
    linkSync(programBinary, join(folder, 'zuvavir-admin'));
  } catch {
    copyFileSync(programBinary, join(folder, 'zuvavir-admin'));
  }
  copyFileSync(join(dirname(programBinary), extensionFolder, extensionFile), join(folder, extensionFolder, extensionFile));
  for (const made of [folder, join(folder, extensionFolder)]) chmodSync(made, 0o755);
  return join(folder, 'zuvavir-admin');
}

// The dynamic loader the program names (its PT_INTERP), read from its headers.
function interpreterOf(file) {
  const fd = openSync(file, 'r');
  try {
    const read = (offset, size) => {
      const bytes = Buffer.alloc(size);
      readSync(fd, bytes, 0, size, offset);
      return bytes;
    };
    const header = read(0, 64);
    const [tableAt, entrySize, entries] = [header.readBigUInt64LE(0x20), header.readUInt16LE(0x36),
      header.readUInt16LE(0x38)];
    for (let i = 0; i < entries; i += 1) {
      const entry = read(Number(tableAt) + i * entrySize, entrySize);
      if (entry.readUInt32LE(0) !== 3) continue; // PT_INTERP
      return read(Number(entry.readBigUInt64LE(8)), Number(entry.readBigUInt64LE(32))).toString().replace(/\0.*$/s, '');
    }
    return null;
  } finally {
    closeSync(fd);
  }
}

function mappedFiles(pid) {
  return [...new Set(readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
    .map((line) => line.split(/\s+/).slice(5).join(' ')).filter((name) => name.startsWith('/')))];
}

// Starts `command` as the program with a home of its own; resolves once its
// web process has loaded the extension and the page is drawn: { program,
// web (its pid), stderr() }.
async function startShown(command) {
  const home = mkdtempSync(join(work, 'home-'));
  let stderr = '';
  const program = spawnStoppable(command[0], command.slice(1), {
    env: cleanEnv({ DISPLAY: xvfb.display, HOME: home }),
    stdio: ['ignore', 'ignore', 'pipe'],
  }, 'the program');
  running.push(program);
  program.child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = () => program.child.exitCode !== null || program.child.signalCode !== null;
  const web = await waitFor(() => {
    if (exited()) throw new Error(`the program ended with ${program.child.exitCode}: ${stderr}`);
    const pid = webProcessOf(program.child.pid);
    return pid && mappedFiles(pid).some((name) => name.endsWith(`/${extensionFile}`)) ? pid : null;
  }, { what: 'a web process with the extension loaded' });
  // The engine ends the program when a web process ends before it has fully
  // started: the page is drawn first.
  await waitFor(() => {
    if (exited()) throw new Error(`the program ended with ${program.child.exitCode}: ${stderr}`);
    return pageIsDrawn(xvfb.display);
  }, { interval: 250, what: 'the page to be drawn' });
  return { program, web, stderr: () => stderr };
}

describe('the folder is found beside the program however it was started', () => {
  const built = join(dirname(realpathSync(programBinary)), extensionFolder, extensionFile);
  const loader = interpreterOf(programBinary);
  const launches = [
    ['directly', () => [programBinary]],
    ['through a link to it', () => {
      mkdirSync(join(work, 'bin'), { recursive: true });
      symlinkSync(programBinary, join(work, 'bin', 'zuvavir-admin'));
      return [join(work, 'bin', 'zuvavir-admin')];
    }],
    ['through the dynamic loader, named by --argv0', () => [loader, '--argv0', 'zuvavir-admin', programBinary]],
  ];
  for (const [how, command] of launches) {
    test(`${how}: the window opens and its web process loads the built extension`,
      { skip: !loader && 'the program names no dynamic loader' }, async () => {
        const shown = await startShown(command());
        assert.ok(mappedFiles(shown.web).includes(built), mappedFiles(shown.web).join('\n'));
        // The name the process table shows, whatever file was started.
        assert.equal(readFileSync(`/proc/${shown.program.child.pid}/comm`, 'utf8'), 'zuvavir-admin\n');
        assert.equal(shown.stderr(), '');
        await shown.program.stop();
      });
  }
});

test('a start under a folder that other users may write is refused, saying what to do', () => {
  const shared = join(work, 'shared');
  mkdirSync(shared);
  chmodSync(shared, 0o777);
  const program = placeProgram(join(shared, 'app'));
  const result = spawnSync(program, [], {
    env: cleanEnv({ DISPLAY: xvfb.display, HOME: mkdtempSync(join(work, 'home-')) }),
    encoding: 'utf8',
    timeout: WAIT_MS,
  });
  assert.equal(result.status, 101);
  assert.equal(result.stderr, 'error while running Zuvavir Admin: the web process extension cannot be loaded: '
    + `${shared} may be written by other users, so they could swap in a library of their own; make it writable by `
    + `its owner only (chmod g-w,o-w ${shared}) or install the console's package\n`);
});

// The user (or root) can always swap the folder; that this holds against
// another user is the check of the folders above. What a web process loads
// once the path leads elsewhere shows which folder it came from.
test('a folder put in place of the checked one after the start is never loaded', async () => {
  const folder = join(work, 'swap');
  mkdirSync(folder);
  chmodSync(folder, 0o755);
  const app = join(folder, 'app');
  const shown = await startShown([placeProgram(app)]);

  const away = join(folder, 'away');
  renameSync(app, away);
  mkdirSync(join(app, extensionFolder), { recursive: true });
  copyFileSync(join(away, extensionFolder, extensionFile), join(app, extensionFolder, extensionFile));
  copyFileSync(join(away, extensionFolder, extensionFile), join(app, extensionFolder, 'libintruder.so'));

  process.kill(shown.web, 'SIGKILL');
  const replacement = await waitFor(() => {
    const pid = webProcessOf(shown.program.child.pid);
    return pid && pid !== shown.web && mappedFiles(pid).some((name) => name.endsWith('.so') && name.includes(folder))
      ? pid : null;
  }, { what: 'a new web process with an extension loaded' });
  const fromFolder = mappedFiles(replacement).filter((name) => name.startsWith(`${folder}/`));
  assert.deepEqual(fromFolder, [join(away, extensionFolder, extensionFile)]);
  assert.equal(shown.program.child.exitCode, null, 'the console runs on');
});
