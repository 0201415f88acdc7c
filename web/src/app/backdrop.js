// Decorative backdrop: a lattice of hexagon outlines that ripples under a drifting noise field. It runs beside
// the React tree and shares nothing with it. It rests, keeping its last frame, while the window has no focus
// or is hidden, and paces itself so that it never holds the page's main thread for long.

const intensity = 0.26;
const speed = 0.52;
const density = 1;

const NOISE_SCALE = 9e-4 + density * 0.0026;
const AMPLITUDE = 6 + intensity * 34;
const OPACITY = intensity * 0.5;
const TIME_STEP = 0.02 * (0.15 + speed * 1.6);
const DRIFT_RATE = 0.05;
const STATIC_TIME = 12;
const LINE_WIDTH = 0.8;
const DOT_RADIUS = 0.9;
const FULL_TURN = 6.283;
const MAX_PIXEL_RATIO = 2;
const RESIZE_DELAY_MS = 150;
const FALLBACK_RGB = [94, 234, 212];
const DOT_TOWARD_WHITE = 0.4;

// Time runs with the clock: one TIME_STEP per sixtieth of a second, however often a frame is drawn.
const FRAME_MS = 1000 / 60;
// A frame costs the main thread from its start until the first task after it, which runs once the engine has
// painted it: where the CPU paints the whole window that is tens of milliseconds. The next frame waits
// REST_FACTOR times the (smoothed) cost, so the backdrop keeps at most about a tenth of the thread and input
// never waits long behind it. The lattice moves under two pixels a second, so a few frames a second look the
// same as sixty.
const REST_FACTOR = 10;
const COST_SMOOTHING = 0.25;
// One slow frame (a collection, a long render beside it) does not stop the lattice for long.
const MAX_COST_SAMPLE_MS = 250;

const VERTEX_COS = [0, 1, 2, 3, 4, 5].map((i) => Math.cos((i * Math.PI) / 3));
const VERTEX_SIN = [0, 1, 2, 3, 4, 5].map((i) => Math.sin((i * Math.PI) / 3));

export function latticeHash(x, y) {
  let h = (Math.imul(x, 374761393) + Math.imul(y, 668265263)) | 0;
  h = Math.imul(h ^ (h >> 13), 1274126177);
  return ((h ^ (h >> 16)) >>> 0) / 4294967295;
}

function smoothstep(t) {
  return t * t * (3 - 2 * t);
}

export function valueNoise(x, y) {
  const xi = Math.floor(x);
  const yi = Math.floor(y);
  const u = smoothstep(x - xi);
  const v = smoothstep(y - yi);
  const a = latticeHash(xi, yi);
  const b = latticeHash(xi + 1, yi);
  const c = latticeHash(xi, yi + 1);
  const d = latticeHash(xi + 1, yi + 1);
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

export function fractalNoise(x, y) {
  let sum = 0;
  let amplitude = 0.5;
  let frequency = 1;
  for (let octave = 0; octave < 4; octave += 1) {
    sum += amplitude * valueNoise(x * frequency, y * frequency);
    frequency *= 2;
    amplitude *= 0.5;
  }
  return sum;
}

export function displaceX(x, y, t) {
  return (fractalNoise(x * NOISE_SCALE + t * DRIFT_RATE, y * NOISE_SCALE) - 0.5) * 2 * AMPLITUDE;
}

export function displaceY(x, y, t) {
  return (fractalNoise(x * NOISE_SCALE + 9.1, y * NOISE_SCALE - t * DRIFT_RATE) - 0.5) * 2 * AMPLITUDE;
}

// The accent text as three channel values; a text that fits no form gives the fallback colour.
export function readAccent(text) {
  const value = String(text ?? '').trim();
  let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value);
  if (m) return m.slice(1, 4).map((hex) => parseInt(hex, 16));
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(value);
  if (m) return m.slice(1, 4).map((hex) => parseInt(hex + hex, 16));
  m = /(\d+)[\s,]+(\d+)[\s,]+(\d+)/.exec(value);
  if (m) return m.slice(1, 4).map((digits) => parseInt(digits, 10));
  return [...FALLBACK_RGB];
}

export function dotRgb(lineRgb) {
  return lineRgb.map((c) => Math.floor(c + (255 - c) * DOT_TOWARD_WHITE + 0.5));
}

function rgba([r, g, b]) {
  return `rgba(${r},${g},${b},${OPACITY})`;
}

// The backdrop's time after `elapsedMs` of the clock.
export function timeAfter(t, elapsedMs) {
  return t + TIME_STEP * (Math.max(0, elapsedMs) / FRAME_MS);
}

// The smoothed cost after a frame that took `sampleMs` (none yet measured: 0).
export function smoothedCost(cost, sampleMs) {
  const sample = Math.min(Math.max(0, sampleMs), MAX_COST_SAMPLE_MS);
  return cost === 0 ? sample : cost + (sample - cost) * COST_SMOOTHING;
}

// How long after a frame's start the next one is due.
export function frameGap(cost) {
  return Math.max(FRAME_MS, REST_FACTOR * cost);
}

export function hexRadius() {
  return Math.max(26, 78 - density * 42) * 0.62;
}

function pixelRatio() {
  const ratio = Number(window.devicePixelRatio);
  return ratio > 0 ? Math.min(ratio, MAX_PIXEL_RATIO) : 1;
}

function themeAccentText() {
  const style = getComputedStyle(document.documentElement);
  const accent = style.getPropertyValue('--accent').trim();
  return accent || style.getPropertyValue('--amber');
}

// The module script runs before the sheet after it in <head> has applied (WebKit), so a theme colour read at
// once could come out empty: wait for the page's load event unless the theme is already there.
function whenThemeReady(run) {
  if (document.readyState === 'complete' || themeAccentText().trim() !== '') {
    run();
  } else {
    window.addEventListener('load', run, { once: true });
  }
}

function createCanvas() {
  const canvas = document.createElement('canvas');
  canvas.setAttribute('aria-hidden', 'true');
  // Style properties, not a style attribute: the page's policy refuses the latter.
  const style = {
    position: 'fixed',
    inset: '0',
    width: '100%',
    height: '100%',
    'z-index': '0',
    'pointer-events': 'none',
    opacity: '0',
    transition: 'opacity 1.6s ease',
  };
  for (const [name, value] of Object.entries(style)) canvas.style.setProperty(name, value);
  if (document.body) {
    document.body.appendChild(canvas);
  } else {
    document.addEventListener('DOMContentLoaded', () => document.body.appendChild(canvas), { once: true });
  }
  return canvas;
}

export function Backdrop() {
  if (typeof document === 'undefined' || typeof window === 'undefined') return;

  const reducedMotion = Boolean(window.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches);
  const canvas = createCanvas();
  const ctx = canvas.getContext('2d', { alpha: true });
  if (!ctx) return;

  const radius = hexRadius();
  const columnStep = 1.5 * radius;
  const rowStep = Math.sqrt(3) * radius;
  let lineColour = '';
  let dotColour = '';
  let width = 0;
  let height = 0;
  let columns = 0;
  let rows = 0;
  let t = 0;
  let resizeTimer = null;

  function resizeBackdrop() {
    const p = pixelRatio();
    width = window.innerWidth;
    height = window.innerHeight;
    canvas.width = Math.max(1, Math.floor(width * p));
    canvas.height = Math.max(1, Math.floor(height * p));
    ctx.setTransform(p, 0, 0, p, 0, 0);
    columns = Math.ceil(width / columnStep) + 2;
    rows = Math.ceil(height / rowStep) + 2;
  }

  function centreY(column, row) {
    return row * rowStep + (column % 2 === 1 ? rowStep * 0.5 : 0);
  }

  function drawBackdrop() {
    ctx.clearRect(0, 0, width, height);
    ctx.globalCompositeOperation = 'lighter';

    ctx.strokeStyle = lineColour;
    ctx.lineWidth = LINE_WIDTH;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    for (let c = 0; c < columns; c += 1) {
      const x = c * columnStep;
      for (let j = 0; j < rows; j += 1) {
        const y = centreY(c, j);
        for (let i = 0; i < 6; i += 1) {
          const vx = x + radius * VERTEX_COS[i];
          const vy = y + radius * VERTEX_SIN[i];
          const px = vx + displaceX(vx, vy, t);
          const py = vy + displaceY(vx, vy, t);
          if (i === 0) ctx.moveTo(px, py);
          else ctx.lineTo(px, py);
        }
        ctx.closePath();
      }
    }
    ctx.stroke();

    ctx.fillStyle = dotColour;
    for (let c = 0; c < columns; c += 1) {
      const x = c * columnStep;
      for (let j = 0; j < rows; j += 1) {
        const y = centreY(c, j);
        ctx.beginPath();
        ctx.arc(x + displaceX(x, y, t), y + displaceY(x, y, t), DOT_RADIUS, 0, FULL_TURN);
        ctx.fill();
      }
    }
  }

  function drawStatic() {
    t = STATIC_TIME;
    drawBackdrop();
  }

  // The window has the focus and is shown: only then does the lattice move.
  let focused = document.hasFocus();
  const awake = () => focused && document.visibilityState !== 'hidden';
  let lastFrameAt = null; // the start of the last frame drawn in motion; null after a rest
  let cost = 0;
  let nextFrame = null; // the timer or animation frame that draws the next frame
  let measuring = false;

  function cancelNextFrame() {
    if (nextFrame) nextFrame.cancel();
    nextFrame = null;
  }

  function scheduleFrame(delayMs) {
    cancelNextFrame();
    const timer = setTimeout(() => {
      const request = window.requestAnimationFrame(animate);
      nextFrame = { cancel: () => window.cancelAnimationFrame(request) };
    }, delayMs);
    nextFrame = { cancel: () => clearTimeout(timer) };
  }

  function animate() {
    nextFrame = null;
    const start = performance.now();
    t = lastFrameAt === null ? t + TIME_STEP : timeAfter(t, start - lastFrameAt);
    lastFrameAt = start;
    drawBackdrop();
    measuring = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      measuring = false;
      cost = smoothedCost(cost, performance.now() - start);
      if (awake()) scheduleFrame(Math.max(0, start + frameGap(cost) - performance.now()));
      else lastFrameAt = null;
    };
    channel.port2.postMessage(null);
  }

  function rest() {
    cancelNextFrame();
    lastFrameAt = null;
  }

  function wake() {
    if (awake() && !nextFrame && !measuring) scheduleFrame(0);
  }

  function watchFocus() {
    window.addEventListener('blur', (event) => {
      if (event.target !== window) return;
      focused = false;
      rest();
    });
    window.addEventListener('focus', (event) => {
      if (event.target !== window) return;
      focused = true;
      wake();
    });
    document.addEventListener('visibilitychange', () => (awake() ? wake() : rest()));
  }

  whenThemeReady(() => {
    const lineRgb = readAccent(themeAccentText());
    lineColour = rgba(lineRgb);
    dotColour = rgba(dotRgb(lineRgb));

    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        resizeBackdrop();
        // The new bitmap is blank until the next frame, which may be a while or, at rest, never.
        if (reducedMotion) drawStatic();
        else drawBackdrop();
      }, RESIZE_DELAY_MS);
    });
    resizeBackdrop();
    window.requestAnimationFrame(() => canvas.style.setProperty('opacity', '1'));
    if (reducedMotion) {
      drawStatic();
    } else {
      watchFocus();
      // The first frame is drawn even without the focus, so a window opened behind another shows the lattice.
      scheduleFrame(0);
    }
  });
}

// The page start calls it by what it does.
export const startBackdrop = Backdrop;

export default Backdrop;
