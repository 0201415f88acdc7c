// Sign-out to the fresh sign-in card on show, as a ratio to the program's own
// start to its sign-in card on show, in the real window under Xvfb (target
// <= 1.0). Each round starts the program (timed from the program's own
// start, as the process table records it), signs in, and signs out (timed
// from the page's taking the click), so both sides share whatever the
// machine does then. A side ends at the first frame of the window showing
// the sign-in card, read from its pixels; on sign-out, only once the old
// page's web process has ended, so the card is the fresh page's. Medians
// over the rounds.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { sampleFrame } from '../tests/program/frames.mjs';
import {
  signIn, startProgram, startSigninVault, startXvfb, stopInTurn, topWindows, vaultSettled, waitFor, webProcessOf,
} from '../tests/program/harness.mjs';
import { isRunning } from '../../testing/processes.mjs';

const ROUNDS = 7;
const BOUND_MS = 120000;
// Between captures, so that sampling takes little of the machine from the program.
const SAMPLE_GAP_MS = 20;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Both sides are timed on the clock of the process table (since boot), on
// which the program's own start is recorded.
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function nowMs() {
  return Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
}

function startedMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * 1000) / TICKS_PER_SECOND;
}

// Milliseconds from `start` to the first frame showing the sign-in card captured while `ready()` held.
async function untilShown(display, windowId, start, ready = () => true) {
  for (;;) {
    if (nowMs() - start > BOUND_MS) throw new Error(`nothing on show after ${BOUND_MS} ms`);
    const isReady = ready();
    const frame = sampleFrame(display, windowId);
    const at = nowMs();
    if (isReady && frame?.signInCard) return at - start;
    await sleep(SAMPLE_GAP_MS);
  }
}

// Clicks Sign out from within the page and gives the time the page took the
// click, on the process table's clock: what the driver spends on a click of
// its own is no part of signing out.
async function clickSignOut(app) {
  const { value: at } = await app.executeAsync(`
    const button = document.querySelector('.whoami button:last-child');
    return await new Promise((resolve) => {
      button.addEventListener('click', () => resolve(Date.now()), { capture: true, once: true });
      setTimeout(() => button.click(), 0);
    });`);
  return at + (nowMs() - Date.now());
}

async function round(xvfb, vault) {
  const app = await startProgram(xvfb.display);
  try {
    const started = startedMs(app.programPid());
    const [window] = await waitFor(() => {
      const found = topWindows(xvfb.display);
      return found.length > 0 && found;
    }, { what: 'the window' });
    const start = await untilShown(xvfb.display, window.id, started);
    await signIn(app, vault);
    await vaultSettled(vault);
    const old = webProcessOf(app.programPid());
    const clicked = await clickSignOut(app);
    const signOut = await untilShown(xvfb.display, window.id, clicked, () => !isRunning(old));
    return { start, signOut };
  } finally {
    await app.stop();
  }
}

const missing = ['Xvfb', 'WebKitWebDriver', 'xwd']
  .filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }).status !== 0);
if (missing.length > 0) {
  console.log(`sign-out bench: ${missing.join(' and ')} not installed; skipped`);
  process.exit(0);
}

const vault = await startSigninVault();
const xvfb = await startXvfb();
try {
  const starts = [];
  const signOuts = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    const { start, signOut } = await round(xvfb, vault);
    starts.push(start);
    signOuts.push(signOut);
    console.log(`round ${i + 1}: sign-out ${Math.round(signOut)} ms, program start ${Math.round(start)} ms`);
  }
  const s = Math.round(median(starts));
  const o = Math.round(median(signOuts));
  console.log(`to the sign-in card on show: sign-out ${o} ms, program start ${s} ms, ratio ${(o / s).toFixed(2)}`
    + ' (target <= 1.00)');
} finally {
  await stopInTurn(xvfb, vault);
}
