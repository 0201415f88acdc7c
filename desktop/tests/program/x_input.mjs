// Input as a person gives it: key presses and clicks the X server makes
// (XTEST, through xdotool), which reach the program the way a keyboard's
// and a mouse's do, not through the automation session.
import { execFileSync } from 'node:child_process';

import { spawnStoppable, topWindows, waitFor } from './harness.mjs';

export function xdotool(display, ...args) {
  return execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display } }).toString().trim();
}

// The program's window, given the keyboard focus (there is no window manager).
export function focusProgramWindow(display) {
  const [window] = topWindows(display);
  if (!window) throw new Error('the program has no window');
  xdotool(display, 'windowfocus', '--sync', window.id);
  return window.id;
}

export function typeText(display, text, { delayMs = 30 } = {}) {
  xdotool(display, 'type', '--delay', delayMs, text);
}

// A click at a point of the page (its CSS pixels are the window's: no
// decorations without a window manager).
export function clickAt(display, windowId, { x, y }) {
  xdotool(display, 'mousemove', '--window', windowId, Math.round(x), Math.round(y), 'click', '1');
}

// Another program's window, given the focus: the console is then behind it.
export async function openOtherWindow(display) {
  const { stop } = spawnStoppable('xlogo', ['-geometry', '200x200+0+0'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  const id = await waitFor(() => {
    try {
      return xdotool(display, 'search', '--class', 'xlogo').split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { what: 'the other window' });
  xdotool(display, 'windowfocus', '--sync', id);
  return { id, stop };
}
