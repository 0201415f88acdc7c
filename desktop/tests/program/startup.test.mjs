// The program started on its own, its web process held stopped the moment it
// appears: what the window shows before the page can paint, and how the web
// process was told to render.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  captureWindow, cleanEnv, isViewable, programBinary, removeFolder, runSteps, spawnStoppable, startXvfb, topWindows,
  waitFor, webProcessOf,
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
