// What the real window shows, judged from its pixels. An empty frame is one
// flat colour (GTK's grey, the theme's background, a page not drawn yet) or
// the page's backdrop alone: its faint lattice without the sign-in card or
// the console, whose lettering, fields and amber buttons are far brighter
// than anything the backdrop draws. The console has lettering in its top
// bar; the sign-in screen has none there.
import { setTimeout as sleep } from 'node:timers/promises';

import { captureWindow } from './harness.mjs';

// The backdrop's lines and dots stay below this in every channel; the card's
// and the console's text and controls are well above it.
const BRIGHT = 150;
// Bright pixels (on the sampling grid) that make a frame one with content:
// the sign-in card alone has thousands.
const CONTENT_PIXELS = 200;
const STEP = 3;
const TOP_BAR_HEIGHT = 48;

// { flat, bright, empty, signInCard } for one captured frame.
export function judgeFrame(frame) {
  const first = frame.rgb(0, 0).join();
  let flat = true;
  let bright = 0;
  let topBar = 0;
  for (let y = 0; y < frame.height; y += STEP) {
    for (let x = 0; x < frame.width; x += STEP) {
      const pixel = frame.rgb(x, y);
      if (flat && pixel.join() !== first) flat = false;
      if (Math.max(...pixel) > BRIGHT) {
        bright += 1;
        if (y < TOP_BAR_HEIGHT) topBar += 1;
      }
    }
  }
  const empty = flat || bright < CONTENT_PIXELS;
  return { flat, bright, empty, signInCard: !empty && topBar === 0 };
}

// The window's frame now, judged; null when it cannot be captured (the
// window being redrawn, say).
export function sampleFrame(display, windowId) {
  try {
    return judgeFrame(captureWindow(display, windowId));
  } catch {
    return null;
  }
}

// Captures the window again and again until `until(last frame judged)`
// holds, then `after` more times: [{ at (ms since the start), ...judged }].
export async function sampleFrames(display, windowId, until, { after = 5, bound = 60000 } = {}) {
  const start = Date.now();
  const samples = [];
  const sample = () => {
    const frame = sampleFrame(display, windowId);
    if (frame) samples.push({ at: Date.now() - start, ...frame });
  };
  while (!(await until(samples.at(-1)))) {
    if (Date.now() - start > bound) throw new Error(`the window was still being sampled after ${bound} ms`);
    sample();
    await sleep(0);
  }
  for (let i = 0; i < after; i += 1) {
    sample();
    await sleep(0);
  }
  return samples;
}
