// Runs the whole-program tests; exits 77 (skipped) when Xvfb or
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

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(here, f));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { stdio: 'inherit' });
process.exit(result.status ?? 1);
