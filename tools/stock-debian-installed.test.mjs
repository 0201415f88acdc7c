// The installed console in a stock Debian root, seen and driven from this
// machine (tools/stock-debian-check.sh --package runs it): the root shares
// this machine's loopback and its X server's abstract socket, so the program
// in the root opens its window on a display started here and signs in to a
// demo vault started here from the build.
//
//   ZUVAVIR_STOCK_ROOT           the root
//   ZUVAVIR_ADMIN_BINARY         in the root: starts /usr/bin/zuvavir-admin as its plain user
//   ZUVAVIR_FAKE_VAULT_BINARY    here: the build's demo vault
//   TMPDIR                       a folder that lies at the same path in the root
//
// "the window" needs nothing in the root but the package; "sign in" needs
// WebKitWebDriver there too.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { inflateSync } from 'node:zlib';

import {
  isViewable, programBinary, runSteps, signInToConsole, spawnStoppable, startDemoVault, startProgram, startXvfb,
  topWindows, waitFor,
} from '../desktop/tests/program/harness.mjs';

const root = process.env.ZUVAVIR_STOCK_ROOT;
const appId = 'com.corvix.zuvavir-admin';
const launcher = ['chroot', root];

const started = [];
after(() => runSteps(started.reverse().map((item) => () => item.stop())));

let display;
async function sharedDisplay() {
  if (!display) {
    const xvfb = await startXvfb();
    started.push(xvfb);
    display = xvfb.display;
  }
  return display;
}

// A window's 32-bit property as numbers (xprop would draw an icon as a picture).
function cardinals(windowId, property) {
  const text = execFileSync('xprop', ['-id', windowId, '-notype', '-f', property, '32c', ' = $0+\n', property],
    { env: { ...process.env, DISPLAY: display } }).toString();
  return text.split('=')[1].split(',').map((word) => Number(word.trim()));
}

// A key's value in the installed desktop entry.
function desktopEntry(key) {
  const entry = readFileSync(join(root, `usr/share/applications/${appId}.desktop`), 'utf8');
  return new RegExp(`^${key}=(.*)$`, 'm').exec(entry)?.[1];
}

// An 8-bit RGBA PNG file's pixels, rows from the top left, 4 bytes a pixel.
function pngPixels(file) {
  const png = readFileSync(file);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  assert.deepEqual([png[24], png[25], png[28]], [8, 6, 0], `${file} is not 8-bit RGBA without interlace`);
  const chunks = [];
  for (let at = 8; at < png.length; at += 12 + png.readUInt32BE(at)) {
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + png.readUInt32BE(at)));
  }
  const rows = inflateSync(Buffer.concat(chunks));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = rows[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const raw = rows[y * (stride + 1) + 1 + x];
      const left = x >= 4 ? out[y * stride + x - 4] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      const estimate = left + up - corner;
      const [pl, pu, pc] = [Math.abs(estimate - left), Math.abs(estimate - up), Math.abs(estimate - corner)];
      const paeth = pl <= pu && pl <= pc ? left : pu <= pc ? up : corner;
      const predicted = [0, left, up, (left + up) >> 1, paeth][filter];
      out[y * stride + x] = (raw + predicted) & 0xff;
    }
  }
  return { width, height, rgba: out };
}

test('the window', async () => {
  const shown = await sharedDisplay();
  const program = spawnStoppable('chroot', [root, programBinary], {
    env: { PATH: '/usr/sbin:/usr/bin:/sbin:/bin', DISPLAY: shown, LANG: 'C.UTF-8' },
    stdio: ['ignore', 'inherit', 'inherit'],
  }, 'the installed program');
  started.push(program);
  const [window] = await waitFor(() => {
    if (program.child.exitCode !== null) throw new Error(`the program ended with ${program.child.exitCode}`);
    const windows = topWindows(shown).filter((w) => isViewable(shown, w.id));
    return windows.length > 0 && windows;
  }, { what: 'the window "Zuvavir Admin"' });
  assert.equal(window.title, 'Zuvavir Admin');

  // The desktop shows the window under the menu entry whose window class it has.
  const wmClass = /= "([^"]*)", "([^"]*)"/.exec(execFileSync('xprop', ['-id', window.id, 'WM_CLASS'],
    { env: { ...process.env, DISPLAY: shown } }).toString())?.slice(1);
  assert.ok(wmClass?.includes(desktopEntry('StartupWMClass')),
    `WM_CLASS ${JSON.stringify(wmClass)}, desktop entry's StartupWMClass ${desktopEntry('StartupWMClass')}`);

  // Its icon is the installed theme's 32 x 32 picture (ARGB words, not premultiplied).
  assert.equal(desktopEntry('Icon'), appId);
  const words = cardinals(window.id, '_NET_WM_ICON');
  const theme = pngPixels(join(root, `usr/share/icons/hicolor/32x32/apps/${appId}.png`));
  assert.deepEqual(words.slice(0, 2), [theme.width, theme.height], 'the window icon\'s size');
  const icon = Buffer.alloc(theme.rgba.length);
  words.slice(2, 2 + theme.width * theme.height).forEach((argb, i) => {
    icon.writeUInt32BE(((argb << 8) | (argb >>> 24)) >>> 0, i * 4);
  });
  assert.ok(icon.equals(theme.rgba), 'the window icon is not the installed 32 x 32 icon');
  await program.stop();
});

test('sign in', async () => {
  const vault = await startDemoVault();
  started.push(vault);
  const app = await startProgram(await sharedDisplay(), { launcher });
  started.push(app);
  await signInToConsole(app, vault);
  const email = await app.execute('return document.querySelector(\'.whoami .mono\')?.textContent ?? \'\';');
  assert.equal(email, vault.email);
  const status = await app.executeAsync('return await window.__ZUVAVIR__.invoke(\'admin_status\', {});');
  assert.equal(status.value.signedIn, true);
  console.log(`signed in as ${email} to ${vault.url}; the program's standard error: ${JSON.stringify(app.stderr())}`);
  await app.stop();
});
