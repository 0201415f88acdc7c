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

// Focuses the first candidate on screen that can take the focus, when the
// focus has been lost or still sits on a control that is disabled now;
// anything the administrator has moved the focus to since is left alone.
export function recoverFocus(...candidates) {
  const active = document.activeElement;
  if (!focusIsLost() && !active.matches(':disabled')) return;
  candidates.find((candidate) => candidate && isTabbable(candidate))?.focus();
}
