// The harness's stops end what they stop within their bound: a browser that
// does not close is killed with every process it started, and the page
// server cuts a connection that never finishes its request.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { test } from 'node:test';

import { descendantsOf, isRunning } from '../../testing/processes.mjs';
import { closeBrowser, distDir, launchBrowser, startPageServer } from './harness.mjs';

const graceMs = 300;

test('a browser that does not close is killed, with every process it started', async () => {
  const browser = await launchBrowser();
  const page = await (await browser.newContext()).newPage();
  await page.goto('about:blank');
  const [main] = descendantsOf(process.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--remote-debugging-pipe');
    } catch {
      return false; // ended meanwhile
    }
  });
  assert.ok(main, 'the browser runs');
  const started = [main, ...descendantsOf(main)];
  // Stopped, it answers nothing, so it cannot close.
  process.kill(main, 'SIGSTOP');
  await closeBrowser(browser, { graceMs });
  assert.deepEqual(started.filter(isRunning), []);
});

test('the page server cuts a connection that never finishes its request', async () => {
  const server = await startPageServer(distDir);
  const socket = connect(new URL(server.url).port, '127.0.0.1');
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
  const cut = new Promise((resolve) => socket.once('close', resolve));
  await server.close({ graceMs });
  await cut;
});
