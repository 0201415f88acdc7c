// Sign-out to the fresh sign-in card on show, as a ratio to the program's own
// start to its sign-in card on show, in the real window under Xvfb (target
// <= 1.0). Each round starts the program (timed from the program's own
// start, as the process table records it), signs in, and signs out (timed
// from the click), so both sides share whatever the machine does then. A
// side ends at the first frame of the window with content, read from its
// pixels; on sign-out, only once the old page's web process has ended, so
// the card is the fresh page's. Medians over the rounds.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { sampleFrame } from '../tests/program/frames.mjs';
import {
  signIn, startProgram, startSigninVault, startXvfb, stopInTurn, topWindows, vaultSettled, waitFor, webProcessOf,
} from '../tests/program/harness.mjs';
import { isRunning } from '../../testing/processes.mjs';

const ROUNDS = 7;
const BOUND_MS = 120000;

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

// Milliseconds from `start` to the first frame with content captured while `ready()` held.
async function untilShown(display, windowId, start, ready = () => true) {
  for (;;) {
    if (nowMs() - start > BOUND_MS) throw new Error(`nothing on show after ${BOUND_MS} ms`);
    const isReady = ready();
    const frame = sampleFrame(display, windowId);
    const at = nowMs();
    if (isReady && frame && !frame.empty) return at - start;
    await sleep(0);
  }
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
    const clicked = nowMs();
    app.click('.whoami button:last-child').catch(() => {}); // may fail as the old page ends under it
    const signOut = await untilShown(xvfb.display, window.id, clicked, () => !isRunning(old));
    return { start, signOut };
  } finally {
    await app.stop();
  }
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
  }
  const s = median(starts);
  const o = median(signOuts);
  console.log(`to the sign-in card on show: sign-out ${o} ms, program start ${s} ms, ratio ${(o / s).toFixed(2)}`
    + ' (target <= 1.00)');
} finally {
  await stopInTurn(xvfb, vault);
}
