// The animated backdrop: its noise and colour rules in node, and the canvas of the built page in the browser,
// observed through a recording wrapper around the 2D context.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT_MS, sharedBrowser, signedOut } from './harness.mjs';
import {
  latticeHash, readAccent, dotRgb, displaceX, displaceY, hexRadius, timeAfter, smoothedCost, frameGap,
} from '../src/app/backdrop.js';

const TIME_STEP = 0.01964;
const FRAME_MS = 1000 / 60;

describe('noise and colours', () => {
  test('lattice hash of known points', () => {
    const cases = [
      [0, 0, 0],
      [1, 0, 0.491874],
      [0, 1, 0.23173],
      [1, 1, 0.336138],
      [-1, -1, 0.058889],
    ];
    for (const [x, y, want] of cases) {
      assert.ok(Math.abs(latticeHash(x, y) - want) < 1e-6, `(${x}, ${y}) gave ${latticeHash(x, y)}`);
    }
    // Products beyond 32 bits wrap instead of losing precision.
    const big = latticeHash(123456789, -987654321);
    assert.ok(big >= 0 && big <= 1);
  });

  test('accent texts give line and dot colours', () => {
    // text, line colour, dot colour
    const cases = [
      ['#f0b429', [240, 180, 41], [246, 210, 127]],
      ['  #F0B429 ', [240, 180, 41], [246, 210, 127]],
      ['#abc', [170, 187, 204], [204, 214, 224]],
      ['rgb(240, 180, 41)', [240, 180, 41], [246, 210, 127]],
      ['240 180 41', [240, 180, 41], [246, 210, 127]],
      ['rgb(300, 0, 0)', [300, 0, 0], [282, 102, 102]],
      ['red', [94, 234, 212], [158, 242, 229]],
      ['#f0b42980', [94, 234, 212], [158, 242, 229]],
      ['', [94, 234, 212], [158, 242, 229]],
    ];
    for (const [text, line, dot] of cases) {
      assert.deepEqual(readAccent(text), line, JSON.stringify(text));
      assert.deepEqual(dotRgb(readAccent(text)), dot, JSON.stringify(text));
    }
  });
});

describe('pace', () => {
  test('time runs with the clock, one step per sixtieth of a second', () => {
    // time before, milliseconds elapsed, time after
    const cases = [
      [0, 0, 0],
      [0, FRAME_MS, TIME_STEP],
      [1, 500, 1 + 30 * TIME_STEP],
      [12, -5, 12],
    ];
    for (const [t, elapsed, want] of cases) assert.ok(Math.abs(timeAfter(t, elapsed) - want) < 1e-9, `${t} + ${elapsed} ms`);
  });

  test('the next frame waits ten times what frames cost, and never comes sooner than a sixtieth of a second', () => {
    assert.equal(frameGap(0), FRAME_MS);
    assert.equal(frameGap(1), FRAME_MS);
    assert.equal(frameGap(40), 400);
    // The first sample is taken whole, later ones smoothed; one very slow frame counts as 250 ms at most.
    assert.equal(smoothedCost(0, 40), 40);
    assert.equal(smoothedCost(40, 80), 50);
    assert.equal(smoothedCost(40, 10000), 40 + (250 - 40) * 0.25);
    assert.equal(smoothedCost(40, -3), 30);
  });
});

// Records, per frame (one clearRect each), the first vertex, the styles, the number of dots and the page's
// clock, and lets a test fake the window's pixel ratio, size and focus, set an accent, hold back the theme
// before the page script runs, or make every frame cost `frameCostMs` of the main thread.
function instrument({ pixelRatio, size, accent, themeLate, unfocused, frameCostMs }) {
  const log = { frames: [] };
  window.__backdropLog = log;
  if (pixelRatio !== undefined) Object.defineProperty(window, 'devicePixelRatio', { get: () => pixelRatio ?? undefined });
  if (size) {
    Object.defineProperty(window, 'innerWidth', { get: () => size[0] });
    Object.defineProperty(window, 'innerHeight', { get: () => size[1] });
  }
  if (accent) {
    // Set before the page script runs, which is after the document turns interactive.
    document.addEventListener('readystatechange', () => document.documentElement.style.setProperty('--accent', accent), { once: true });
  }
  if (unfocused) document.hasFocus = () => false;
  if (themeLate) {
    const read = CSSStyleDeclaration.prototype.getPropertyValue;
    CSSStyleDeclaration.prototype.getPropertyValue = function getLate(name) {
      if (name.startsWith('--') && document.readyState !== 'complete') return '';
      return read.call(this, name);
    };
  }
  const proto = CanvasRenderingContext2D.prototype;
  const frame = () => log.frames[log.frames.length - 1];
  const wrap = (name, record) => {
    const original = proto[name];
    proto[name] = function wrapped(...args) {
      record.call(this, ...args);
      return original.apply(this, args);
    };
  };
  wrap('clearRect', function onClear(x, y, w, h) {
    log.frames.push({
      clear: [x, y, w, h], firstMove: null, dots: 0, bitmap: [this.canvas.width, this.canvas.height], at: performance.now(),
    });
    if (frameCostMs) {
      const end = performance.now() + frameCostMs;
      while (performance.now() < end) { /* busy */ }
    }
  });
  wrap('moveTo', (x, y) => {
    if (frame() && !frame().firstMove) frame().firstMove = [x, y];
  });
  wrap('stroke', function onStroke() {
    Object.assign(frame(), {
      stroke: this.strokeStyle,
      lineWidth: this.lineWidth,
      lineJoin: this.lineJoin,
      composite: this.globalCompositeOperation,
    });
  });
  wrap('arc', function onArc(x, y, r, start, end) {
    const f = frame();
    f.dots += 1;
    if (f.dots === 1) Object.assign(f, { firstDot: [x, y, r, start, end], fill: this.fillStyle });
  });
}

// The first vertex of the first hexagon (column 0, row 0, vertex 0) at time t.
function firstVertex(t) {
  const r = hexRadius();
  return [r + displaceX(r, 0, t), displaceY(r, 0, t)];
}

function assertNear(actual, expected, what) {
  assert.ok(actual, `${what}: nothing drawn`);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-6, `${what}: ${actual} vs ${expected}`));
}

const shared = sharedBrowser();

// Runs fn with the signed-out page once its backdrop has drawn a frame.
// With `clock`, page time stands still except where the test moves it.
function withBackdrop({ reducedMotion = 'reduce', setup = {}, clock = false }, fn) {
  return shared.withPage({ reducedMotion, clock }, async (session) => {
    session.bridge.on('admin_status', { value: signedOut() });
    await session.page.addInitScript(instrument, setup);
    await session.goto();
    if (clock) await session.page.clock.runFor(100);
    await session.page.waitForFunction(() => window.__backdropLog.frames.length > 0);
    return fn(session);
  });
}

const frames = (page) => page.evaluate(() => window.__backdropLog.frames);

// Lets the page's posted-message tasks run (the fake clock does not hold them): a frame ends in one.
const settled = (page) => page.evaluate(async () => {
  for (let round = 0; round < 2; round += 1) {
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  }
});

// On the fake clock: moves it a frame at a time until `count` frames are drawn.
async function framesAfter(page, count) {
  for (let step = 0; step < 1000; step += 1) {
    const drawn = await frames(page);
    if (drawn.length >= count) return drawn;
    await page.clock.runFor(FRAME_MS);
    await settled(page);
  }
  throw new Error(`fewer than ${count} frames drawn`);
}

describe('backdrop in the page', () => {
  test('under reduced motion one frame is drawn at t = 12, in the theme amber, and the canvas fades in', async () => {
    await withBackdrop({}, async ({ page }) => {
      await page.waitForFunction(() => document.querySelector('canvas')?.style.opacity === '1');
      await page.waitForTimeout(300);
      const drawn = await frames(page);
      assert.equal(drawn.length, 1);
      const [frame] = drawn;
      assert.deepEqual(frame.clear, [0, 0, 1450, 820]);
      assert.deepEqual(frame.bitmap, [1450, 820]);
      assertNear(frame.firstMove, firstVertex(12), 'first vertex');
      assert.equal(frame.stroke, 'rgba(240, 180, 41, 0.13)');
      assert.equal(frame.fill, 'rgba(246, 210, 127, 0.13)');
      assert.ok(Math.abs(frame.lineWidth - 0.8) < 1e-6);
      assert.equal(frame.lineJoin, 'round');
      assert.equal(frame.composite, 'lighter');
      assertNear(frame.firstDot, [displaceX(0, 0, 12), displaceY(0, 0, 12), 0.9, 0, 6.283], 'first dot');
      // 1450 x 820: 46 columns by 24 rows of centres.
      assert.equal(frame.dots, 46 * 24);

      const canvas = await page.evaluate(() => {
        const c = document.querySelector('canvas');
        const s = c.style;
        const computed = getComputedStyle(c);
        return {
          last: document.body.lastElementChild === c,
          hidden: c.getAttribute('aria-hidden'),
          style: [s.position, s.inset, s.width, s.height, s.zIndex, s.pointerEvents],
          transition: [computed.transitionProperty, computed.transitionDuration, computed.transitionTimingFunction],
          rootAbove: getComputedStyle(document.getElementById('root')).zIndex,
        };
      });
      assert.deepEqual(canvas, {
        last: true,
        hidden: 'true',
        style: ['fixed', '0px', '100%', '100%', '0', 'none'],
        transition: ['opacity', '1.6s', 'ease'],
        rootAbove: '1',
      });
    });
  });

  test('under reduced motion a burst of resizes redraws once, 150 ms after the last', async () => {
    await withBackdrop({ clock: true }, async ({ page }) => {
      // The new size reaches the page as a resize event of its own, in a later
      // frame: the burst starts once it has come, or it would land after it.
      const resized = page.evaluate(() => new Promise((resolve) => window.addEventListener('resize', resolve, { once: true })));
      await page.setViewportSize({ width: 1200, height: 700 });
      await resized;
      for (let i = 0; i < 6; i += 1) {
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        await page.clock.runFor(40);
      }
      assert.equal((await frames(page)).length, 1, 'no redraw while the burst goes on');
      await page.clock.runFor(109);
      assert.equal((await frames(page)).length, 1, 'no redraw before 150 ms have passed');
      await page.clock.runFor(1);
      await page.clock.runFor(1000);
      const drawn = await frames(page);
      assert.equal(drawn.length, 2);
      assert.deepEqual(drawn[1].bitmap, [1200, 700]);
      assertNear(drawn[1].firstMove, firstVertex(12), 'redrawn vertex');
    });
  });

  test('with motion the first frame is at one time step, and time then runs with the clock', async () => {
    await withBackdrop({ reducedMotion: 'no-preference', clock: true }, async ({ page }) => {
      const drawn = await framesAfter(page, 4);
      assertNear(drawn[0].firstMove, firstVertex(TIME_STEP), 'frame 1');
      let t = TIME_STEP;
      for (let i = 1; i < drawn.length; i += 1) {
        assert.ok(drawn[i].at - drawn[i - 1].at >= FRAME_MS - 1e-9, `frame ${i + 1} came too soon`);
        t += TIME_STEP * ((drawn[i].at - drawn[i - 1].at) / FRAME_MS);
        assertNear(drawn[i].firstMove, firstVertex(t), `frame ${i + 1}`);
      }
      assert.equal(drawn[0].stroke, 'rgba(240, 180, 41, 0.13)');
    });
  });

  test('costly frames are drawn less often', async () => {
    // Each frame holds the main thread 30 ms: the next one waits ten times that.
    await withBackdrop({ reducedMotion: 'no-preference', setup: { frameCostMs: 30 } }, async ({ page }) => {
      await page.waitForFunction(() => window.__backdropLog.frames.length >= 3, null, { timeout: WAIT_MS });
      const drawn = await frames(page);
      for (let i = 1; i < drawn.length; i += 1) {
        assert.ok(drawn[i].at - drawn[i - 1].at >= 299, `frame ${i + 1} came ${drawn[i].at - drawn[i - 1].at} ms after the one before`);
      }
    });
  });

  test('without the focus or hidden the lattice rests on its last frame, and moves again with the focus', async () => {
    await withBackdrop({ reducedMotion: 'no-preference', clock: true }, async ({ page }) => {
      await framesAfter(page, 2);
      const rests = async (what, leave, back) => {
        await page.evaluate(leave);
        const count = (await frames(page)).length;
        await page.clock.runFor(2000);
        await settled(page);
        assert.equal((await frames(page)).length, count, `a frame was drawn ${what}`);
        await page.evaluate(back);
        await framesAfter(page, count + 1);
      };
      await rests('without the focus', () => window.dispatchEvent(new Event('blur')),
        () => window.dispatchEvent(new Event('focus')));
      await rests('while hidden', () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      }, () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      // A field losing the focus is no blur of the window.
      await page.evaluate(() => {
        const field = document.querySelector('input');
        field.focus();
        field.blur();
      });
      const count = (await frames(page)).length;
      await framesAfter(page, count + 1);
    });
  });

  test('a page opened without the focus draws one frame, and after a resize draws it again', async () => {
    await withBackdrop({ reducedMotion: 'no-preference', clock: true, setup: { unfocused: true } }, async ({ page }) => {
      await page.clock.runFor(2000);
      await settled(page);
      const [first, ...more] = await frames(page);
      assert.equal(more.length, 0, 'it moved without the focus');
      assertNear(first.firstMove, firstVertex(TIME_STEP), 'frame 1');
      const resized = page.evaluate(() => new Promise((resolve) => window.addEventListener('resize', resolve, { once: true })));
      await page.setViewportSize({ width: 1200, height: 700 });
      await resized;
      await page.clock.runFor(200);
      const drawn = await frames(page);
      assert.equal(drawn.length, 2);
      assert.deepEqual(drawn[1].bitmap, [1200, 700]);
      assertNear(drawn[1].firstMove, firstVertex(TIME_STEP), 'the frame after the resize');
    });
  });

  test('the colour is read once the style sheet has applied, even when the script runs first', async () => {
    // WebKit runs the module script before the sheet that follows it applies: emulate that by hiding the
    // theme's properties until the page has loaded.
    await withBackdrop({ setup: { themeLate: true } }, async ({ page }) => {
      const [frame] = await frames(page);
      assert.equal(frame.stroke, 'rgba(240, 180, 41, 0.13)');
      assert.equal(frame.fill, 'rgba(246, 210, 127, 0.13)');
    });
  });

  test('pixel ratio, window size and accent', async () => {
    // setup, bitmap, line colour
    const cases = [
      [{ pixelRatio: 3 }, [2900, 1640], 'rgba(240, 180, 41, 0.13)'],
      [{ pixelRatio: 1.5 }, [2175, 1230], 'rgba(240, 180, 41, 0.13)'],
      [{ pixelRatio: 0 }, [1450, 820], 'rgba(240, 180, 41, 0.13)'],
      [{ pixelRatio: null }, [1450, 820], 'rgba(240, 180, 41, 0.13)'],
      [{ size: [0, 0] }, [1, 1], 'rgba(240, 180, 41, 0.13)'],
      [{ accent: '#abc' }, [1450, 820], 'rgba(170, 187, 204, 0.13)'],
      [{ accent: 'red' }, [1450, 820], 'rgba(94, 234, 212, 0.13)'],
    ];
    for (const [setup, bitmap, stroke] of cases) {
      await withBackdrop({ setup }, async ({ page }) => {
        const [frame] = await frames(page);
        assert.deepEqual(frame.bitmap, bitmap, JSON.stringify(setup));
        assert.equal(frame.stroke, stroke, JSON.stringify(setup));
      }).catch((e) => assert.fail(`${JSON.stringify(setup)}: ${e.message}`));
    }
  });
});
