// What the console takes of the machine while nobody uses it, in the real
// window under Xvfb, on two processors as a small machine has them: signed in
// on the Tenants tab, focused and untouched (the page's main thread, where
// the backdrop draws: target <= 15 % of a core), behind another window and
// hidden (the console's processes together: target <= 3 % each). Each figure
// is the median of several spans of CPU time read from the process table.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  clickText, signInToConsole, startDemoVault, startProgram, startXvfb, stopInTurn, topWindows, waitFor,
  webProcessOf,
} from '../tests/program/harness.mjs';
import { focusProgramWindow, openOtherWindow, xdotool } from '../tests/program/x_input.mjs';
import { descendantsOf } from '../../testing/processes.mjs';

const SPANS = 5;
const SPAN_MS = 4000;
// Before measuring a state: the backdrop's fade-in, and what follows a change of focus, are over.
const SETTLE_MS = 3000;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

function cpuTicks(statPath) {
  try {
    const stat = readFileSync(statPath, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0; // ended meanwhile
  }
}

// CPU time so far, in seconds, of the program with every process it started.
const consoleSeconds = (pid) => [pid, ...descendantsOf(pid)]
  .reduce((sum, p) => sum + cpuTicks(`/proc/${p}/stat`), 0) / TICKS_PER_SECOND;

const mainThreadSeconds = (pid) => cpuTicks(`/proc/${pid}/task/${pid}/stat`) / TICKS_PER_SECOND;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Percent of one core that `seconds()` grows by, as the median of the spans.
async function share(seconds) {
  const spans = [];
  for (let i = 0; i < SPANS; i += 1) {
    const before = seconds();
    const start = performance.now();
    await sleep(SPAN_MS);
    spans.push((100 * (seconds() - before)) / ((performance.now() - start) / 1000));
  }
  return median(spans);
}

const missing = ['Xvfb', 'WebKitWebDriver', 'xdotool', 'xlogo', 'taskset']
  .filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' }).status !== 0);
if (missing.length > 0) {
  console.log(`idle bench: ${missing.join(' and ')} not installed; skipped`);
  process.exit(0);
}

// The first two processors this process may use.
function processorsProcessors() {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1];
  return list.split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  }).slice(0, 2).join(',');
}

const processors = processorsProcessors();
const vault = await startDemoVault();
const xvfb = await startXvfb();
let app;
try {
  app = await startProgram(xvfb.display, { launcher: ['taskset', '-c', processors] });
  await signInToConsole(app, vault);
  await clickText(app, '.tabs .tab', 'Tenants');
  await app.waitForElement('section.pane tbody tr');
  const program = app.programPid();
  const web = await waitFor(() => webProcessOf(program), { what: 'the web process' });
  const { display } = xvfb;

  focusProgramWindow(display);
  await sleep(SETTLE_MS);
  const focused = await share(() => mainThreadSeconds(web));

  const other = await openOtherWindow(display);
  let behind;
  try {
    await sleep(SETTLE_MS);
    behind = await share(() => consoleSeconds(program));
  } finally {
    await other.stop();
  }

  // Hidden as a window manager hides a minimised window: unmapped.
  const [window] = topWindows(display);
  xdotool(display, 'windowunmap', '--sync', window.id);
  await sleep(SETTLE_MS);
  const hidden = await share(() => consoleSeconds(program));
  xdotool(display, 'windowmap', '--sync', window.id);

  console.log(`on processors ${processors}, signed in and untouched, in percent of one core:`);
  console.log(`focused: the page's main thread ${focused.toFixed(1)} % (target <= 15)`);
  console.log(`behind another window: the console ${behind.toFixed(1)} % (target <= 3)`);
  console.log(`hidden: the console ${hidden.toFixed(1)} % (target <= 3)`);
} finally {
  await stopInTurn(app, xvfb, vault);
}
