// The real window under Xvfb: size and title, asset serving and the
// content-security policy as WebKit enforces them, the keyed bridge, the
// navigation lock, and the exit codes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  WAIT_MS, cleanEnv, programBinary, startProgram, startXvfb, stopInTurn, topWindows, waitFor,
} from './harness.mjs';

test('without a display the program exits 101 with the shell error', () => {
  const result = spawnSync(programBinary, [], { env: cleanEnv(), encoding: 'utf8', timeout: WAIT_MS });
  assert.equal(result.status, 101);
  assert.match(result.stderr, /^error while running Zuvavir Admin: .+\n$/);
});

describe('the window', () => {
  let xvfb;
  let app;

  before(async () => {
    xvfb = await startXvfb();
    app = await startProgram(xvfb.display);
    await app.waitForElement('.signin-card');
  });

  after(() => stopInTurn(app, xvfb));

  test('opens as "Zuvavir Admin" at 1450 x 820 and keeps its minimum size', async () => {
    assert.deepEqual(topWindows(xvfb.display).map(({ width, height }) => [width, height]), [[1450, 820]]);
    assert.equal(await app.call('GET', '/title'), 'Zuvavir Admin');
    await app.call('POST', '/window/rect', { width: 700, height: 400 });
    await sleep(300);
    const [shrunk] = topWindows(xvfb.display);
    assert.ok(shrunk.width >= 1100 && shrunk.height >= 600, `${shrunk.width}x${shrunk.height}`);
    await app.call('POST', '/window/rect', { width: 1450, height: 820 });
    await waitFor(async () => (await app.execute('return window.innerWidth;')) === 1450, { what: 'resize' });
  });

  test('the sign-in screen renders with its fonts and the amber backdrop', async () => {
    const fonts = await app.executeAsync(`
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family);`);
    assert.ok(fonts.value.some((f) => /Bricolage Grotesque/.test(f)), JSON.stringify(fonts));
    // The previous test resized the window; the backdrop redraws a moment
    // after a resize, so look until a drawn frame is there.
    let amber;
    await waitFor(async () => {
      amber = await app.execute(`
      const canvas = document.querySelector('canvas');
      if (!canvas) return 'no canvas';
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let warm = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] > 0 && data[i] > data[i + 2] + 40 && data[i + 1] > data[i + 2]) warm++;
      }
      return warm;`);
      return typeof amber === 'number' && amber > 0;
    }, { what: 'amber pixels on the backdrop' }).catch(() => {});
    assert.ok(typeof amber === 'number' && amber > 0, `amber pixels: ${amber}`);
    const png = await app.screenshot('signin.png');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  });

  test('every load of index.html carries a fresh nonce, the same in the style tag and the header', async () => {
    const loads = await app.executeAsync(`
      const out = [];
      for (let i = 0; i < 2; i++) {
        const response = await fetch('/index.html');
        out.push({ policy: response.headers.get('content-security-policy'), html: await response.text() });
      }
      return { out, own: document.querySelector('style').nonce };`);
    const nonces = loads.value.out.map(({ policy, html }) => {
      const inBody = html.match(/<style nonce="(\d+)">/)[1];
      const style = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('style-src '));
      assert.equal(style, `style-src 'self' 'unsafe-inline' 'nonce-${inBody}'`);
      const script = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src '));
      assert.match(script, /^script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
      assert.ok(!html.includes('__ZUVAVIR_'), 'no placeholder left');
      return inBody;
    });
    assert.notEqual(nonces[0], nonces[1]);
    assert.match(loads.value.own, /^\d+$/);
    assert.ok(!nonces.includes(loads.value.own));
  });

  test('an inline style without the nonce is refused, one with it applies', async () => {
    const result = await app.executeAsync(`
      const probe = document.createElement('div');
      probe.id = 'csp-probe';
      document.body.append(probe);
      const add = (css, nonce) => {
        const s = document.createElement('style');
        if (nonce) s.setAttribute('nonce', nonce);
        s.textContent = css;
        document.head.append(s);
      };
      add('#csp-probe { color: rgb(1, 2, 3); }');
      const attributed = document.createElement('span');
      attributed.setAttribute('style', 'color: rgb(4, 5, 6)');
      document.body.append(attributed);
      await new Promise((r) => setTimeout(r, 100));
      const refused = getComputedStyle(probe).color;
      const attribute = getComputedStyle(attributed).color;
      add('#csp-probe { color: rgb(7, 8, 9); }', document.querySelector('style').nonce);
      await new Promise((r) => setTimeout(r, 100));
      return { refused, attribute, admitted: getComputedStyle(probe).color };`);
    assert.notEqual(result.value.refused, 'rgb(1, 2, 3)');
    assert.notEqual(result.value.attribute, 'rgb(4, 5, 6)');
    assert.equal(result.value.admitted, 'rgb(7, 8, 9)');
  });

  test('the root, an unknown path and a missing asset answer the boot document; each file its Content-Type', async () => {
    const answers = await app.executeAsync(`
      const out = {};
      for (const path of ['/', '/no/such/page', '/assets/index-missing.js', '/index']) {
        const r = await fetch(path);
        out[path] = { type: r.headers.get('content-type'), csp: r.headers.has('content-security-policy'),
                      root: (await r.text()).includes('<div id="root"></div>') };
      }
      const files = {};
      files.script = document.querySelector('script[type=module]').getAttribute('src');
      files.sheet = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      const sheet = await (await fetch(files.sheet)).text();
      files.woff = sheet.match(/[/]assets[/][^)"']+[.]woff(?=[)"'])/)[0];
      files.woff2 = sheet.match(/[/]assets[/][^)"']+[.]woff2(?=[)"'])/)[0];
      const served = {};
      for (const [kind, path] of Object.entries(files)) {
        const r = await fetch(path);
        served[kind] = { type: r.headers.get('content-type'), csp: r.headers.has('content-security-policy') };
      }
      return { out, served };`);
    for (const [path, answer] of Object.entries(answers.value.out)) {
      assert.deepEqual(answer, { type: 'text/html', csp: true, root: true }, path);
    }
    assert.deepEqual(answers.value.served, {
      script: { type: 'text/javascript', csp: false },
      sheet: { type: 'text/css', csp: false },
      woff: { type: 'application/font-woff', csp: false },
      woff2: { type: 'application/font-woff', csp: false },
    });
  });

  test('other origins are refused to connections and images; data images load', async () => {
    const result = await app.executeAsync(`
      const [elsewhere] = args;
      const blocked = [];
      document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
      const fetched = await fetch(elsewhere + '/status', { mode: 'no-cors' }).then(() => 'answered', () => 'refused');
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = src;
      });
      const dataImage = await load('data:image/png;base64,'
        + 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=');
      const remoteImage = await load(elsewhere + '/status?image');
      await new Promise((r) => setTimeout(r, 200));
      return { fetched, dataImage, remoteImage, blocked };`, [app.base]);
    const { fetched, dataImage, remoteImage, blocked } = result.value;
    assert.deepEqual({ fetched, dataImage, remoteImage }, { fetched: 'refused', dataImage: 'loaded', remoteImage: 'refused' });
    assert.ok(blocked.some((uri) => uri.startsWith(`${app.base}/status`) && !uri.includes('image')),
      JSON.stringify(blocked));
    assert.ok(blocked.some((uri) => uri.includes('image')), JSON.stringify(blocked));
  });

  test('the bridge answers commands and rejects an unknown one with its name', async () => {
    const status = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('admin_status', {});`);
    assert.deepEqual(status.value, {
      signedIn: false, userId: null, email: null, serverUrl: null, tenantId: null, role: null,
    });
    const unknown = await app.executeAsync(`return await window.__ZUVAVIR__.invoke('no_such_command', {});`);
    assert.equal(unknown.error, 'Command no_such_command not found');
  });

  test('a message without the launch key is dropped', async () => {
    const answers = await app.executeAsync(`
      const channel = window.webkit.messageHandlers.zuvavir;
      const bare = await channel.postMessage({ id: 1, cmd: 'admin_status', args: {} });
      const wrong = await channel.postMessage({ key: 'not-the-key', id: 2, cmd: 'admin_status', args: {} });
      const text = await channel.postMessage('admin_status');
      return [bare === undefined, wrong === undefined, text === undefined];`);
    assert.deepEqual(answers.value, [true, true, true]);
  });

  // The page's own calls carry the key; one the native side cannot read, or
  // will not for its size, is refused in words rather than left unanswered.
  test('a call with the launch key that cannot be read gets the refusal', async () => {
    // 64 MiB through the page's bridge: over 30 s beside a second run of the suite.
    await app.call('POST', '/timeouts', { script: 3 * WAIT_MS });
    const answers = await app.executeAsync(`
      const refusal = (args) => window.__ZUVAVIR__.invoke('admin_status', args).then(() => 'answered', (error) => error);
      let deep = [];
      for (let i = 0; i < 10000; i++) deep = [deep];
      return [
        await refusal({ text: 'a\\ud800b' }),
        await refusal({ deep }),
        await refusal({ text: 'x'.repeat(64 * 1024 * 1024) }),
      ];`);
    assert.deepEqual(answers.value, [
      'request is not a JSON object', 'request is not a JSON object', 'request is larger than 64 MiB',
    ]);
  });

  test('navigation stays on the app origin and no new window opens', async () => {
    await app.execute(`window.location.href = 'https://example.invalid/'; return true;`);
    await sleep(500);
    assert.match(await app.call('GET', '/url'), /^zuvavir:\/\/localhost\//);
    assert.equal(await app.execute(`return window.open('zuvavir://localhost/') === null;`), true);
    assert.equal((await app.call('GET', '/window/handles')).length, 1);
  });

  test('closing the window ends the program with exit code 0', async () => {
    await app.closeWindow();
    const status = await waitFor(() => app.exitStatus() !== null && app.exitStatus() + 1, { what: 'exit' });
    assert.equal(status - 1, 0);
  });
});
