// Runs whole-program test files; exits 77 (skipped) when Xvfb or
// WebKitWebDriver is not installed on this machine.
import { spawn } from 'node:child_process';
import { accessSync, constants as fsConstants, readdirSync } from 'node:fs';
import { constants } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

function onPath(name) {
  return (process.env.PATH ?? '').split(delimiter).some((dir) => {
    try {
      accessSync(join(dir, name), fsConstants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

const missing = ['Xvfb', 'WebKitWebDriver'].filter((tool) => !onPath(tool));
if (missing.length > 0) {
  console.log(`skipping the whole-program tests: ${missing.join(' and ')} not installed`);
  process.exit(77);
}

// The files named on the command line (ctest gives one each), or all of them.
const here = dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2);
const files = named.length > 0
  ? named
  : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(here, f));
// A file whose tests are over exits even when a test left a handle open (its
// harness kills what it started on the way out). A signal sent here goes to
// the runner as well, so the files' harnesses get to kill what they started.
const runner = spawn(process.execPath, ['--test', '--test-concurrency=1', '--test-force-exit', ...files],
  { stdio: 'inherit' });
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => runner.kill(signal));
runner.on('exit', (code, signal) => process.exit(code ?? 128 + constants.signals[signal]));
