// axe-core on a page as it stands: the WCAG 2.0 and 2.1 rules of levels A and
// AA, failing on what is serious or critical. Axe leaves the contrast of a
// text over a gradient (or over the backdrop's canvas) to be reviewed; here it
// is judged instead: every gradient is flattened to each of its end stops in
// turn, the canvas set aside, and contrast checked again in each case.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

export const AXE_OPTIONS = {
  tags: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'],
  blocking: ['serious', 'critical'],
};

// Runs in the page (its source is sent as text, so it refers to nothing
// outside itself) once axe is loaded there; resolves with one line per
// problem, empty when there is none.
export async function judgedAxeRun({ tags, blocking }) {
  const problems = [];
  const where = (node) => `${node.target.join(' ')} ${JSON.stringify(node.html.slice(0, 120))}`;
  const blocks = (node) => blocking.includes(node.impact);
  // A one-character text and a symbol (—, ✕) are text too. The options given
  // replace the check's own, so they go in with them.
  const contrastOptions = axe._audit.checks['color-contrast'].options;
  axe.configure({
    checks: [{ id: 'color-contrast', options: { ...contrastOptions, ignoreLength: true, ignoreUnicode: false } }],
  });
  // A control whose visible label is a symbol alone (✕) has no words its
  // name could leave out.
  const passesOnReview = {
    'label-content-name-mismatch': (node) => !/[\p{L}\p{N}]/u.test(document.querySelector(node.target[0])?.textContent ?? 'x'),
  };

  // Axe checks only what is in view: nothing may lie scrolled away.
  for (const element of document.querySelectorAll('*')) {
    const { overflowX, overflowY } = getComputedStyle(element);
    const scrolls = (overflow) => overflow === 'auto' || overflow === 'scroll';
    if ((scrolls(overflowY) && element.scrollHeight > element.clientHeight + 1)
      || (scrolls(overflowX) && element.scrollWidth > element.clientWidth + 1)) {
      problems.push(`${element.tagName.toLowerCase()}.${element.className} scrolls: part of it is out of view, unchecked`);
    }
  }

  // Contrast, the costliest rule, is checked below, where every ground it
  // could be judged on here is judged too.
  const whole = await axe.run(document, {
    runOnly: { type: 'tag', values: tags },
    rules: { 'color-contrast': { enabled: false } },
    resultTypes: ['violations', 'incomplete'],
  });
  for (const rule of whole.violations) {
    for (const node of rule.nodes.filter(blocks)) problems.push(`${rule.id} (${node.impact}): ${where(node)}: ${node.failureSummary}`);
  }
  for (const rule of whole.incomplete) {
    for (const node of rule.nodes.filter(blocks)) {
      if (!passesOnReview[rule.id]?.(node)) problems.push(`${rule.id} left to review (${node.impact}): ${where(node)}`);
    }
  }

  // "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" as [r, g, b, a].
  const channels = (text) => {
    const parts = /^rgba?\(([^)]*)\)$/.exec(text.trim())?.[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (!parts || parts.length < 3 || parts.some(Number.isNaN)) throw new Error(`cannot read the colour ${text}`);
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  };
  // top drawn over bottom.
  const over = ([r, g, b, a], [r2, g2, b2, a2]) => {
    const alpha = a + a2 * (1 - a);
    if (alpha === 0) return [0, 0, 0, 0];
    const mix = (c, c2) => (c * a + c2 * a2 * (1 - a)) / alpha;
    return [mix(r, r2), mix(g, g2), mix(b, b2), alpha];
  };
  // The layers of a background list, split at its top-level commas.
  const layers = (text) => {
    const found = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < text.length; i += 1) {
      if (text[i] === '(') depth += 1;
      else if (text[i] === ')') depth -= 1;
      else if (text[i] === ',' && depth === 0) {
        found.push(text.slice(start, i).trim());
        start = i + 1;
      }
    }
    found.push(text.slice(start).trim());
    return found;
  };
  // A horizontal background position ("calc(100% - 17px)", "10px", "50%") as
  // the left edge of a layer `size` wide in a box `width` wide.
  const leftEdge = (position, size, width) => {
    const m = /^(?:calc\()?(?:(-?[\d.]+)%)?\s*(?:([+-])?\s*(-?[\d.]+)px)?\)?$/.exec(position.trim());
    if (!m || (m[1] === undefined && m[3] === undefined)) throw new Error(`cannot place a background at ${position}`);
    const share = m[1] === undefined ? 0 : Number(m[1]) / 100;
    const offset = m[3] === undefined ? 0 : Number(m[3]) * (m[2] === '-' ? -1 : 1);
    return (width - size) * share + offset;
  };

  // Where the text of an element ends, from its left border edge: a select's
  // is the shown option's label set in the select's font, cut at its content
  // box.
  const measure = document.createElement('canvas').getContext('2d');
  const textRight = (element, style, box) => {
    if (element instanceof HTMLSelectElement) {
      measure.font = style.font;
      const shown = element.selectedOptions[0]?.textContent ?? '';
      const contentLeft = parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
      const contentRight = box.width - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      return Math.min(contentLeft + measure.measureText(shown).width, contentRight);
    }
    const range = document.createRange();
    range.selectNodeContents(element);
    const text = range.getBoundingClientRect();
    return text.width === 0 ? 0 : text.right - box.left;
  };

  // Each element drawn with a gradient: a gradient as large as its box lies
  // under its text and is judged at both ends; a small one (a select's arrow)
  // must lie wholly beside the text, and is left out.
  const grounds = [];
  for (const element of document.querySelectorAll('*')) {
    const style = getComputedStyle(element);
    if (!style.backgroundImage.includes('gradient(')) continue;
    const images = layers(style.backgroundImage);
    const sizes = layers(style.backgroundSize);
    const positions = layers(style.backgroundPositionX);
    const box = element.getBoundingClientRect();
    const textEnd = textRight(element, style, box);
    const covering = [];
    images.forEach((image, i) => {
      if (image === 'none') return;
      const size = sizes[i % sizes.length];
      if (size === 'auto' || size === 'auto auto' || size === 'cover' || size === '100% 100%') {
        const stops = image.match(/rgba?\([^()]*\)/g);
        if (!image.startsWith('linear-gradient(') || !stops || stops.length < 2) {
          throw new Error(`cannot judge the background ${image} of ${element.className || element.tagName}`);
        }
        covering.push([channels(stops[0]), channels(stops.at(-1))]);
        return;
      }
      const width = parseFloat(size);
      const left = leftEdge(positions[i % positions.length], width, box.width);
      if (left < textEnd) {
        throw new Error(`a background of ${element.className || element.tagName} lies under its text: ${image} at ${left}px`);
      }
    });
    const kept = { image: element.style.backgroundImage, colour: element.style.backgroundColor };
    grounds.push({ element, covering, base: channels(style.backgroundColor), kept });
  }
  const judged = grounds.filter((g) => g.covering.length > 0);
  if (judged.length > 6) throw new Error(`${judged.length} gradients: too many to judge at every pair of ends`);
  const canvases = [...document.querySelectorAll('canvas')].map((canvas) => ({ canvas, kept: canvas.style.visibility }));

  const describeEnds = (ends) =>
    judged.map((g, i) => `${g.element.tagName.toLowerCase()}${g.element.className ? `.${g.element.className}` : ''} at its ${ends[i] ? 'last' : 'first'} stop`).join(', ');
  const flatten = (ends) => {
    for (const ground of grounds) {
      const index = judged.indexOf(ground);
      // The layers from the bottom up: the background colour, then the last layer, up to the first.
      const colour = ground.covering.toReversed().reduce(
        (below, stops) => over(stops[index >= 0 && ends[index] ? 1 : 0], below),
        ground.base,
      );
      ground.element.style.backgroundImage = 'none';
      ground.element.style.backgroundColor = `rgba(${colour.slice(0, 3).map((c) => c.toFixed(3)).join(', ')}, ${colour[3]})`;
    }
    // The backdrop's lattice: thin lines at a low alpha, decoration under the
    // page's own ground.
    for (const { canvas } of canvases) canvas.style.visibility = 'hidden';
  };
  const restore = () => {
    for (const { element, kept } of grounds) {
      element.style.backgroundImage = kept.image;
      element.style.backgroundColor = kept.colour;
    }
    for (const { canvas, kept } of canvases) canvas.style.visibility = kept;
  };

  const seen = new Set();
  for (let combination = 0; combination < 2 ** judged.length; combination += 1) {
    const ends = judged.map((_, i) => (combination >> i) & 1);
    flatten(ends);
    let contrast;
    try {
      contrast = await axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations', 'incomplete'] });
    } finally {
      restore();
    }
    const report = (node, what) => {
      const { fgColor, bgColor, contrastRatio, expectedContrastRatio, messageKey } = node.any[0]?.data ?? {};
      const line = `color-contrast ${what} (${node.impact}) with ${describeEnds(ends) || 'no gradient'}: ${where(node)}: `
        + `${fgColor} on ${bgColor} is ${contrastRatio}:1, needs ${expectedContrastRatio}${messageKey ? ` (${messageKey})` : ''}`;
      if (!seen.has(line)) problems.push(line);
      seen.add(line);
    };
    for (const rule of contrast.violations) for (const node of rule.nodes) report(node, 'fails');
    for (const rule of contrast.incomplete) for (const node of rule.nodes) report(node, 'still left to review');
  }
  return problems;
}

// The problems axe finds on a Playwright page.
export async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  return page.evaluate(judgedAxeRun, AXE_OPTIONS);
}
