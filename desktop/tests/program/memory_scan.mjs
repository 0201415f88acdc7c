// Looking for secrets in the running program's processes: a vault that tells
// the test every secret it issues or receives, secrets handed to the page in
// two interleaved halves (so no automation command carries one whole), and
// a scan of each process's writable memory.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { once } from 'node:events';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { randomBytes } from 'node:crypto';

export const secretsVaultBinary = process.env.ZUVAVIR_SECRETS_VAULT_BINARY;
const scanBinary = process.env.ZUVAVIR_MEMORY_SCAN_BINARY;

// Why this run cannot scan the program, or null when it can. The program is
// not dumpable, so only a process with CAP_SYS_PTRACE (root's, say) may read
// its memory. A file that scans it says so and runs nothing without it; the
// line it prints marks its ctest entry skipped.
export function scanRefusal() {
  const status = readFileSync('/proc/self/status', 'utf8');
  const effective = BigInt(`0x${/^CapEff:\s*([0-9a-f]+)$/m.exec(status)?.[1] ?? '0'}`);
  const sysPtrace = 19n;
  if ((effective >> sysPtrace) & 1n) return null;
  return 'the program is not dumpable, and only a run with CAP_SYS_PTRACE (as root) may read its memory';
}

export function announceScanRefusal(refusal) {
  if (refusal) console.log(`cannot run here: ${refusal}`);
}

export function randomSecret(characters) {
  return randomBytes(Math.ceil(characters / 2)).toString('hex').slice(0, characters);
}

// The characters at even and at odd places: neither holds two neighbouring
// characters of the secret, so neither holds a piece a scan looks for.
export function interleaved(text) {
  const even = [...text].filter((_, i) => i % 2 === 0).join('');
  const odd = [...text].filter((_, i) => i % 2 === 1).join('');
  return [even, odd];
}

// Page-side source of a function that joins two interleaved halves.
export const joinHalves = '(even, odd) => Array.from(even, (c, i) => c + (odd[i] ?? "")).join("")';

export function joined([even, odd]) {
  return Array.from(even, (c, i) => c + (odd[i] ?? '')).join('');
}

// The demo organisation with the administrator's master password `password`:
// { url, email, keys: [{name, hex}] (the administrator's keys), requests:
//   [{method, path, body}], tokens: every token issued, lastBody(method, path), stop }.
export async function startSecretsVault(password) {
  const child = spawn(secretsVaultBinary, [password], { stdio: ['ignore', 'pipe', 'inherit'] });
  const vault = { password, keys: null, requests: [], tokens: [] };
  // One listener from the first line on: the first lines may come in one read.
  await new Promise((resolve, reject) => {
    child.once('exit', (code, signal) => reject(new Error(`the secrets vault ended with ${code ?? signal}`)));
    createInterface({ input: child.stdout }).on('line', (text) => {
      const line = JSON.parse(text);
      if (line.url) Object.assign(vault, line);
      else if (line.keys) {
        vault.keys = line.keys;
        resolve();
      } else if (line.tokens) vault.tokens.push(...line.tokens);
      else vault.requests.push(line);
    });
  });
  vault.lastBody = (method, path) => {
    const found = vault.requests.findLast((r) => r.method === method && r.path === path);
    return found ? JSON.parse(found.body) : null;
  };
  vault.stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = once(child, 'exit');
    child.kill('SIGTERM');
    await ended;
  };
  return vault;
}

// A folder to put first on the program's PATH, holding an xdg-open that
// plays the system browser: it fetches the address it is given and follows
// the redirects, to the console's loopback callback in the end, after
// `delaySeconds` (an administrator taking their time at the provider).
export function browserStandIn(folder, { delaySeconds = 0 } = {}) {
  const bin = join(folder, 'browser-bin');
  mkdirSync(bin, { recursive: true });
  const script = join(bin, 'xdg-open');
  writeFileSync(script, [
    '#!/bin/sh',
    ...(delaySeconds > 0 ? [`sleep ${Number(delaySeconds)}`] : []),
    `exec "${process.execPath}" -e 'fetch(process.argv[1]).then((r) => r.text(), () => {})' "$1" >/dev/null 2>&1`,
    '',
  ].join('\n'));
  chmodSync(script, 0o755);
  return `${bin}:${process.env.PATH ?? '/usr/bin:/bin'}`;
}

// Every piece of `secrets` ([{name, text}]) found in the writable memory of
// process `pid`, by a scanner started through `launcher`: { error, traced
// (whether it could attach), bytesRead, findings: [{secret, from, to,
// mapping, address, around}] }.
export function scanMemory(pid, secrets, { launcher = [] } = {}) {
  const command = [...launcher, scanBinary];
  const result = spawnSync(command[0], command.slice(1), {
    input: JSON.stringify({ pid, secrets }),
    maxBuffer: 256 * 1024 * 1024,
    timeout: 120000,
  });
  if (result.status !== 0) {
    throw new Error(`the memory scan of ${pid} failed (${result.status ?? result.signal}): ${result.stderr}`);
  }
  return JSON.parse(result.stdout.toString());
}

export function describeFinding(finding) {
  return `${finding.secret}, bytes ${finding.from} to ${finding.to}, at 0x${finding.address.toString(16)} in `
    + `${finding.mapping}: ${finding.around}`;
}
