// Runs whole-program test files; exits 77 (skipped) when Xvfb or
// WebKitWebDriver is not installed on this machine.
import { spawnSync } from 'node:child_process';
import { accessSync, constants, readdirSync } from 'node:fs';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

function onPath(name) {
  return (process.env.PATH ?? '').split(delimiter).some((dir) => {
    try {
      accessSync(join(dir, name), constants.X_OK);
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
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' });
process.exit(result.status ?? 1);
