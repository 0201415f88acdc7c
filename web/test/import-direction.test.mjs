// The page's modules import one way: the entry uses the frame, the frame
// (app/) uses the panes, a pane uses its own folder, the widgets and the
// bridge, the widgets use the bridge, and nothing imports upwards.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import { parseSync } from 'vite';

const srcDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src');

// The layer of a file, by its path inside src/: panes are each their own.
function layerOf(rel) {
  const parts = rel.split('/');
  if (parts.length === 1) return 'entry';
  return parts[0] === 'panes' ? `panes/${parts[1]}` : parts[0];
}

// What each layer may import besides itself (a pane: its own folder).
const allowed = {
  entry: ['app', 'pane', 'widgets', 'bridge'],
  app: ['pane', 'widgets', 'bridge'],
  pane: ['widgets', 'bridge'],
  widgets: ['bridge'],
  bridge: [],
};

const kindOf = (layer) => (layer.startsWith('panes/') ? 'pane' : layer);

// Every module a file names: static imports, re-exports and dynamic imports.
// A dynamic import of anything but a literal cannot be checked, so it counts
// as a finding of its own.
function specifiersOf(fileName, source) {
  const { module, errors } = parseSync(fileName, source);
  if (errors.length > 0) throw new Error(`${fileName}: ${errors[0].message}`);
  const named = module.staticImports.map((entry) => entry.moduleRequest.value);
  for (const statement of module.staticExports) {
    for (const entry of statement.entries) if (entry.moduleRequest) named.push(entry.moduleRequest.value);
  }
  for (const dynamic of module.dynamicImports) {
    const text = source.slice(dynamic.moduleRequest.start, dynamic.moduleRequest.end).trim();
    const literal = /^(['"])([^'"\\]*)\1$/.exec(text);
    named.push(literal ? literal[2] : { unchecked: text });
  }
  return named;
}

// The imports of one file (path relative to src/) that break the direction.
function wrongImports(rel, specifiers) {
  const from = layerOf(rel);
  const found = [];
  for (const specifier of specifiers) {
    if (typeof specifier !== 'string') {
      found.push(`${rel}: import(${specifier.unchecked}) names no fixed module`);
      continue;
    }
    if (!specifier.startsWith('.') && !specifier.startsWith('/')) continue; // a package
    const target = path.posix.normalize(path.posix.join(path.posix.dirname(rel), specifier));
    if (specifier.startsWith('/') || target.startsWith('../')) {
      found.push(`${rel}: ${specifier} is outside src/`);
      continue;
    }
    const to = layerOf(target);
    if (to === from || allowed[kindOf(from)].includes(kindOf(to))) continue;
    found.push(`${rel} (${from}) imports ${target} (${to})`);
  }
  return found;
}

async function sourceFiles(dir, prefix = '') {
  const files = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix === '' ? entry.name : `${prefix}/${entry.name}`;
    if (entry.isDirectory()) files.push(...(await sourceFiles(path.join(dir, entry.name), rel)));
    else if (/\.(m?js|jsx)$/.test(entry.name)) files.push(rel);
  }
  return files;
}

describe('import direction', () => {
  test('every module under src/ imports downwards only', async () => {
    const files = await sourceFiles(srcDir);
    // The walk found the page: its entry, the frame, every layer.
    for (const expected of ['main.jsx', 'app/AdminConsole.jsx', 'panes/groups/GroupsPane.jsx', 'widgets/index.js', 'bridge/api.js']) {
      assert.ok(files.includes(expected), expected);
    }
    const found = [];
    for (const rel of files) {
      const source = await readFile(path.join(srcDir, rel), 'utf8');
      found.push(...wrongImports(rel, specifiersOf(rel, source)));
    }
    assert.deepEqual(found, []);
  });

  test('the check finds each kind of wrong import', () => {
    const cases = [
      ['panes/groups/GroupsPane.jsx', "import { useToast } from '../../app/toast.jsx';", 1],
      ['panes/groups/GroupsPane.jsx', "export { UsersPane } from '../users/UsersPane.jsx';", 1],
      ['panes/groups/GroupsPane.jsx', "const m = import('../users/UsersPane.jsx');", 1],
      ['panes/groups/GroupsPane.jsx', 'const m = import(`../${name}.jsx`);', 1],
      ['panes/groups/GroupsPane.jsx', "import '../../main.jsx';", 1],
      ['widgets/UserPicker.jsx', "import { x } from '../panes/users/userRules.js';", 1],
      ['widgets/index.js', "export * from '../app/toast.jsx';", 1],
      ['bridge/api.js', "import { asText } from '../widgets/rowText.js';", 1],
      ['app/toast.jsx', "import x from '../../test/harness.mjs';", 1],
      ['app/toast.jsx', "import x from '/src/widgets/index.js';", 1],
      // Allowed: downwards, within a pane's folder, packages.
      ['main.jsx', "import AdminConsole from './app/AdminConsole.jsx'; import './styles.css';", 0],
      ['app/AdminConsole.jsx', "import { GroupsPane } from '../panes/groups/GroupsPane.jsx';", 0],
      ['panes/users/UsersPane.jsx', "import { MoveDialog } from './MoveDialog.jsx'; import React from 'react';", 0],
      ['panes/users/UsersPane.jsx', "import { adminApi } from '../../bridge/api.js'; export * from '../../widgets/index.js';", 0],
      ['widgets/actionRunner.js', "import { errorText } from '../bridge/api.js';", 0],
    ];
    for (const [rel, source, count] of cases) {
      assert.equal(wrongImports(rel, specifiersOf(rel, source)).length, count, `${rel}: ${source}`);
    }
  });
});
