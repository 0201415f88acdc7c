// Ending what a test file started, within bounds, for the page and the
// whole-program harnesses: processes asked to end with SIGTERM and killed when
// they have not within a grace period, stop steps that all run even when one
// fails, and SIGKILL at the file's exit (or on a signal) for whatever a
// failing test left running.
import { readdirSync, readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { setTimeout as sleep } from 'node:timers/promises';

// How long a process has to end after SIGTERM, and at least how long after
// SIGKILL (one in uninterruptible sleep, or a large one on a loaded machine,
// may take a while) before its stop fails.
export const STOP_GRACE_MS = 8000;

const pollMs = 25;

// Resolves with what `promise` gives, or rejects once `ms` have passed.
export async function within(promise, ms, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// A process's start time in clock ticks, which tells it from a later one
// given the same pid; null once it has ended (a zombie has ended too).
function startTimeOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' || fields[0] === 'X' ? null : fields[19];
  } catch {
    return null;
  }
}

// Whether a process runs under `pid`.
export function isRunning(pid) {
  return startTimeOf(pid) !== null;
}

// Every process below `pid`, while they are still its descendants.
export function descendantsOf(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const found = [...(children.get(pid) ?? [])];
  for (let i = 0; i < found.length; i += 1) found.push(...(children.get(found[i]) ?? []));
  return found;
}

function send(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    // ended meanwhile
  }
}

// A process known by its pid alone (a grandchild, such as the program that
// WebKitWebDriver starts), or null when none runs under that pid.
export function processByPid(pid, name = `process ${pid}`) {
  const start = pid ? startTimeOf(pid) : null;
  if (start === null) return null;
  return { name, ended: () => startTimeOf(pid) !== start, kill: (signal) => send(pid, signal) };
}

// A child of this process.
export function processOfChild(child, name = child.spawnfile) {
  return {
    name,
    ended: () => child.pid === undefined || child.exitCode !== null || child.signalCode !== null,
    kill: (signal) => {
      if (child.pid !== undefined) send(child.pid, signal);
    },
  };
}

const live = new Set();
let exitHandlersInstalled = false;

function killLive() {
  for (const target of live) {
    if (!target.ended()) target.kill('SIGKILL');
  }
  live.clear();
}

// Handlers are added once, on the first process tracked. A signal is raised
// again after the kill when no one else listens for it, so it still ends
// the file the way it would have.
function installExitHandlers() {
  exitHandlersInstalled = true;
  process.on('exit', killLive);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    const handler = () => {
      killLive();
      if (process.listenerCount(signal) === 1) {
        process.off(signal, handler);
        process.kill(process.pid, signal);
      }
    };
    process.on(signal, handler);
  }
}

// Keeps `target` ({name, ended(), kill(signal)}) to be killed at this file's
// exit should it still run then; gives it back.
export function track(target) {
  if (target === null) return target;
  if (!exitHandlersInstalled) installExitHandlers();
  live.add(target);
  return target;
}

async function ended(target, ms) {
  for (const deadline = Date.now() + ms; !target.ended(); await sleep(pollMs)) {
    if (Date.now() > deadline) return false;
  }
  return true;
}

// Sends `signal` (none: only waits) and waits for the process to end, killing
// it when it has not within the grace period; rejects only when even SIGKILL
// did not end it within the stop grace. A short grace shortens only the wait
// for the signal: the kernel's teardown is not the process's to hurry.
export async function endProcess(target, { signal = 'SIGTERM', graceMs = STOP_GRACE_MS } = {}) {
  if (target === null) return;
  if (!target.ended()) {
    if (signal) target.kill(signal);
    if (!(await ended(target, graceMs))) {
      target.kill('SIGKILL');
      if (!(await ended(target, Math.max(graceMs, STOP_GRACE_MS)))) {
        throw new Error(`${target.name} did not end after SIGKILL`);
      }
    }
  }
  live.delete(target);
}

// endProcess for each of `list` ({target, signal, graceMs}) at once; rejects
// with the first failure once every one has ended or failed.
export async function endProcesses(list) {
  const outcomes = await Promise.allSettled(list.map(({ target, ...options }) => endProcess(target, options)));
  const failed = outcomes.find((outcome) => outcome.status === 'rejected');
  if (failed) throw failed.reason;
}

// endProcesses' list for the process `pid` and every process below it, found
// now, while they are still its descendants: the process itself is sent
// `signal`, the ones below it are left to end after it (killed when they
// have not within the grace period).
export function processTree(pid, { name = `process ${pid}`, signal = 'SIGTERM', graceMs } = {}) {
  if (!pid) return [];
  return [
    { target: processByPid(pid, name), signal, graceMs },
    ...descendantsOf(pid).map((p) => ({ target: processByPid(p, `process ${p} below ${name}`), signal: null, graceMs })),
  ];
}

// Runs every step in turn, each one even when one before it failed, and
// rejects with the first failure once all have run (the later ones are
// printed). A step is a function, or anything false to skip it.
export async function runSteps(steps) {
  const failures = [];
  for (const step of steps) {
    try {
      if (step) await step();
    } catch (error) {
      failures.push(error);
    }
  }
  for (const later of failures.slice(1)) console.error('another stop step failed too:', later);
  if (failures.length > 0) throw failures[0];
}

// `stop` made safe to call more than once: later calls share the first run
// (and what it was given).
export function once(stop) {
  let stopping = null;
  return (...args) => {
    stopping ??= stop(...args);
    return stopping;
  };
}

// Runs `start`; when it fails, runs `stop` on what it had started before
// passing the failure on, so a failing hook leaves nothing running.
export async function startOrStop(start, stop) {
  try {
    return await start();
  } catch (error) {
    await Promise.resolve().then(stop)
      .catch((stopError) => console.error('stopping after a failed start failed too:', stopError));
    throw error;
  }
}

// Removes a folder a process may have written into until a moment ago,
// trying again while entries still appear in it.
export function removeFolder(dir) {
  return rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
