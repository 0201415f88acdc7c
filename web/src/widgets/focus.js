// Where the keyboard focus is, and where it goes when the control that held
// it is disabled or removed: the page's body never keeps it after an action.

// What the Tab key may stop on, before the checks of isTabbable().
const TAB_STOPS = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable]';

// Removing or disabling the focused element hands the focus to the body.
export const focusIsLost = () => document.activeElement === null || document.activeElement === document.body;

// Whether the Tab key stops on node: in the Tab order, enabled and drawn.
export function isTabbable(node) {
  return (
    node.isConnected &&
    node.matches(TAB_STOPS) &&
    node.tabIndex >= 0 &&
    !node.matches(':disabled') &&
    node.getClientRects().length > 0 &&
    getComputedStyle(node).visibility !== 'hidden'
  );
}

// The controls under root that Tab stops on, in document order.
export function tabbables(root) {
  return [...root.querySelectorAll(TAB_STOPS)].filter(isTabbable);
}

// The control under root that reads name (its aria-label, else its text), or
// null. The names are the page's fixed texts, so a control drawn anew in a
// row is found by what it says.
export function controlNamed(root, name) {
  if (!root?.isConnected) return null;
  return [...root.querySelectorAll(TAB_STOPS)].find((node) => (node.getAttribute('aria-label') ?? node.textContent).trim() === name) ?? null;
}

// The rows beside row in its list, nearest first: those after it, then those
// before it, read now while row is still in the list. Each entry gives the
// control pick finds in that row once the focus is lost: the same control
// one row on, where row itself has gone.
export function besideRows(row, pick) {
  const rows = [];
  for (let next = row.nextElementSibling; next; next = next.nextElementSibling) rows.push(next);
  for (let before = row.previousElementSibling; before; before = before.previousElementSibling) rows.push(before);
  return rows.map((entry) => () => (entry.isConnected ? pick(entry) : null));
}

// Candidates are elements, refs, functions giving either (called only when
// the focus is to be placed, so they find what the change drew) and lists of
// these, in order of preference.
function* elementsOf(candidates) {
  for (const candidate of candidates) {
    const value = typeof candidate === 'function' ? candidate() : candidate;
    if (Array.isArray(value)) yield* elementsOf(value);
    else if (value instanceof Element) yield value;
    else if (value?.current instanceof Element) yield value.current;
  }
}

// Whether the pointer, rather than a key, was used last: the focus a
// pointer's action moves is drawn without the ring, as the focus a click
// gives a button is.
let pointerUsedLast = false;
if (typeof document !== 'undefined') {
  document.addEventListener('pointerdown', () => {
    pointerUsedLast = true;
  }, true);
  document.addEventListener('keydown', () => {
    pointerUsedLast = false;
  }, true);
}

function placeFocus(candidates, options) {
  const active = document.activeElement;
  if (!focusIsLost() && !active.matches(':disabled')) return null;
  for (const candidate of elementsOf(candidates)) {
    if (isTabbable(candidate)) {
      candidate.focus(options);
      return candidate;
    }
  }
  return null;
}

// Focuses the first candidate on screen that can take the focus, when the
// focus has been lost or still sits on a control that is disabled now;
// anything the administrator has moved the focus to since is left alone.
// Gives the element focused, or null.
export function recoverFocus(...candidates) {
  return placeFocus(candidates);
}

// Ends the keepFocus request being carried out, if any.
let endKeeping = () => {};

// Keeps the focus off the page's body while the action just started with
// the control that has it redraws the page: each time the page changes and
// the focus has gone with a control removed or disabled, it goes to the
// first of the candidates that can take it. A control replaced more than
// once (a confirmation, then the reload after it) is followed each time.
// It holds until the administrator moves the focus elsewhere, presses a key
// or uses the pointer, or the next request: a key pressed starts another
// action, whose own changes are not this one's to follow.
export function keepFocus(...candidates) {
  endKeeping();
  const options = pointerUsedLast ? { focusVisible: false } : undefined;
  let placing = false;
  const place = () => {
    placing = true;
    try {
      placeFocus(candidates, options);
    } finally {
      placing = false;
    }
  };
  const observer = new MutationObserver(place);
  const end = () => {
    observer.disconnect();
    document.removeEventListener('focusin', moved, true);
    document.removeEventListener('pointerdown', end, true);
    document.removeEventListener('keydown', end, true);
    if (endKeeping === end) endKeeping = () => {};
  };
  // Focus put on a candidate by someone else (a dialog closing gives it back
  // to its opener) is no move of the administrator's.
  const moved = (event) => {
    if (!placing && ![...elementsOf(candidates)].includes(event.target)) end();
  };
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  document.addEventListener('focusin', moved, true);
  document.addEventListener('pointerdown', end, true);
  document.addEventListener('keydown', end, true);
  endKeeping = end;
  // The focus may have gone already, with a change drawn while the action's
  // call ran (a button disabled by a field it emptied).
  place();
}

// A control that turns into another (a button into its confirmation and
// back): keepFocus on the first of the controls named that stands beside the
// one the event pressed, once the press has been drawn.
export function handFocusTo(event, ...names) {
  const parent = event.currentTarget.parentElement;
  keepFocus(...names.map((name) => () => controlNamed(parent, name)));
}
