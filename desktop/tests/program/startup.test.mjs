// The program started on its own, its web process held stopped the moment it
// appears: what the window shows before the page can paint, how the web
// process was told to render, the name the process table shows and which of
// the engine's processes got the extension's folder; and the answers to
// --help and --version, which need no display.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  WAIT_MS, captureWindow, cleanEnv, extensionFolderDescriptors, isViewable, networkProcessOf, pageIsDrawn,
  programBinary, removeFolder, runSteps, spawnStoppable, startXvfb, topWindows, waitFor, webProcessOf,
} from './harness.mjs';

const themeBackground = [0x0d, 0x0f, 0x14];
const hasRenderNode = existsSync('/dev/dri') && readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));

let xvfb;
const launched = [];

before(async () => {
  xvfb = await startXvfb();
});

// The programs' web processes write into their homes until they have ended.
after(() => runSteps([
  ...launched.map(({ stop, web, home }) => async () => {
    try {
      if (web) process.kill(web, 'SIGCONT');
    } catch {
      // ended with the program
    }
    await runSteps([stop, () => removeFolder(home)]);
  }),
  () => xvfb?.stop(),
]));

// Starts the program and stops its web process before that can load the page.
async function launchHeld(extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zuvavir-startup-'));
  const { child: program, stop } = spawnStoppable(programBinary, [], {
    env: cleanEnv({ DISPLAY: xvfb.display, HOME: home, ...extraEnv }),
    stdio: 'ignore',
  }, 'the program');
  const entry = { program, stop, home, web: null };
  launched.push(entry);
  entry.web = await waitFor(() => webProcessOf(program.pid), { interval: 1, what: 'the web process' });
  process.kill(entry.web, 'SIGSTOP');
  return entry;
}

function environOf(pid) {
  return Object.fromEntries(readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
}

// Sampled pixels of a captured frame that fail `ok`.
function pixelsOff(frame, ok) {
  const off = [];
  for (let y = 0; y < frame.height; y += Math.floor(frame.height / 9)) {
    for (let x = 0; x < frame.width; x += Math.floor(frame.width / 9)) {
      const rgb = frame.rgb(x, y);
      if (!ok(rgb)) off.push(`${x},${y}: ${rgb}`);
    }
  }
  return off;
}

const isTheme = (rgb) => rgb.every((c, i) => Math.abs(c - themeBackground[i]) <= 2);
// Before GTK's first draw the X server shows the window unpainted, in black:
// dark as well, and never the toolkit's light grey.
const isDark = (rgb) => rgb.every((c) => c <= 0x20);

test('the window shows the theme background before the page paints', async () => {
  await launchHeld();
  const window = await waitFor(() => topWindows(xvfb.display).find((w) => isViewable(xvfb.display, w.id)),
    { interval: 5, what: 'the window to map' });
  assert.deepEqual(pixelsOff(captureWindow(xvfb.display, window.id), isDark), [], 'the first frame is dark throughout');
  // With the page still held back, what GTK draws is the theme's background.
  const drawn = await waitFor(() => {
    const off = pixelsOff(captureWindow(xvfb.display, window.id), isTheme);
    return off.length === 0 ? true : null;
  }, { interval: 50, what: 'the window drawn in the theme background' }).catch(() =>
    pixelsOff(captureWindow(xvfb.display, window.id), isTheme));
  assert.equal(drawn, true, `the drawn window is the theme background throughout: ${drawn}`);
});

test('without a GPU the web process paints on the CPU without compositing, keeping what the user set',
  { skip: hasRenderNode && 'this machine has a render node' }, async () => {
    const chosen = environOf((await launchHeld()).web);
    assert.equal(chosen.WEBKIT_SKIA_ENABLE_CPU_RENDERING, '1');
    assert.equal(chosen.WEBKIT_DISABLE_COMPOSITING_MODE, '1');
    const kept = environOf((await launchHeld({ WEBKIT_DISABLE_COMPOSITING_MODE: '0' })).web);
    assert.equal(kept.WEBKIT_DISABLE_COMPOSITING_MODE, '0');
    assert.equal(kept.WEBKIT_SKIA_ENABLE_CPU_RENDERING, '1');
  });

test('--help and --version answer on standard output at once, with no display and nothing written', async () => {
  const home = mkdtempSync(join(tmpdir(), 'zuvavir-startup-'));
  try {
    const answers = [
      ['--help', /^Usage: zuvavir-admin \[--automation\]\n(.*\n)*  --help +.*\n  --version +.*\n/],
      ['--version', /^zuvavir-admin \(Zuvavir Admin\) \d+\.\d+\.\d+\n$/],
      ['--automation --version --help', /^zuvavir-admin \(Zuvavir Admin\)/],
    ];
    for (const [line, answer] of answers) {
      // cleanEnv leaves no display to open.
      const result = spawnSync(programBinary, line.split(' '), { env: cleanEnv({ HOME: home }), encoding: 'utf8',
        timeout: WAIT_MS });
      assert.equal(result.status, 0, `${line}: ${result.stderr}`);
      assert.match(result.stdout, answer, line);
      assert.equal(result.stderr, '', line);
    }
    assert.deepEqual(readdirSync(home), []);
  } finally {
    await removeFolder(home);
  }
});

test('the process table names the program after itself', async () => {
  const { program } = await launchHeld();
  assert.equal(readFileSync(`/proc/${program.pid}/comm`, 'utf8'), 'zuvavir-admin\n');
});

// The network process loads no extension, so it has no use for the folder:
// not the first, nor one the engine starts again after it ended.
test('the web process holds the extension\'s folder open, the network process does not', async () => {
  const own = await startXvfb();
  const home = mkdtempSync(join(tmpdir(), 'zuvavir-startup-'));
  const { child: program, stop } = spawnStoppable(programBinary, [], {
    env: cleanEnv({ DISPLAY: own.display, HOME: home }),
    stdio: 'ignore',
  }, 'the program');
  try {
    const processes = () => [networkProcessOf(program.pid), webProcessOf(program.pid)];
    const [network, web] = await waitFor(() => processes().every(Boolean) && processes(), { what: 'the processes' });
    assert.equal(extensionFolderDescriptors(web).length, 1, 'the web process has the folder');
    assert.deepEqual(extensionFolderDescriptors(network), [], 'the network process has none of it');

    // A helper process is ended only once its page is drawn: the engine ends
    // the program when one ends before it has read its pid (see harness.mjs).
    await waitFor(() => pageIsDrawn(own.display), { interval: 250, what: 'the page to be drawn' });
    process.kill(network, 'SIGKILL');
    // The engine starts another once the page's process reconnects.
    const again = await waitFor(() => {
      const now = networkProcessOf(program.pid);
      return now !== network && now;
    }, { what: 'a network process started again' });
    process.kill(web, 'SIGKILL');
    const fresh = await waitFor(() => {
      const now = webProcessOf(program.pid);
      return now !== web && now;
    }, { what: 'a web process started again' });
    assert.equal(networkProcessOf(program.pid), again, 'the network process ran on');
    assert.equal(extensionFolderDescriptors(fresh).length, 1, 'the new web process has the folder');
    assert.deepEqual(extensionFolderDescriptors(again), [], 'the new network process has none of it');
  } finally {
    await runSteps([stop, () => own.stop(), () => removeFolder(home)]);
  }
});
