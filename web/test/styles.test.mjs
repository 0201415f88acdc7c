// The built style sheet in the browser under the page's content-security policy: its structure, the font
// faces and files, and the cascade results that depend on rule order and weight.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { distDir, sharedBrowser, signedOut } from './harness.mjs';

const shared = sharedBrowser();

// Runs fn with the signed-out page once its sheet has applied.
function withStyledPage(fn) {
  return shared.withPage({}, async (session) => {
    session.bridge.on('admin_status', { value: signedOut() });
    await session.goto();
    await session.page.waitForFunction(() => getComputedStyle(document.body).overflow === 'hidden');
    return fn(session.page);
  });
}

// Puts markup in place of the page's root so that it sits where the page's own elements would.
async function fixture(page, html) {
  await page.evaluate((markup) => {
    const stand = document.createElement('div');
    stand.id = 'root';
    document.getElementById('root').replaceWith(stand);
    stand.innerHTML = markup;
  }, html);
}

// Computed values once every running transition has reached its end.
async function settledStyle(page, selector, properties) {
  return page.$eval(
    selector,
    (el, props) => {
      for (const animation of document.getAnimations()) animation.finish();
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    },
    properties,
  );
}

// "rgb(1, 2, 3)" / "rgba(1, 2, 3, 0.5)" as [r, g, b, a].
function rgba(text) {
  const m = /rgba?\(([^)]+)\)/.exec(text);
  assert.ok(m, `not a colour: ${text}`);
  const parts = m[1].split(',').map((p) => Number(p.trim()));
  return parts.length === 3 ? [...parts, 1] : parts;
}

function assertColour(actual, expected, what) {
  const [a, e] = [rgba(actual), expected];
  assert.deepEqual(a.slice(0, 3), e.slice(0, 3), `${what}: ${actual}`);
  assert.ok(Math.abs(a[3] - (e[3] ?? 1)) < 0.01, `${what} alpha: ${actual}`);
}

const AMBER = [240, 180, 41];
const AMBER_DIM = [214, 158, 46];
const BG3 = [35, 40, 52];
const DANGER = [248, 113, 113];
const HAIRLINE = [240, 180, 41, 0.16];

const SUBSETS = ['cyrillic-ext', 'cyrillic', 'greek', 'vietnamese', 'latin-ext', 'latin'];
const RANGES = {
  'cyrillic-ext': 'U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F',
  cyrillic: 'U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116',
  greek: 'U+0370-0377,U+037A-037F,U+0384-038A,U+038C,U+038E-03A1,U+03A3-03FF',
  vietnamese:
    'U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB',
  'latin-ext':
    'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
  latin:
    'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
};

// A unicode-range as [first, last] code points, whatever the zero padding.
function rangePairs(text) {
  return text.split(',').map((piece) => {
    const [first, last = first] = piece.trim().replace(/^U\+/i, '').split('-');
    return [parseInt(first, 16), parseInt(last, 16)];
  });
}

const EXPECTED_FACES = [
  ...['vietnamese', 'latin-ext', 'latin'].map((subset) => ({ family: 'Bricolage Grotesque Variable', weight: '200 800', subset })),
  ...SUBSETS.map((subset) => ({ family: 'JetBrains Mono', weight: '400', subset })),
  ...SUBSETS.map((subset) => ({ family: 'JetBrains Mono', weight: '600', subset })),
];

async function sheetSummary(page) {
  return page.evaluate(() => {
    const sheet = [...document.styleSheets].find((s) => s.href && s.href.includes('/assets/'));
    return [...sheet.cssRules].map((rule) => ({
      kind: rule.constructor.name,
      selector: rule.selectorText ?? null,
      name: rule.name ?? null,
      family: rule.style?.getPropertyValue('font-family')?.replaceAll('"', '') ?? null,
      weight: rule.style?.getPropertyValue('font-weight') ?? null,
      display: rule.style?.getPropertyValue('font-display') ?? null,
      fontStyle: rule.style?.getPropertyValue('font-style') ?? null,
      src: rule.style?.getPropertyValue('src') ?? null,
      range: rule.style?.getPropertyValue('unicode-range') ?? null,
    }));
  });
}

function sourcesOf(src) {
  return [...src.matchAll(/url\("?([^")]+)"?\)\s*format\("([^"]+)"\)/g)].map((m) => ({ url: m[1], format: m[2] }));
}

describe('sheet structure and fonts', () => {
  test('the sheet is 15 font faces, the theme on :root, page rules and three animations, with no media query', async () => {
    await withStyledPage(async (page) => {
      const rules = await sheetSummary(page);
      const faces = rules.slice(0, 15);
      assert.ok(faces.every((r) => r.kind === 'CSSFontFaceRule'), 'the first 15 rules are font faces');
      assert.equal(rules.filter((r) => r.kind === 'CSSFontFaceRule').length, 15);
      assert.equal(rules[15].selector, ':root');
      assert.deepEqual(rules.filter((r) => r.kind === 'CSSKeyframesRule').map((r) => r.name), ['rise', 'overlay-fade', 'dialog-in']);
      const kinds = new Set(rules.slice(15).map((r) => r.kind));
      assert.deepEqual([...kinds].sort(), ['CSSKeyframesRule', 'CSSStyleRule']);

      faces.forEach((face, i) => {
        const want = EXPECTED_FACES[i];
        const where = `face ${i + 1}`;
        assert.equal(face.family, want.family, where);
        assert.equal(face.weight, want.weight, where);
        assert.equal(face.display, 'swap', where);
        assert.equal(face.fontStyle, 'normal', where);
        const sources = sourcesOf(face.src);
        if (want.family.startsWith('Bricolage')) {
          assert.deepEqual(sources.map((s) => s.format), ['woff2-variations'], where);
        } else {
          assert.deepEqual(sources.map((s) => s.format), ['woff2', 'woff'], where);
        }
        const inlined = sources.map((s) => s.url.startsWith('data:'));
        const expectInlined =
          want.family === 'JetBrains Mono' && want.subset === 'cyrillic-ext'
            ? [true, true]
            : want.family === 'JetBrains Mono' && want.subset === 'vietnamese'
              ? [true, false]
              : inlined.map(() => false);
        assert.deepEqual(inlined, expectInlined, `${where} inlined sources`);
        for (const s of sources.filter((s) => s.url.startsWith('data:'))) {
          assert.ok(s.url.startsWith(`data:font/${s.format};base64,`), `${where}: ${s.url.slice(0, 30)}`);
        }
        for (const s of sources.filter((s) => !s.url.startsWith('data:'))) {
          const name = path.basename(s.url);
          const pattern = want.family.startsWith('Bricolage')
            ? new RegExp(`^bricolage-grotesque-${want.subset}-wght-normal-[\\w-]{8}\\.woff2$`)
            : new RegExp(`^jetbrains-mono-${want.subset}-${want.weight}-normal-[\\w-]{8}\\.${s.format}$`);
          assert.match(name, pattern, where);
          assert.match(s.url, /^\/assets\//, where);
        }
        assert.deepEqual(rangePairs(face.range), rangePairs(RANGES[want.subset]), `${where} unicode-range`);
      });
    });
  });

  test('the sheet refers to exactly the 21 font files of the build, all of them served', async () => {
    await withStyledPage(async (page) => {
      const rules = await sheetSummary(page);
      const urls = new Set(
        rules
          .filter((r) => r.kind === 'CSSFontFaceRule')
          .flatMap((r) => sourcesOf(r.src))
          .map((s) => s.url)
          .filter((u) => !u.startsWith('data:'))
          .map((u) => path.basename(u)),
      );
      const built = fs.readdirSync(path.join(distDir, 'assets')).filter((f) => /\.woff2?$/.test(f));
      assert.equal(urls.size, 21);
      assert.deepEqual([...urls].sort(), built.sort());
      for (const name of urls) {
        const res = await page.request.get(new URL(`/assets/${name}`, shared.server.url).href);
        assert.equal(res.status(), 200, name);
        assert.ok((await res.body()).length > 1000, name);
      }
    });
  });

  test('faces load only for drawn characters; data-URL sources are refused by the policy', async () => {
    await withStyledPage(async (page) => {
      await fixture(
        page,
        `<p class="ui">Plain latin text</p>
         <p class="mono">0123 latin mono</p>
         <p class="btn mono">bold mono</p>
         <p class="mono">Ѡ</p>`,
      );
      const faces = await page.evaluate(async () => {
        await document.fonts.ready;
        await new Promise((r) => setTimeout(r, 300));
        await document.fonts.ready;
        return [...document.fonts].map((f) => ({ family: f.family.replaceAll('"', ''), weight: f.weight, range: f.unicodeRange, status: f.status }));
      });
      assert.equal(faces.length, 15);
      const status = (family, weight, rangeStart) =>
        faces.find((f) => f.family === family && f.weight === weight && f.range.toUpperCase().startsWith(rangeStart)).status;
      // Latin faces (ranges starting at U+0) are used; nothing greek is on the page, so that face stays unfetched.
      assert.equal(status('Bricolage Grotesque Variable', '200 800', 'U+0-'), 'loaded');
      assert.equal(status('JetBrains Mono', '400', 'U+0-'), 'loaded');
      assert.equal(status('JetBrains Mono', '600', 'U+0-'), 'loaded');
      assert.equal(status('JetBrains Mono', '400', 'U+370'), 'unloaded');
      assert.equal(status('Bricolage Grotesque Variable', '200 800', 'U+100-'), 'unloaded');
      // The cyrillic-ext face has data-URL sources only, which the policy's default-src refuses.
      assert.equal(status('JetBrains Mono', '400', 'U+460'), 'error');
    });
  });
});

describe('cascade results', () => {
  // [classes of a button, disabled (or "busy": aria-disabled while its call runs), expected background under
  // the pointer, expected border colour]
  const hoverCases = [
    ['btn', false, BG3, HAIRLINE],
    ['btn ghost', false, BG3, HAIRLINE],
    ['btn primary', false, AMBER_DIM, HAIRLINE],
    ['btn danger', false, [...DANGER, 0x1a / 255], HAIRLINE],
    ['btn primary ssobtn', false, [...AMBER, 0x1f / 255], HAIRLINE],
    ['btn primary', true, AMBER, AMBER],
    ['btn primary', 'busy', AMBER, AMBER],
  ];
  const disabledAttribute = { true: ' disabled', busy: ' aria-disabled="true"', false: '' };

  test('buttons under the pointer', async () => {
    await withStyledPage(async (page) => {
      await fixture(
        page,
        hoverCases
          .map(([cls, disabled], i) => `<button id="b${i}" class="${cls}"${disabledAttribute[disabled]}>Button ${i}</button>`)
          .join(''),
      );
      for (const [i, [cls, disabled, background, border]] of hoverCases.entries()) {
        await page.hover(`#b${i}`, { force: true });
        const got = await settledStyle(page, `#b${i}`, ['background-color', 'border-top-color', 'opacity', 'cursor']);
        const what = `${cls}${disabled ? ` (${disabled === 'busy' ? 'busy' : 'disabled'})` : ''}`;
        assertColour(got['background-color'], background, `${what} background`);
        assertColour(got['border-top-color'], border, `${what} border`);
        assert.equal(got.opacity, disabled ? '0.4' : '1', what);
        assert.equal(got.cursor, disabled ? 'not-allowed' : 'pointer', what);
      }
    });
  });

  test('an active tab stays amber under the pointer', async () => {
    await withStyledPage(async (page) => {
      await fixture(page, '<nav class="tabs"><button class="tab active" id="t">Users</button><button class="tab" id="u">Groups</button></nav>');
      await page.hover('#t');
      const active = await settledStyle(page, '#t', ['color', 'border-bottom-color']);
      assertColour(active.color, AMBER, 'active tab');
      assertColour(active['border-bottom-color'], AMBER, 'active tab underline');
      await page.hover('#u');
      const other = await settledStyle(page, '#u', ['color']);
      assertColour(other.color, [233, 236, 242], 'hovered tab');
    });
  });

  test('an error toast keeps only the red text and line height of .error', async () => {
    await withStyledPage(async (page) => {
      await fixture(page, '<div class="toasts"><div class="toast error" id="t">server error: boom</div></div>');
      const got = await settledStyle(page, '#t', [
        'color', 'line-height', 'background-color', 'padding-top', 'padding-left', 'font-size', 'border-top-color', 'border-radius',
      ]);
      assertColour(got.color, DANGER, 'text');
      assert.equal(got['line-height'], '18.125px');
      assertColour(got['background-color'], BG3, 'ground');
      assert.equal(got['padding-top'], '10px');
      assert.equal(got['padding-left'], '15px');
      assert.equal(got['font-size'], '12.5px');
      assertColour(got['border-top-color'], [...DANGER, 0x66 / 255], 'border');
    });
  });

  test("the folder card's role select is 150 pixels wide", async () => {
    await withStyledPage(async (page) => {
      await fixture(
        page,
        `<div class="addrow memberrow">
           <input class="input" value="someone@example.com">
           <select class="input addrole" id="s"><option>read</option></select>
           <button class="btn primary">Add</button>
         </div>`,
      );
      const width = await page.$eval('#s', (el) => el.getBoundingClientRect().width);
      assert.equal(width, 150);
    });
  });
});

describe('page behaviour', () => {
  test('text outside fields cannot be selected with the pointer; fields allow it', async () => {
    await withStyledPage(async (page) => {
      await fixture(page, '<p class="panesub" id="p">Quiet explanatory paragraph for selection</p><input class="input" id="i" value="typed text">');
      const box = await page.$eval('#p', (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y + r.height / 2, w: r.width };
      });
      await page.mouse.move(box.x + 2, box.y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.w - 2, box.y, { steps: 5 });
      await page.mouse.up();
      assert.equal(await page.evaluate(() => String(window.getSelection())), '');
      assert.equal(await page.$eval('#i', (el) => getComputedStyle(el).userSelect), 'text');
    });
  });

  test('the window never scrolls as a whole', async () => {
    await withStyledPage(async (page) => {
      await fixture(page, '<div class="pane"><div class="empty">tall</div></div>'.repeat(40));
      await page.mouse.move(400, 400);
      await page.mouse.wheel(0, 1500);
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
    });
  });

  test('a tall dialog stops 64 pixels short of the window; its body scrolls, the toasts stand above it', async () => {
    await withStyledPage(async (page) => {
      await fixture(
        page,
        `<div class="overlay"><div class="dialog" id="d">
           <div class="dialoghead" id="h"><h3>Title</h3><button class="iconclose">×</button></div>
           <div class="subject"><dl class="facts"><div class="fact"><dt>User</dt><dd>a@example.com</dd></div></dl></div>
           <div class="dialogbody" id="b">${'<p class="panesub">line</p>'.repeat(120)}</div>
         </div></div>
         <div class="toasts"><div class="toast" id="t">Saved</div></div>`,
      );
      const geometry = await page.evaluate(() => {
        for (const animation of document.getAnimations()) animation.finish();
        const d = document.getElementById('d').getBoundingClientRect();
        const body = document.getElementById('b');
        const headTop = document.getElementById('h').getBoundingClientRect().top;
        body.scrollTop = 400;
        const t = document.getElementById('t').getBoundingClientRect();
        return {
          height: d.height,
          scrolls: body.scrollTop > 0,
          headStays: document.getElementById('h').getBoundingClientRect().top === headTop,
          onTop: document.elementFromPoint(t.x + t.width / 2, t.y + t.height / 2)?.id,
        };
      });
      assert.equal(geometry.height, 820 - 64);
      assert.ok(geometry.scrolls);
      assert.ok(geometry.headStays);
      assert.equal(geometry.onTop, 't');
    });
  });
});
