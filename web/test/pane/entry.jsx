// Test-only page: mounts one pane alone under the toast provider, with props
// the test hands in and callbacks that record how they were called.
import React from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../../src/styles.css';
import { ToastProvider } from '../../src/app/toast.jsx';

const modules = import.meta.glob(['../../src/panes/*/*Pane.jsx', './*Pane.jsx'], { eager: true });
const panes = {};
for (const module of Object.values(modules)) {
  for (const [name, value] of Object.entries(module)) {
    if (name.endsWith('Pane') && typeof value === 'function') panes[name] = value;
  }
}

const root = createRoot(document.getElementById('root'));
const state = { name: null, props: {}, callbacks: [], generation: 0 };

function render() {
  const Pane = panes[state.name];
  const props = { ...state.props };
  for (const callback of state.callbacks) {
    props[callback] = (...args) => {
      window.__pane.events.push({ name: callback, args });
    };
  }
  // Committed before the test's evaluate returns, so a test reads the new props' page at once.
  flushSync(() =>
    root.render(
      <React.StrictMode>
        <ToastProvider>
          <Pane key={state.generation} {...props} />
        </ToastProvider>
      </React.StrictMode>,
    ),
  );
}

window.__pane = {
  events: [],
  names: () => Object.keys(panes),
  mount(name, props = {}, callbacks = ['onChanged']) {
    if (!panes[name]) throw new Error(`no pane ${name}`);
    state.name = name;
    state.props = props;
    state.callbacks = callbacks;
    state.generation += 1;
    render();
  },
  // New props for the mounted pane, as a reload of the lists would hand it.
  update(patch) {
    state.props = { ...state.props, ...patch };
    render();
  },
};
